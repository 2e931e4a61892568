// Where -u takes the block it edits from when -ab runs in the same run.
#include <gtest/gtest.h>

#include "CoreOnBoard.h"

namespace {

struct ImageCase {
    const char* name;
    size_t imageSize;   // 0: no file at all
};

class UserStringBase : public ::testing::TestWithParam<ImageCase> {
protected:
    void SetUp() override
    {
        resetCoreRunState();
        writeFile(dir.file("text.txt"), "hello");
        snprintf(userstr_programming.param, sizeof userstr_programming.param, "%s", dir.file("text.txt").c_str());
        userstr_programming.do_action = 1;
        snprintf(bios_flash_all_binary.param, sizeof bios_flash_all_binary.param, "%s",
                 dir.file("image.bin").c_str());
        bios_flash_all_binary.do_action = 1;
        verifying = true;
    }

    SimBoard board{patternBoard()};
    TempDir dir;
};

// An image whose user string block cannot be read stops the run before any write.
TEST_P(UserStringBase, UnreadableImageBlockIsReportedInTheVerifyingPass)
{
    if (GetParam().imageSize != 0)
        writeFile(dir.file("image.bin"), std::string(GetParam().imageSize, '\x5A'));
    const std::string before = board.flash();
    EXPECT_EQ(STATUS_BIOS_BINARY_READ_ERROR, userstr_programming_action());
    EXPECT_EQ(before, board.flash());
}

INSTANTIATE_TEST_SUITE_P(Images, UserStringBase,
                         ::testing::Values(ImageCase{"missing", 0}, ImageCase{"endsBeforeTheBlock", 0xC0000},
                                           ImageCase{"endsInsideTheBlock", 0xC0800}),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

TEST_F(UserStringBase, ImageBlockIsEditedInTheExecutionPass)
{
    std::string image(0x100000, '\x11');
    writeFile(dir.file("image.bin"), image);
    verifying = false;
    ASSERT_EQ(STATUS_OK, userstr_programming_action());
    const std::string block = board.window().substr(0xC0000, 0x1000);
    EXPECT_EQ("hello", block.substr(44, 5));
    EXPECT_EQ(std::string(78, '\0'), block.substr(49, 78));
    EXPECT_EQ(std::string(44, '\x11'), block.substr(0, 44));
    EXPECT_EQ(std::string(0x1000 - 128, '\x11'), block.substr(128));
}

} // namespace
