// pellwick-dos-board: the DOS program's core and back-end (CSysDOS32, as
// built for the target) on the emulated DOS machine over a virtual board, so
// that the end-to-end tests can run it beside pellwick-sim.
//
//   pellwick-dos-board --board DIR [--fault FAULT]... [--last-bus N]
//                      [--no-pci-bios] [--refuse-dpmi FUNCTION] -- OPTIONS...
//
// Standard output and the exit code are the tool's. Standard error gets one
// line of what the machine saw, and a line for every descriptor still held.
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        else {
            error = "unknown option " + option;
            return false;
        }
    }
    if (o.boardDir.empty() || i >= argc || o.lastBus > 0xFF) {
        error = "usage: pellwick-dos-board --board DIR [--fault F]... [--last-bus N] [--no-pci-bios] "
                "[--refuse-dpmi FUNCTION] -- OPTIONS...";
        return false;
    }
    o.toolArgsStart = i + 1;
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    Options o;
    std::string error;
    if (!parse(argc, argv, o, error)) {
        fprintf(stderr, "pellwick-dos-board: %s\n", error.c_str());
        return 125;
    }
    VirtualBoard board;
    if (!board.open(o.boardDir, o.faults, error)) {
        fprintf(stderr, "pellwick-dos-board: cannot open the virtual board: %s\n", error.c_str());
        return 125;
    }
    dosMachine.reset();
    dosMachine.attach(&board);
    dosMachine.setLastBus(static_cast<uint8_t>(o.lastBus));
    dosMachine.setPciBiosPresent(o.pciBios);
    dosMachine.refuseDpmiFunction(static_cast<uint32_t>(o.refusedDpmi));

    std::vector<char*> toolArgv(argv + o.toolArgsStart, argv + argc);
    toolArgv.insert(toolArgv.begin(), argv[0]);
    toolArgv.push_back(nullptr);
    const int status = TunnelCreekMain(static_cast<int>(toolArgv.size() - 1), toolArgv.data());
    fflush(stdout);

    const DosMachineCounters& c = dosMachine.counters();
    fprintf(stderr,
            "pellwick-dos-board: %llu DPMI calls for %llu memory accesses (%.2f per access), %llu PCI BIOS calls, "
            "%llu board accesses\n",
            static_cast<unsigned long long>(c.dpmiCalls), static_cast<unsigned long long>(c.farCopies),
            c.farCopies != 0 ? double(c.dpmiCalls) / double(c.farCopies) : 0.0,
            static_cast<unsigned long long>(c.pciBiosCalls), static_cast<unsigned long long>(board.counters().accesses));
    if (dosMachine.descriptorsInUse() != 0)
        fprintf(stderr, "pellwick-dos-board: %d descriptors still held\n", dosMachine.descriptorsInUse());
    dosMachine.attach(nullptr);
    board.close();
    return status;
}
