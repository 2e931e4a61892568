// The core's fixed tables: messages, options, the flash block map and the
// two procedures that work on them (block lists and the priority sort).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CaseTable.h"
#include "TunnelCreek.h"

namespace {

using case_table::operator<<;

template <typename T, size_t N>
constexpr size_t countOf(const T (&)[N])
{
    return N;
}

TEST(MessageTables, HaveTheirSizesAnEmptyFirstEntryAndLabelsOfOneWidth)
{
    EXPECT_EQ(countOf(eng_error_msg), 24u);
    // Every status the core returns has its text, and the texts are distinct.
    for (int status : {STATUS_NO_ROOM_FOR_FACTORY_DEFAULTS, STATUS_AREA_PROTECTED, STATUS_CONTROLLER_LOCKED})
        EXPECT_LT(size_t(status), countOf(eng_error_msg));
    for (size_t i = 1; i < countOf(eng_error_msg); ++i)
        for (size_t j = i + 1; j < countOf(eng_error_msg); ++j)
            EXPECT_STRNE(eng_error_msg[i], eng_error_msg[j]);
    EXPECT_EQ(countOf(eng_action_msg), 24u);
    EXPECT_EQ(countOf(eng_description_msg), 33u);
    EXPECT_EQ(countOf(eng_generic_msg), 10u);

    const char* const* const tables[] = {eng_error_msg, eng_action_msg, eng_description_msg, eng_generic_msg};
    ASSERT_EQ(countOf(eng_msg), countOf(tables));
    for (size_t t = 0; t < countOf(tables); ++t) {
        EXPECT_EQ(eng_msg[t], tables[t]) << "eng_msg[" << t << "]";
        EXPECT_STREQ(eng_msg[t][0], "") << "table " << t;
    }

    // Progress lines of writes, erases and dumps line up.
    for (int label : {7, 8, 9})
        EXPECT_EQ(strlen(eng_generic_msg[label]), 13u) << eng_generic_msg[label];
    EXPECT_STREQ(eng_generic_msg[7], "Programming -");
    EXPECT_STREQ(eng_generic_msg[8], "Erasing     -");
    EXPECT_STREQ(eng_generic_msg[9], "Dumping     -");
}

// ---------------------------------------------------------------------
// Option table
// ---------------------------------------------------------------------

struct ExpectedOption {
    const char* text;
    option* record;
    bool needParam;
    const char* description;
    int (*function)();
    unsigned char priority;
    const char* title;
    uint32_t (*size)();
};

// The published option table, in help-text order.
const ExpectedOption expected_options[] = {
    {"-u", &userstr_programming, true, "Program User String from plain ASCII file", userstr_programming_action, 4,
     "User String Programming", userstr_size},
    {"-cu", &userstr_delete, false, "Clear the User String", userstr_delete_action, 1, "User String Erasing",
     userstr_size},
    {"-du", &userstr_dump, true, "Dump User String to file", userstr_dump_action, 0, "User String Dumping",
     userstr_size},
    {"-v", &video_programming, true, "Program custom video BIOS", video_programming_action, 4,
     "Video Bios Programming", video_size},
    {"-sv", &video_skip, false, "Skip custom video BIOS while programming", nullptr, 0, "", nullptr},
    {"-dv", &video_dump, true, "Dump custom video BIOS to file", video_dump_action, 0, "Video Bios Dumping",
     video_size},
    {"-f", &fact_defaults_programming, false, "Add Current Settings as Factory Defaults", fact_defaults_pr_action, 6,
     "Programming Factory Defaults", fact_defaults_size},
    {"-cf", &fact_defaults_restore, false, "Restore real Factory Defaults", fact_defaults_rest_action, 5,
     "Restoring Factory Defaults", fact_defaults_size},
    {"-t", &custom_data_programming, true, "Program custom data table", custom_data_programming_action, 4,
     "Custom Data Programming", custom_data_size},
    {"-ct", &custom_data_delete, false, "Clear the custom data table", custom_data_delete_action, 1,
     "Custom Data Erasing", custom_data_size},
    {"-st", &custom_data_skip, false, "Skip custom data table while programming", nullptr, 0, "", nullptr},
    {"-dt", &custom_data_dump, true, "Dump custom data table to file", custom_data_dump_action, 0,
     "Custom Data Dumping", custom_data_size},
    {"-c", &custom_bios_programming, true, "Program option ROM", custom_bios_programming_action, 4,
     "Option ROM Programming", custom_bios_size},
    {"-cc", &custom_bios_delete, false, "Clear option ROM", custom_bios_delete_action, 1, "Option ROM Erasing",
     custom_bios_size},
    {"-sc", &custom_bios_skip, false, "Skip option ROM area while programming", nullptr, 0, "", nullptr},
    {"-dc", &custom_bios_dump, true, "Dump option ROM to file", custom_bios_dump_action, 0, "Option ROM Dumping",
     custom_bios_size},
    {"-n", &nvs_programming, true, "Program NVS data", nvs_programming_action, 4, "NVS Programming", nvs_a_size},
    {"-cn", &nvs_delete, false, "Clear NVS data area", nvs_delete_action, 1, "NVS Erasing", nvs_a_size},
    {"-dn", &nvs_dump, true, "Dump NVS data to file", nvs_dump_action, 0, "NVS Dumping", nvs_a_size},
    {"-sn", &nvs_skip, false, "Skip NVS area while programming", nullptr, 0, "", nullptr},
    {"-o", &setup_programming, true, "Program setup options", setup_programming_action, 4,
     "Setup Options Programming", setup_size},
    {"-co", &setup_delete, false, "Clear setup options in the EEPROM", setup_delete_action, 1,
     "Setup Options Erasing", setup_size},
    {"-do", &setup_dump, true, "Dump setup options to file", setup_dump_action, 0, "Setup Options Dumping",
     setup_size},
    {"-so", &setup_skip, false, "Skip setup options while programming", nullptr, 0, "", nullptr},
    {"-l", &logo_programming, true, "Logo Programming", logo_programming_action, 4, "Logo Programming", logo_size},
    {"-cl", &logo_delete, false, "Clear the logo flash area", logo_delete_action, 1, "Logo Erasing", logo_size},
    {"-sl", &logo_skip, false, "Skip logo programming", nullptr, 0, "", nullptr},
    {"-ab", &bios_flash_all_binary, true, "Program all the flash with a new BIOS file", bios_flash_all_action, 3,
     "Bios Programming", flash_all_size},
    {"-db", &bios_dump, true, "Dump all BIOS to file", bios_dump_action, 0, "Bios Dumping", bios_dump_size},
    {"-fw", &force_write, false, "Force SPI write", nullptr, 0, "", nullptr},
    {"-nr", &no_reboot, false, "No reboot. Wait for power off", nullptr, 0, "", nullptr},
};

class OptionTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        option_factory();
        init_blocks();
    }
};

TEST_F(OptionTable, HoldsThePublishedRecordsInOrderEndedByNull)
{
    ASSERT_EQ(countOf(handled_options), 32u);
    ASSERT_EQ(countOf(expected_options), 31u);
    EXPECT_EQ(handled_options[31], nullptr);
    for (size_t i = 0; i < countOf(expected_options); ++i) {
        const ExpectedOption& want = expected_options[i];
        SCOPED_TRACE(want.text);
        const option* got = handled_options[i];
        ASSERT_EQ(got, want.record);
        EXPECT_STREQ(got->opt_str, want.text);
        EXPECT_EQ(got->need_param, want.needParam);
        EXPECT_STREQ(got->param, "");
        EXPECT_STREQ(got->description, want.description);
        EXPECT_EQ(got->do_action, 0);
        EXPECT_EQ(got->function, want.function);
        EXPECT_EQ(got->priority, want.priority);
        EXPECT_STREQ(got->title, want.title);
        EXPECT_EQ(got->getBytesToHandle, want.size);
    }
}

TEST_F(OptionTable, FlagsHaveNothingToRunAndEveryActionCountsItsBytes)
{
    for (int i = 0; handled_options[i] != nullptr; ++i) {
        const option* opt = handled_options[i];
        SCOPED_TRACE(opt->opt_str);
        if (opt->function == nullptr) {
            EXPECT_EQ(opt->getBytesToHandle, nullptr);
            EXPECT_STREQ(opt->title, "");
            EXPECT_EQ(opt->priority, 0);
            EXPECT_FALSE(opt->need_param);
        } else {
            ASSERT_NE(opt->getBytesToHandle, nullptr);
            EXPECT_NE(opt->getBytesToHandle(), 0u);
            EXPECT_STRNE(opt->title, "");
        }
    }
}

// Saves the table's order and puts it back, since the sort reorders a global.
class PrioritySort : public OptionTable {
protected:
    void SetUp() override
    {
        OptionTable::SetUp();
        memcpy(m_saved, handled_options, sizeof m_saved);
    }
    void TearDown() override { memcpy(handled_options, m_saved, sizeof m_saved); }

private:
    option* m_saved[OPTION_COUNT + 1];
};

TEST_F(PrioritySort, GivesThePublishedOrder)
{
    sort_opt_by_priority();

    const std::vector<std::string> expected = {
        "-du", "-sv", "-dv", "-st", "-dt", "-sc", "-dc", "-dn", "-sn", "-do", "-so", "-sl", "-db", "-fw", "-nr",
        "-cn", "-cl", "-cc", "-cu", "-co", "-ct",
        "-ab",
        "-l", "-u", "-v", "-o", "-t", "-n", "-c",
        "-cf",
        "-f"};
    std::vector<std::string> order;
    for (int i = 0; handled_options[i] != nullptr; ++i)
        order.push_back(handled_options[i]->opt_str);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(handled_options[OPTION_COUNT], nullptr);
}

// ---------------------------------------------------------------------
// Flash block map
// ---------------------------------------------------------------------

struct ExpectedBlock {
    flash_block* record;
    const char* name;
    uint32_t start;
    uint32_t size;
};

// The 18 blocks that tile the flash, from the top down.
const ExpectedBlock flash_tiling[] = {
    {&bootBlock, "Boot Block", 0xFFFFE000, 0x2000},
    {&bootBlock32, "Boot Block 32", 0xFFFFD000, 0x1000},
    {&microCodeUpdate, "Cpu Microcode", 0xFFFF8000, 0x5000},
    {&smmArea, "Smm code", 0xFFFF0000, 0x8000},
    {&videoOptionRom, "Video 01", 0xFFFD0000, 0x20000},
    {&bios, "Bios", 0xFFFC0000, 0x10000},
    {&cmc, "Chipset Microcode", 0xFFFB0000, 0x10000},
    {&stp, "Setup", 0xFFFA8000, 0x8000},
    {&acpi, "Acpi", 0xFFFA0000, 0x8000},
    {&pxeLanOptionRom, "Pxe Lan", 0xFFF90000, 0x10000},
    {&userOptionRom, "User's Option Rom", 0xFFF80000, 0x10000},
    {&eeprom, "Eeprom", 0xFFF7F000, 0x1000},
    {&ahci, "Ahci", 0xFFF7A000, 0x5000},
    {&videoOptionRomNoEdid, "Video 02", 0xFFF5A000, 0x20000},
    {&nvs, "Nvs", 0xFFF59000, 0x1000},
    {&customData, "Custom Data", 0xFFF58000, 0x1000},
    {&empty00, "Empty", 0xFFF26000, 0x32000},
    {&logo, "Logo", 0xFFF00000, 0x26000},
};

const uint32_t FLASH_BASE = 0xFFF00000;
const uint32_t FLASH_SIZE = 0x100000;

class BlockMap : public ::testing::Test {
protected:
    void SetUp() override { init_blocks(); }
};

TEST_F(BlockMap, EighteenAlignedBlocksTileTheTopMegabyte)
{
    uint32_t total = 0;
    uint32_t above = 0;   // the start of the block above; 0 is the top of the 4 GB space
    for (const ExpectedBlock& want : flash_tiling) {
        const flash_block& block = *want.record;
        SCOPED_TRACE(want.name);
        EXPECT_STREQ(block.name, want.name);
        EXPECT_EQ(block.start, want.start);
        EXPECT_EQ(block.end, above);
        EXPECT_EQ(blockSize(&block), want.size);
        EXPECT_EQ(block.start % 4096, 0u);
        EXPECT_EQ(block.end % 4096, 0u);
        EXPECT_EQ(block.next, nullptr);
        total += blockSize(&block);
        above = block.start;
    }
    EXPECT_EQ(above, FLASH_BASE);
    EXPECT_EQ(total, FLASH_SIZE);
}

TEST_F(BlockMap, WholeFlashAndUserStringBlocks)
{
    EXPECT_STREQ(allBios.name, "Bios");
    EXPECT_EQ(allBios.start, FLASH_BASE);
    EXPECT_EQ(allBios.end, 0u);
    EXPECT_EQ(blockSize(&allBios), 1048576u);
    EXPECT_EQ(blockSize(&bootBlock), 8192u);

    EXPECT_STREQ(userstr.name, "User String");
    EXPECT_EQ(userstr.start, bios.start);
    EXPECT_EQ(userstr.end, bios.start + 4096);
    EXPECT_EQ(blockSize(&userstr), 4096u);
}

struct AddBlockCase {
    const char* name;
    std::vector<flash_block*> added;
    std::vector<flash_block*> expected;
};

std::vector<flash_block*> allTiles()
{
    std::vector<flash_block*> tiles;
    for (const ExpectedBlock& b : flash_tiling)
        tiles.push_back(b.record);
    return tiles;
}

class AddBlock : public BlockMap, public ::testing::WithParamInterface<AddBlockCase> {};

std::vector<flash_block*> walk(const flash_block* head)
{
    std::vector<flash_block*> blocks;
    for (const flash_block* b = head; b != nullptr && blocks.size() <= countOf(flash_tiling); b = b->next)
        blocks.push_back(const_cast<flash_block*>(b));
    return blocks;
}

TEST_P(AddBlock, BuildsTheListInTheDocumentedOrder)
{
    // Every block first sits in an older list, whose links must not leak into the new one.
    flash_block* older = nullptr;
    for (flash_block* b : allTiles())
        add_block(&older, b);

    flash_block* list = nullptr;
    for (flash_block* b : GetParam().added)
        add_block(&list, b);
    EXPECT_EQ(walk(list), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, AddBlock,
    ::testing::Values(
        AddBlockCase{"SingleBlock", {&nvs}, {&nvs}},
        AddBlockCase{"AscendingStaysAscending", {&logo, &empty00, &customData}, {&logo, &empty00, &customData}},
        AddBlockCase{"GoesAfterTheBlockItTouches", {&logo, &customData, &empty00}, {&logo, &empty00, &customData}},
        AddBlockCase{"NothingGoesDirectlyAfterTheTopBlock",
                     {&bootBlock, &bootBlock32, &microCodeUpdate, &smmArea},
                     {&bootBlock, &bootBlock32, &smmArea, &microCodeUpdate}},
        AddBlockCase{"WholeFlashFromTheTopDown", allTiles(),
                     {&bootBlock, &bootBlock32, &logo, &empty00, &customData, &nvs, &videoOptionRomNoEdid, &ahci,
                      &eeprom, &userOptionRom, &pxeLanOptionRom, &acpi, &stp, &cmc, &bios, &videoOptionRom,
                      &smmArea, &microCodeUpdate}}),
    case_table::CaseName());

} // namespace

// The menu the tool sets an open controller up with holds each opcode once,
// every opcode the chip table sends, and the two prefixes it needs.
TEST(SpiMenuPlan, HoldsEveryCommandOfTheChipTableOnceWithItsType)
{
    for (size_t i = 0; i < countOf(spiMenuPlan); ++i)
        for (size_t j = i + 1; j < countOf(spiMenuPlan); ++j)
            EXPECT_NE(spiMenuPlan[i].opcode, spiMenuPlan[j].opcode);
    const FlashOperation sent[] = {FoWriteByte, FoEraseFlash4kBlock, FoEraseFlash64kBlock, FoAaiFirstWord,
                                   FoAaiNextWord, FoFlashWriteDisable, FoReadFlashStatusRegister,
                                   FoWriteFlashStatusRegister};
    for (const SpiDevice& device : SupportedSpiDevices)
        for (FlashOperation operation : sent) {
            uint8_t opcode = 0, type = 0;
            ASSERT_TRUE(device.opcodeFor(operation, opcode, type));
            bool found = false;
            for (const SpiMenuEntry& entry : spiMenuPlan)
                found |= entry.opcode == opcode && entry.type == type;
            EXPECT_TRUE(found) << "opcode " << int(opcode);
            uint8_t preferred = 0, other = 0;
            device.prefixesFor(operation, preferred, other);
            if (preferred != 0) {
                EXPECT_TRUE(preferred == spiPrefixPlan[0] || preferred == spiPrefixPlan[1]);
            }
        }
    // Each chip can be identified through the menu, by one of its two table entries.
    for (int chip = 0; chip < SUPPORTED_SPI_DEVICE_COUNT; chip += 2) {
        int identifiable = 0;
        for (int entry = chip; entry < chip + 2; ++entry) {
            uint8_t opcode = 0, type = 0;
            SupportedSpiDevices[entry].opcodeFor(FoGetFlashID, opcode, type);
            for (const SpiMenuEntry& planned : spiMenuPlan)
                identifiable += planned.opcode == opcode && planned.type == type;
        }
        EXPECT_EQ(identifiable, 1) << "chip " << chip / 2;
    }
}

// Every action that writes, whole-flash programming apart, names the one area
// it may change, and nothing else is named: the protected ranges are checked
// against these before anything is erased.
TEST(WrittenAreas, NameEveryWritingActionOnce)
{
    option_factory();
    init_blocks();
    for (int i = 0; handled_options[i] != nullptr; ++i) {
        const option* opt = handled_options[i];
        const bool writes = opt->function != nullptr && opt->priority >= 1 && opt != &bios_flash_all_binary;
        int entries = 0;
        for (const written_area& entry : written_areas)
            entries += entry.action == opt;
        EXPECT_EQ(entries, writes ? 1 : 0) << opt->opt_str;
    }
    for (const written_area& entry : written_areas) {
        EXPECT_NE(entry.area, nullptr);
        EXPECT_EQ(entry.area->start % 4096, 0u) << entry.area->name;
    }
}
