// Hardware access interface: one implementation per program, chosen at build time.
#ifndef PELLWICK_SYSTEM_H
#define PELLWICK_SYSTEM_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>
#include <vector>

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;

struct PCI_DEVICE_INFO {
    uint16 DeviceID;
    uint16 VendorID;
    uint8 DevFunc;
    uint8 Bus;
    uint8 ProgIf;
    uint8 SubClass;
    uint8 BaseClass;
};

enum VARN_SHUTDOWN_TYPE {
    VARN_REBOOT = 0,
    VARN_SHUTDOWN = 1,
    VARN_FORCE_SHUTDOWN = 2
};

class CSystem {
public:
    enum HARDWARE_TYPE {
        HRDW_PCI = 0,
        HRDW_MEMORY = 1,
        HRDW_IO = 2
    };

    CSystem() {}
    virtual ~CSystem() {}

    virtual bool InitializeConsole() = 0;
    virtual bool CloseConsole() = 0;
    virtual const char* GetComponentVersionString() = 0;
    virtual uint32 GetScreenHeight() = 0;
    virtual bool IsHardwareAvailable(HARDWARE_TYPE HardwareType) = 0;
    virtual void WaitForInputAnyKey() = 0;
    virtual bool ReadPCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size) = 0;
    virtual bool WritePCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size) = 0;
    virtual bool WriteMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData) = 0;
    virtual bool ReadMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData) = 0;
    // The next reads of the range come from the device, not from the
    // processor's cache lines; false when this program cannot make sure.
    virtual bool FlushMemoryCache(uint32 MemoryAddress, uint32 MemorySize) = 0;
    virtual bool WritePortByte(uint16 Port, uint8 Data) = 0;
    virtual bool WritePortWord(uint16 Port, uint16 Data) = 0;
    virtual bool WritePortDWord(uint16 Port, uint32 Data) = 0;
    virtual bool ReadPortByte(uint16 Port, uint8& Data) = 0;
    virtual bool ReadPortWord(uint16 Port, uint16& Data) = 0;
    virtual bool ReadPortDWord(uint16 Port, uint32& Data) = 0;
    virtual bool WriteIndexedPortByte(uint16 Port, uint8 Data, uint8 IndexedReg) = 0;
    virtual bool WriteIndexedPortWord(uint16 Port, uint16 Data, uint16 IndexedReg) = 0;
    virtual bool WriteIndexedPortDWord(uint16 Port, uint32 Data, uint32 IndexedReg) = 0;
    virtual bool ReadIndexedPortByte(uint16 Port, uint8& Data, uint8 IndexedReg) = 0;
    virtual bool ReadIndexedPortWord(uint16 Port, uint16& Data, uint16 IndexedReg) = 0;
    virtual bool ReadIndexedPortDWord(uint16 Port, uint32& Data, uint32 IndexedReg) = 0;
    virtual bool shutdown(VARN_SHUTDOWN_TYPE request) = 0;

    // Waits on the board's own clock: a real board's is the processor's, a
    // virtual board counts the time instead of spending it.
    virtual void Wait(uint32 milliseconds)
    {
        // 64-bit so that long waits do not overflow.
        const long long deadline =
            static_cast<long long>(clock()) + static_cast<long long>(milliseconds) * CLOCKS_PER_SEC / 1000;
        while (static_cast<long long>(clock()) < deadline) {
        }
    }

    // Why the program never reached the board, when that is down to the
    // rights it was started with; NULL otherwise.
    virtual const char* UnreachedReason() { return NULL; }

    // Filled by some back-ends while they initialise; nothing reads it.
    std::vector<PCI_DEVICE_INFO> PCIDevicesList;
};

// A back-end whose indexed ports are two plain accesses at the operation's
// width: the index written to Port, then the data moved at Port + 1.
class CSystemPortPairs : public CSystem {
public:
    bool WriteIndexedPortByte(uint16 Port, uint8 Data, uint8 IndexedReg)
    {
        return WritePortByte(Port, IndexedReg) && WritePortByte(dataPort(Port), Data);
    }
    bool WriteIndexedPortWord(uint16 Port, uint16 Data, uint16 IndexedReg)
    {
        return WritePortWord(Port, IndexedReg) && WritePortWord(dataPort(Port), Data);
    }
    bool WriteIndexedPortDWord(uint16 Port, uint32 Data, uint32 IndexedReg)
    {
        return WritePortDWord(Port, IndexedReg) && WritePortDWord(dataPort(Port), Data);
    }
    bool ReadIndexedPortByte(uint16 Port, uint8& Data, uint8 IndexedReg)
    {
        return WritePortByte(Port, IndexedReg) && ReadPortByte(dataPort(Port), Data);
    }
    bool ReadIndexedPortWord(uint16 Port, uint16& Data, uint16 IndexedReg)
    {
        return WritePortWord(Port, IndexedReg) && ReadPortWord(dataPort(Port), Data);
    }
    bool ReadIndexedPortDWord(uint16 Port, uint32& Data, uint32 IndexedReg)
    {
        return WritePortDWord(Port, IndexedReg) && ReadPortDWord(dataPort(Port), Data);
    }

private:
    static uint16 dataPort(uint16 indexPort) { return static_cast<uint16>(indexPort + 1); }
};

#endif
