#include "BoardBehindStandIns.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The core never asks for more at once: a sector.
const uint32 LARGEST_REQUEST = 4096;

} // namespace

CSysLinuxOnBoard::CSysLinuxOnBoard(const char* memDevice, const char* portDevice, const char* pciRoot,
                                   const std::string& boardDir)
    : CSysLinux(memDevice, portDevice, pciRoot), m_boardDir(boardDir), m_memFile(open(memDevice, O_RDWR))
{
}

CSysLinuxOnBoard::~CSysLinuxOnBoard()
{
    if (m_memFile >= 0)
        close(m_memFile);
}

bool CSysLinuxOnBoard::InitializeConsole()
{
    std::string error;
    if (!m_board.isOpen() && !m_board.open(m_boardDir, SimFaults(), error)) {
        fprintf(stderr, "cannot open the virtual board: %s\n", error.c_str());
        return false;
    }
    // The program maps /dev/mem with O_SYNC: uncached, whatever the firmware's type.
    m_board.setWindowMapping(MAPPING_UNCACHED);
    return CSysLinux::InitializeConsole();
}

bool CSysLinuxOnBoard::CloseConsole()
{
    CSysLinux::CloseConsole();
    m_board.close();
    return true;
}

bool CSysLinuxOnBoard::ReadMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData)
{
    ++m_memoryRequests;
    uint8 answer[LARGEST_REQUEST];
    if (MemorySize > sizeof answer || !m_board.readMemory(MemoryAddress, MemorySize, answer))
        return false;
    if (pwrite(m_memFile, answer, MemorySize, MemoryAddress) != static_cast<ssize_t>(MemorySize))
        return false;
    return CSysLinux::ReadMemory(MemoryAddress, MemorySize, pData);
}

bool CSysLinuxOnBoard::WriteMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData)
{
    ++m_memoryRequests;
    return CSysLinux::WriteMemory(MemoryAddress, MemorySize, pData) &&
           m_board.writeMemory(MemoryAddress, MemorySize, pData);
}

bool CSysLinuxOnBoard::ReadPCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData,
                                                 uint32 Size)
{
    return m_board.readPci(PciDevInfo.Bus, PciDevInfo.DevFunc, Offset, pData, Size);
}

bool CSysLinuxOnBoard::WritePCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData,
                                                  uint32 Size)
{
    return m_board.writePci(PciDevInfo.Bus, PciDevInfo.DevFunc, Offset, pData, Size);
}

bool CSysLinuxOnBoard::WritePortByte(uint16 Port, uint8 Data)
{
    return m_board.writePort(Port, 1, Data);
}

bool CSysLinuxOnBoard::WritePortWord(uint16 Port, uint16 Data)
{
    return m_board.writePort(Port, 2, Data);
}

bool CSysLinuxOnBoard::WritePortDWord(uint16 Port, uint32 Data)
{
    return m_board.writePort(Port, 4, Data);
}

bool CSysLinuxOnBoard::ReadPortByte(uint16 Port, uint8& Data)
{
    uint32 value = 0;
    if (!m_board.readPort(Port, 1, value))
        return false;
    Data = static_cast<uint8>(value);
    return true;
}

bool CSysLinuxOnBoard::ReadPortWord(uint16 Port, uint16& Data)
{
    uint32 value = 0;
    if (!m_board.readPort(Port, 2, value))
        return false;
    Data = static_cast<uint16>(value);
    return true;
}

bool CSysLinuxOnBoard::ReadPortDWord(uint16 Port, uint32& Data)
{
    return m_board.readPort(Port, 4, Data);
}

bool CSysLinuxOnBoard::shutdown(VARN_SHUTDOWN_TYPE request)
{
    if (request == VARN_REBOOT)
        m_board.requestRestart();
    else
        m_board.requestShutdown();
    return true;
}
