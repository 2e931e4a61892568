// The tool's output as the job log keeps it: the live display redrawn after
// carriage returns becomes one line per action in its last state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaseTable.h"
#include "LogLines.h"

namespace {

using case_table::operator<<;

struct LogLinesCase {
    const char* name;
    std::string output;
    std::vector<std::string> lines;
};

const LogLinesCase logLinesCases[] = {
    {"PlainLinesPass", "one\ntwo\n", {"one", "two"}},
    {"BlankLinesStay", "\r\nBanner\r\n\nnext\n", {"", "Banner", "", "next"}},
    {"ALastLineWithoutEnd", "one\ntwo", {"one", "two"}},
    {"RedrawsOfOneActionKeepTheLast",
     "\r*----------   0% Dumping     - Bios................(  0%)\r"
     "\r*----------   5% Dumping     - Bios................( 50%)\r"
     "\r**---------  10% Dumping     - Bios................(100%)\r\n",
     {"**---------  10% Dumping     - Bios................(100%)"}},
    {"EachActionAndBlockGetsItsLine",
     "\rChecking..."
     "\r*----------   1% Programming - Boot Block 32.......( 50%)\r"
     "\r*----------   1% Programming - Boot Block 32.......(100%)\r"
     "\r**---------  16% Programming - Logo................(100%)\r"
     "\r*********** 100%\n",
     {"Checking...", "*----------   1% Programming - Boot Block 32.......(100%)",
      "**---------  16% Programming - Logo................(100%)", "*********** 100%"}},
    {"AFailureAfterTheDisplayFollowsIt",
     "\r*----------   3% Programming - Logo................( 20%)\r\n [13] - Flash programming error\n",
     {"*----------   3% Programming - Logo................( 20%)", " [13] - Flash programming error"}},
    {"AnOverlongLineIsCut", std::string(LOG_LINE_SIZE + 10, 'x') + "\n",
     {std::string(LOG_LINE_SIZE - 1, 'x'), std::string(11, 'x')}},
};

class LogLinesCases : public ::testing::TestWithParam<LogLinesCase> {};

void collect(const char* line, void* context)
{
    static_cast<std::vector<std::string>*>(context)->push_back(line);
}

TEST_P(LogLinesCases, GivesTheLinesAsTheScreenLastShowedThem)
{
    const LogLinesCase& c = GetParam();
    for (size_t piece : {c.output.size(), size_t(1), size_t(5)}) {
        SCOPED_TRACE(piece);
        std::vector<std::string> lines;
        LogLines filter;
        log_lines_start(filter, collect, &lines);
        for (size_t at = 0; at < c.output.size(); at += piece)
            log_lines_add(filter, c.output.data() + at, std::min(piece, c.output.size() - at));
        log_lines_finish(filter);
        EXPECT_EQ(lines, c.lines);
    }
}

INSTANTIATE_TEST_SUITE_P(LogLines, LogLinesCases, ::testing::ValuesIn(logLinesCases), case_table::CaseName());

} // namespace
