// What the simulator does each operating system's own way: keeping a board
// file mapped, ending the process as a power cut would, and writing its
// output byte for byte. Linux and Windows, chosen once, in SimPlatform.cpp.
#ifndef PELLWICK_SIM_SIMPLATFORM_H
#define PELLWICK_SIM_SIMPLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

// Maps the whole file at `path`, shared, so that every change reaches the
// file even if the process ends at once. Null, with `error` set, on failure;
// `sizeOk` decides whether its size is acceptable.
uint8_t* mapWholeFile(const std::string& path, bool writable, bool (*sizeOk)(size_t), size_t& size,
                      std::string& error);
void unmapWholeFile(uint8_t* map, size_t size);

// Ends the process at once: nothing flushed, nothing cleaned up. Linux
// kills it with SIGKILL; Windows ends it with POWER_CUT_EXIT_CODE, the
// status a shell shows for a process killed that way.
[[noreturn]] void endAsPowerCut();
enum { POWER_CUT_EXIT_CODE = 128 + 9 };

// A new folder of its own in the system's folder for temporary files, its
// name beginning with `prefix`; empty when none could be made.
std::string makeTemporaryFolder(const std::string& prefix);

// Standard output and error carry the tool's bytes as they are, also on
// Windows, whose C library would otherwise add a carriage return to each
// line feed.
void useBinaryOutput();

#endif
