// pellwick-dos-board: the DOS program's core and back-end (CSysDOS32, as
// built for the target) on the emulated DOS machine over a virtual board, so
// that the end-to-end tests can run it beside pellwick-sim.
//
//   pellwick-dos-board --board DIR [--fault FAULT]... [--last-bus N]
//                      [--no-pci-bios] [--refuse-dpmi FUNCTION] [--trace FILE]
//                      [--digest FILE]
//                      -- OPTIONS...
//
// Standard output and the exit code are the tool's. Standard error gets one
// line of what the machine saw, and a line if descriptors are still held
// when the program has ended.
// --trace writes every access the board saw to FILE, one line each: kind
// (M memory, P port, C PCI configuration), R or W, width, address, value.
// --digest writes pellwick-sim's digest of the run (TraceDigest) to FILE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DosMachine.h"
#include "Faults.h"
#include "TunnelCreek.h"
#include "VirtualBoard.h"

namespace {

struct Options {
    std::string boardDir;
    SimFaults faults;
    unsigned long lastBus = 0;
    bool pciBios = true;
    unsigned long refusedDpmi = DosMachine::NO_REFUSAL;
    std::string traceFile;
    std::string digestFile;
    int toolArgsStart = 0;
};

bool parse(int argc, char* argv[], Options& o, std::string& error)
{
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        const std::string option = argv[i];
        if (option == "--no-pci-bios") {
            o.pciBios = false;
            continue;
        }
        if (i + 1 >= argc) {
            error = option + " needs a value";
            return false;
        }
        const char* value = argv[++i];
        if (option == "--board")
            o.boardDir = value;
        else if (option == "--fault") {
            if (!addSimFault(o.faults, value, error))
                return false;
        } else if (option == "--last-bus")
            o.lastBus = strtoul(value, nullptr, 0);
        else if (option == "--refuse-dpmi")
            o.refusedDpmi = strtoul(value, nullptr, 0);
        else if (option == "--trace")
            o.traceFile = value;
        else if (option == "--digest")
            o.digestFile = value;
        else {
            error = "unknown option " + option;
            return false;
        }
    }
    if (o.boardDir.empty() || i >= argc || o.lastBus > 0xFF) {
        error = "usage: pellwick-dos-board --board DIR [--fault F]... [--last-bus N] [--no-pci-bios] "
                "[--refuse-dpmi FUNCTION] [--trace FILE] [--digest FILE] -- OPTIONS...";
        return false;
    }
    o.toolArgsStart = i + 1;
    return true;
}

bool writeTrace(const std::string& path, const std::vector<SimAccess>& trace)
{
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    for (const SimAccess& a : trace)
        fprintf(file, "%c %c %u %08X %08X\n", "MPC"[a.kind], a.write ? 'W' : 'R', a.width, a.address, a.value);
    return fclose(file) == 0;
}

Options options;
VirtualBoard board;
std::optional<TraceDigest> digest;

// Runs once the program's exit handlers that the run installed (the back-
// end's among them) have run, as they would on the target.
void reportAtExit()
{
    fflush(stdout);
    const DosMachineCounters& c = dosMachine.counters();
    fprintf(stderr,
            "pellwick-dos-board: %llu DPMI calls for %llu memory accesses (%.2f per access), %llu PCI BIOS calls, "
            "%llu board accesses, %llu bytes programmed\n",
            static_cast<unsigned long long>(c.dpmiCalls), static_cast<unsigned long long>(c.farCopies),
            c.farCopies != 0 ? double(c.dpmiCalls) / double(c.farCopies) : 0.0,
            static_cast<unsigned long long>(c.pciBiosCalls), static_cast<unsigned long long>(board.counters().accesses),
            static_cast<unsigned long long>(board.counters().bytesProgrammed));
    if (!options.traceFile.empty() && !writeTrace(options.traceFile, board.trace()))
        fprintf(stderr, "pellwick-dos-board: cannot write the trace to %s\n", options.traceFile.c_str());
    if (digest && !digest->save())
        fprintf(stderr, "pellwick-dos-board: cannot write the digest to %s\n", options.digestFile.c_str());
    if (dosMachine.descriptorsInUse() != 0)
        fprintf(stderr, "pellwick-dos-board: %d descriptors still held\n", dosMachine.descriptorsInUse());
    dosMachine.attach(nullptr);
    board.close();
}

} // namespace

int main(int argc, char* argv[])
{
    std::string error;
    if (!parse(argc, argv, options, error)) {
        fprintf(stderr, "pellwick-dos-board: %s\n", error.c_str());
        return 125;
    }
    if (!board.open(options.boardDir, options.faults, error)) {
        fprintf(stderr, "pellwick-dos-board: cannot open the virtual board: %s\n", error.c_str());
        return 125;
    }
    dosMachine.reset();
    dosMachine.attach(&board);
    dosMachine.setLastBus(static_cast<uint8_t>(options.lastBus));
    dosMachine.setPciBiosPresent(options.pciBios);
    dosMachine.refuseDpmiFunction(static_cast<uint32_t>(options.refusedDpmi));
    board.setTrace(!options.traceFile.empty());
    if (!options.digestFile.empty()) {
        digest.emplace(options.digestFile);
        board.setDigest(&*digest);
    }
    atexit(reportAtExit);

    std::vector<char*> toolArgv(argv + options.toolArgsStart, argv + argc);
    toolArgv.insert(toolArgv.begin(), argv[0]);
    toolArgv.push_back(nullptr);
    return TunnelCreekMain(static_cast<int>(toolArgv.size() - 1), toolArgv.data());
}
