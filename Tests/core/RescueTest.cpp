// Rescue files through the core on the virtual board: what -cu makes of the
// user string block for each state a power cut can leave the block and its
// rescue file in, the file that is saved before an erase, and its removal
// by any write that leaves the sector as asked.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "CaptureOutput.h"
#include "CoreOnBoard.h"
#include "Rescue.h"

namespace {

const uint32_t BLOCK = 0xFFFC0000;   // the user string block
const uint32_t FIELD = 44;
const uint32_t FIELD_SIZE = 84;
const char* const RESCUE_NAME = "FFFC0000.RSC";

std::string le32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// CRC-32 of zip and Ethernet, bit by bit.
uint32_t crc32Of(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

std::string rescueFile(uint32_t sector, const std::string& original, const std::string& intended)
{
    std::string body = "PWRESCUE" + le32(sector) + original + intended;
    return body + le32(crc32Of(body));
}

const std::string& original()
{
    static const std::string block = boardImage().substr(windowOffset(BLOCK), SECTOR_SIZE);
    return block;
}

// What -cu makes of a block.
std::string fieldCleared(std::string block)
{
    block.replace(FIELD, FIELD_SIZE, std::string(FIELD_SIZE, '\0'));
    return block;
}

const std::string& intended()
{
    static const std::string block = fieldCleared(original());
    return block;
}

std::string erasedSector()
{
    return std::string(SECTOR_SIZE, '\xFF');
}

// The tests work in a folder of their own, which is where rescue files go.
class InFolder {
public:
    InFolder()
    {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr || chdir(m_dir.path().c_str()) != 0)
            throw std::runtime_error("cannot enter " + m_dir.path());
        m_previous = cwd;
    }
    ~InFolder()
    {
        if (chdir(m_previous.c_str()) != 0)
            abort();
    }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    TempDir m_dir;
    std::string m_previous;
};

struct Outcome {
    int status = 0;
    std::string err;
};

class Rescue : public ::testing::Test {
protected:
    // A board whose user string block holds `block`.
    void boardWithBlock(const std::string& block, const std::vector<std::string>& faults = {})
    {
        std::string image = boardImage();
        image.replace(windowOffset(BLOCK), SECTOR_SIZE, block);
        SimBoardSetup setup = patternBoard("SST25VF080B", faults);
        setup.image = image;
        board.reset();   // the one back-end serves one board at a time
        board.reset(new SimBoard(setup));
        resetCoreRunState();
        bytesToHandle = SECTOR_SIZE;
    }

    Outcome clearUserString()
    {
        Outcome outcome;
        outcome.err = captureStderr([&] { capturedOutput([&] { outcome.status = userstr_delete_action(); }); });
        return outcome;
    }

    std::string block() const { return board->window().substr(windowOffset(BLOCK), SECTOR_SIZE); }

    InFolder folder;
    std::unique_ptr<SimBoard> board;
};

const char* const RESTORED =
    "Sector FFFC0000 was cut short by a power loss; putting back its contents saved in FFFC0000.RSC\n";
const char* const STALE = "Sector FFFC0000 was rewritten since FFFC0000.RSC was saved; removing the file\n";
const char* const DAMAGED = "Sector FFFC0000: FFFC0000.RSC is damaged and is not used\n";

struct FoundCase {
    const char* what;
    std::string flash;     // the block as the cut left it
    std::string file;      // the rescue file as the cut left it
    std::string result;    // the block after -cu
    const char* message;   // on standard error
    bool fileKept;
};

TEST_F(Rescue, ClearingTheUserStringStartsFromWhatTheBlockHeldBeforeTheCut)
{
    std::string halfErased = original();
    for (size_t i = 0; i < SECTOR_SIZE / 2; ++i)
        halfErased[i] = static_cast<char>(halfErased[i] | 0xF0);
    std::string halfProgrammed = intended().substr(0, 2000) + erasedSector().substr(2000);
    halfProgrammed[2000] = static_cast<char>(intended()[2000] | 0x0F);
    const std::string other = pattern(SECTOR_SIZE, 99);
    const std::string valid = rescueFile(BLOCK, original(), intended());
    std::string badCrc = valid;
    badCrc[100] = static_cast<char>(badCrc[100] ^ 1);

    const FoundCase cases[] = {
        {"cut before the erase", original(), valid, intended(), "", false},
        {"cut after the last byte", intended(), valid, intended(), "", false},
        {"erase done", erasedSector(), valid, intended(), RESTORED, false},
        {"erase half done", halfErased, valid, intended(), RESTORED, false},
        {"programming cut in a byte", halfProgrammed, valid, intended(), RESTORED, false},
        {"block rewritten since", other, valid, fieldCleared(other), STALE, false},
        {"wrong checksum", erasedSector(), badCrc, fieldCleared(erasedSector()), DAMAGED, false},
        {"cut short", erasedSector(), valid.substr(0, valid.size() - 1), fieldCleared(erasedSector()), DAMAGED,
         false},
        {"one byte too many", erasedSector(), valid + "x", fieldCleared(erasedSector()), DAMAGED, false},
        {"for another sector", erasedSector(), rescueFile(BLOCK + SECTOR_SIZE, original(), intended()),
         fieldCleared(erasedSector()), DAMAGED, false},
    };
    for (const FoundCase& c : cases) {
        SCOPED_TRACE(c.what);
        boardWithBlock(c.flash);
        writeFile(folder.file(RESCUE_NAME), c.file);
        const Outcome outcome = clearUserString();
        EXPECT_EQ(STATUS_OK, outcome.status);
        EXPECT_EQ(c.message, outcome.err);
        EXPECT_TRUE(c.result == block());
        EXPECT_EQ(c.fileKept, fileExists(folder.file(RESCUE_NAME)));
    }
}

// A stuck byte fails the write after the erase: the file stays, holding the
// block as it was and as it was to be.
TEST_F(Rescue, TheFileIsOnDiskBeforeTheErase)
{
    boardWithBlock(original(), {"stuck=" + hexAddress(BLOCK + FIELD)});
    EXPECT_EQ(STATUS_PROGRAMMING_ERROR, clearUserString().status);
    EXPECT_TRUE(rescueFile(BLOCK, original(), intended()) == readFile(folder.file(RESCUE_NAME)));
}

// Factory defaults are written up to the area's byteSize; the rest of the
// sector reads erased afterwards, and so it does in the file.
TEST_F(Rescue, TheIntendedSectorOfAShortWriteEndsErased)
{
    const uint32_t area = 0xFFF58000;
    boardWithBlock(original(), {"stuck=" + hexAddress(area)});
    int status = 0;
    captureStderr([&] { capturedOutput([&] { status = fact_defaults_pr_action(); }); });
    EXPECT_EQ(STATUS_PROGRAMMING_ERROR, status);
    const std::string file = readFile(folder.file("FFF58000.RSC"));
    ASSERT_EQ(size_t(RESCUE_FILE_SIZE), file.size());
    EXPECT_TRUE(boardImage().substr(windowOffset(area), SECTOR_SIZE) == file.substr(12, SECTOR_SIZE));
    const std::string wanted = file.substr(12 + SECTOR_SIZE, SECTOR_SIZE);
    EXPECT_EQ("RiCoNoScImEnTo", wanted.substr(0, 14));
    EXPECT_TRUE(erasedSector().substr(69) == wanted.substr(69));   // a fresh area of one table is 69 bytes
}

TEST_F(Rescue, WithoutARescueFileNothingIsErased)
{
    boardWithBlock(original());
    ASSERT_EQ(0, mkdir(folder.file(RESCUE_NAME).c_str(), 0755));
    const Outcome outcome = clearUserString();
    EXPECT_EQ(STATUS_WRITE_ERROR, outcome.status);
    EXPECT_EQ(std::string(DAMAGED) +
                  "Sector FFFC0000 is left as it is: its rescue copy FFFC0000.RSC cannot be saved in the working "
                  "folder\n",
              outcome.err);
    EXPECT_TRUE(original() == block());
    EXPECT_EQ(0u, board->counters().sectorsErased);
}

TEST_F(Rescue, NoFileIsMadeForABlockThatNeedsNoWrite)
{
    boardWithBlock(intended());
    const Outcome outcome = clearUserString();
    EXPECT_EQ(STATUS_OK, outcome.status);
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(0u, board->counters().sectorsErased);
    EXPECT_FALSE(fileExists(folder.file(RESCUE_NAME)));
}

// Whole-flash programming, for one: the sector now holds what the user asked for.
TEST_F(Rescue, AnyWriteThatLeavesTheSectorAsAskedRemovesItsFile)
{
    struct Case {
        const char* what;
        std::string wanted;
    };
    for (const Case& c : {Case{"written", pattern(SECTOR_SIZE, 5)}, Case{"already held", original()}}) {
        SCOPED_TRACE(c.what);
        boardWithBlock(original());
        writeFile(folder.file(RESCUE_NAME), rescueFile(BLOCK, original(), intended()));
        ASSERT_EQ(STATUS_OK, enableSPIWrite());
        memcpy(buffer, c.wanted.data(), SECTOR_SIZE);
        EXPECT_TRUE(erase4KBandWrite(BLOCK, SECTOR_SIZE));
        EXPECT_FALSE(fileExists(folder.file(RESCUE_NAME)));
    }
}

TEST(RescueFile, IsNamedAfterItsSectorInDosForm)
{
    char name[RESCUE_NAME_SIZE];
    rescue_file_name(0xFFF58123, name);
    EXPECT_STREQ("FFF58000.RSC", name);
    EXPECT_EQ(0xCBF43926u, crc32Of("123456789"));   // the check value of this CRC
}

} // namespace
