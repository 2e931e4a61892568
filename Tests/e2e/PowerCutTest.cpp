// Power cuts through pellwick-sim: every kind of action, cut at points
// spread over its run and then run again, leaves exactly the flash and CMOS
// RAM of a run that was never cut, and no rescue file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "AreaActionsSupport.h"

namespace {

using namespace e2e;

// Custom data with the factory defaults before another table, so that -cf
// moves a table down and -f rewrites a payload the CMOS RAM does not hold.
std::string boardImage()
{
    std::string image = patternedImage();
    putAt(image, CUSTOM_DATA.offset,
          customDataArea(customData(factoryDefaultsTable(setupImage(7)) + superIoTable(40, 8))));
    return image;
}

struct CutCase {
    const char* name;
    std::vector<std::string> options;
    unsigned spread;   // cut points spread evenly over the run
    bool rewritesFromFlash;   // the action edits a sector it reads from the flash
    Area erased = {"nothing", 0, 0};   // reads erased before the run: programmed without an erase
};

const Area WHOLE_WINDOW = {"the whole window", 0, 0x100000};

// Test names and failures show the case by its name.
void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<std::string> rescueFiles(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".RSC")
            names.push_back(entry.path().filename().string());
    return names;
}

// Points spread evenly up to the last cycle of the run; with `first`, also
// every one of the first cycles, which hold the first erase.
std::vector<uint64_t> cutPoints(uint64_t cycles, unsigned spread, bool first)
{
    const uint64_t firstCycles = first ? 8 : 0;
    std::vector<uint64_t> points;
    for (uint64_t n = 1; n <= firstCycles; ++n)
        points.push_back(n);
    for (unsigned i = 1; i <= spread; ++i) {
        const uint64_t n = firstCycles + (cycles - firstCycles) * i / spread;
        if (points.empty() || n > points.back())
            points.push_back(n);
    }
    return points;
}

class PowerCut : public ::testing::TestWithParam<CutCase> {
protected:
    void SetUp() override
    {
        board.put("text.txt", "Survives a power cut");
        board.put("logo.bmp", bitmap(200, 120));
        board.put("setup.bin", setupFile(11));
        board.put("table.bin", customData(superIoTable(300, 12)));
        board.put("image.bin", demoImage());
        const Area& erased = GetParam().erased;
        std::string image = board.flash();
        image.replace(image.size() - 0x100000 + erased.offset, erased.size, erased.size, '\xFF');
        board.setFlash(image);
        flash = board.flash();
        cmos = board.cmos();
    }

    void restoreBoard() const
    {
        board.setFlash(flash);
        board.setCmos(cmos);
    }

    Board board{boardImage()};
    std::string flash;   // the board before any run
    std::string cmos;
};

TEST_P(PowerCut, RunningTheActionAgainCompletesIt)
{
    const CutCase& c = GetParam();
    ProcessResult uncut = board.run(c.options, {"--report"});
    ASSERT_EQ(uncut.exitCode, 0) << uncut.out;
    const std::string wantedFlash = board.flash();
    const std::string wantedCmos = board.cmos();
    ASSERT_NE(wantedFlash, flash);
    EXPECT_TRUE(rescueFiles(board.folder()).empty());

    unsigned cutAfterTheErase = 0;
    for (uint64_t cut : cutPoints(spiCyclesOf(uncut.err), c.spread, c.rewritesFromFlash)) {
        SCOPED_TRACE("power cut after " + std::to_string(cut) + " SPI cycles");
        restoreBoard();
        ProcessResult r = board.run(c.options, {"--fault", "power-cut=" + std::to_string(cut)});
        ASSERT_EQ(r.signal, 9) << r.err;
        if (board.flash() != flash)
            ++cutAfterTheErase;

        r = board.run(c.options);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(sameBytes(board.flash(), wantedFlash));
        EXPECT_EQ(board.cmos(), wantedCmos);
        EXPECT_TRUE(rescueFiles(board.folder()).empty());
        if (HasFailure())
            return;
    }
    if (c.rewritesFromFlash) {
        EXPECT_GE(cutAfterTheErase, 40u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Actions, PowerCut,
    ::testing::Values(CutCase{"UserString", {"-u", "text.txt", "-nr"}, 40, true},
                      CutCase{"ClearUserString", {"-cu", "-nr"}, 40, true},
                      CutCase{"StoreFactoryDefaults", {"-f", "-nr"}, 40, true},
                      CutCase{"RemoveFactoryDefaults", {"-cf", "-nr"}, 40, true},
                      CutCase{"WholeFlash", {"-ab", "image.bin", "-nr"}, 5, false},
                      CutCase{"Logo", {"-l", "logo.bmp", "-nr"}, 5, false},
                      CutCase{"WholeFlashOntoErased", {"-ab", "image.bin", "-nr"}, 5, false, WHOLE_WINDOW},
                      CutCase{"LogoOntoErased", {"-l", "logo.bmp", "-nr"}, 5, false, LOGO},
                      CutCase{"SetupOptions", {"-o", "setup.bin", "-nr"}, 5, false},
                      CutCase{"CustomDataTable", {"-t", "table.bin", "-nr"}, 5, false}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// A second cut while the first one is being repaired, or near the end of
// the work that follows the repair, is repaired in turn.
TEST(PowerCutDuringRepair, IsRepairedByTheNextRun)
{
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-f", "-nr"}, std::vector<std::string>{"-u", "text.txt", "-nr"}}) {
        SCOPED_TRACE(options[0]);
        Board board{boardImage()};
        board.put("text.txt", "Survives a power cut");
        const std::string flash = board.flash();
        ASSERT_EQ(board.run(options).exitCode, 0);
        const std::string wanted = board.flash();

        board.setFlash(flash);
        ASSERT_EQ(board.run(options, {"--fault", "power-cut=1000"}).signal, 9);
        const uint64_t repairRun = spiCyclesOf(board.run(options, {"--report"}).err);
        for (uint64_t repairCut : {uint64_t(3), uint64_t(8), uint64_t(500), uint64_t(2100), repairRun - 100,
                                   repairRun - 20}) {
            SCOPED_TRACE("repair cut after " + std::to_string(repairCut) + " SPI cycles");
            board.setFlash(flash);
            ASSERT_EQ(board.run(options, {"--fault", "power-cut=1000"}).signal, 9);
            ASSERT_EQ(board.run(options, {"--fault", "power-cut=" + std::to_string(repairCut)}).signal, 9);
            ProcessResult r = board.run(options);
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_TRUE(sameBytes(board.flash(), wanted));
            EXPECT_TRUE(rescueFiles(board.folder()).empty());
        }
    }
}

// What the user sees: the uncut run's standard output as ever, one line on
// standard error when a cut is repaired, and an error without any erase
// when the rescue copy cannot be saved.
TEST(PowerCutOutput, StandardOutputIsThatOfAnyRunAndTheRepairIsToldOnStandardError)
{
    Board board{boardImage()};
    const std::string flash = board.flash();
    const std::string lines = progressLine(0, programming, USER_STRING_BLOCK.name, 0) +
                              progressLine(100, programming, USER_STRING_BLOCK.name, 100);

    ASSERT_EQ(board.run({"-cu", "-nr"}, {"--fault", "power-cut=2000"}).signal, 9);
    EXPECT_EQ(rescueFiles(board.folder()), std::vector<std::string>{"FFFC0000.RSC"});
    ProcessResult r = board.run({"-cu", "-nr"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, succeeded(lines));
    EXPECT_EQ(r.err, "Sector FFFC0000 was left unfinished by an earlier run; putting back its contents saved in "
                     "FFFC0000.RSC\n");

    board.setFlash(flash);
    std::filesystem::create_directory(board.folder() + "/FFFC0000.RSC");
    r = board.run({"-cu", "-nr"});
    EXPECT_EQ(r.exitCode, 11);
    const std::string failure = errorLine(11, "Error writing file");
    EXPECT_EQ(r.out, banner + warning + checking + "\n" + failure + "\n" + failure);
    EXPECT_TRUE(sameBytes(board.flash(), flash));
}

} // namespace
