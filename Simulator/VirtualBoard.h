// The virtual board: the parts of a Tunnel Creek board the tool touches,
// reached through the accesses a hardware back-end makes. Anything the model
// does not hold fails (memory, PCI) or floats (ports) and is counted as a
// stray access, so that tests see it.
#ifndef PELLWICK_SIM_VIRTUALBOARD_H
#define PELLWICK_SIM_VIRTUALBOARD_H

#include <cstdint>
#include <string>
#include <vector>

#include "BoardFiles.h"
#include "Faults.h"
#include "FlashChip.h"
#include "SimTime.h"
#include "SpiController.h"
#include "TraceDigest.h"
#include "WindowPath.h"

enum : uint32_t {
    FIRMWARE_BASE = 0x000F0000,
    BIOS_WINDOW_BASE = 0xFFF00000,
    WINDOW_SECTOR_COUNT = BIOS_IMAGE_SIZE / FLASH_SECTOR_SIZE,   // 256
    SPI_READ_HEADER_BYTES = 4   // opcode and three address bytes before a read's data
};

enum : uint16_t {
    PORT_CMOS_INDEX = 0x70,
    PORT_CMOS_DATA = 0x71,
    PORT_RESET_CONTROL = 0xCF9
};

enum : uint8_t {
    BIOS_CONTROL_OFFSET = 0xD8,
    BC_WRITE_ENABLE = 0x01,
    BC_LOCK_ENABLE = 0x02,
    BIOS_CONTROL_HIGH_OFFSET = 0xD9,   // the register's bits 15:8
    BC_HIGH_PREFETCH_ENABLE = 0x01,    // bit 8, SPI prefetch enable
    RESET_CONTROL_RESET = 0x04
};

// One PCI function of the board. Of its configuration space the model holds
// the identification bytes and, on the LPC bridge, the one-byte BIOS control
// register; any other offset fails and counts as stray.
struct PciFunction {
    uint8_t bus, device, function;
    uint16_t vendorId, deviceId;
    uint8_t baseClass, subClass, progIf;
    bool hasBiosControl;   // the LPC bridge's BIOS control register at 0xD8
    const char* name;
};
enum {
    PCI_FUNCTION_COUNT = 2,
    PCI_CONFIG_SIZE = 256,
    PCI_ID_BYTES = 0x0C   // vendor, device, command, status, revision, class code
};
extern const PciFunction pciFunctions[PCI_FUNCTION_COUNT];

// What happened to a 4 KB sector of the BIOS window during a run.
enum : uint8_t {
    SECTOR_READ = 0x01,
    SECTOR_COMPARED = 0x02,   // read from its start once the chip had been identified (window or read command)
    SECTOR_ERASED = 0x04,
    SECTOR_WRITTEN = 0x08
};

struct SimCounters {
    uint64_t spiCycles[256] = {};     // commands the chip received, by opcode
    uint64_t hostStatusCommands = 0;  // read-status commands the host sent itself (not the controller)
    uint64_t blockedCycles = 0;       // cycles the controller refused (write protection, protected range, busy)
    uint64_t refusedWriteEnables = 0; // BIOS control writes whose bit 0 the firmware lock refused
    uint64_t hungCycles = 0;          // cycles the controller never finished
    uint64_t statusReads = 0;         // reads of the controller's status at 0xFED1F020
    uint64_t strayAccesses = 0;       // accesses to anything the model does not hold
    uint64_t accesses = 0;            // back-end accesses of every kind
    uint64_t sectorsErased = 0;
    uint64_t sectorsProgrammed = 0;   // sectors that got at least one byte since their last erase
    uint64_t bytesProgrammed = 0;     // byte programs the chip carried out
    uint64_t cmosBytesChanged = 0;    // CMOS bytes that differ from the start of the run
    uint64_t cacheLineReads = 0;      // window reads (by cache line) the CPU's cache served, not the chip
    uint64_t prefetchReads = 0;       // window reads the controller's prefetch buffer served, not the chip
    uint64_t cacheLineFlushes = 0;    // CLFLUSH of a line of the window
    uint64_t restartRequests = 0;
    uint64_t shutdownRequests = 0;
    SimNanos time = 0;                // estimated time on the board
    uint8_t windowSectors[WINDOW_SECTOR_COUNT] = {};   // SECTOR_* bits

    uint64_t spiCycleTotal() const;
    uint64_t sectorsLeftAlone() const;   // compared, never erased or written: they already held the wanted bytes
};

// One back-end access, for tests that check exact register traffic.
struct SimAccess {
    enum Kind : uint8_t { MEMORY, PORT, PCI } kind;
    bool write;
    uint32_t width;     // bytes
    uint32_t address;   // physical address, port, or bus << 16 | devfunc << 8 | offset
    uint32_t value;     // the value moved, for widths of 1 to 4 bytes
};

// One command as the flash chip received it.
struct ChipCommand {
    uint8_t opcode;
    uint8_t argBytes;   // bytes after the opcode, at most 5
    uint8_t args[5];    // three address bytes and the first two data bytes
};

class VirtualBoard : private FlashChipObserver {
public:
    // Opens the board's files and powers it up; a new run starts.
    bool open(const std::string& dir, const SimFaults& faults, std::string& error);
    // Closes the files. Counters and trace stay readable until the next open.
    void close();
    bool isOpen() const { return m_files.flash() != nullptr; }

    bool readMemory(uint32_t address, uint32_t size, uint8_t* data);
    bool writeMemory(uint32_t address, uint32_t size, const uint8_t* data);
    bool readPort(uint16_t port, uint32_t width, uint32_t& value);
    bool writePort(uint16_t port, uint32_t width, uint32_t value);
    bool readPci(uint8_t bus, uint8_t devFunc, uint32_t offset, uint8_t* data, uint32_t size);
    bool writePci(uint8_t bus, uint8_t devFunc, uint32_t offset, const uint8_t* data, uint32_t size);

    // Time passes on the board without an access: its clock moves on.
    void wait(SimNanos duration) { m_counters.time += duration; }

    // How the program in front of the board maps the window (by default it
    // leaves the firmware's memory type in force).
    void setWindowMapping(WindowMapping mapping) { m_mapping = mapping; }
    // CLFLUSH: the cache line that holds `address` goes, wherever it is.
    void flushCacheLine(uint32_t address);
    // WBINVD: every line goes.
    void invalidateCache() { m_cache.invalidateAll(); }

    void requestRestart();
    void requestShutdown();
    // An access that reached no board at all.
    void countStray();

    const SimCounters& counters() const { return m_counters; }
    const FlashChipModel* chipModel() const { return m_chipModel; }
    const std::string& dir() const { return m_dir; }

    void setTrace(bool on);
    const std::vector<SimAccess>& trace() const { return m_trace; }
    // Folds every access and chip command into `digest`, which is saved
    // before a power cut ends the process; null stops it.
    void setDigest(TraceDigest* digest) { m_digest = digest; }

    // Records every command the chip receives from now on (or stops); clears the log.
    void setCommandLog(bool on);
    const std::vector<ChipCommand>& commandLog() const { return m_commandLog; }

private:
    // Memory other than the SPI controller's registers, which are found by offset.
    enum RegionKind { REGION_FIRMWARE, REGION_WINDOW };
    struct MemoryRegion {
        uint32_t first, last;
        RegionKind kind;
    };
    static const MemoryRegion memoryRegions[];

    const MemoryRegion* findRegion(uint32_t address, uint32_t size) const;
    bool memoryReadFails(uint32_t address, uint32_t size) const;
    void readWindow(uint32_t address, uint32_t size, uint8_t* data);
    bool windowCached() const;
    bool prefetchEnabled() const;
    void readCachedWindow(uint32_t address, uint32_t size, uint8_t* data);
    void readUncachedWindow(uint32_t address, uint32_t size, uint8_t* data);
    void busRead(uint32_t address, uint32_t size, uint8_t* data);
    int findPciFunction(uint8_t bus, uint8_t devFunc) const;
    bool holdsPciRegister(int function, uint32_t offset, uint32_t size) const;
    bool isBiosControl(int function, uint32_t offset, uint32_t size) const;
    void buildConfigSpaces();
    void tick();
    void record(SimAccess::Kind kind, bool write, uint32_t address, uint32_t width, uint32_t value);
    void recordMemory(bool write, uint32_t address, uint32_t size, const uint8_t* data);
    bool readSpi(uint32_t address, uint32_t offset, uint32_t size, uint8_t* data);
    bool writeSpi(uint32_t address, uint32_t offset, uint32_t size, const uint8_t* data);
    bool stray();
    void runSpiCycle();
    void cutPowerIfDue(SimNanos now);
    void dropWriteProtectIfDue();
    void markWindowRead(uint32_t address, uint32_t size);
    void markChipRead(uint32_t chipOffset);
    int windowSector(uint32_t chipOffset) const;
    bool cmosReadFails(uint16_t port, uint32_t width) const;
    bool portRead(uint16_t port, uint8_t& value);
    bool portWrite(uint16_t port, uint8_t value);
    void writeCmos(uint8_t value);
    bool biosWritesAllowed() const;
    void writeBiosControl(uint8_t& reg, uint8_t value);

    void commandReceived(uint8_t opcode, const uint8_t* args, uint32_t argBytes, SimNanos now) override;
    void sectorErased(uint32_t offset) override;
    void byteProgrammed(uint32_t offset) override;

    std::string m_dir;
    SimFaults m_faults;
    BoardFiles m_files;
    const FlashChipModel* m_chipModel = nullptr;
    FlashChip m_chip;
    SpiController m_spi;
    BiosWindowSetup m_windowSetup;
    WindowMapping m_mapping = MAPPING_KEEPS_FIRMWARE_TYPE;
    WindowCache m_cache;
    PrefetchBuffer m_prefetch;

    uint8_t m_config[PCI_FUNCTION_COUNT][PCI_CONFIG_SIZE] = {};
    uint8_t m_cmosIndex = 0;
    uint8_t m_cmosAtPowerUp[CMOS_SIZE] = {};
    uint8_t m_resetControl = 0;
    uint64_t m_pciReads = 0;   // configuration reads of this run, for the pci-read-fails fault
    uint64_t m_commandsReceived = 0;   // by the chip, this run: what power-cut and wp-drop count
    bool m_chipIdentified = false;
    std::vector<uint8_t> m_programmedSinceErase;   // one flag per chip sector

    SimCounters m_counters;
    bool m_tracing = false;
    std::vector<SimAccess> m_trace;
    TraceDigest* m_digest = nullptr;
    bool m_loggingCommands = false;
    std::vector<ChipCommand> m_commandLog;
};

#endif
