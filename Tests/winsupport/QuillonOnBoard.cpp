// Quillon's run on a virtual board: the core, CSysWindows and the driver's
// request handling, with the Win32 layer of the tests.
//   quillon-on-board --board DIR --temp DIR [--fault FAULT]... [--] OPTIONS...
// Standard output is the program's own; problems of the harness go to
// standard error with exit code 125.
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
    argv[first - 1] = argv[0];
    return TunnelCreekMain(argc - first + 1, argv + first - 1);
}
