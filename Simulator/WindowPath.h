// What stands between the CPU and the flash chip on a read of the BIOS
// window: the CPU's cache lines, when the firmware gave the window a
// cacheable memory type and the program's mapping leaves that type in force
// (Intel SDM Vol. 3, "Memory Cache Control": the write-protect type), and the
// SPI controller's prefetch buffer (Atom E6xx data sheet, SPI, "Memory
// Reads": with SPI prefetch enable set in the BIOS control register, a read
// that starts on a 64-byte boundary bursts on until 64 bytes came in).
#ifndef PELLWICK_SIM_WINDOWPATH_H
#define PELLWICK_SIM_WINDOWPATH_H

#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t {
    CACHE_LINE_SIZE = 64,
    PREFETCH_BURST_SIZE = 64,
    CPU_LOAD_SIZE = 4   // the widest load of the 32-bit programs' copies from uncached memory
};

// How the board's firmware leaves the window, from the board's "bios-window" file.
struct BiosWindowSetup {
    bool writeProtectType = false;   // the MTRRs give the window the write-protect memory type
    bool prefetch = false;           // SPI prefetch enable (BIOS control register, bit 8) is set
};

// Parses "write-protect,prefetch" (either, both, or "uncached" for neither).
bool parseBiosWindowSetup(const std::string& text, BiosWindowSetup& setup, std::string& error);
std::string biosWindowHelp();

// How a program's mapping of the window combines with the firmware's type.
enum WindowMapping {
    // A flat descriptor with paging off: the MTRR type alone decides (the
    // DOS program; pellwick-sim rehearses that, the case with most in between).
    MAPPING_KEEPS_FIRMWARE_TYPE,
    // /dev/mem opened with O_SYNC (the PAT's UC-, which makes every MTRR type
    // but write-combining uncached), MmMapIoSpace with MmNonCached.
    MAPPING_UNCACHED
};

// The CPU's lines over the BIOS window, by offset in the window. With the
// write-protect type a read that misses fills the line, and the line stays
// until a CPU write to it, CLFLUSH, WBINVD or a reset.
class WindowCache {
public:
    void invalidateAll();
    void invalidate(uint32_t windowOffset, uint32_t size);
    // The line's bytes; null when the line is not in the cache.
    const uint8_t* line(uint32_t lineOffset) const;
    void fill(uint32_t lineOffset, const uint8_t* bytes);

private:
    std::vector<uint8_t> m_bytes;
    std::vector<bool> m_valid;   // one per line
};

// The controller's one prefetch buffer, by chip address: it keeps the last
// burst. The data sheet's text at hand names nothing that empties it, so the
// model keeps it until the next burst or a reset, programmed erases and
// writes included: the reading under which a stale byte could reach a reader.
class PrefetchBuffer {
public:
    void clear() { m_valid = false; }
    bool holds(uint32_t chipAddress, uint32_t size) const;
    const uint8_t* at(uint32_t chipAddress) const { return m_bytes + (chipAddress - m_start); }
    void keep(uint32_t chipAddress, const uint8_t* burst);

private:
    bool m_valid = false;
    uint32_t m_start = 0;
    uint8_t m_bytes[PREFETCH_BURST_SIZE] = {};
};

#endif
