// A board whose firmware made the BIOS window cacheable (the write-protect
// memory type) and turned the SPI controller's prefetch on: every program
// ends each run as pellwick-sim does on a board without either, with the
// same exit code, standard output and board afterwards. pellwick-sim and the
// DOS program read the window with the firmware's type; Quillon's driver maps
// it uncached and meets the prefetch alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "SimHarness.h"
#include "TestUtil.h"

namespace {

const char CACHED_WINDOW[] = "write-protect,prefetch";

// One run of the tool; a power cut after `cutAfter` SPI commands when nonzero.
struct Step {
    std::vector<std::string> options;   // "EX/" names a sample input
    unsigned cutAfter;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    const char* spiFirmware;   // as for pellwick-sim --spi-firmware; "" an open controller
};

// A menu the firmware locked without the read command: the tool reads the window.
const char NO_READ_COMMAND[] = "lockdown,prefix=06:50,menu=9F/0:02/3:20/3:AD/1:01/1:04/0:05/0";

// The board holds the sample image but for three sectors (logo, NVS, user string).
const Scenario scenarios[] = {
    {"whole flash", {{{"-ab", "EX/bios.bin", "-nr"}, 0}}, ""},
    {"whole flash through a menu without the read command", {{{"-ab", "EX/bios.bin", "-nr"}, 0}}, NO_READ_COMMAND},
    {"factory defaults stored and removed through a menu without the read command",
     {{{"-f", "-nr"}, 0}, {{"-cf", "-nr"}, 0}},
     NO_READ_COMMAND},
    {"logo", {{{"-l", "EX/logo.bmp", "-nr"}, 0}}, ""},
    {"user string", {{{"-u", "EX/userstring.txt", "-nr"}, 0}}, ""},
    {"factory defaults stored, then removed", {{{"-f", "-nr"}, 0}, {{"-cf", "-nr"}, 0}}, ""},
    // The logo compares sectors the whole-flash action has just changed.
    {"whole flash, then logo in the same run", {{{"-ab", "EX/bios.bin", "-l", "EX/logo.bmp", "-nr"}, 0}}, ""},
    {"whole flash cut by a power loss, run again", {{{"-ab", "EX/bios.bin", "-nr"}, 3000}, {{"-ab", "EX/bios.bin", "-nr"}, 0}}, ""},
    {"user string cut by a power loss, run again", {{{"-u", "EX/userstring.txt", "-nr"}, 200}, {{"-u", "EX/userstring.txt", "-nr"}, 0}}, ""},
    {"factory defaults cut by a power loss, run again", {{{"-f", "-nr"}, 200}, {{"-f", "-nr"}, 0}}, ""},
};

void PrintTo(const Scenario& scenario, std::ostream* os)
{
    *os << scenario.name;
}

// The run's last progress line and the first 4 KB sector where the two boards' flash differs, for a failure.
std::string whereItDiffers(const ProcessResult& r, const std::string& flash, const std::string& wanted)
{
    const size_t lastLine = r.out.rfind("Programming -");
    std::string where = "last progress: " + (lastLine == std::string::npos ? "none" : r.out.substr(lastLine, 48));
    for (size_t at = 0; at < flash.size() && at < wanted.size(); at += 4096)
        if (flash.compare(at, 4096, wanted, at, 4096) != 0) {
            char sector[64];
            snprintf(sector, sizeof sector, "; first sector that differs: 0x%08llX",
                     static_cast<unsigned long long>(0x100000000ull - flash.size() + at));
            return where + sector;
        }
    return where + "; the flash is the same";
}

struct Program {
    const char* name;
    std::vector<std::string> (*command)(const TempDir& dir);   // up to and including "--"
};

std::vector<std::string> simCommand(const TempDir& dir)
{
    return {PELLWICK_SIM_PROGRAM, "--board", dir.file("sim/board")};
}

std::vector<std::string> dosCommand(const TempDir& dir)
{
    return {PELLWICK_DOS_BOARD_PROGRAM, "--board", dir.file("dos/board")};
}

std::vector<std::string> quillonCommand(const TempDir& dir)
{
    return {PELLWICK_QUILLON_ON_BOARD, "--board", dir.file("windows/board"), "--temp", dir.file("temp")};
}

const Program programs[] = {
    {"sim", simCommand},
    {"dos", dosCommand},
    {"windows", quillonCommand},
};

class CachedWindow : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, runProcess({PELLWICK_SIM_PROGRAM, "--examples", m_dir.file("examples")}).exitCode);
        std::string old = readFile(m_dir.file("examples/bios.bin"));
        for (size_t at : {0x00000u, 0x59000u, 0xC0010u})
            old[at] = static_cast<char>(old[at] ^ 0x5A);
        writeFile(m_dir.file("old.bin"), old);
        ASSERT_EQ(0, runProcess({"/bin/mkdir", m_dir.file("temp")}).exitCode);
        makeBoard("uncached", "");
        for (const Program& program : programs)
            makeBoard(program.name, CACHED_WINDOW);
    }

    void makeBoard(const std::string& path, const std::string& window)
    {
        ASSERT_EQ(0, runProcess({"/bin/mkdir", m_dir.file(path)}).exitCode);
        std::vector<std::string> argv = {PELLWICK_SIM_PROGRAM, "--board", m_dir.file(path + "/board"), "--new",
                                         "--image", m_dir.file("old.bin")};
        if (!window.empty())
            argv.insert(argv.end(), {"--bios-window", window});
        if (*GetParam().spiFirmware != '\0')
            argv.insert(argv.end(), {"--spi-firmware", GetParam().spiFirmware});
        const ProcessResult r = runProcess(argv);
        ASSERT_EQ(0, r.exitCode) << r.err;
    }

    ProcessResult run(std::vector<std::string> argv, const std::string& path, const Step& step) const
    {
        if (step.cutAfter != 0)
            argv.insert(argv.end(), {"--fault", "power-cut=" + std::to_string(step.cutAfter)});
        argv.push_back("--");
        for (const std::string& option : step.options)
            argv.push_back(option.compare(0, 3, "EX/") == 0 ? m_dir.file("examples/" + option.substr(3)) : option);
        return runProcess(argv, m_dir.file(path));
    }

    TempDir m_dir;
};

TEST_P(CachedWindow, EveryProgramEndsAsOnAnUncachedBoard)
{
    for (const Step& step : GetParam().steps) {
        const ProcessResult reference = run({PELLWICK_SIM_PROGRAM, "--board", m_dir.file("uncached/board")},
                                            "uncached", step);
        if (step.cutAfter != 0) {
            ASSERT_EQ(9, reference.signal) << reference.err;
        }
        for (const Program& program : programs) {
            SCOPED_TRACE(std::string(program.name) + ": " + step.options[0]);
            const ProcessResult r = run(program.command(m_dir), program.name, step);
            const std::string board = m_dir.file(std::string(program.name) + "/board");
            if (step.cutAfter != 0) {
                EXPECT_EQ(9, r.signal) << r.err;
                continue;
            }
            EXPECT_TRUE(e2e::sameRun({reference, m_dir.file("uncached/board"), m_dir.file("uncached")},
                                     {r, board, m_dir.file(program.name)}))
                << r.err
                << whereItDiffers(r, readFile(board + "/flash.bin"), readFile(m_dir.file("uncached/board/flash.bin")));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, CachedWindow, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 if (isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

} // namespace
