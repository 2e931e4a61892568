// The custom data table and the factory defaults through pellwick-sim: the
// area's bytes after each action, the -t file checks, and areas or files
// that break the format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AreaActionsSupport.h"

namespace {

using namespace e2e;

const uint32_t CMOS_REGION_B_SUM_LOW = CMOS_IMAGE_FIRST_INDEX + CMOS_IMAGE_SIZE - 1;

// Both lines of a write of the whole area by -f or -cf.
std::string areaWriteLines(uint32_t handled, uint32_t toHandle)
{
    return progressLine(handled * 100 / toHandle, programming, CUSTOM_DATA.name, 0) +
           progressLine((handled + SECTOR) * 100 / toHandle, programming, CUSTOM_DATA.name, 100);
}

std::string withByte(std::string bytes, size_t at, char value)
{
    bytes[at] = value;
    return bytes;
}

TEST(CustomData, FactoryDefaultsFillAnErasedAreaAndAreReplacedInPlace)
{
    Board board;
    const std::string flash = board.flash();
    const std::string cmos = board.cmos();

    ProcessResult r = board.run({"-ct", "-dt", "saved.bin", "-nr"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(board.read("saved.bin"), areaOf(flash, CUSTOM_DATA));
    std::string expected = flash;
    putAt(expected, CUSTOM_DATA.offset, erased(CUSTOM_DATA.size));
    ASSERT_TRUE(sameBytes(board.flash(), expected));

    r = board.run({"-f", "-nr"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, succeeded(areaWriteLines(0, SECTOR)));
    // Header of 18 bytes with byteSize 69, one table of id 2 and 51 bytes, then erased flash.
    const std::string used = customData(factoryDefaultsTable(cmosSetupImage(cmos)));
    ASSERT_EQ(used.size(), 69u);
    putAt(expected, CUSTOM_DATA.offset, used + erased(CUSTOM_DATA.size - 69));
    EXPECT_TRUE(sameBytes(board.flash(), expected));

    // The second time the table takes the CMOS RAM of then; byteSize stays 69.
    board.put("setup.bin", setupFile(3));
    r = board.run({"-o", "setup.bin", "-f", "-nr"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(areaOf(board.flash(), CUSTOM_DATA), customDataArea(customData(factoryDefaultsTable(setupImage(3)))));
}

TEST(CustomData, ATableFileIsWrittenAsItIsAndDumpedWhole)
{
    Board board;
    const std::string flash = board.flash();
    const std::string file = customData(superIoTable(20, 1)) + pattern(62, 2);   // byteSize 38 of 100 bytes
    board.put("table.bin", file);

    ProcessResult r = board.run({"-t", "table.bin", "-nr"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::string expected = flash;
    putAt(expected, CUSTOM_DATA.offset, customDataArea(file));
    EXPECT_TRUE(sameBytes(board.flash(), expected));

    r = board.run({"-dt", "back.bin", "-nr"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, succeeded(progressLine(0, dumping, CUSTOM_DATA.name, 0) +
                               progressLine(100, dumping, CUSTOM_DATA.name, 100)));
    EXPECT_EQ(board.read("back.bin"), customDataArea(file));
}

// Each area is programmed with -t and -cf then runs on it in the same run.
TEST(CustomData, RestoringFactoryDefaultsRemovesTheirTable)
{
    const std::string defaults = factoryDefaultsTable(setupImage(4));
    const std::string superIo = superIoTable(20, 5);
    struct Case {
        const char* what;
        std::string file;
        std::string area;   // empty: left as -t wrote it, and -cf writes nothing
    };
    const Case cases[] = {
        {"defaults first: the table after them moves down", customData(defaults + superIo),
         customDataArea(customData(superIo))},
        {"defaults last", customData(superIo + defaults), customDataArea(customData(superIo))},
        {"no defaults", customData(superIo), ""},
    };
    Board board;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board.put("table.bin", c.file);
        ProcessResult r = board.run({"-t", "table.bin", "-cf", "-nr"});
        EXPECT_EQ(r.exitCode, 0);
        const uint32_t size = static_cast<uint32_t>(c.file.size());
        std::string lines = programmingLines(CUSTOM_DATA, size, 2 * SECTOR);
        if (!c.area.empty())
            lines += areaWriteLines(size, 2 * SECTOR);
        EXPECT_EQ(r.out, succeeded(lines));
        EXPECT_EQ(areaOf(board.flash(), CUSTOM_DATA), c.area.empty() ? customDataArea(c.file) : c.area);
    }
}

// What pellwick-sim --inspect says of the board's factory defaults.
std::string inspectedDefaults(const Board& board)
{
    ProcessResult r = runProcess({PELLWICK_SIM_PROGRAM, "--board", "board", "--inspect"}, board.folder());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* verdict : {"no factory defaults", "factory defaults with a valid CMOS setup image"})
        if (r.out.find(verdict) != std::string::npos)
            return verdict;
    return r.out;
}

// A table of 4,045 bytes takes the 51 more; one of 4,046 has no room, and -f
// then stops before anything is written, whether the table came in an
// earlier run or comes in the same one.
TEST(CustomData, FactoryDefaultsNeedRoomForTheirTable)
{
    struct Case {
        const char* what;
        std::string file;
        bool room;
    };
    const std::string fits = superIoTable(4045 - 18, 6);
    const Case cases[] = {
        {"byteSize 4,045", customData(fits), true},
        {"byteSize 4,046", customData(superIoTable(4046 - 18, 7)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t size = static_cast<uint32_t>(c.file.size());
        for (bool sameRun : {false, true}) {
            SCOPED_TRACE(sameRun ? "-t and -f in one run" : "-t, then -f");
            Board board;
            board.put("table.bin", c.file);
            const std::string flash = board.flash();
            std::string withTable = flash;
            putAt(withTable, CUSTOM_DATA.offset, customDataArea(c.file));
            if (!sameRun) {
                ASSERT_EQ(board.run({"-t", "table.bin", "-nr"}).exitCode, 0);
                ProcessResult r = board.run({"-f", "-nr"});
                EXPECT_EQ(r.exitCode, c.room ? 0 : 21);
                EXPECT_EQ(r.out, c.room ? succeeded(areaWriteLines(0, SECTOR))
                                        : refusedInCheck("Programming Factory Defaults", 21));
            } else {
                ProcessResult r = board.run({"-t", "table.bin", "-f", "-nr"});
                EXPECT_EQ(r.exitCode, c.room ? 0 : 21);
                EXPECT_EQ(r.out, c.room ? succeeded(programmingLines(CUSTOM_DATA, size, 2 * SECTOR) +
                                                    areaWriteLines(size, 2 * SECTOR))
                                        : refusedInCheck("Programming Factory Defaults", 21));
            }
            if (c.room) {
                const std::string defaults = factoryDefaultsTable(cmosSetupImage(board.cmos()));
                EXPECT_EQ(areaOf(board.flash(), CUSTOM_DATA), customDataArea(customData(fits + defaults)));
                EXPECT_EQ(inspectedDefaults(board), "factory defaults with a valid CMOS setup image");
            } else {
                EXPECT_TRUE(sameBytes(board.flash(), sameRun ? flash : withTable));
                EXPECT_EQ(inspectedDefaults(board), "no factory defaults");
            }
        }
    }
}

// -f finds the area as this run's earlier actions leave it: a clear or an
// image makes room in a full area, a removal of defaults that are not there
// does not.
TEST(CustomData, RoomForFactoryDefaultsIsJudgedOnTheAreaTheRunLeaves)
{
    const std::string full = customData(superIoTable(4046 - 18, 26));
    const std::string small = customData(superIoTable(20, 27));
    std::string image = demoImage();
    putAt(image, CUSTOM_DATA.offset, customDataArea(full));
    std::string newImage = image;
    putAt(newImage, CUSTOM_DATA.offset, customDataArea(small));
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool stored;
        std::string tables;   // before the defaults
    };
    const Case cases[] = {
        {"the full area", {"-f"}, false, ""},
        {"the full area, defaults removed first", {"-cf", "-f"}, false, ""},
        {"the area cleared first", {"-ct", "-f"}, true, ""},
        {"an image with a small area", {"-ab", "new.bin", "-f"}, true, small.substr(18)},
        {"an image that skips the area", {"-ab", "new.bin", "-st", "-f"}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board(image);
        board.put("new.bin", newImage);
        std::vector<std::string> options = c.options;
        options.push_back("-nr");
        ProcessResult r = board.run(options);
        if (c.stored) {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            const std::string defaults = factoryDefaultsTable(cmosSetupImage(board.cmos()));
            EXPECT_EQ(areaOf(board.flash(), CUSTOM_DATA), customDataArea(customData(c.tables + defaults)));
        } else {
            EXPECT_EQ(r.exitCode, 21);
            EXPECT_TRUE(sameBytes(board.flash(), image));
        }
    }
}

// Defaults already stored are replaced in place: an area they fill to its
// last byte takes them again.
TEST(CustomData, StoredFactoryDefaultsLeaveRoomForTheirReplacement)
{
    Board board;
    const std::string fits = superIoTable(4045 - 18, 6);
    board.put("table.bin", customData(fits));
    ASSERT_EQ(board.run({"-t", "table.bin", "-nr"}).exitCode, 0);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("-f, run " + std::to_string(run));
        ProcessResult r = board.run({"-f", "-nr"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string defaults = factoryDefaultsTable(cmosSetupImage(board.cmos()));
        EXPECT_EQ(areaOf(board.flash(), CUSTOM_DATA), customDataArea(customData(fits + defaults)));
    }
}

// -st keeps the flash's full area, whatever the image holds there: -f has no
// room, and the run stops before -ab writes anything.
TEST(CustomData, RoomUnderASkippedAreaIsJudgedOnTheFlashBeforeAnyWrite)
{
    std::string image = demoImage();
    putAt(image, CUSTOM_DATA.offset, customDataArea(customData(superIoTable(4046 - 18, 26))));
    std::string newImage = patternedImage();
    putAt(newImage, CUSTOM_DATA.offset, customDataArea(customData(superIoTable(20, 27))));
    Board board(image);
    board.put("new.bin", newImage);
    ProcessResult r = board.run({"-ab", "new.bin", "-st", "-f", "-nr"});
    EXPECT_EQ(r.exitCode, 21);
    EXPECT_EQ(r.out.find("Programming -"), std::string::npos) << r.out;
    EXPECT_TRUE(sameBytes(board.flash(), image));
}

TEST(CustomData, FactoryDefaultsRefuseACmosRamWithABadSum)
{
    Board board;
    const std::string cmos = board.cmos();
    board.setCmos(withByte(cmos, CMOS_REGION_B_SUM_LOW, static_cast<char>(cmos[CMOS_REGION_B_SUM_LOW] ^ 1)));
    const std::string flash = board.flash();
    ProcessResult r = board.run({"-ct", "-f", "-nr"});
    EXPECT_EQ(r.exitCode, 19);
    EXPECT_EQ(r.out, refusedInCheck("Programming Factory Defaults", 19));
    EXPECT_TRUE(sameBytes(board.flash(), flash));
}

TEST(CustomData, ARefusedTableFileStopsTheRunBeforeAnythingIsWritten)
{
    const std::string signature = "RiCoNoScImEnTo";
    const std::string hundred = customData(superIoTable(82, 8));   // 100 bytes, byteSize 100
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    };
    const Case cases[] = {
        {"13 bytes", signature.substr(0, 13), 9},
        {"4,097 bytes", customData(superIoTable(4097 - 18, 9)), 9},
        {"a sum that is not 0", withByte(hundred, 50, static_cast<char>(hundred[50] + 1)), 3},
        {"byteSize 200 in a file of 100 bytes", customData(superIoTable(82, 8), 200), 10},
        {"a wrong signature", withByte(hundred, 13, 'x'), 4},
        {"the signature alone (14 bytes)", signature, 4},
        {"17 bytes: byteSize 18 but no whole header", customData("").substr(0, 17), 4},
        {"byteSize 17", customData(superIoTable(20, 10), 17), 4},
        {"byteSize 4,097", customData(superIoTable(4096 - 18, 11), 4097), 4},
        {"a table of 2 bytes", customData(std::string("\x01\x02\x00", 3) + pattern(17, 12)), 4},
        {"defaults running past byteSize", customData(factoryDefaultsTable(setupImage(13)), 50), 4},
        {"a defaults table of 50 bytes", customData(dataTable(CD_FACTORY_DEFAULTS, pattern(47, 14))), 4},
        {"two defaults tables, which -cf would remove only one of",
         customData(factoryDefaultsTable(setupImage(23)) + superIoTable(20, 24) + factoryDefaultsTable(setupImage(25))),
         4},
    };
    Board board;
    const std::string flash = board.flash();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board.put("table.bin", c.bytes);
        ProcessResult r = board.run({"-t", "table.bin", "-nr"});
        EXPECT_EQ(r.exitCode, c.status);
        EXPECT_EQ(r.out, refusedInCheck("Custom Data Programming", c.status));
        EXPECT_TRUE(sameBytes(board.flash(), flash));
    }
}

// Such an area is not valid: -cf leaves it alone, -f puts a fresh one in its place.
TEST(CustomData, AMalformedAreaIsNotValid)
{
    const std::string sound = customData(superIoTable(20, 15) + factoryDefaultsTable(setupImage(16)));
    struct Case {
        const char* what;
        std::string area;
    };
    const Case cases[] = {
        {"a sum that is not 0", withByte(sound, 30, static_cast<char>(sound[30] + 1))},
        {"byteSize 17", customData(superIoTable(20, 17), 17)},
        {"byteSize 4,097", customData(superIoTable(4096 - 18, 18), 4097)},
        {"a table of 2 bytes before the defaults",
         customData(std::string("\x01\x02\x00", 3) + factoryDefaultsTable(setupImage(19)))},
        {"defaults running past byteSize", customData(factoryDefaultsTable(setupImage(20)), 50)},
        {"a defaults table of 50 bytes before another table",
         customData(dataTable(CD_FACTORY_DEFAULTS, pattern(47, 21)) + superIoTable(20, 22))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = demoImage();
        putAt(image, CUSTOM_DATA.offset, customDataArea(c.area));
        Board board(image);

        ProcessResult r = board.run({"-cf", "-nr"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, succeeded(""));
        EXPECT_TRUE(sameBytes(board.flash(), image));

        r = board.run({"-f", "-nr"});
        EXPECT_EQ(r.exitCode, 0);
        const std::string fresh = customData(factoryDefaultsTable(cmosSetupImage(board.cmos())));
        putAt(image, CUSTOM_DATA.offset, customDataArea(fresh));
        EXPECT_TRUE(sameBytes(board.flash(), image));
    }
}

} // namespace
