// CSystem for the DOS program: 32-bit flat protected mode under a DOS
// extender. Ports directly, physical memory through one DPMI descriptor
// obtained on the first memory request and kept until CloseConsole (or the
// program's end), PCI configuration through the PCI BIOS, restart through
// the chipset's reset control register. The machine instructions sit in the
// platform layer (DosPlatform.h).
#ifndef PELLWICK_SYSDOS32_H
#define PELLWICK_SYSDOS32_H

#include "System.h"

// Kept to what Open Watcom accepts: no C++11 beyond what the core uses.
class CSysDOS32 : public CSystemPortPairs {
public:
    CSysDOS32();

    bool InitializeConsole();
    bool CloseConsole();
    const char* GetComponentVersionString();
    uint32 GetScreenHeight();
    bool IsHardwareAvailable(HARDWARE_TYPE HardwareType);
    void WaitForInputAnyKey();
    bool ReadPCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size);
    bool WritePCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size);
    bool WriteMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData);
    bool ReadMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData);
    bool FlushMemoryCache(uint32 MemoryAddress, uint32 MemorySize);
    bool WritePortByte(uint16 Port, uint8 Data);
    bool WritePortWord(uint16 Port, uint16 Data);
    bool WritePortDWord(uint16 Port, uint32 Data);
    bool ReadPortByte(uint16 Port, uint8& Data);
    bool ReadPortWord(uint16 Port, uint16& Data);
    bool ReadPortDWord(uint16 Port, uint32& Data);
    bool shutdown(VARN_SHUTDOWN_TYPE request);

    // Lists every PCI function the PCI BIOS reaches; false without a PCI BIOS.
    bool GetPCIDevicesList();

private:
    bool transferPci(PCI_DEVICE_INFO info, uint32 Offset, uint8* pData, uint32 Size, bool write);
    bool copyPhysical(uint32 address, uint32 size, uint8* data, bool toPhysical);
    bool obtainFlatSelector();
    void releaseFlatSelector();

    uint16 m_FlatSelector;   // 0, the null selector, while none is held
};

extern CSysDOS32 sys;

#endif
