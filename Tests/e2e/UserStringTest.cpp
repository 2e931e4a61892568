// The user string through pellwick-sim: the 84-byte field in the Bios block
// after -u, -cu and -du, its unchanged byte sum, and -u beside -ab.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AreaActionsSupport.h"

namespace {

using namespace e2e;

const size_t TEXT_MAX = 82;

uint8_t fieldSum(const std::string& flash)
{
    return sum8(userStringFieldOf(flash), 0, USER_STRING_FIELD_SIZE);
}

std::string withField(std::string flash, const std::string& field)
{
    putAt(flash, USER_STRING_FIELD_AT, field);
    return flash;
}

// -u, -cu and -du all show the block being programmed.
const std::string blockLines = progressLine(0, programming, USER_STRING_BLOCK.name, 0) +
                               progressLine(100, programming, USER_STRING_BLOCK.name, 100);

std::string letters(size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += static_cast<char>('A' + i % 26);
    return text;
}

TEST(UserString, AStringIsStoredWithItsBalanceAndDumpedToItsFirstZero)
{
    struct Case {
        const char* what;
        std::string text;
        std::string dumped;
    };
    const Case cases[] = {
        {"an empty file", "", ""},
        {"82 bytes", letters(TEXT_MAX), letters(TEXT_MAX)},
        {"a line end is kept", "Line 2 of the board\n", "Line 2 of the board\n"},
        {"a zero byte at position 5", std::string("abcde\0fghij", 11), "abcde"},
    };
    Board board;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string flash = board.flash();
        board.put("text.txt", c.text);
        ProcessResult r = board.run({"-u", "text.txt", "-nr"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, succeeded(blockLines));
        const std::string after = board.flash();
        EXPECT_TRUE(sameBytes(after, withField(flash, userStringField(c.text, userStringFieldOf(flash)))));
        EXPECT_EQ(fieldSum(after), fieldSum(flash));

        r = board.run({"-du", "dumped.txt", "-nr"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, succeeded(blockLines));
        EXPECT_EQ(board.read("dumped.txt"), c.dumped);
    }
}

TEST(UserString, ARefusedTextFileStopsTheRunBeforeAnythingIsWritten)
{
    Board board;
    const std::string flash = board.flash();
    board.put("long.txt", letters(TEXT_MAX + 1));
    struct Case {
        const char* file;
        int status;
    };
    for (const Case& c : {Case{"long.txt", 9}, Case{"missing.txt", 5}}) {
        SCOPED_TRACE(c.file);
        ProcessResult r = board.run({"-u", c.file, "-nr"});
        EXPECT_EQ(r.exitCode, c.status);
        EXPECT_EQ(r.out, refusedInCheck("User String Programming", c.status));
        EXPECT_TRUE(sameBytes(board.flash(), flash));
    }
}

TEST(UserString, ClearingYieldsToProgrammingAndOtherwiseZeroesTheField)
{
    Board board;
    const std::string flash = board.flash();
    const std::string text = "Set by -u";
    board.put("text.txt", text);
    // Had -cu cleared first, the balance would be taken from a field of zeros.
    ASSERT_NE(fieldSum(flash), 0);

    ProcessResult r = board.run({"-cu", "-u", "text.txt", "-nr"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::string programmed = withField(flash, userStringField(text, userStringFieldOf(flash)));
    EXPECT_TRUE(sameBytes(board.flash(), programmed));

    r = board.run({"-cu", "-nr"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, succeeded(blockLines));
    EXPECT_TRUE(sameBytes(board.flash(), withField(flash, std::string(USER_STRING_FIELD_SIZE, '\0'))));
}

// The image differs from the board in its user string block only.
TEST(UserString, BesideWholeFlashProgrammingTheImagesBlockIsTheBase)
{
    std::string image = demoImage();
    const std::string imageField = userStringField("The image's own string", std::string(USER_STRING_FIELD_SIZE, 'Z'));
    putAt(image, USER_STRING_FIELD_AT, imageField);
    putAt(image, USER_STRING_BLOCK.offset + 0x800, pattern(0x100, 23));
    const std::string text = "Given with -ab";

    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string field;
    };
    const Case cases[] = {
        {"-u", {"-u", "text.txt"}, userStringField(text, imageField)},
        {"-cu: the field as the image holds it", {"-cu"}, imageField},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        board.put("image.bin", image);
        board.put("text.txt", text);
        std::vector<std::string> options = {"-ab", "image.bin"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        options.push_back("-nr");
        ProcessResult r = board.run(options);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(sameBytes(board.flash(), withField(image, c.field)));
    }
}

// -ab checks its image (priority 3) before -u loads the block from it
// (priority 4), so an image that cannot be read is refused by -ab first.
TEST(UserString, BesideAnUnreadableImageNothingIsWritten)
{
    Board board;
    const std::string flash = board.flash();
    board.put("text.txt", "Never stored");
    ProcessResult r = board.run({"-u", "text.txt", "-ab", "missing.bin", "-nr"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.out, refusedInCheck("Bios Programming", 5));
    EXPECT_TRUE(sameBytes(board.flash(), flash));
}

} // namespace
