// CSysLinux with a virtual board behind its stand-in memory device, so that
// the core can run whole actions through the back-end's real memory path
// and the back-end's system calls can be counted (MapCounter.h).
//
// Every memory request goes through CSysLinux on the stand-in file and
// through the board: before a read, the board's answer is put into the
// file where the request reads; a write reaches the board once the
// back-end has stored it. PCI configuration, ports and restarts go to the
// board alone. The board sees what it would see behind any back-end.
#ifndef PELLWICK_TESTS_BOARDBEHINDSTANDINS_H
#define PELLWICK_TESTS_BOARDBEHINDSTANDINS_H

#include <string>

#include "SysLinux.h"
#include "VirtualBoard.h"

class CSysLinuxOnBoard : public CSysLinux {
public:
    // The paths must outlive the object, as for CSysLinux.
    CSysLinuxOnBoard(const char* memDevice, const char* portDevice, const char* pciRoot, const std::string& boardDir);
    ~CSysLinuxOnBoard() override;
    CSysLinuxOnBoard(const CSysLinuxOnBoard&) = delete;
    CSysLinuxOnBoard& operator=(const CSysLinuxOnBoard&) = delete;

    // The board powers up, then the back-end opens the stand-ins.
    bool InitializeConsole() override;
    bool CloseConsole() override;

    bool ReadMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData) override;
    bool WriteMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData) override;
    bool ReadPCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size) override;
    bool WritePCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size) override;
    bool WritePortByte(uint16 Port, uint8 Data) override;
    bool WritePortWord(uint16 Port, uint16 Data) override;
    bool WritePortDWord(uint16 Port, uint32 Data) override;
    bool ReadPortByte(uint16 Port, uint8& Data) override;
    bool ReadPortWord(uint16 Port, uint16& Data) override;
    bool ReadPortDWord(uint16 Port, uint32& Data) override;
    bool shutdown(VARN_SHUTDOWN_TYPE request) override;   // recorded by the board, never carried out

    const SimCounters& boardCounters() const { return m_board.counters(); }
    uint64_t memoryRequests() const { return m_memoryRequests; }

private:
    std::string m_boardDir;
    int m_memFile;   // the stand-in memory device, for the board's answers
    VirtualBoard m_board;
    uint64_t m_memoryRequests = 0;
};

#endif
