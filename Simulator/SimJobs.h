// pellwick-sim --jobs: a boot stick's job list run on the virtual board by
// the same job runner, checks, log, resume and restart decision as on the
// stick. Each job runs the core in a process of its own, as the stick
// starts PELLWICK.EXE, with the folder as its working folder; a power cut
// in a job ends the whole run at once, as it ends the board's.
#ifndef PELLWICK_SIM_SIMJOBS_H
#define PELLWICK_SIM_SIMJOBS_H

#include <string>

// Runs the list in `folder` on the board in `boardDir`, with the faults `sys`
// was given. Returns 0 when every job has finished, 1 when a job failed, 2
// when the list was refused or there is none.
int runSimJobs(const std::string& boardDir, const std::string& folder);

#endif
