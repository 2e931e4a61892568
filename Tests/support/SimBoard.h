// A fresh virtual board for a test: made in its own temporary folder, with
// the global back-end `sys` pointed at it and brought up, so that core
// functions can be called directly. The board is closed when the object goes.
// The end-to-end tests drive their boards through the pellwick-sim program
// instead, as a user does (e2e::Board in e2e/AreaActionsSupport.h).
#ifndef PELLWICK_TEST_SIMBOARD_H
#define PELLWICK_TEST_SIMBOARD_H

#include <string>
#include <vector>

#include "SysSim.h"
#include "TestUtil.h"

struct SimBoardSetup {
    std::string chip = "SST25VF080B";
    std::string image;                  // empty: the demo image; else a 1 MiB image or a whole-flash dump
    bool foreign = false;               // firmware without "VARN 7316"
    std::string cmos;                   // empty: the default CMOS RAM; else 128 bytes
    std::vector<std::string> faults;    // as for pellwick-sim --fault: "no-chip", "stuck=0xFFF00005", ...
    std::string spiFirmware;            // as for pellwick-sim --spi-firmware: "typical", "range=0FE000-0FFFFF", ...
    std::string biosWindow;             // as for pellwick-sim --bios-window: "write-protect,prefetch", ...
};

class SimBoard {
public:
    explicit SimBoard(const SimBoardSetup& setup = SimBoardSetup());
    ~SimBoard();
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    // Switches the board off and on again: a new run, with these faults.
    void powerCycle(const std::vector<std::string>& faults = {});

    const std::string& dir() const { return m_dir.path(); }
    std::string flash() const;      // the whole chip, from flash.bin
    std::string window() const;     // the top 1 MiB of the chip, as the BIOS window shows it
    std::string cmos() const;       // the 128 bytes of CMOS RAM
    std::string firmware() const;   // the 64 KB F segment
    uint64_t restartRequests() const;   // as kept in the board's "restart-requests" file

    const SimCounters& counters() const { return sys.counters(); }
    const std::vector<SimAccess>& trace() const { return sys.trace(); }

    static SimFaults parseFaults(const std::vector<std::string>& faults);

private:
    void bringUp(const std::vector<std::string>& faults);

    TempDir m_dir;
};

#endif
