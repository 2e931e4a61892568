// Every option of the tool in one run of pellwick-sim, in a jumbled order:
// the board must end as the priorities say, which the test works out from
// the inputs alone, and every dump must hold the flash from before the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AreaActionsSupport.h"

namespace {

using namespace e2e;

// -fw is left out: it would rewrite every unchanged sector and say nothing
// more about the order of the actions.
TEST(AllOptions, OneRunWithEveryOptionEndsAsThePrioritiesSay)
{
    const std::string flash = patternedImage();
    Board board(flash);
    const std::string cmos = board.cmos();

    // The BIOS image: new bytes in a few sectors that only -ab writes, and in
    // every area, so that an area -ab must leave alone shows if it does not.
    std::string image = flash;
    putAt(image, 0x26000, pattern(SECTOR, 30));                      // Empty
    putAt(image, 0xA0000, pattern(SECTOR, 31));                      // Acpi
    putAt(image, USER_STRING_BLOCK.offset + SECTOR, pattern(SECTOR, 32));   // Bios, after the user string
    putAt(image, USER_STRING_FIELD_AT, pattern(USER_STRING_FIELD_SIZE, 33));
    for (const Area& area : {LOGO, NVS, OPTION_ROM, VIDEO_BIOS, CUSTOM_DATA})
        putAt(image, area.offset, pattern(area.size, area.offset + 1));
    putAt(image, SETUP.offset, setupFile(34));

    const std::string logo = bitmap(160, 120);
    const std::string text = "Every option at once\n";
    const std::string video = optionRom(pattern(20480, 35), 40);
    const std::string setup = setupFile(36);
    const std::string superIo = superIoTable(20, 37);
    const std::string table = customData(factoryDefaultsTable(setupImage(38)) + superIo);
    const std::string nvs = pattern(1000, 39);
    const std::string rom = optionRom(pattern(6000, 40), 11);
    board.put("image.bin", image);
    board.put("logo.bmp", logo);
    board.put("text.txt", text);
    board.put("video.bin", video);
    board.put("setup.bin", setup);
    board.put("table.bin", table);
    board.put("nvs.bin", nvs);
    board.put("rom.bin", rom);

    ProcessResult r = board.run({"-f",  "-nr", "-c",  "rom.bin",  "-du", "du.txt",    "-cl", "-v",       "video.bin",
                                 "-sv", "-dv", "dv.bin", "-cf",   "-ab", "image.bin", "-t",  "table.bin", "-ct",
                                 "-st", "-dt", "dt.bin", "-cc",   "-sc", "-dc",       "dc.bin", "-n",   "nvs.bin",
                                 "-cn", "-dn", "dn.bin", "-sn",   "-o",  "setup.bin", "-co", "-do",     "do.bin",
                                 "-so", "-l",  "logo.bmp", "-cu", "-u",  "text.txt",  "-sl", "-db",     "db.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.rfind(banner + warning + checking, 0), 0u) << r.out;
    EXPECT_EQ(r.out.find(" ["), std::string::npos) << r.out;
    const std::string end = progressBar(100) + "\n";
    EXPECT_EQ(r.out.compare(r.out.size() - end.size(), end.size(), end), 0) << r.out;
    EXPECT_FALSE(board.restartRequested());

    // Dumps first, before anything is written.
    EXPECT_TRUE(sameBytes(board.read("db.bin"), flash));
    EXPECT_EQ(board.read("dv.bin"), areaOf(flash, VIDEO_BIOS));
    EXPECT_EQ(board.read("dt.bin"), areaOf(flash, CUSTOM_DATA));
    EXPECT_EQ(board.read("dc.bin"), areaOf(flash, OPTION_ROM));
    EXPECT_EQ(board.read("dn.bin"), areaOf(flash, NVS));
    EXPECT_EQ(board.read("do.bin"), areaOf(flash, SETUP));
    EXPECT_EQ(board.read("du.txt"), std::string(flash.c_str() + USER_STRING_FIELD_AT));

    // Every clear yields to its area's programming. -ab writes the image but
    // for the areas with programming options, which keep the board's bytes
    // until their own files come.
    std::string expected = image;
    for (const Area& area : {LOGO, NVS, OPTION_ROM, VIDEO_BIOS, CUSTOM_DATA, SETUP})
        putAt(expected, area.offset, areaOf(flash, area));
    putAt(expected, LOGO.offset, programmedArea(areaOf(flash, LOGO), logo));
    putAt(expected, USER_STRING_FIELD_AT, userStringField(text, userStringFieldOf(image)));
    putAt(expected, VIDEO_BIOS.offset, programmedArea(areaOf(flash, VIDEO_BIOS), video));
    putAt(expected, SETUP.offset, setup);
    putAt(expected, NVS.offset, programmedArea(areaOf(flash, NVS), nvs));
    putAt(expected, OPTION_ROM.offset, programmedArea(areaOf(flash, OPTION_ROM), rom));
    // -t writes the table, -cf takes the old defaults out, -f adds the CMOS RAM's, which -o loaded.
    putAt(expected, CUSTOM_DATA.offset, customDataArea(customData(superIo + factoryDefaultsTable(setupImage(36)))));
    EXPECT_TRUE(sameBytes(board.flash(), expected));
    EXPECT_EQ(board.cmos(), withCmosSetupImage(cmos, setupImage(36)));
}

} // namespace
