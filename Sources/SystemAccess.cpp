#include "SystemAccess.h"

#include <stddef.h>
#include <string.h>

SystemAccess* SystemAccess::m_instance = NULL;

SystemAccess* SystemAccess::instance()
{
    if (m_instance != NULL)
        return m_instance;

    bool hardwareAccessOk = true;
    if (!m_sys->InitializeConsole())
        hardwareAccessOk = false;
    if (!m_sys->IsHardwareAvailable(CSystem::HRDW_PCI) ||
        !m_sys->IsHardwareAvailable(CSystem::HRDW_MEMORY) ||
        !m_sys->IsHardwareAvailable(CSystem::HRDW_IO))
        hardwareAccessOk = false;

    if (hardwareAccessOk)
        m_instance = new SystemAccess();
    return m_instance;
}

void SystemAccess::deallocateResources()
{
    if (m_instance != NULL)
        m_sys->CloseConsole();
    delete m_instance;
    m_instance = NULL;
}

bool SystemAccess::pci(uint8 bus, uint8 dev, uint8 fun, uint16 reg, uint8* data, PCI_IO_ACCESS_TYPE operation)
{
    PCI_DEVICE_INFO record;
    memset(&record, 0, sizeof record);
    record.DevFunc = static_cast<uint8>((dev << 3) | (fun & 7));
    record.Bus = bus;
    uint32 size = operation & 0x7F;
    if (operation & READ_ACCESS)
        return m_sys->ReadPCIConfigurationSpace(record, reg, data, size);
    return m_sys->WritePCIConfigurationSpace(record, reg, data, size);
}

bool SystemAccess::ioWrite(uint16 port, uint32 dataOut, PCI_IO_ACCESS_TYPE operation)
{
    switch (operation) {
    case WRITE_BYTE:
        return m_sys->WritePortByte(port, static_cast<uint8>(dataOut & 0xFF));
    case WRITE_WORD:
        return m_sys->WritePortWord(port, static_cast<uint16>(dataOut & 0xFFFF));
    case WRITE_DWORD:
        return m_sys->WritePortDWord(port, dataOut);
    default:
        return false;
    }
}

bool SystemAccess::ioRead(uint16 port, uint32& dataIn, PCI_IO_ACCESS_TYPE operation)
{
    switch (operation) {
    case READ_BYTE: {
        uint8 value = 0;
        if (!m_sys->ReadPortByte(port, value))
            return false;
        dataIn = value;
        return true;
    }
    case READ_WORD: {
        uint16 value = 0;
        if (!m_sys->ReadPortWord(port, value))
            return false;
        dataIn = value;
        return true;
    }
    case READ_DWORD:
        return m_sys->ReadPortDWord(port, dataIn);
    default:
        return false;
    }
}

bool SystemAccess::mem(uint32 address, uint32 size, uint8* data, ACCESS_DIRECTION_FLAG accessType)
{
    if (accessType & READ_ACCESS)
        return m_sys->ReadMemory(address, size, data);
    return m_sys->WriteMemory(address, size, data);
}

bool SystemAccess::flushCache(uint32 address, uint32 size)
{
    return m_sys->FlushMemoryCache(address, size);
}

bool SystemAccess::shutdown(VARN_SHUTDOWN_TYPE request)
{
    return m_sys->shutdown(request);
}

void SystemAccess::wait(uint32 milliseconds)
{
    m_sys->Wait(milliseconds);
}

const char* SystemAccess::unreachedReason()
{
    return m_sys->UnreachedReason();
}
