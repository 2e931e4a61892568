#include "WrittenAreas.h"

#include "BiosImage.h"
#include "FlashWrite.h"
#include "Messages.h"
#include "RunState.h"

// =====================================================================
// What the chipset lets the run write
// =====================================================================

const written_area written_areas[WRITTEN_AREA_COUNT] = {
    {&userstr_programming, &userstr},     {&userstr_delete, &userstr},
    {&video_programming, &videoOptionRom},
    {&fact_defaults_programming, &customData}, {&fact_defaults_restore, &customData},
    {&custom_data_programming, &customData},   {&custom_data_delete, &customData},
    {&custom_bios_programming, &userOptionRom}, {&custom_bios_delete, &userOptionRom},
    {&nvs_programming, &nvs},             {&nvs_delete, &nvs},
    {&setup_programming, &eeprom},        {&setup_delete, &eeprom},
    {&logo_programming, &logo},           {&logo_delete, &logo},
};

namespace {

bool writes_flash(const option* opt)
{
    if (opt == &bios_flash_all_binary)
        return true;
    for (size_t i = 0; i < count_of(written_areas); ++i)
        if (written_areas[i].action == opt)
            return true;
    return false;
}

// A range the firmware protects makes every write into it fail half-way:
// refusing the action before anything is erased leaves the flash whole.
int check_area(const flash_block* area)
{
    const uint32_t mask = spi->getSize() - 1;
    SpiProtectedRange range;
    if (!spiProtectedRangeIn(area->start & mask, (area->end - 1) & mask, range))
        return STATUS_OK;
    fprintf(stderr, "\n%s (0x%08X-0x%08X) overlaps protected BIOS range %d (0x%08X-0x%08X), which the firmware set: the chipset blocks every write there.\n",
            area->name, static_cast<unsigned>(area->start), static_cast<unsigned>(area->end - 1), range.index,
            static_cast<unsigned>(range.first + (0u - spi->getSize())),
            static_cast<unsigned>(range.last + (0u - spi->getSize())));
    return STATUS_AREA_PROTECTED;
}

// The setup area counts whether or not the image's setup image is valid.
int check_written_areas(const option* opt)
{
    int status = STATUS_OK;
    if (opt == &bios_flash_all_binary) {
        for (size_t i = 0; i < count_of(image_block_rules) && status == STATUS_OK; ++i)
            if (!left_out_by_option(image_block_rules[i]))
                status = check_area(image_block_rules[i].block);
        return status;
    }
    for (size_t i = 0; i < count_of(written_areas) && status == STATUS_OK; ++i)
        if (written_areas[i].action == opt)
            status = check_area(written_areas[i].area);
    return status;
}

} // namespace

// Run in the verifying pass for every action that writes. Without a
// supported chip the execution pass reports that, as it always has.
int check_flash_access(const option* opt)
{
    if (!writes_flash(opt))
        return STATUS_OK;
    const char* missing = spiMissingCommand();
    if (missing != NULL) {
        fprintf(stderr, "\nThe firmware locked the SPI controller's configuration, and its opcode menu offers no %s.\n",
                missing);
        return STATUS_CONTROLLER_LOCKED;
    }
    if (enableSPIWrite() != STATUS_OK)
        return STATUS_OK;
    return check_written_areas(opt);
}

