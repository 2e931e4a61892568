// What stands between the CPU and the chip on a read of the BIOS window: the
// CPU's cache lines (Intel SDM Vol. 3, "Memory Cache Control", the
// write-protect memory type and CLFLUSH/WBINVD) and the SPI controller's
// prefetch buffer (Atom E6xx data sheet, SPI, "Memory Reads").
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "SimBoard.h"
#include "SpiDriver.h"
#include "VirtualBoard.h"

namespace {

const uint32_t SECTOR = 0xFFF00000;   // chip address 0 on the 1 MiB chip; the demo image's logo

std::string readWindow(uint32_t address, uint32_t size)
{
    std::string bytes(size, '\0');
    EXPECT_TRUE(sys.ReadMemory(address, size, reinterpret_cast<uint8*>(&bytes[0])));
    return bytes;
}

void eraseThroughTheController(uint32_t chipAddress)
{
    spi::unlockForWrites();
    ASSERT_TRUE(spi::eraseAndWait(chipAddress));
}

// A board made and opened directly, for what the CPU does beside the tool's
// back-end (WBINVD, a reset) and for the chip changed under the cache.
class DirectBoard {
public:
    explicit DirectBoard(const std::string& window)
    {
        BoardSetup setup;
        setup.biosWindow = window;
        std::string error;
        EXPECT_TRUE(createBoard(m_dir.path(), setup, error)) << error;
        EXPECT_TRUE(board.open(m_dir.path(), SimFaults(), error)) << error;
    }
    // The chip's byte changes without the CPU or the controller's read path knowing.
    void changeChip(uint32_t windowAddress, uint8_t value)
    {
        const int fd = open(m_dir.file(BOARD_FLASH_FILE).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(1, pwrite(fd, &value, 1, windowAddress - BIOS_WINDOW_BASE));
        close(fd);
    }
    uint8_t read(uint32_t address)
    {
        uint8_t value = 0;
        EXPECT_TRUE(board.readMemory(address, 1, &value));
        return value;
    }
    void reopen()
    {
        std::string error;
        EXPECT_TRUE(board.open(m_dir.path(), SimFaults(), error)) << error;
    }

    VirtualBoard board;

private:
    TempDir m_dir;
};

// SDM: with the write-protect type, reads fill lines and later reads are
// served from them; nothing the SPI controller does reaches the CPU's cache.
TEST(CachedWindow, LinesFilledBeforeAProgrammedEraseStillShowTheOldBytes)
{
    SimBoardSetup setup;
    setup.biosWindow = "write-protect";
    SimBoard board(setup);
    const std::string before = readWindow(SECTOR, 4096);
    ASSERT_FALSE(before == std::string(4096, '\xFF'));
    EXPECT_EQ(0u, board.counters().cacheLineReads);
    eraseThroughTheController(0);
    EXPECT_TRUE(board.flash().substr(0, 4096) == std::string(4096, '\xFF'));
    EXPECT_TRUE(readWindow(SECTOR, 4096) == before);
    EXPECT_EQ(64u, board.counters().cacheLineReads);
}

// SDM: a write to a write-protect line goes to the bus and invalidates the
// line; CLFLUSH drops the line, WBINVD every line, a reset the whole cache.
TEST(CachedWindow, CpuWriteClflushWbinvdAndResetEachDropTheLine)
{
    const struct {
        const char* what;
        std::function<void(DirectBoard&)> drop;
    } cases[] = {
        {"CPU write to the line", [](DirectBoard& b) { uint8_t v = 0; b.board.writeMemory(SECTOR + 63, 1, &v); }},
        {"CLFLUSH", [](DirectBoard& b) { b.board.flushCacheLine(SECTOR + 10); }},
        {"WBINVD", [](DirectBoard& b) { b.board.invalidateCache(); }},
        {"reset", [](DirectBoard& b) { b.reopen(); }},
        {"CLFLUSH of the next line", [](DirectBoard& b) { b.board.flushCacheLine(SECTOR + 64); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DirectBoard b("write-protect");
        const uint8_t old = b.read(SECTOR);
        b.changeChip(SECTOR, static_cast<uint8_t>(~old));
        EXPECT_EQ(old, b.read(SECTOR));
        c.drop(b);
        const bool dropped = std::string(c.what) != "CLFLUSH of the next line";
        EXPECT_EQ(dropped ? static_cast<uint8_t>(~old) : old, b.read(SECTOR));
    }
}

// The mapping rules: /dev/mem with O_SYNC (UC-) and MmMapIoSpace
// non-cached read the chip whatever the firmware's type; so does an
// uncached window.
TEST(CachedWindow, UncachedMappingOrTypeReadsTheChip)
{
    const struct {
        const char* window;
        WindowMapping mapping;
        bool cached;
    } cases[] = {
        {"write-protect", MAPPING_KEEPS_FIRMWARE_TYPE, true},
        {"write-protect", MAPPING_UNCACHED, false},
        {"uncached", MAPPING_KEEPS_FIRMWARE_TYPE, false},
        {"", MAPPING_KEEPS_FIRMWARE_TYPE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + (c.mapping == MAPPING_UNCACHED ? " mapped uncached" : ""));
        DirectBoard b(c.window);
        b.board.setWindowMapping(c.mapping);
        const uint8_t old = b.read(SECTOR);
        b.changeChip(SECTOR, static_cast<uint8_t>(~old));
        EXPECT_EQ(c.cached ? old : static_cast<uint8_t>(~old), b.read(SECTOR));
        EXPECT_EQ(c.cached ? 1u : 0u, b.board.counters().cacheLineReads);
    }
}

// Data sheet, "Memory Reads": with SPI prefetch enable set, a read that
// starts on a 64-byte boundary bursts on until 64 bytes came in; any other
// read reads only its own length. The bytes of the burst answer the next
// reads of its block without a command on the bus.
TEST(Prefetch, AlignedReadBurstsSixtyFourBytesThatAnswerTheNextReads)
{
    SimBoardSetup setup;
    setup.biosWindow = "prefetch";
    SimBoard board(setup);
    const std::string window = board.window();
    const struct {
        uint32_t address;
        uint32_t size;
        SimNanos wire;        // bytes on the SPI bus, header included
        uint64_t fromBuffer;  // prefetch reads so far
    } reads[] = {
        {SECTOR + 4, 4, 8, 0},       // not on a boundary: its own length
        {SECTOR, 4, 68, 0},          // the burst
        {SECTOR + 4, 4, 0, 1},
        {SECTOR + 60, 4, 0, 2},
        {SECTOR + 64, 1, 68, 2},     // the next block: a burst of its own
        {SECTOR + 4, 4, 8, 2},       // the buffer holds only the last burst
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.address - SECTOR);
        const SimNanos before = board.counters().time;
        EXPECT_EQ(readWindow(r.address, r.size), window.substr(r.address - BIOS_WINDOW_BASE, r.size));
        EXPECT_EQ(board.counters().time - before, 1000 + r.wire * 400);
        EXPECT_EQ(board.counters().prefetchReads, r.fromBuffer);
    }
}

// The data sheet's text at hand names nothing that empties the buffer but
// the next burst: a programmed erase of its bytes leaves them there.
TEST(Prefetch, BufferOutlivesAProgrammedEraseOfItsBytes)
{
    SimBoardSetup setup;
    setup.biosWindow = "prefetch";
    SimBoard board(setup);
    const std::string old = readWindow(SECTOR, 4);
    ASSERT_NE(old, std::string(4, '\xFF'));
    eraseThroughTheController(0);
    EXPECT_EQ(readWindow(SECTOR + 0, 4), old);
    EXPECT_EQ(readWindow(SECTOR + 64, 4), std::string(4, '\xFF'));   // a new burst replaces it
    EXPECT_EQ(readWindow(SECTOR + 0, 4), std::string(4, '\xFF'));
}

// The enable is bit 8 of the BIOS control register (offset 0xD9, bit 0):
// the firmware's setting shows there, and software may change it.
TEST(Prefetch, OnlyWhileTheBiosControlBitIsSet)
{
    for (const char* window : {"", "prefetch"}) {
        SCOPED_TRACE(window);
        SimBoardSetup setup;
        setup.biosWindow = window;
        SimBoard board(setup);
        uint8_t high = 0xFF;
        ASSERT_TRUE(sys.ReadPCIConfigurationSpace(spi::lpcBridge(), 0xD9, &high, 1));
        EXPECT_EQ(std::string(window).find("prefetch") != std::string::npos ? 1 : 0, high);
        uint8_t off = 0;
        ASSERT_TRUE(sys.WritePCIConfigurationSpace(spi::lpcBridge(), 0xD9, &off, 1));
        const SimNanos before = board.counters().time;
        readWindow(0xFFF00000, 1);
        readWindow(0xFFF00001, 1);
        EXPECT_EQ(0u, board.counters().prefetchReads);
        EXPECT_EQ(board.counters().time - before, 2 * (1000 + 5 * 400u));
    }
}

TEST(BiosWindowSetup, TakesItsItemsAndRefusesOthers)
{
    const struct {
        const char* text;
        bool ok, writeProtect, prefetch;
    } cases[] = {
        {"", true, false, false},
        {"uncached", true, false, false},
        {"write-protect", true, true, false},
        {"prefetch", true, false, true},
        {"prefetch,write-protect", true, true, true},
        {"write-back", false, false, false},
        {"prefetch,", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BiosWindowSetup setup;
        std::string error;
        EXPECT_EQ(c.ok, parseBiosWindowSetup(c.text, setup, error)) << error;
        if (c.ok) {
            EXPECT_EQ(c.writeProtect, setup.writeProtectType);
            EXPECT_EQ(c.prefetch, setup.prefetch);
        } else {
            EXPECT_NE(std::string::npos, error.find("expected uncached, write-protect or prefetch")) << error;
        }
    }
}

} // namespace
