// CSystem on Windows: every hardware call is one device-control request to
// the driver QuillonDrv, which the program carries as its resource "BINARY"
// 103 and loads as a kernel service for the time of one run. Whatever the
// run acquired (temporary file, service, device handle) is released on every
// way out: CloseConsole, a failed installation, a console event, and the
// process exit.
#ifndef PELLWICK_SYSWINDOWS_H
#define PELLWICK_SYSWINDOWS_H

#include "System.h"
#include "WinApi.h"

class CSysWindows : public CSystem {
public:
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

    char m_DriverPath[WIN_PATH_SIZE];   // the temporary driver file; empty when there is none
    WinHandle m_DriverHandle;           // the open device; null when not open
    bool m_ServiceOwned;                // this run registered, started or opened the service

private:
    bool request(uint32 code, const void* record, uint32 size);
    bool pciRequest(uint32 code, PCI_DEVICE_INFO info, uint32 offset, uint8* data, uint32 size);
    bool memoryRequest(uint32 code, uint32 address, uint32 size, uint8* data);
    bool portRequest(uint32 code, uint16 port, uint32 width, uint32& cell, uint32 index);
    void releaseDriver();
};

int ExtractDriver(char* path);
int InstallDriver(CSysWindows* sys, const char* path);
int ConsoleEventHandler(uint32 event);

extern CSysWindows sys;

// What the console and the shutdown request carry.
extern const char* const QUILLON_CONSOLE_TITLE;
extern const char* const QUILLON_DRIVER_MESSAGE;
enum : uint32 {
    QUILLON_DRIVER_RESOURCE = 103,
    QUILLON_ICON_GROUP = 101,
    EWX_SHUTDOWN_FLAGS = 1,
    EWX_REBOOT_FLAGS = 2,
    EWX_FORCED_SHUTDOWN_FLAGS = 0x15,   // shut down, forced, hung programs too
    SHUTDOWN_REASON_APPLICATION = 0x40000
};

#endif
