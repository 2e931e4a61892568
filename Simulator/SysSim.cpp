#include "SysSim.h"

#include <cstdio>

#include "SystemAccess.h"

CSysSim sys;
CSystem* SystemAccess::m_sys = &sys;

bool CSysSim::createBoard(const std::string& dir, const BoardSetup& setup, std::string& error)
{
    return ::createBoard(dir, setup, error);
}

bool CSysSim::InitializeConsole()
{
    if (m_board.isOpen())
        return true;
    std::string error;
    if (!m_board.open(m_boardDir, m_faults, error)) {
        fprintf(stderr, "pellwick-sim: cannot open the virtual board: %s\n", error.c_str());
        return false;
    }
    return true;
}

bool CSysSim::CloseConsole()
{
    m_board.close();
    return true;
}

const char* CSysSim::GetComponentVersionString()
{
    return "1.0 for the virtual board";
}

uint32 CSysSim::GetScreenHeight()
{
    return 0xFFFFFFFF;
}

bool CSysSim::IsHardwareAvailable(HARDWARE_TYPE HardwareType)
{
    return m_board.isOpen() && (HardwareType == HRDW_PCI || HardwareType == HRDW_MEMORY || HardwareType == HRDW_IO);
}

void CSysSim::WaitForInputAnyKey()
{
}

// An access with no board up reaches nothing.
bool CSysSim::boardDown()
{
    if (m_board.isOpen())
        return false;
    m_board.countStray();
    return true;
}

bool CSysSim::ReadPCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size)
{
    return !boardDown() && m_board.readPci(PciDevInfo.Bus, PciDevInfo.DevFunc, Offset, pData, Size);
}

bool CSysSim::WritePCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size)
{
    return !boardDown() && m_board.writePci(PciDevInfo.Bus, PciDevInfo.DevFunc, Offset, pData, Size);
}

bool CSysSim::WriteMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData)
{
    return !boardDown() && m_board.writeMemory(MemoryAddress, MemorySize, pData);
}

bool CSysSim::ReadMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData)
{
    return !boardDown() && m_board.readMemory(MemoryAddress, MemorySize, pData);
}

bool CSysSim::FlushMemoryCache(uint32 MemoryAddress, uint32 MemorySize)
{
    if (boardDown())
        return false;
    const uint64_t end = uint64_t(MemoryAddress) + MemorySize;
    for (uint64_t line = MemoryAddress - MemoryAddress % CACHE_LINE_SIZE; line < end; line += CACHE_LINE_SIZE)
        m_board.flushCacheLine(static_cast<uint32_t>(line));
    return true;
}

bool CSysSim::writePort(uint16 port, uint32 width, uint32 value)
{
    return !boardDown() && m_board.writePort(port, width, value);
}

bool CSysSim::readPort(uint16 port, uint32 width, uint32& value)
{
    return !boardDown() && m_board.readPort(port, width, value);
}

bool CSysSim::WritePortByte(uint16 Port, uint8 Data)
{
    return writePort(Port, 1, Data);
}

bool CSysSim::WritePortWord(uint16 Port, uint16 Data)
{
    return writePort(Port, 2, Data);
}

bool CSysSim::WritePortDWord(uint16 Port, uint32 Data)
{
    return writePort(Port, 4, Data);
}

bool CSysSim::ReadPortByte(uint16 Port, uint8& Data)
{
    uint32 value = 0;
    if (!readPort(Port, 1, value))
        return false;
    Data = static_cast<uint8>(value);
    return true;
}

bool CSysSim::ReadPortWord(uint16 Port, uint16& Data)
{
    uint32 value = 0;
    if (!readPort(Port, 2, value))
        return false;
    Data = static_cast<uint16>(value);
    return true;
}

bool CSysSim::ReadPortDWord(uint16 Port, uint32& Data)
{
    return readPort(Port, 4, Data);
}

// Recorded, never carried out; refused, as a system without the right to restart would.
bool CSysSim::shutdown(VARN_SHUTDOWN_TYPE request)
{
    if (m_faults.restartRefused)
        return false;
    if (request == VARN_REBOOT)
        m_board.requestRestart();
    else
        m_board.requestShutdown();
    return true;
}

void CSysSim::Wait(uint32 milliseconds)
{
    m_board.wait(SimNanos(milliseconds) * 1000000);
}
