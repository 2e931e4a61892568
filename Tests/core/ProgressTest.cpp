// Console output of the run: banner, progress bar and line, error line.
#include <gtest/gtest.h>

#include <string>

#include "CaseTable.h"
#include "CaptureOutput.h"
#include "SimBoard.h"
#include "TunnelCreek.h"

namespace {

using case_table::operator<<;

TEST(Banner, IsExactlyTheThreeLinesAndAnEmptyOne)
{
    EXPECT_EQ(capturedOutput([] { print_header(); }),
              "\r\nPellwick Bios Flash Utility - v1.02\r\n(C) Pellwick board tools. All rights reserved.\r\n\n");
}

struct BarCase {
    const char* name;
    uint8_t percentage;
    const char* expected;
};

class ProgressBar : public ::testing::TestWithParam<BarCase> {};

TEST_P(ProgressBar, PrintsStarsDashesAndPercentage)
{
    EXPECT_EQ(capturedOutput([] { print_progress(GetParam().percentage); }), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Examples, ProgressBar,
                         ::testing::Values(BarCase{"Zero", 0, "\r*----------   0%"},
                                           BarCase{"Nine", 9, "\r*----------   9%"},
                                           BarCase{"Ten", 10, "\r**---------  10%"},
                                           BarCase{"FortyFive", 45, "\r*****------  45%"},
                                           BarCase{"Hundred", 100, "\r*********** 100%"}),
                         case_table::CaseName());

TEST(ProgressLine, MatchesThePublishedExample)
{
    EXPECT_EQ(capturedOutput([] { print_status(40, 7, "Bios", 0); }),
              "\r*****------  40% Programming - Bios................(  0%)\r");
}

// Every line overwrites the last one: 57 characters between two carriage returns.
TEST(ProgressLine, AlwaysFiftySevenCharactersBetweenCarriageReturns)
{
    const char* const names[] = {"", "Nvs", "User's Option Rom", "Twenty characters!!!"};
    for (uint16_t label : {7, 8, 9}) {
        for (const char* name : names) {
            for (uint8_t percentage : {0, 7, 55, 99, 100}) {
                const std::string line =
                    capturedOutput([&] { print_status(percentage, label, name, percentage); });
                SCOPED_TRACE(line);
                ASSERT_EQ(line.size(), 59u);
                EXPECT_EQ(line.front(), '\r');
                EXPECT_EQ(line.back(), '\r');
                EXPECT_EQ(line.find_first_of("\r\n", 1), 58u);
            }
        }
    }
    EXPECT_EQ(capturedOutput([] { print_status(100, 9, "Twenty characters!!!", 100); }),
              "\r*********** 100% Dumping     - Twenty characters!!!(100%)\r");
}

// The overall percentage is bytesHandled * 100 / bytesToHandle, passed on as 8 bits.
TEST(ProgressLine, OverallPercentageIsCutToEightBits)
{
    SimBoard board;
    init_blocks();
    bytesToHandle = 1;
    bytesHandled = 3;
    const std::string path = board.dir() + "/nvs.bin";
    FILE* fp = fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    int status = 0;
    const std::string output = capturedOutput([&] { status = dump(&nvs, fp); });
    fclose(fp);
    bytesToHandle = 0;
    bytesHandled = 0;

    EXPECT_EQ(status, STATUS_OK);
    EXPECT_EQ(output.substr(0, 59), "\r*****------  44% Dumping     - Nvs.................(  0%)\r");
}

TEST(ErrorLine, ShowsCodeAndMessage)
{
    EXPECT_EQ(capturedOutput([] { print_error(14); }), " [14] - Board/BIOS mismatch\n");
    EXPECT_EQ(capturedOutput([] { print_error(20); }), " [20] - Flash ROM not Supported\n");
}

} // namespace
