// When the BIOS window cannot be read, nothing is written from a guess and
// no dump passes off stale bytes as the flash.
#include <gtest/gtest.h>
#include <memory>

#include "CaptureOutput.h"
#include "CoreOnBoard.h"

namespace {

const uint32_t USER_STRING_BLOCK = 0xFFFC0000;
const uint32_t CUSTOM_DATA_AREA = 0xFFF58000;
const uint32_t LAST_SECTOR = 0xFFFFF000;

class UnreadableWindow : public ::testing::Test {
protected:
    void onBoardWithUnreadable(uint32_t unreadable)
    {
        board.reset(new SimBoard(patternBoard("SST25VF080B", {"unreadable=" + hexAddress(unreadable)})));
        resetCoreRunState();
        bytesToHandle = 0x100000;
    }

    int run(int (*action)())
    {
        int status = 0;
        capturedOutput([&] { status = action(); });
        return status;
    }

    std::unique_ptr<SimBoard> board;
    TempDir dir;
};

// Read through the window (a locked menu without the read command) or
// through the controller's data registers.
TEST_F(UnreadableWindow, SectorIsNeitherErasedNorCountedAsWritten)
{
    const struct {
        const char* path;
        uint32_t unreadable;
        const char* spiFirmware;
    } cases[] = {
        {"window", LAST_SECTOR + 10, "lockdown,prefix=06:50,menu=9F/0:02/3:20/3:AD/1:01/1:04/0:05/0"},
        {"controller's data registers", 0xFED1F028 + 8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SimBoardSetup setup = patternBoard("SST25VF080B", {"unreadable=" + hexAddress(c.unreadable)});
        setup.spiFirmware = c.spiFirmware;
        board.reset();
        board.reset(new SimBoard(setup));
        resetCoreRunState();
        ASSERT_EQ(STATUS_OK, enableSPIWrite());
        memset(buffer, 0x42, sizeof buffer);
        const std::string before = board->flash();
        EXPECT_FALSE(erase4KBandWrite(LAST_SECTOR, SECTOR_SIZE));
        EXPECT_TRUE(before == board->flash());
        EXPECT_FALSE(needRestart);
    }
}

// The part written before the unreadable chunk stays, named as incomplete.
TEST_F(UnreadableWindow, DumpStopsAtTheChunkItCannotReadAndSaysSo)
{
    onBoardWithUnreadable(LAST_SECTOR);
    const std::string dump = dir.file("dump.bin");
    snprintf(bios_dump.param, sizeof bios_dump.param, "%s", dump.c_str());
    int status = 0;
    EXPECT_EQ(dump + ": incomplete dump, do not use it\n", captureStderr([&] { status = run(bios_dump_action); }));
    EXPECT_EQ(STATUS_WRITE_ERROR, status);
    EXPECT_EQ(boardImage().substr(0, 0xFF000), readFile(dump));
}

// Each of these edits a block it first reads from the window.
struct EditCase {
    const char* name;
    uint32_t unreadable;
    option* selected;
    int (*action)();
    int expected;
};

class UnreadableWindowEdit : public UnreadableWindow, public ::testing::WithParamInterface<EditCase> {};

TEST_P(UnreadableWindowEdit, LeavesTheFlashAsItWas)
{
    const EditCase& c = GetParam();
    onBoardWithUnreadable(c.unreadable);
    writeFile(dir.file("input"), "text");
    snprintf(c.selected->param, sizeof c.selected->param, "%s", dir.file("input").c_str());
    c.selected->do_action = 1;
    const std::string before = board->flash();
    EXPECT_EQ(c.expected, run(c.action));
    EXPECT_EQ(before, board->flash());
}

INSTANTIATE_TEST_SUITE_P(
    Actions, UnreadableWindowEdit,
    ::testing::Values(
        EditCase{"ClearUserString", USER_STRING_BLOCK + 200, &userstr_delete, userstr_delete_action, 13},
        EditCase{"ProgramUserString", USER_STRING_BLOCK + 200, &userstr_programming, userstr_programming_action, 13},
        EditCase{"StoreFactoryDefaults", CUSTOM_DATA_AREA + 100, &fact_defaults_programming, fact_defaults_pr_action,
                 13},
        EditCase{"RemoveFactoryDefaults", CUSTOM_DATA_AREA + 100, &fact_defaults_restore, fact_defaults_rest_action,
                 13}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST_F(UnreadableWindow, UserStringDumpFailsWithoutWritingAGuess)
{
    onBoardWithUnreadable(USER_STRING_BLOCK + 44);
    snprintf(userstr_dump.param, sizeof userstr_dump.param, "%s", dir.file("text").c_str());
    int status = 0;
    EXPECT_EQ(dir.file("text") + ": incomplete dump, do not use it\n",
              captureStderr([&] { status = run(userstr_dump_action); }));
    EXPECT_EQ(STATUS_WRITE_ERROR, status);
    EXPECT_EQ("", readFile(dir.file("text")));
}

} // namespace
