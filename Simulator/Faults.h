// Faults a run of the virtual board can be given, for tests and rehearsals.
#ifndef PELLWICK_SIM_FAULTS_H
#define PELLWICK_SIM_FAULTS_H

#include <cstdint>
#include <string>

struct SimFaults {
    bool noChip = false;          // every ID read answers 0xFF bytes
    bool spiHang = false;         // the controller never sets cycle done
    bool busy = false;            // BUSY never clears once a program or erase starts
    bool noBlockErase = false;    // the chip ignores 64 KB block erase commands
    bool locked = false;          // BIOS control bit 0 cannot be set
    bool stuck = false;           // one flash byte keeps its bits at 1 when programmed
    uint32_t stuckAddress = 0;    //   its BIOS-window address (0xFFF00000..0xFFFFFFFF)
    bool unreadable = false;      // reads of memory that cover one address fail,
    uint32_t unreadableAddress = 0;   //   as when the back-end cannot map its page
    bool cmosUnreadable = false;  // reads of one CMOS byte fail, as when a port
    uint8_t cmosUnreadableIndex = 0;  //   request of the back-end fails
    bool powerCut = false;        // the board loses power once the chip received powerCutAfter commands,
                                  //   leaving an erase under way partly done
    uint64_t powerCutAfter = 0;
    bool pciReadsFail = false;    // configuration-space reads fail from the pciReadsFailFrom-th on
    uint64_t pciReadsFailFrom = 0;   //   (counted from 1); writes still go through
    bool cmosReadOnly = false;    // writes to the CMOS RAM do not stick
    bool restartRefused = false;  // the system refuses to restart
    bool writeProtectDropped = false;   // once the chip received that many commands the firmware clears
    uint64_t writeProtectDroppedAfter = 0;   //   BIOS control bit 0 and keeps it clear
};

// Adds one fault given as text ("no-chip", "stuck=0xFFF00005", "power-cut=100").
// Returns false, with a reason in `error`, for text that names no fault.
bool addSimFault(SimFaults& faults, const std::string& text, std::string& error);

// The fault names, one per line, for usage messages.
std::string simFaultHelp();

#endif
