// pellwick-linux-board: the Linux program's core and back-end (CSysLinux)
// on stand-in device files with a virtual board behind them
// (BoardBehindStandIns.h), so that what a whole run costs the operating
// system can be counted.
//
//   pellwick-linux-board --board DIR -- OPTIONS...
//
// Standard output and the exit code are the tool's. Standard error gets one
// line of the back-end's mmap and munmap calls on the stand-in memory
// device and what they served.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BoardBehindStandIns.h"
#include "MapCounter.h"
#include "StandIns.h"
#include "SystemAccess.h"
#include "TunnelCreek.h"

int main(int argc, char* argv[])
{
    if (argc < 4 || strcmp(argv[1], "--board") != 0 || strcmp(argv[3], "--") != 0) {
        fprintf(stderr, "usage: pellwick-linux-board --board DIR -- OPTIONS...\n");
        return 125;
    }
    StandIns files;
    const std::string mem = files.memPath();
    const std::string port = files.portPath();
    const std::string pci = files.pciRoot();
    CSysLinuxOnBoard backEnd(mem.c_str(), port.c_str(), pci.c_str(), argv[2]);
    SystemAccess::m_sys = &backEnd;

    std::vector<char*> toolArgv(argv + 4, argv + argc);
    toolArgv.insert(toolArgv.begin(), argv[0]);
    toolArgv.push_back(nullptr);
    countMappingsOf(mem);
    const MapCounts before = mapCounts();
    const int status = TunnelCreekMain(static_cast<int>(toolArgv.size() - 1), toolArgv.data());
    fflush(stdout);

    const MapCounts run = mapCounts() - before;
    fprintf(stderr,
            "pellwick-linux-board: %llu mmap and %llu munmap calls for %llu memory requests, %llu bytes programmed\n",
            static_cast<unsigned long long>(run.maps), static_cast<unsigned long long>(run.unmaps),
            static_cast<unsigned long long>(backEnd.memoryRequests()),
            static_cast<unsigned long long>(backEnd.boardCounters().bytesProgrammed));
    SystemAccess::m_sys = &sys;
    return status;
}
