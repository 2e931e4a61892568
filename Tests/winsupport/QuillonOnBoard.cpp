// Quillon's run on a virtual board: the core, CSysWindows and the driver's
// request handling, with the Win32 layer of the tests.
//   quillon-on-board --board DIR --temp DIR [--fault FAULT]... [--reach FILE] [--digest FILE]
//                    [--] OPTIONS...
// Standard output is the program's own; problems of the harness go to
// standard error with exit code 125. Standard error gets one line of what
// the driver was asked for. --reach writes each distinct board access of the
// run, from the board's trace, one line each as pellwick-dos-board --trace
// writes them without the value: kind (M memory, P port, C PCI
// configuration), R or W, width, address; then the number of requests the
// driver refused as outside its tables ("denied 0"). --digest writes
// pellwick-sim's digest of the run (TraceDigest) to FILE.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "Faults.h"
#include "TunnelCreek.h"
#include "VirtualBoard.h"
#include "WindowsOnBoard.h"

namespace {

VirtualBoard board;

bool writeReach(const std::string& path)
{
    FILE* out = fopen(path.c_str(), "w");
    if (out == nullptr)
        return false;
    for (const SimReach& r : simWindows.reached)
        fprintf(out, "%c %c %u %08X\n", "MPC"[r.kind], r.write ? 'W' : 'R', r.width, r.address);
    fprintf(out, "denied %llu\n", static_cast<unsigned long long>(simWindows.deniedRequests));
    return fclose(out) == 0;
}

int harnessError(const std::string& message)
{
    fprintf(stderr, "quillon-on-board: %s\n", message.c_str());
    return 125;
}

} // namespace

int main(int argc, char* argv[])
{
    std::string boardDir, reachFile, digestFile, error;
    SimFaults faults;
    int first = 1;
    for (; first + 1 < argc && strncmp(argv[first], "--", 2) == 0 && argv[first][2] != '\0'; first += 2) {
        const std::string option = argv[first];
        if (option == "--board")
            boardDir = argv[first + 1];
        else if (option == "--temp")
            simWindows.tempDir = argv[first + 1];
        else if (option == "--reach")
            reachFile = argv[first + 1];
        else if (option == "--digest")
            digestFile = argv[first + 1];
        else if (option != "--fault" || !addSimFault(faults, argv[first + 1], error))
            return harnessError("bad option " + option + " " + argv[first + 1] + " " + error);
    }
    if (first < argc && strcmp(argv[first], "--") == 0)
        ++first;
    if (boardDir.empty() || simWindows.tempDir.empty())
        return harnessError("--board and --temp are needed");
    if (!board.open(boardDir, faults, error))
        return harnessError(error);
    // The driver maps with MmMapIoSpace, non-cached, whatever the firmware's type.
    board.setWindowMapping(MAPPING_UNCACHED);
    simWindows.board = &board;
    std::optional<TraceDigest> digest;
    if (!digestFile.empty()) {
        digest.emplace(digestFile);
        board.setDigest(&*digest);
    }
    simWindows.keepRequests = false;   // a whole-flash write sends millions
    simWindows.collectReach = !reachFile.empty();
    argv[first - 1] = argv[0];
    const int status = TunnelCreekMain(argc - first + 1, argv + first - 1);
    fflush(stdout);

    fprintf(stderr, "quillon-on-board: %llu device-control requests, %llu driver mappings, %llu bytes programmed\n",
            static_cast<unsigned long long>(simWindows.deviceControls),
            static_cast<unsigned long long>(simWindows.mappingsMade),
            static_cast<unsigned long long>(board.counters().bytesProgrammed));
    if (digest && !digest->save())
        return harnessError("cannot write " + digestFile);
    if (!reachFile.empty() && !writeReach(reachFile))
        return harnessError("cannot write " + reachFile);
    return status;
}
