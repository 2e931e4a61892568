// Quillon's run on a virtual board: the core, CSysWindows and the driver's
// request handling, with the Win32 layer of the tests.
//   quillon-on-board --board DIR --temp DIR [--fault FAULT]... [--] OPTIONS...
// Standard output is the program's own; problems of the harness go to
// standard error with exit code 125. Standard error gets one line of what
// the driver was asked for.
#include <cstdio>
#include <cstring>
#include <string>

#include "Faults.h"
#include "TunnelCreek.h"
#include "VirtualBoard.h"
#include "WindowsOnBoard.h"

namespace {

VirtualBoard board;

int harnessError(const std::string& message)
{
    fprintf(stderr, "quillon-on-board: %s\n", message.c_str());
    return 125;
}

} // namespace

int main(int argc, char* argv[])
{
    std::string boardDir, error;
    SimFaults faults;
    int first = 1;
    for (; first + 1 < argc && strncmp(argv[first], "--", 2) == 0 && argv[first][2] != '\0'; first += 2) {
        const std::string option = argv[first];
        if (option == "--board")
            boardDir = argv[first + 1];
        else if (option == "--temp")
            simWindows.tempDir = argv[first + 1];
        else if (option != "--fault" || !addSimFault(faults, argv[first + 1], error))
            return harnessError("bad option " + option + " " + argv[first + 1] + " " + error);
    }
    if (first < argc && strcmp(argv[first], "--") == 0)
        ++first;
    if (boardDir.empty() || simWindows.tempDir.empty())
        return harnessError("--board and --temp are needed");
    if (!board.open(boardDir, faults, error))
        return harnessError(error);
    simWindows.board = &board;
    simWindows.keepRequests = false;   // a whole-flash write sends millions
    argv[first - 1] = argv[0];
    const int status = TunnelCreekMain(argc - first + 1, argv + first - 1);
    fflush(stdout);

    const uint64_t programmed = board.counters().bytesProgrammed;
    auto perByte = [programmed](uint64_t count) { return programmed != 0 ? double(count) / double(programmed) : 0.0; };
    fprintf(stderr,
            "quillon-on-board: %llu device-control requests (%.2f per programmed byte), %llu driver mappings "
            "(%.6f per programmed byte), %llu bytes programmed\n",
            static_cast<unsigned long long>(simWindows.deviceControls), perByte(simWindows.deviceControls),
            static_cast<unsigned long long>(simWindows.mappingsMade), perByte(simWindows.mappingsMade),
            static_cast<unsigned long long>(programmed));
    return status;
}
