#include "AreaActions.h"

#include "BiosImage.h"
#include "CmosSetup.h"
#include "DurableFile.h"
#include "Engine.h"
#include "FileFormats.h"
#include "Messages.h"
#include "RunState.h"

// =====================================================================
// Area actions: logo, setup options, NVS, option ROM and video BIOS
// =====================================================================

namespace {

// A 4-bit bitmap the firmware can show: its file and information headers.
bool bitmap_headers_valid(const unsigned char* headers);

const int32_t LOGO_MIN_SIZE = 119;
const int32_t LOGO_MAX_SIZE = 153718;
const int32_t OPTION_ROM_MIN_SIZE = 2048;

// Reads the file's first bytes, at most `capacity`, into `head`; `size` is the file's length.
int read_file_head(FILE* fp, unsigned char* head, size_t capacity, uint32_t& size)
{
    if (!measure_file(fp, size) || seekFile(fp, 0, SEEK_SET) != 0)
        return STATUS_READ_ERROR;
    const size_t wanted = size < capacity ? size : capacity;
    if (fread(head, 1, wanted, fp) != wanted)
        return STATUS_READ_ERROR;
    return STATUS_OK;
}

// The firmware's decoder reads the pixels where the header says they are.
bool pixel_data_inside_file(const unsigned char* h, uint32_t fileLength)
{
    return uint64_t(le32(h + BMP_DATA_OFFSET)) + le32(h + BMP_IMAGE_SIZE) <= fileLength;
}

int check_logo(FILE* fp)
{
    uint32_t size = 0;
    int status = check_file_size(fp, LOGO_MIN_SIZE, LOGO_MAX_SIZE);
    if (status == STATUS_OK)
        status = read_file_head(fp, buffer, sizeof buffer, size);
    if (status == STATUS_OK && (!bitmap_headers_valid(buffer) || !pixel_data_inside_file(buffer, size)))
        status = STATUS_HEADER_ERROR;
    return status;
}

int check_setup_file(FILE* fp)
{
    int status = check_file_size(fp, SECTOR_SIZE, SECTOR_SIZE);
    if (status == STATUS_OK)
        status = check_setup_option(fp, 0);
    return status;
}

int check_nvs_file(FILE* fp)
{
    int status = check_file_size(fp, 0, SECTOR_SIZE);
    if (status == STATUS_OK && seekFile(fp, 0, SEEK_SET) != 0)
        status = STATUS_READ_ERROR;
    return status;
}

int check_user_option_rom(FILE* fp)
{
    return check_custom_bios(fp, static_cast<int32_t>(blockSize(&userOptionRom)));
}

int check_video_bios(FILE* fp)
{
    return check_custom_bios(fp, static_cast<int32_t>(blockSize(&videoOptionRom)));
}

int load_cmos_from_setup_file(FILE* fp)
{
    return load_cmos_from_file(fp, 0);
}

} // namespace

// Checks run in both passes; the write and its follow-up only in the execution pass.
int program_area_action(const option& self, flash_block* area, int (*check)(FILE*), int (*afterWrite)(FILE*))
{
    FILE* fp = open_input(self);
    int status = fp == NULL ? STATUS_FILE_NOT_FOUND : check(fp);
    if (status == STATUS_OK && !verifying) {
        status = program_single_block(area, fp);
        if (status == STATUS_OK && afterWrite != NULL)
            status = afterWrite(fp);
    }
    close_file(fp);
    return status;
}

// A clear yields to its area's programming in the same run, which rewrites the area anyway.
int clear_area_action(const option& programming, flash_block* area)
{
    if (verifying)
        return STATUS_OK;
    if (requested(programming)) {
        bytesHandled += blockSize(area);
        return STATUS_OK;
    }
    flash_block* list = NULL;
    add_block(&list, area);
    return clear(list);
}

namespace {

bool bitmap_headers_valid(const unsigned char* h)
{
    const uint32_t fileSize = le32(h + BMP_FILE_SIZE);
    const uint32_t dataOffset = le32(h + BMP_DATA_OFFSET);
    const uint32_t width = le32(h + BMP_WIDTH);
    const uint32_t height = le32(h + BMP_HEIGHT);
    const uint32_t pixelDataSize = le32(h + BMP_IMAGE_SIZE);

    if (le16(h + BMP_SIGNATURE) != BMP_SIGNATURE_VALUE || fileSize != dataOffset + pixelDataSize ||
        le32(h + BMP_RESERVED) != 0)
        return false;
    if (le32(h + BMP_INFO_SIZE) != BMP_INFO_SIZE_VALUE || width < 1 || width > 640 || height < 1 || height > 480)
        return false;
    if (le32(h + BMP_PLANES) != BMP_PLANES_AND_4_BITS || le32(h + BMP_COMPRESSION) != 0)
        return false;
    // The palette holds the colours the header names, all 16 when it names none.
    const uint32_t colours = le32(h + BMP_COLOURS_USED) != 0 ? le32(h + BMP_COLOURS_USED) : static_cast<uint32_t>(BMP_4BIT_COLOURS);
    if (dataOffset < BMP_HEADERS_SIZE + uint64_t(colours) * BMP_PALETTE_ENTRY_SIZE)
        return false;
    const uint64_t rowPixelsTotal = 2ull * pixelDataSize;
    if (rowPixelsTotal % height != 0)
        return false;
    const uint64_t rowPixels = rowPixelsTotal / height;
    return rowPixels <= 640 && rowPixels >= width;
}

} // namespace

bool ImageHeaderError()
{
    return bitmap_headers_valid(buffer);
}

bool option_rom_header_valid(const unsigned char* h)
{
    return h[0] == OPTION_ROM_SIGNATURE_0 && h[1] == OPTION_ROM_SIGNATURE_1;
}

int check_custom_bios(FILE* fp, int32_t limit)
{
    int status = check_file_size(fp, OPTION_ROM_MIN_SIZE, limit);
    if (status != STATUS_OK)
        return status;
    unsigned char header[OPTION_ROM_HEADER_SIZE];
    if (!read_at(fp, 0, header, sizeof header))
        return STATUS_READ_ERROR;
    if (!option_rom_header_valid(header))
        return STATUS_HEADER_ERROR;
    const int32_t length = header[OPTION_ROM_LENGTH] * OPTION_ROM_UNIT;
    return checksum_ok(fp, 0, length - 1);
}

int logo_programming_action()
{
    return program_area_action(logo_programming, &logo, check_logo, NULL);
}

int logo_delete_action()
{
    return clear_area_action(logo_programming, &logo);
}

int setup_programming_action()
{
    return program_area_action(setup_programming, &eeprom, check_setup_file, load_cmos_from_setup_file);
}

int setup_delete_action()
{
    return clear_area_action(setup_programming, &eeprom);
}

int setup_dump_action()
{
    return dump_block_action(setup_dump, &eeprom);
}

int nvs_programming_action()
{
    return program_area_action(nvs_programming, &nvs, check_nvs_file, NULL);
}

int nvs_delete_action()
{
    return clear_area_action(nvs_programming, &nvs);
}

int nvs_dump_action()
{
    return dump_block_action(nvs_dump, &nvs);
}

int custom_bios_programming_action()
{
    return program_area_action(custom_bios_programming, &userOptionRom, check_user_option_rom, NULL);
}

int custom_bios_delete_action()
{
    return clear_area_action(custom_bios_programming, &userOptionRom);
}

int custom_bios_dump_action()
{
    return dump_block_action(custom_bios_dump, &userOptionRom);
}

int video_programming_action()
{
    return program_area_action(video_programming, &videoOptionRom, check_video_bios, NULL);
}

int video_dump_action()
{
    return dump_block_action(video_dump, &videoOptionRom);
}

uint32_t logo_size()
{
    return blockSize(&logo);
}

uint32_t setup_size()
{
    return blockSize(&eeprom);
}

uint32_t nvs_a_size()
{
    return blockSize(&nvs);
}

uint32_t custom_bios_size()
{
    return blockSize(&userOptionRom);
}

uint32_t video_size()
{
    return blockSize(&videoOptionRom);
}
