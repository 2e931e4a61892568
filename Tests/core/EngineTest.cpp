// The program, dump and clear engine on the virtual board: what reaches the
// flash and the files, the progress lines byte for byte, and the counters.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CaptureOutput.h"
#include "CaseTable.h"
#include "CoreOnBoard.h"

namespace {

using case_table::operator<<;

// The window as it was, with `bytes` put at `address`.
std::string windowWith(uint32_t address, const std::string& bytes)
{
    // The result keeps the window's length as long as the bytes fit before the window's end. An
    // address of 0xFFF01000 becomes offset 0x1000.
    return std::string(boardImage()).replace(windowOffset(address), bytes.size(), bytes);
}

// Each test gets a board whose window holds boardImage() and a core with its run state reset. A
// test sets bytesToHandle itself, makes its call through run(), and then looks at output(), the
// core's globals and board().
class Engine : public ::testing::Test {
protected:
    // The board is built with its faults, so they have to arrive here; the fixtures below pass
    // their own list.
    explicit Engine(const std::vector<std::string>& faults = {}) : m_board(patternBoard("SST25VF080B", faults)) {}
    void SetUp() override { resetCoreRunState(); }

    std::string path(const std::string& name) const { return m_board.dir() + "/" + name; }
    std::string input(const std::string& name, const std::string& bytes) const
    {
        writeFile(path(name), bytes);
        return path(name);
    }
    const SimBoard& board() const { return m_board; }

    // Runs one engine call with standard output captured.
    template <typename Call>
    int run(Call call)
    {
        int status = 0;
        // Replaces the text of the call before, so output() shows the last run() only.
        m_output = capturedOutput([&] { status = call(); });
        return status;
    }
    const std::string& output() const { return m_output; }

private:
    SimBoard m_board;
    std::string m_output;
};

// ---------------------------------------------------------------------
// Programming one block from a file
// ---------------------------------------------------------------------

struct SingleBlockCase {
    const char* name;
    flash_block* block;
    size_t fileSize;
    // The total behind the first percentage of a progress line; the figure in brackets is for the
    // block alone. 5000 bytes of 20480 show as 24%, while the block itself reads 100%.
    uint32_t bytesToHandle;
    uint64_t sectorsErased;
    // Compared byte for byte. The bar has 11 places and shows one star plus one for each full 10%,
    // so 24% gives three; dots fill the block name up to 20 characters.
    const char* output;
};

class SingleBlock : public Engine, public ::testing::WithParamInterface<SingleBlockCase> {};

// The file goes to the block's start; a sector holding a tail ends erased
// after it; the rest of the block keeps its bytes.
TEST_P(SingleBlock, WritesTheFileAtTheBlockStart)
{
    const SingleBlockCase& c = GetParam();
    bytesToHandle = c.bytesToHandle;
    const std::string file = pattern(c.fileSize, 3);
    OpenFile fp(input("area.bin", file), "rb");

    EXPECT_EQ(run([&] { return program(c.block, fp.get()); }), STATUS_OK);
    EXPECT_EQ(output(), c.output);
    // Counts the bytes of the file, not of the sectors: 5000 for the file with a tail, although
    // 8192 bytes are erased.
    EXPECT_EQ(bytesHandled, c.fileSize);
    EXPECT_EQ(board().counters().sectorsErased, c.sectorsErased);
    EXPECT_EQ(needRestart, c.fileSize != 0);
    // For 5000 bytes, 5000 % 4096 is 904, so 3192 bytes stay erased up to the sector's end. The
    // outer modulo turns 4096 into 0 when the file ends on a sector boundary or is empty.
    const size_t erasedTail = (4096 - c.fileSize % 4096) % 4096;
    EXPECT_TRUE(board().window() == windowWith(c.block->start, file + std::string(erasedTail, '\xFF')));
}

// An empty file is a success that erases nothing and asks for no restart. It prints a single line,
// with the block at 100% and the run still at 0%.
INSTANTIATE_TEST_SUITE_P(
    Files, SingleBlock,
    ::testing::Values(SingleBlockCase{"OneSector", &nvs, 4096, 4096, 1,
                                      "\r*----------   0% Programming - Nvs.................(  0%)\r"
                                      "\r*********** 100% Programming - Nvs.................(100%)\r"},
                      SingleBlockCase{"SectorAndTail", &ahci, 5000, 20480, 2,
                                      "\r*----------   0% Programming - Ahci................(  0%)\r"
                                      "\r***--------  24% Programming - Ahci................(100%)\r"},
                      SingleBlockCase{"EmptyFile", &nvs, 0, 4096, 0,
                                      "\r*----------   0% Programming - Nvs.................(100%)\r"}),
    case_table::CaseName());

// ---------------------------------------------------------------------
// Programming from a whole-flash image
// ---------------------------------------------------------------------

// Every block of the map but the logo; each block is read from its own place
// in the image, so the logo area keeps the board's bytes.
TEST_F(Engine, ImageModeLeavesABlockOutOfTheListAlone)
{
    // With the logo these blocks make up the whole 1 MB window, so the byte count expected below
    // is the window less the logo's length.
    flash_block* const blocks[] = {&bootBlock, &bootBlock32, &microCodeUpdate, &smmArea, &videoOptionRom,
                                   &bios,      &cmc,         &stp,             &acpi,    &pxeLanOptionRom,
                                   &userOptionRom, &eeprom,  &ahci,            &videoOptionRomNoEdid,
                                   &nvs,       &customData,  &empty00};
    flash_block* list = nullptr;
    for (flash_block* block : blocks)
        add_block(&list, block);

    const std::string newNvs = pattern(nvs.end - nvs.start, 4);
    // The image differs from the board in the logo and in the Nvs block. Only Nvs is in the list,
    // so a write to the logo area would show in the window comparison.
    const std::string image =
        std::string(boardImage())
            .replace(windowOffset(logo.start), logo.end - logo.start, pattern(logo.end - logo.start, 5))
            .replace(windowOffset(nvs.start), newNvs.size(), newNvs);
    OpenFile fp(input("image.bin", image), "rb");
    bytesToHandle = 0x100000;

    EXPECT_EQ(run([&] { return program(list, fp.get()); }), STATUS_OK);
    EXPECT_TRUE(board().window() == windowWith(nvs.start, newNvs));
    // Every listed block is handled, yet one sector is erased: sectors that already match the
    // image are left alone, though their bytes still count in bytesHandled.
    EXPECT_EQ(board().counters().sectorsErased, 1u);
    EXPECT_EQ(bytesHandled, 0x100000u - (logo.end - logo.start));
    EXPECT_EQ(output().find("Logo"), std::string::npos);
    for (flash_block* block : blocks)
        EXPECT_NE(output().find(std::string(block->name) + std::string(20 - strlen(block->name), '.') + "(100%)\r"),
                  std::string::npos)
            << block->name;
}

// An image cut short ends the programming at the chunk it cannot fill: the
// blocks before it are written, nothing from that chunk on.
TEST_F(Engine, ImageModeEndsAtAChunkTheFileCannotFill)
{
    // Linking the two makes a list, whose blocks are read at their own offsets in the image; the
    // lone block of SingleBlock is read from the file's start.
    customData.next = &nvs;
    // The image stops 100 bytes into Nvs, so Custom Data can be read in full but the first chunk
    // of Nvs cannot.
    const std::string image = pattern(windowOffset(nvs.start) + 100, 6);
    OpenFile fp(input("short.bin", image), "rb");
    bytesToHandle = 8192;

    EXPECT_EQ(run([&] { return program(&customData, fp.get()); }), STATUS_READ_ERROR);
    // Nvs gets no line at all, not even at 0%, because its first chunk could not be read.
    EXPECT_EQ(output(),
              "\r*----------   0% Programming - Custom Data.........(  0%)\r"
              "\r******-----  50% Programming - Custom Data.........(100%)\r");
    EXPECT_EQ(bytesHandled, 4096u);
    EXPECT_TRUE(board().window() ==
                windowWith(customData.start, image.substr(windowOffset(customData.start), 4096)));
}

// A file whose read at one offset fails once, as on a disk error: the file
// position does not move past the bytes that could not be read.
class FileWithABadSector {
public:
    FileWithABadSector(const std::string& bytes, off64_t badOffset) : m_bytes(bytes), m_badOffset(badOffset)
    {
        // The order is read, write, seek, close. The stream is only read, so it needs no write
        // function, and without a close function fclose() leaves the cookie, this object, alone.
        const cookie_io_functions_t io = {read, nullptr, seek, nullptr};
        m_fp = fopencookie(this, "rb", io);
        EXPECT_NE(m_fp, nullptr);
        // Must come before the first read. Without a buffer stdio does not read ahead, so the
        // failure falls on the very read that asks for the bad byte.
        setvbuf(m_fp, nullptr, _IONBF, 0);
    }
    ~FileWithABadSector() { fclose(m_fp); }
    FileWithABadSector(const FileWithABadSector&) = delete;
    FileWithABadSector& operator=(const FileWithABadSector&) = delete;
    FILE* get() const { return m_fp; }

private:
    static ssize_t read(void* cookie, char* destination, size_t size)
    {
        FileWithABadSector& f = *static_cast<FileWithABadSector*>(cookie);
        // True when the bad byte lies in the range this read would cover. With the bad byte at
        // 4106, a read of bytes 4096 to 8191 fails and one of 0 to 4095 does not.
        if (!f.m_failed && f.m_position <= f.m_badOffset && f.m_badOffset < f.m_position + off64_t(size)) {
            f.m_failed = true;
            errno = EIO;
            return -1;
        }
        // A position at or past the end leaves 0 bytes, which stdio takes as the end of the file;
        // the comparison also keeps the unsigned subtraction from wrapping.
        const size_t left = f.m_position < off64_t(f.m_bytes.size()) ? f.m_bytes.size() - f.m_position : 0;
        const size_t count = size < left ? size : left;
        memcpy(destination, f.m_bytes.data() + f.m_position, count);
        f.m_position += off64_t(count);
        return ssize_t(count);
    }
    static int seek(void* cookie, off64_t* offset, int whence)
    {
        FileWithABadSector& f = *static_cast<FileWithABadSector*>(cookie);
        const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.m_position : off64_t(f.m_bytes.size());
        f.m_position = base + *offset;
        *offset = f.m_position;
        return 0;
    }

    std::string m_bytes;
    off64_t m_badOffset;
    off64_t m_position = 0;
    bool m_failed = false;
    FILE* m_fp = nullptr;
};

// Skipping the chunk would write the file's second sector into the block's third.
TEST_F(Engine, ReadErrorEndsTheBlockBeforeTheChunkItHit)
{
    const std::string file = pattern(3 * 4096, 7);
    FileWithABadSector fp(file, 4096 + 10);
    bytesToHandle = 20480;

    EXPECT_EQ(run([&] { return program(&ahci, fp.get()); }), STATUS_READ_ERROR);
    EXPECT_EQ(output(), "\r*----------   0% Programming - Ahci................(  0%)\r");
    EXPECT_EQ(bytesHandled, 4096u);
    EXPECT_TRUE(board().window() == windowWith(ahci.start, file.substr(0, 4096)));
}

// The action checked the file's length; the engine measures it again and
// never writes past the end of its block.
TEST_F(Engine, SingleBlockFileThatGrewAfterItsCheckWritesNothing)
{
    const std::string name = input("nvs.bin", pattern(4096, 3));
    OpenFile fp(name, "rb");
    // The file passes at exactly the allowed 4096 bytes. It is then made longer under the same
    // name while the stream is open, so the refusal below can come only from the engine's own
    // measurement.
    ASSERT_EQ(check_file(fp.get(), 0, 4096, 0, 0, false), STATUS_OK);
    writeFile(name, pattern(2 * 4096, 3));
    bytesToHandle = 4096;

    EXPECT_EQ(run([&] { return program(&nvs, fp.get()); }), STATUS_FILE_SIZE_ERROR);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(bytesHandled, 0u);
    EXPECT_EQ(board().counters().sectorsErased, 0u);
    EXPECT_TRUE(board().window() == boardImage());
}

// ---------------------------------------------------------------------
// Clearing
// ---------------------------------------------------------------------

TEST_F(Engine, ClearingTwentyKilobytesShowsEachFifthAndErasesEverySector)
{
    bytesToHandle = 20480;
    EXPECT_EQ(run([] { return clear(&ahci); }), STATUS_OK);
    EXPECT_EQ(output(),
              "\r*----------   0% Erasing     - Ahci................(  0%)\r"
              "\r***--------  20% Erasing     - Ahci................( 20%)\r"
              "\r*****------  40% Erasing     - Ahci................( 40%)\r"
              "\r*******----  60% Erasing     - Ahci................( 60%)\r"
              "\r*********--  80% Erasing     - Ahci................( 80%)\r"
              "\r*********** 100% Erasing     - Ahci................(100%)\r");
    EXPECT_EQ(bytesHandled, 20480u);
    EXPECT_EQ(board().counters().sectorsErased, 5u);
    EXPECT_EQ(board().counters().bytesProgrammed, 0u);
    EXPECT_TRUE(board().window() == windowWith(ahci.start, std::string(20480, '\xFF')));
}

// ---------------------------------------------------------------------
// Dumping
// ---------------------------------------------------------------------

struct DumpCase {
    const char* name;
    flash_block* block;
    uint32_t size;
};

class DumpBlock : public Engine, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(DumpBlock, WritesTheBlocksBytesInAddressOrder)
{
    const DumpCase& c = GetParam();
    bytesToHandle = c.size;
    OpenFile fp(path("dump.bin"), "wb");
    EXPECT_EQ(run([&] { return dump(c.block, fp.get()); }), STATUS_OK);
    // Closing flushes the stream; reading the path earlier could miss bytes still in its buffer.
    fp.close();

    const std::string dumped = readFile(path("dump.bin"));
    EXPECT_EQ(dumped.size(), c.size);
    EXPECT_TRUE(dumped == boardImage().substr(windowOffset(c.block->start), c.size));
    EXPECT_EQ(bytesHandled, c.size);
    const std::string closing = std::string(c.block->name) + std::string(20 - strlen(c.block->name), '.') + "(100%)\r";
    EXPECT_EQ(output().substr(output().size() - closing.size()), closing);
}

// The 1 MB case ends at the top of the 32-bit address space: the address after 0xFFFFFFFF wraps to
// 0, which a plain start-below-end comparison would get wrong.
INSTANTIATE_TEST_SUITE_P(Blocks, DumpBlock,
                         ::testing::Values(DumpCase{"BootBlockEndingAtTheTop", &bootBlock, 8192},
                                           DumpCase{"AllBios", &allBios, 1048576}),
                         case_table::CaseName());

TEST_F(Engine, DumpOntoAFullDiskFailsWithoutTheClosingLine)
{
    bytesToHandle = 4096;
    // /dev/full opens normally but fails every write for lack of space. The failure may show only
    // when stdio flushes, and even then the block must not be counted or reported as done.
    OpenFile fp("/dev/full", "wb");
    EXPECT_EQ(run([&] { return dump(&nvs, fp.get()); }), STATUS_WRITE_ERROR);
    EXPECT_EQ(output(), "\r*----------   0% Dumping     - Nvs.................(  0%)\r");
    EXPECT_EQ(bytesHandled, 0u);
}

TEST_F(Engine, NullBlockOrListIsRefused)
{
    OpenFile fp(input("any.bin", "x"), "rb");
    EXPECT_EQ(run([&] { return program(nullptr, fp.get()); }), STATUS_NULL_BLOCK);
    EXPECT_EQ(run([&] { return dump(nullptr, fp.get()); }), STATUS_NULL_BLOCK);
    EXPECT_EQ(run([] { return clear(nullptr); }), STATUS_NULL_BLOCK);
    EXPECT_EQ(output(), "");
}

// ---------------------------------------------------------------------
// Boards the engine cannot write
// ---------------------------------------------------------------------

class EngineWithoutChip : public Engine {
protected:
    EngineWithoutChip() : Engine({"no-chip"}) {}
};

TEST_F(EngineWithoutChip, ProgramAndClearGive20BeforeTouchingAnythingWhileDumpWorks)
{
    bytesToHandle = 4096;
    OpenFile in(input("nvs.bin", pattern(4096, 3)), "rb");
    // Moves off the start, so that a seek or read by the refused program() would show in ftell()
    // below.
    ASSERT_EQ(fseek(in.get(), 123, SEEK_SET), 0);

    EXPECT_EQ(run([&] { return program(&nvs, in.get()); }), STATUS_FLASH_NOT_SUPPORTED);
    EXPECT_EQ(ftell(in.get()), 123);
    EXPECT_EQ(run([] { return clear(&nvs); }), STATUS_FLASH_NOT_SUPPORTED);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(bytesHandled, 0u);
    EXPECT_TRUE(board().window() == boardImage());
    // The only cycles allowed are the two chip identification commands, 0x90 and 0x9F; a single
    // write-enable or erase cycle would make the total larger.
    EXPECT_EQ(board().counters().spiCycleTotal(),
              board().counters().spiCycles[0x90] + board().counters().spiCycles[0x9F]);

    OpenFile out(path("dump.bin"), "wb");
    EXPECT_EQ(run([&] { return dump(&nvs, out.get()); }), STATUS_OK);
    out.close();
    EXPECT_TRUE(readFile(path("dump.bin")) == boardImage().substr(windowOffset(nvs.start), 4096));
}

struct RefusedWriteCase {
    const char* name;
    std::vector<std::string> faults;
};

class RefusedWrite : public Engine, public ::testing::WithParamInterface<RefusedWriteCase> {
protected:
    // GetParam() is static and set before the fixture is built, so it can already choose the
    // board's faults here.
    RefusedWrite() : Engine(GetParam().faults) {}
};

// A sector the chip does not take ends the block with 13, never with success.
TEST_P(RefusedWrite, EndsInProgrammingError)
{
    bytesToHandle = 4096;
    OpenFile fp(input("nvs.bin", pattern(4096, 3)), "rb");
    EXPECT_EQ(run([&] { return program(&nvs, fp.get()); }), STATUS_PROGRAMMING_ERROR);
    EXPECT_EQ(output(), "\r*----------   0% Programming - Nvs.................(  0%)\r");
    EXPECT_EQ(bytesHandled, 0u);
}

// The stuck address names a single byte, and that alone is enough to fail the whole sector.
INSTANTIATE_TEST_SUITE_P(Faults, RefusedWrite,
                         ::testing::Values(RefusedWriteCase{"StuckByte", {"stuck=0xFFF59010"}},
                                           RefusedWriteCase{"FirmwareLock", {"locked"}}),
                         case_table::CaseName());

class LockedBoard : public Engine {
protected:
    LockedBoard() : Engine({"locked"}) {}
};

// The controller reports a blocked erase as done; the clear still ends with 13.
TEST_F(LockedBoard, ClearEndsInProgrammingErrorAtTheFirstSector)
{
    bytesToHandle = 20480;
    // Five sectors are asked for, but the first failure ends the call, so neither a second line
    // nor a handled byte appears.
    EXPECT_EQ(run([] { return clear(&ahci); }), STATUS_PROGRAMMING_ERROR);
    EXPECT_EQ(output(), "\r*----------   0% Erasing     - Ahci................(  0%)\r");
    EXPECT_EQ(bytesHandled, 0u);
    EXPECT_TRUE(board().window() == boardImage());
}

} // namespace
