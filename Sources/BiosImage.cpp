#include "BiosImage.h"

#include <errno.h>
#include <string.h>

#include "CmosSetup.h"
#include "DurableFile.h"
#include "Engine.h"
#include "FileFormats.h"
#include "Messages.h"
#include "RunState.h"

// =====================================================================
// Input file checks, BIOS image validation and whole-flash actions
// =====================================================================

bool read_at(FILE* fp, uint32_t offset, void* destination, size_t length)
{
    return seekFile(fp, offset, SEEK_SET) == 0 && fread(destination, 1, length, fp) == length;
}

FILE* open_input(const option& opt)
{
    FILE* fp = fopen(opt.param, "rb");
    if (fp == NULL)
        fprintf(stderr, "%s: %s (the file %s reads)\n", opt.param, strerror(errno), opt.opt_str);
    return fp;
}

void close_file(FILE* fp)
{
    if (fp != NULL)
        fclose(fp);
}

bool requested(const option& opt)
{
    return opt.do_action != 0;
}

namespace {

// Both identity marks must be present in the boot block and in the BIOS block.
int find_in_both_blocks(const char* text, uint16_t maxOffset, FILE* fp)
{
    const uint32_t places[] = {IMAGE_BOOT_BLOCK, IMAGE_BIOS_BLOCK};
    for (size_t i = 0; i < count_of(places); ++i) {
        if (recognize_bios_binary(text, maxOffset, places[i], fp) != STATUS_OK)
            return STATUS_NOT_VARN_BIOS;
    }
    return STATUS_OK;
}

// The board identification starts each of the two blocks.
int image_board_id_check(FILE* fp)
{
    const uint32_t places[] = {IMAGE_BOOT_BLOCK, IMAGE_BIOS_BLOCK};
    for (size_t i = 0; i < count_of(places); ++i) {
        if (!read_at(fp, places[i], buffer, BOARD_ID_LENGTH))
            return STATUS_READ_ERROR;
        if (memcmp(buffer, board_id_string, BOARD_ID_LENGTH) != 0) {
            fprintf(stderr, "%s: holds ", bios_flash_all_binary.param);
            print_quoted(stderr, buffer, BOARD_ID_LENGTH);
            fprintf(stderr, " at offset 0x%05X where an image for a board this tool supports holds \"%s\".\n",
                    static_cast<unsigned>(places[i]), board_id_string);
            return STATUS_BOARD_MISMATCH;
        }
    }
    return STATUS_OK;
}

} // namespace

const ImageBlockRule image_block_rules[IMAGE_BLOCK_RULE_COUNT] = {
    {&bootBlock, {NULL}},
    {&bootBlock32, {NULL}},
    {&microCodeUpdate, {NULL}},
    {&smmArea, {NULL}},
    {&videoOptionRom, {&video_skip, &video_programming}},
    {&bios, {NULL}},
    {&cmc, {NULL}},
    {&stp, {NULL}},
    {&acpi, {NULL}},
    {&pxeLanOptionRom, {NULL}},
    {&userOptionRom, {&custom_bios_skip, &custom_bios_programming, &custom_bios_delete}},
    {&eeprom, {&setup_skip, &setup_delete, &setup_programming}},
    {&ahci, {NULL}},
    {&videoOptionRomNoEdid, {NULL}},
    {&nvs, {&nvs_skip, &nvs_programming, &nvs_delete}},
    {&customData, {&custom_data_skip, &custom_data_programming, &custom_data_delete}},
    {&empty00, {NULL}},
    {&logo, {&logo_skip, &logo_programming, &logo_delete}},
};

bool left_out_by_option(const ImageBlockRule& rule)
{
    for (size_t i = 0; i < count_of(rule.leftOutBy); ++i) {
        const option* opt = rule.leftOutBy[i];
        if (opt != NULL && requested(*opt))
            return true;
    }
    return false;
}

bool read_setup_image(FILE* fp, uint32_t offset, unsigned char* image)
{
    return read_at(fp, offset, image, CMOS_IMAGE_SIZE);
}

namespace {

// The setup area goes in only with a valid CMOS setup image, which `setup`
// then holds, to go into the CMOS RAM after programming.
flash_block* image_block_list(FILE* fp, unsigned char* setup, bool& programCMOS)
{
    flash_block* list = NULL;
    programCMOS = false;
    for (size_t i = 0; i < count_of(image_block_rules); ++i) {
        const ImageBlockRule& rule = image_block_rules[i];
        if (left_out_by_option(rule))
            continue;
        if (rule.block == &eeprom) {
            if (!read_setup_image(fp, IMAGE_SETUP_AREA, setup) || !cmos_image_valid(setup))
                continue;
            programCMOS = true;
        }
        add_block(&list, rule.block);
    }
    return list;
}

int store_in_cmos(const unsigned char* setup)
{
    return program_cmos(setup) ? STATUS_OK : STATUS_PROGRAMMING_ERROR;
}

} // namespace

// The setup values go into the CMOS RAM only after their area was written.
int load_cmos_from_file(FILE* fp, uint32_t offset)
{
    if (!read_setup_image(fp, offset, buffer))
        return STATUS_READ_ERROR;
    return store_in_cmos(buffer);
}

// A dump that failed part-way must not pass for a copy of the flash.
int close_dump_file(FILE* fp, const char* path, int status)
{
    if (fclose(fp) != 0 && status == STATUS_OK)
        status = STATUS_WRITE_ERROR;
    if (status != STATUS_OK)
        fprintf(stderr, "%s: incomplete dump, do not use it\n", path);
    return status;
}

int dump_block_action(option& self, flash_block* block)
{
    FILE* fp = fopen(self.param, "wb");
    int status = STATUS_WRITE_ERROR;
    if (fp != NULL)
        status = close_dump_file(fp, self.param, dump(block, fp));
    self.do_action = 0;
    return status;
}

int program_single_block(flash_block* block, FILE* fp)
{
    flash_block* list = NULL;
    add_block(&list, block);
    return program(list, fp);
}

// The file is there and its length lies within [min_size, max_size]; leaves it positioned at its end.
int check_file_size(FILE* fp, int32_t min_size, int32_t max_size)
{
    if (fp == NULL)
        return STATUS_FILE_NOT_FOUND;
    int64_t size = 0;
    if (!file_length(fp, size))
        return STATUS_READ_ERROR;
    if (size < min_size || size > max_size)
        return STATUS_FILE_SIZE_ERROR;
    return STATUS_OK;
}

int check_file(FILE* fp, int32_t min_size, int32_t max_size, int32_t checksumFrom, int32_t checksumTo,
               bool under_checksum)
{
    const int status = check_file_size(fp, min_size, max_size);
    if (status == STATUS_OK && under_checksum)
        return checksum_ok(fp, checksumFrom, checksumTo);
    return status;
}

int checksum_ok(FILE* fp, int32_t from, int32_t to)
{
    if (from < 0 || seekFile(fp, from, SEEK_SET) != 0)
        return STATUS_READ_ERROR;
    uint8_t sum = 0;
    for (int32_t offset = from; offset <= to; ++offset) {
        int c = fgetc(fp);
        if (c == EOF)
            return STATUS_READ_ERROR;
        sum = static_cast<uint8_t>(sum + c);
    }
    return sum == 0 ? STATUS_OK : STATUS_CHECKSUM_ERROR;
}

int recognize_bios_binary(const char* s, uint16_t Max, uint32_t Where, FILE* fp)
{
    const size_t length = strlen(s);
    const size_t window = Max + length + 1;
    if (window > sizeof buffer || !read_at(fp, Where, buffer, window))
        return STATUS_READ_ERROR;
    for (size_t k = 0; k <= Max; ++k) {
        if (memcmp(&buffer[k], s, length) == 0)
            return STATUS_OK;
    }
    return STATUS_NOT_VARN_BIOS;
}

int check_varn_bios(FILE* fp)
{
    int status = check_file_size(fp, BIOS_IMAGE_BYTES, BIOS_IMAGE_BYTES);
    if (status != STATUS_OK)
        return status;
    if (find_in_both_blocks(stringa_bios, BIOS_MARKER_MAX_OFFSET, fp) != STATUS_OK)
        return STATUS_NOT_VARN_BIOS;
    return image_board_id_check(fp);
}

int bios_flash_all_action()
{
    FILE* fp = open_input(bios_flash_all_binary);
    int status = check_varn_bios(fp);
    if (status == STATUS_OK && !verifying) {
        unsigned char setup[CMOS_IMAGE_SIZE];
        bool programCMOS = false;
        flash_block* list = image_block_list(fp, setup, programCMOS);
        status = program(list, fp);
        if (status == STATUS_OK && programCMOS)
            status = store_in_cmos(setup);
    }
    close_file(fp);
    return status;
}

uint32_t flash_all_size()
{
    return blockSize(&allBios);
}

int bios_dump_action()
{
    return dump_block_action(bios_dump, &allBios);
}

uint32_t bios_dump_size()
{
    return blockSize(&allBios);
}
