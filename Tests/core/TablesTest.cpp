// The core's fixed tables: messages, options, the flash block map and the
// two procedures that work on them (block lists and the priority sort).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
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

class OptionTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        option_factory();
        init_blocks();
    }
};

std::vector<const option*> builtOptions()
{
    std::vector<const option*> options;
    for (int i = 0; handled_options[i] != nullptr; ++i)
        options.push_back(handled_options[i]);
    return options;
}

const option* optionNamed(const std::string& text)
{
    for (const option* opt : builtOptions())
        if (text == opt->opt_str)
            return opt;
    return nullptr;
}

bool startsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* const TITLE_VERBS[] = {"Programming", "Erasing", "Dumping", "Restoring"};

// What an action title names besides its verb: "Video Bios" of "Video Bios Dumping".
std::string titledArea(const std::string& title)
{
    for (const char* verb : TITLE_VERBS) {
        if (endsWith(title, std::string(" ") + verb))
            return title.substr(0, title.size() - strlen(verb) - 1);
        if (startsWith(title, std::string(verb) + " "))
            return title.substr(strlen(verb) + 1);
    }
    return "";
}

// The row of `table` (of `rows`) that holds `text`, -1 when none does.
int rowOf(const char* const* table, size_t rows, const char* text)
{
    for (size_t row = 1; row < rows; ++row)
        if (strcmp(table[row], text) == 0)
            return static_cast<int>(row);
    return -1;
}

TEST_F(OptionTable, HoldsEachRecordOnceEndedByNull)
{
    ASSERT_EQ(countOf(handled_options), size_t(OPTION_COUNT) + 1);
    EXPECT_EQ(handled_options[OPTION_COUNT], nullptr);
    const std::vector<const option*> options = builtOptions();
    ASSERT_EQ(options.size(), size_t(OPTION_COUNT));
    std::set<std::string> texts;
    for (const option* opt : options) {
        SCOPED_TRACE(opt->opt_str);
        EXPECT_EQ(std::count(options.begin(), options.end(), opt), 1);
        // The text is one option word: a dash and one or two letters.
        const std::string text = opt->opt_str;
        EXPECT_TRUE(texts.insert(text).second);
        EXPECT_TRUE(text.size() == 2 || text.size() == 3);
        EXPECT_EQ(text[0], '-');
        EXPECT_STREQ(opt->param, "");
        EXPECT_EQ(opt->do_action, 0);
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

// Each option has its own description row, each action its own title row,
// and every row is taken but the description of whole-BIOS-only
// programming, which no option of this tool offers.
TEST_F(OptionTable, DescriptionsAndTitlesAreDistinctRowsOfTheirTables)
{
    std::set<int> descriptions, titles;
    for (const option* opt : builtOptions()) {
        SCOPED_TRACE(opt->opt_str);
        const int description = rowOf(eng_description_msg, countOf(eng_description_msg), opt->description);
        EXPECT_NE(description, -1) << opt->description;
        EXPECT_TRUE(descriptions.insert(description).second) << opt->description;
        if (opt->function != nullptr) {
            const int title = rowOf(eng_action_msg, countOf(eng_action_msg), opt->title);
            EXPECT_NE(title, -1) << opt->title;
            EXPECT_TRUE(titles.insert(title).second) << opt->title;
        }
    }
    EXPECT_EQ(titles.size(), countOf(eng_action_msg) - 1);
    EXPECT_EQ(descriptions.size(), countOf(eng_description_msg) - 2);
    const int untaken = rowOf(eng_description_msg, countOf(eng_description_msg), "Program only the BIOS");
    EXPECT_NE(untaken, -1);
    EXPECT_EQ(descriptions.count(untaken), 0u);
}

// A row taken for its neighbour shows as a verb or an area that does not fit
// the option: its word, its description and its title say the same thing.
TEST_F(OptionTable, WordDescriptionAndTitleNameTheSameActionOnTheSameArea)
{
    struct Verb {
        char letter;            // after the dash, in an option of two letters
        const char* described;  // how the description starts
        const char* titled;     // the title's verb; none for options that run nothing
    };
    const Verb verbs[] = {{'d', "Dump", "Dumping"}, {'s', "Skip", nullptr}};
    for (const option* opt : builtOptions()) {
        const std::string text = opt->opt_str;
        const std::string description = opt->description;
        const std::string title = opt->title;
        SCOPED_TRACE(text);
        for (const Verb& verb : verbs) {
            const bool word = text.size() == 3 && text[1] == verb.letter;
            EXPECT_EQ(startsWith(description, verb.described), word) << description;
            if (verb.titled != nullptr) {
                EXPECT_EQ(titledArea(title) != "" && endsWith(title, verb.titled), word) << title;
            }
        }
        // -c and a letter clears an area, or restores the factory defaults.
        const bool clears = text.size() == 3 && text[1] == 'c';
        EXPECT_EQ(startsWith(description, "Clear") || startsWith(description, "Restore"), clears) << description;
        EXPECT_EQ(endsWith(title, " Erasing") || startsWith(title, "Restoring "), clears) << title;
        if (opt->function != nullptr) {
            EXPECT_NE(lowerCase(description).find(lowerCase(titledArea(title))), std::string::npos)
                << title << " / " << description;
        }
        // -c, -d and -s with a letter work on the area of the option of that letter.
        const option* programming = text.size() == 3 ? optionNamed(std::string("-") + text[2]) : nullptr;
        if (programming != nullptr) {
            const std::string area = titledArea(programming->title);
            EXPECT_NE(lowerCase(description).find(lowerCase(area)), std::string::npos) << description;
            if (opt->function != nullptr) {
                EXPECT_EQ(titledArea(title), area);
                EXPECT_EQ(opt->getBytesToHandle, programming->getBytesToHandle);
            }
        }
    }
}

// An action takes a file when its title puts the area before the verb:
// "<area> Programming" reads the file into the area, "<area> Dumping" writes
// the area into it. Clears, the factory defaults and the options that run
// nothing take none.
TEST_F(OptionTable, TheActionsOfAFileProgramOrDumpAnArea)
{
    for (const option* opt : builtOptions()) {
        const std::string title = opt->title;
        SCOPED_TRACE(opt->opt_str);
        EXPECT_EQ(opt->need_param, endsWith(title, " Programming") || endsWith(title, " Dumping")) << title;
    }
}

// Actions of one kind run at one step, and the kinds run in this order:
// dumps read the flash first, clears go before anything is written, the whole
// flash before the areas inside it, the factory defaults last.
TEST_F(OptionTable, EachKindOfActionRunsAtItsOwnStep)
{
    enum Kind { DUMP, CLEAR, WHOLE_FLASH, AREA, RESTORE_DEFAULTS, STORE_DEFAULTS };
    auto kindOf = [](const option& opt) {
        const std::string title = opt.title;
        if (&opt == &bios_flash_all_binary)
            return WHOLE_FLASH;
        if (endsWith(title, " Dumping"))
            return DUMP;
        if (endsWith(title, " Erasing"))
            return CLEAR;
        if (endsWith(title, " Programming"))
            return AREA;
        return startsWith(title, "Restoring ") ? RESTORE_DEFAULTS : STORE_DEFAULTS;
    };
    std::set<int> kinds;
    for (const option* a : builtOptions()) {
        if (a->function == nullptr)
            continue;
        kinds.insert(kindOf(*a));
        if (kindOf(*a) == DUMP) {
            EXPECT_EQ(a->priority, 0) << a->opt_str;
        }
        for (const option* b : builtOptions())
            if (b->function != nullptr && kindOf(*a) < kindOf(*b)) {
                EXPECT_LT(a->priority, b->priority) << a->opt_str << " before " << b->opt_str;
            } else if (b->function != nullptr && kindOf(*a) == kindOf(*b)) {
                EXPECT_EQ(a->priority, b->priority) << a->opt_str << " with " << b->opt_str;
            }
    }
    EXPECT_EQ(kinds.size(), 6u);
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
    const FlashOperation sent[] = {FoWriteByte,         FoEraseFlash4kBlock,         FoEraseFlash64kBlock,
                                   FoAaiFirstWord,      FoAaiNextWord,               FoAaiNextWordPolled,
                                   FoFlashWriteDisable, FoReadFlashStatusRegister, FoWriteFlashStatusRegister};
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
                const bool planned = preferred == spiPrefixPlan[0] || preferred == spiPrefixPlan[1] ||
                                     (other != 0 && (other == spiPrefixPlan[0] || other == spiPrefixPlan[1]));
                EXPECT_TRUE(planned) << "operation " << operation;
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
