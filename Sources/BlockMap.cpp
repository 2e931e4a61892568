#include "BlockMap.h"

#include "Options.h"
#include "RunState.h"

// =====================================================================
// Flash block map
// =====================================================================

flash_block bootBlock, bootBlock32, microCodeUpdate, smmArea, videoOptionRom, bios, cmc, stp, acpi, pxeLanOptionRom,
    userOptionRom, eeprom, ahci, videoOptionRomNoEdid, nvs, customData, empty00, logo, allBios, userstr;

namespace {

struct BlockDefinition {
    flash_block* record;
    const char* name;
    uint32_t start;
    uint32_t end;
};

const BlockDefinition block_definitions[] = {
    {&bootBlock, "Boot Block", 0xFFFFE000, 0x00000000},
    {&bootBlock32, "Boot Block 32", 0xFFFFD000, 0xFFFFE000},
    {&microCodeUpdate, "Cpu Microcode", 0xFFFF8000, 0xFFFFD000},
    {&smmArea, "Smm code", 0xFFFF0000, 0xFFFF8000},
    {&videoOptionRom, "Video 01", 0xFFFD0000, 0xFFFF0000},
    {&bios, "Bios", 0xFFFC0000, 0xFFFD0000},
    {&cmc, "Chipset Microcode", 0xFFFB0000, 0xFFFC0000},
    {&stp, "Setup", 0xFFFA8000, 0xFFFB0000},
    {&acpi, "Acpi", 0xFFFA0000, 0xFFFA8000},
    {&pxeLanOptionRom, "Pxe Lan", 0xFFF90000, 0xFFFA0000},
    {&userOptionRom, "User's Option Rom", 0xFFF80000, 0xFFF90000},
    {&eeprom, "Eeprom", 0xFFF7F000, 0xFFF80000},
    {&ahci, "Ahci", 0xFFF7A000, 0xFFF7F000},
    {&videoOptionRomNoEdid, "Video 02", 0xFFF5A000, 0xFFF7A000},
    {&nvs, "Nvs", 0xFFF59000, 0xFFF5A000},
    {&customData, "Custom Data", 0xFFF58000, 0xFFF59000},
    {&empty00, "Empty", 0xFFF26000, 0xFFF58000},
    {&logo, "Logo", 0xFFF00000, 0xFFF26000},
    {&allBios, "Bios", 0xFFF00000, 0x00000000},
};

const uint32_t IMAGE_OFFSET_MASK = 0xFFFFF;

} // namespace

uint32_t image_offset(const flash_block* block)
{
    return block->start & IMAGE_OFFSET_MASK;
}

namespace {

void init_flash_block(flash_block* ptr, uint32_t start, uint32_t end, const char* name)
{
    ptr->start = start;
    ptr->end = end;
    ptr->next = NULL;
    copy_text(ptr->name, sizeof ptr->name, name);
}

} // namespace

void init_blocks()
{
    for (size_t i = 0; i < count_of(block_definitions); ++i) {
        const BlockDefinition& d = block_definitions[i];
        init_flash_block(d.record, d.start, d.end, d.name);
    }
    init_flash_block(&userstr, bios.start, bios.start + SECTOR_SIZE, "User String");
}

void add_block(flash_block** list_ptr, flash_block* block_ptr)
{
    flash_block** link = list_ptr;
    while (*link != NULL && (*link)->end < block_ptr->start)
        link = &(*link)->next;
    if (*link == NULL) {
        *link = block_ptr;
        block_ptr->next = NULL;
        return;
    }
    block_ptr->next = (*link)->next;
    (*link)->next = block_ptr;
}

uint32_t blockSize(const flash_block* flashBlock)
{
    return flashBlock->end - flashBlock->start;
}
