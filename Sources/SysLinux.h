// Linux back-end: physical memory through the memory device, ports through
// the port device, PCI configuration space through the proc file system.
// Each page of physical memory is mapped the first time a request needs it
// and stays mapped until CloseConsole, so that register polling costs no
// system call per access.
#ifndef PELLWICK_SYSLINUX_H
#define PELLWICK_SYSLINUX_H

#include "System.h"

class CSysLinux : public CSystem {
public:
    // The paths are parameters so that the back-end can run against ordinary
    // files standing in for the devices and for the kernel's reports.
    explicit CSysLinux(const char* memDevice = "/dev/mem", const char* portDevice = "/dev/port",
                       const char* pciRoot = "/proc/bus/pci",
                       const char* lockdownFile = "/sys/kernel/security/lockdown",
                       const char* iomemFile = "/proc/iomem", const char* busRoot = "/sys/bus");
    ~CSysLinux() override;
    CSysLinux(const CSysLinux&) = delete;
    CSysLinux& operator=(const CSysLinux&) = delete;

    bool InitializeConsole() override;
    bool CloseConsole() override;
    const char* GetComponentVersionString() override;
    uint32 GetScreenHeight() override;
    bool IsHardwareAvailable(HARDWARE_TYPE HardwareType) override;
    void WaitForInputAnyKey() override;
    bool ReadPCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size) override;
    bool WritePCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size) override;
    bool WriteMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData) override;
    bool ReadMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData) override;
    bool FlushMemoryCache(uint32 MemoryAddress, uint32 MemorySize) override;
    bool WritePortByte(uint16 Port, uint8 Data) override;
    bool WritePortWord(uint16 Port, uint16 Data) override;
    bool WritePortDWord(uint16 Port, uint32 Data) override;
    bool ReadPortByte(uint16 Port, uint8& Data) override;
    bool ReadPortWord(uint16 Port, uint16& Data) override;
    bool ReadPortDWord(uint16 Port, uint32& Data) override;
    bool WriteIndexedPortByte(uint16 Port, uint8 Data, uint8 IndexedReg) override;
    bool WriteIndexedPortWord(uint16 Port, uint16 Data, uint16 IndexedReg) override;
    bool WriteIndexedPortDWord(uint16 Port, uint32 Data, uint32 IndexedReg) override;
    bool ReadIndexedPortByte(uint16 Port, uint8& Data, uint8 IndexedReg) override;
    bool ReadIndexedPortWord(uint16 Port, uint16& Data, uint16 IndexedReg) override;
    bool ReadIndexedPortDWord(uint16 Port, uint32& Data, uint32 IndexedReg) override;
    bool shutdown(VARN_SHUTDOWN_TYPE request) override;
    const char* UnreachedReason() override;

    bool GetPCIDevicesList();

private:
    // The kernel's reasons for a refusal, each given once per run, not once
    // per access: register polling makes tens of thousands of them.
    enum REFUSAL_REASON { REASON_NO_DEVMEM, REASON_NO_DEVPORT, REASON_LOCKDOWN, REASON_MAPPING };
    bool FirstTime(REFUSAL_REASON reason);

    // A mapping of the memory device kept for later requests.
    struct KeptMapping {
        uint64_t firstPage;   // physical address
        uint64_t length;      // bytes, whole pages
        uint8* window;
    };
    // A run touches at most the whole window of a 4 MiB chip (1024 pages of
    // 4 KiB), the SPI controller's register page and the page of the board
    // identification: the kept pages are bounded by that sum. A mapping
    // that would go beyond it is made for its one request and released
    // again, as every mapping once was.
    enum { MAX_KEPT_PAGES = 4 * 1024 * 1024 / 4096 + 2 };

    bool OpenDevice(const char* path, REFUSAL_REASON absence, int& descriptor, bool& ready);
    void ExplainRefusedOpen();
    void ExplainRefusedMapping(uint64_t page, int error);
    bool AccessPCIConfigurationSpace(PCI_DEVICE_INFO PciDevInfo, uint32 Offset, uint8* pData, uint32 Size,
                                     bool write);
    bool AccessMemory(uint32 MemoryAddress, uint32 MemorySize, uint8* pData, bool write);
    uint8* KeptWindow(uint64_t firstPage, uint64_t length);
    static bool Covers(const KeptMapping& kept, uint64_t firstPage, uint64_t length);
    bool KeepMapping(uint64_t firstPage, uint64_t length, uint64_t pageSize, uint8* window);
    void ReleaseKeptMappings();
    bool PortTransfer(uint32 Port, void* data, uint32 size, bool write);
    bool IndexedPortTransfer(uint16 Port, void* data, const void* index, uint32 size, bool write);

    const char* m_MemPath;
    const char* m_PortPath;
    const char* m_PCIRoot;
    const char* m_LockdownFile;
    const char* m_IomemFile;
    const char* m_BusRoot;
    int m_MemDev;
    int m_PortDev;
    bool m_MemOK;
    bool m_PortOK;
    bool m_PCIOK;
    bool m_NeedsRoot;          // a device refused this user, who is not root
    unsigned m_ReasonsGiven;   // one bit per REFUSAL_REASON

    KeptMapping m_Kept[MAX_KEPT_PAGES];
    uint32 m_KeptCount;
    uint64_t m_KeptPages;
    uint32 m_LastKept;   // the mapping the last request used: polling asks for the same one
};

// The Linux program's one back-end.
extern CSysLinux sys;

#endif
