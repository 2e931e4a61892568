// CSystem on the virtual board: the back-end of pellwick-sim and
// of the tests. Nothing above the facade knows it runs on a model.
//
// Use:
//   sys.setBoard(dir);            // the board directory; "pellwick-board" by default
//   sys.setFaults(faults);        // faults for the next run (addSimFault parses them)
//   sys.setTrace(true);           // optional: record every access
//   ... the core runs: InitializeConsole opens the board and powers it up
//       (a new run: counters cleared, flash chip protected, BIOS writes disabled);
//       CloseConsole closes the files ...
//   sys.counters(), sys.trace()   // what the run did; readable until the next run
//
// CSysSim::createBoard makes a board directory (flash.bin, cmos.bin,
// firmware.bin) from a chip model, a BIOS image or whole-flash dump (or the
// built-in demo image), optionally with foreign firmware. Every change the
// tool makes reaches the files at once.
//
// A restart asked for through shutdown(VARN_REBOOT) or port 0xCF9 is counted
// and added to the board's "restart-requests" file; it is never carried out.
// Accesses to anything the board does not hold fail (memory, PCI: false) or
// float (ports: read 0xFF, writes ignored), and are counted as stray.
#ifndef PELLWICK_SYSSIM_H
#define PELLWICK_SYSSIM_H

#include <string>
#include <vector>

#include "BoardFiles.h"
#include "Faults.h"
#include "System.h"
#include "VirtualBoard.h"

class CSysSim : public CSystemPortPairs {
public:
    // ---- set-up, before InitializeConsole ----
    void setBoard(const std::string& dir) { m_boardDir = dir; }
    const std::string& boardDir() const { return m_boardDir; }
    void setFaults(const SimFaults& faults) { m_faults = faults; }
    // Records every access from now on (or stops); clears the trace.
    void setTrace(bool on) { m_board.setTrace(on); }
    // Folds every access and chip command into `digest` (null: none).
    void setDigest(TraceDigest* digest) { m_board.setDigest(digest); }
    // Records every command the flash chip receives from now on (or stops).
    void setCommandLog(bool on) { m_board.setCommandLog(on); }
    static bool createBoard(const std::string& dir, const BoardSetup& setup, std::string& error);

    // ---- CSystem ----
    // InitializeConsole opens the board unless it is open already, so a test
    // can bring the board up before the core asks for the facade.
    bool InitializeConsole() override;
    bool CloseConsole() override;
    const char* GetComponentVersionString() override;
    uint32 GetScreenHeight() override;
    bool IsHardwareAvailable(HARDWARE_TYPE HardwareType) override;
    void WaitForInputAnyKey() override;   // the virtual board has no keyboard: returns at once
    bool ReadPCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size) override;
    bool WritePCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size) override;
    bool WriteMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData) override;
    bool ReadMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData) override;
    // CLFLUSH of every line of the range, as the DOS program does.
    bool FlushMemoryCache(uint32 MemoryAddress, uint32 MemorySize) override;
    bool WritePortByte(uint16 Port, uint8 Data) override;
    bool WritePortWord(uint16 Port, uint16 Data) override;
    bool WritePortDWord(uint16 Port, uint32 Data) override;
    bool ReadPortByte(uint16 Port, uint8& Data) override;
    bool ReadPortWord(uint16 Port, uint16& Data) override;
    bool ReadPortDWord(uint16 Port, uint32& Data) override;
    bool shutdown(VARN_SHUTDOWN_TYPE request) override;
    void Wait(uint32 milliseconds) override;   // on the board's clock: returns at once

    // ---- what the last run did ----
    bool isUp() const { return m_board.isOpen(); }
    const SimCounters& counters() const { return m_board.counters(); }
    const std::vector<SimAccess>& trace() const { return m_board.trace(); }
    const std::vector<ChipCommand>& commandLog() const { return m_board.commandLog(); }
    const FlashChipModel* chipModel() const { return m_board.chipModel(); }   // null before the first run

private:
    bool boardDown();
    bool writePort(uint16 port, uint32 width, uint32 value);
    bool readPort(uint16 port, uint32 width, uint32& value);

    std::string m_boardDir = "pellwick-board";
    SimFaults m_faults;
    VirtualBoard m_board;
};

extern CSysSim sys;

#endif
