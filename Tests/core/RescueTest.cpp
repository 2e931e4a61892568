// Rescue files through the core on the virtual board: what -cu, -u and -cf
// make of their sector for each state a power cut can leave the sector and
// its rescue file in, the file that is saved and synced before an erase, and
// its removal by any write that leaves the sector as asked.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CaptureOutput.h"
#include "CoreOnBoard.h"
#include "InputFormats.h"
#include "Rescue.h"

// fsync as the core calls it, seen through the link (-Wl,--wrap=fsync): for
// each watched path that a call reaches, the path's size then and the erase
// commands the board had had by then.
namespace syncs {
struct Synced {
    std::string path;
    long long size;
    uint64_t erasesBefore;
};
const SimBoard* board = nullptr;   // watching while set
std::vector<std::string> paths;
std::vector<Synced> seen;
} // namespace syncs

extern "C" int __real_fsync(int descriptor);

extern "C" int __wrap_fsync(int descriptor)
{
    struct stat synced;
    if (syncs::board != nullptr && fstat(descriptor, &synced) == 0)
        for (const std::string& path : syncs::paths) {
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && st.st_dev == synced.st_dev && st.st_ino == synced.st_ino)
                syncs::seen.push_back({path, synced.st_size, syncs::board->counters().spiCycles[0x20]});
        }
    return __real_fsync(descriptor);
}

namespace {

const uint32_t BLOCK = 0xFFFC0000;   // the user string block
const uint32_t FIELD = 44;
const uint32_t FIELD_SIZE = 84;
const char* const RESCUE_NAME = "FFFC0000.RSC";
const uint32_t CUSTOM_DATA = 0xFFF58000;
const char* const TEXT = "Board 7";   // sets bits that the field of the board's block lacks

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

// What -u with TEXT makes of a block: the text, zeros, and the balance byte
// that keeps the field's sum.
std::string withText(std::string block)
{
    const std::string text = TEXT;
    uint8_t balance = 0;
    for (uint32_t i = 0; i < FIELD_SIZE; ++i)
        balance = static_cast<uint8_t>(balance + block[FIELD + i] - (i < text.size() ? text[i] : 0));
    std::string field = text + std::string(FIELD_SIZE - 1 - text.size(), '\0') + char(balance);
    return block.replace(FIELD, FIELD_SIZE, field);
}

std::string erasedSector()
{
    return std::string(SECTOR_SIZE, '\xFF');
}

// A valid custom data area holding one 8-byte table of another kind than
// the factory defaults.
std::string areaWithoutFactoryDefaults()
{
    const std::string area = inputs::customData(inputs::dataTable(CD_SUPERIO_ID, "12345"));
    return area + std::string(SECTOR_SIZE - area.size(), '\xFF');
}

int programUserString()
{
    writeFile("text.txt", TEXT);
    snprintf(userstr_programming.param, sizeof userstr_programming.param, "text.txt");
    return userstr_programming_action();
}

// An action that edits a sector it reads from the flash.
struct Action {
    const char* option;
    uint32_t sector;
    int (*run)();
};
const Action CLEAR_USER_STRING = {"-cu", BLOCK, userstr_delete_action};
const Action PROGRAM_USER_STRING = {"-u", BLOCK, programUserString};
const Action REMOVE_FACTORY_DEFAULTS = {"-cf", CUSTOM_DATA, fact_defaults_rest_action};

std::string rescueName(uint32_t sector)
{
    char name[RESCUE_NAME_SIZE];
    rescue_file_name(sector, name);
    return name;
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

    // Moves into a folder of its own and removes it: nothing can be made in
    // it any more, not even by root. Back with enter().
    void enterRemovedFolder() const
    {
        const std::string gone = file("gone");
        if (mkdir(gone.c_str(), 0755) != 0 || chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0)
            throw std::runtime_error("cannot make a removed folder in " + m_dir.path());
    }
    void enter() const
    {
        if (chdir(m_dir.path().c_str()) != 0)
            throw std::runtime_error("cannot enter " + m_dir.path());
    }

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
        boardWithSector(BLOCK, block, faults);
    }

    void boardWithSector(uint32_t sector, const std::string& bytes, const std::vector<std::string>& faults = {})
    {
        std::string image = boardImage();
        image.replace(windowOffset(sector), SECTOR_SIZE, bytes);
        SimBoardSetup setup = patternBoard("SST25VF080B", faults);
        setup.image = image;
        board.reset();   // the one back-end serves one board at a time
        board.reset(new SimBoard(setup));
        resetCoreRunState();
        bytesToHandle = SECTOR_SIZE;
    }

    Outcome clearUserString() { return run(CLEAR_USER_STRING); }

    Outcome run(const Action& action)
    {
        Outcome outcome;
        outcome.err = captureStderr([&] { capturedOutput([&] { outcome.status = action.run(); }); });
        return outcome;
    }

    std::string block() const { return sector(BLOCK); }
    std::string sector(uint32_t address) const { return board->window().substr(windowOffset(address), SECTOR_SIZE); }

    InFolder folder;
    std::unique_ptr<SimBoard> board;
};

const char* const RESTORED =
    "Sector FFFC0000 was left unfinished by an earlier run; putting back its contents saved in FFFC0000.RSC\n";
const char* const STALE = "Sector FFFC0000 was rewritten since FFFC0000.RSC was saved; removing the file\n";
const char* const DAMAGED = "Sector FFFC0000: FFFC0000.RSC is damaged and is not used\n";
const char* const STALE_AREA = "Sector FFF58000 was rewritten since FFF58000.RSC was saved; removing the file\n";

struct FoundCase {
    const char* what;
    std::string flash;     // the sector as the cut left it
    std::string file;      // the rescue file as the cut left it
    std::string result;    // the sector after the action
    const char* message;   // on standard error
    bool fileKept;
    const Action* action = &CLEAR_USER_STRING;
};

TEST_F(Rescue, TheActionStartsFromWhatTheSectorHeldBeforeTheCut)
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
    // The erase of -u cut short: the field not yet erased, the rest already.
    std::string fieldNotYetErased = erasedSector();
    fieldNotYetErased.replace(FIELD, FIELD_SIZE, original().substr(FIELD, FIELD_SIZE));
    const std::string area = boardImage().substr(windowOffset(CUSTOM_DATA), SECTOR_SIZE);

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
        {"erase cut with the field still as it was", fieldNotYetErased,
         rescueFile(BLOCK, original(), withText(original())), withText(original()), RESTORED, false,
         &PROGRAM_USER_STRING},
        {"area rewritten since, nothing to write", areaWithoutFactoryDefaults(),
         rescueFile(CUSTOM_DATA, area, pattern(SECTOR_SIZE, 98)), areaWithoutFactoryDefaults(), STALE_AREA, false,
         &REMOVE_FACTORY_DEFAULTS},
    };
    for (const FoundCase& c : cases) {
        SCOPED_TRACE(std::string(c.action->option) + ", " + c.what);
        const std::string name = rescueName(c.action->sector);
        boardWithSector(c.action->sector, c.flash);
        writeFile(folder.file(name), c.file);
        const Outcome outcome = run(*c.action);
        EXPECT_EQ(STATUS_OK, outcome.status);
        EXPECT_EQ(c.message, outcome.err);
        EXPECT_TRUE(c.result == sector(c.action->sector));
        EXPECT_EQ(c.fileKept, fileExists(folder.file(name)));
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

// A disk that takes only part of the record, as under a file size limit: a
// partial file could pass for a rescue copy that is not there, so none stays.
TEST_F(Rescue, APartlyWrittenFileIsRemovedAndNothingIsErased)
{
    boardWithBlock(original());
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    struct rlimit limited = saved;
    limited.rlim_cur = RESCUE_FILE_SIZE / 2;
    void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    const Outcome outcome = clearUserString();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(STATUS_WRITE_ERROR, outcome.status);
    EXPECT_EQ("Sector FFFC0000 is left as it is: its rescue copy FFFC0000.RSC cannot be saved in the working "
              "folder\n",
              outcome.err);
    EXPECT_FALSE(fileExists(folder.file(RESCUE_NAME)));
    EXPECT_TRUE(original() == block());
    EXPECT_EQ(0u, board->counters().sectorsErased);
}

// The file and then its folder entry are written through to the disk before
// the first erase command: a kill keeps the page cache, a power loss does not.
TEST_F(Rescue, TheFileAndItsFolderAreSyncedBeforeTheErase)
{
    boardWithBlock(original());
    syncs::seen.clear();
    syncs::paths = {RESCUE_NAME, "."};
    syncs::board = board.get();
    const Outcome outcome = clearUserString();
    syncs::board = nullptr;
    EXPECT_EQ(STATUS_OK, outcome.status);
    std::vector<std::string> beforeTheErase;
    for (const syncs::Synced& synced : syncs::seen) {
        if (synced.erasesBefore != 0)
            continue;
        beforeTheErase.push_back(synced.path);
        if (synced.path == RESCUE_NAME) {
            EXPECT_EQ(RESCUE_FILE_SIZE, synced.size);
        }
    }
    EXPECT_EQ(beforeTheErase, (std::vector<std::string>{RESCUE_NAME, "."}));
    EXPECT_EQ(1u, board->counters().spiCycles[0x20]);
}

// A run that changes nothing needs no folder it can write to.
TEST_F(Rescue, NoFileIsMadeForABlockThatNeedsNoWrite)
{
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable folder" : "folder where nothing can be written");
        boardWithBlock(intended());
        if (!writable)
            folder.enterRemovedFolder();
        const Outcome outcome = clearUserString();
        folder.enter();
        EXPECT_EQ(STATUS_OK, outcome.status);
        EXPECT_EQ("", outcome.err);
        EXPECT_EQ(0u, board->counters().sectorsErased);
        EXPECT_FALSE(fileExists(folder.file(RESCUE_NAME)));
    }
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
