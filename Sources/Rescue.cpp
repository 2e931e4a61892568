#include "Rescue.h"

#include <stdio.h>
#include <string.h>

#include "DurableFile.h"

namespace {

// One rescue file's bytes, read or about to be written.
unsigned char record[RESCUE_FILE_SIZE];

uint32_t sector_of(uint32_t address)
{
    return address & ~static_cast<uint32_t>(RESCUE_SECTOR_SIZE - 1);
}

// CRC-32 as in zip and Ethernet (reflected polynomial 0xEDB88320).
uint32_t crc32(const unsigned char* data, uint32_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

const unsigned char* saved_original()
{
    return record + RESCUE_ORIGINAL;
}

const unsigned char* saved_intended()
{
    return record + RESCUE_INTENDED;
}

// One line on standard error; standard output stays as in a run without a cut.
void tell(const char* format, uint32_t sector, const char* name)
{
    fflush(stdout);
    fprintf(stderr, format, static_cast<unsigned long>(sector), name);
    fflush(stderr);
}

void remove_durably(const char* name)
{
    if (remove(name) == 0)
        makeFolderDurable("");
}

enum RecordState { RECORD_NONE, RECORD_DAMAGED, RECORD_VALID };

// A file of the wrong size, for another sector or with a wrong CRC is never trusted.
RecordState read_record(const char* name, uint32_t sector)
{
    FILE* fp = fopen(name, "rb");
    if (fp == NULL)
        return RECORD_NONE;
    unsigned char extra = 0;
    const bool wholeSize = fread(record, 1, sizeof record, fp) == sizeof record && fread(&extra, 1, 1, fp) == 0;
    fclose(fp);
    const bool valid = wholeSize && memcmp(record + RESCUE_MAGIC, RESCUE_MAGIC_TEXT, RESCUE_MAGIC_SIZE) == 0 &&
                       le32(record + RESCUE_ADDRESS) == sector && le32(record + RESCUE_CRC) == crc32(record, RESCUE_CRC);
    return valid ? RECORD_VALID : RECORD_DAMAGED;
}

// Erasing only sets bits and programming only clears them, so a sector cut
// short in either keeps every 1-bit of what it held or was getting.
bool keeps_every_one_bit_of(const unsigned char* sector, const unsigned char* bytes)
{
    for (uint32_t i = 0; i < RESCUE_SECTOR_SIZE; ++i)
        if ((sector[i] & bytes[i]) != bytes[i])
            return false;
    return true;
}

bool record_says_cut_short(const char* name, uint32_t sector, const unsigned char* current)
{
    if (memcmp(current, saved_original(), RESCUE_SECTOR_SIZE) == 0 ||
        memcmp(current, saved_intended(), RESCUE_SECTOR_SIZE) == 0) {
        remove_durably(name);
        return false;
    }
    if (keeps_every_one_bit_of(current, saved_original()) || keeps_every_one_bit_of(current, saved_intended())) {
        tell("Sector %08lX was left unfinished by an earlier run; putting back its contents saved in %s\n", sector, name);
        return true;
    }
    tell("Sector %08lX was rewritten since %s was saved; removing the file\n", sector, name);
    remove_durably(name);
    return false;
}

bool write_record(const char* name)
{
    FILE* fp = fopen(name, "wb");
    if (fp == NULL)
        return false;
    bool written = fwrite(record, 1, sizeof record, fp) == sizeof record && makeFileDurable(fp);
    written = fclose(fp) == 0 && written;
    return written && makeFolderDurable("");
}

} // namespace

void rescue_file_name(uint32_t address, char (&name)[RESCUE_NAME_SIZE])
{
    snprintf(name, sizeof name, "%08lX.RSC", static_cast<unsigned long>(sector_of(address)));
}

bool rescue_cut_short(uint32_t address, const unsigned char* current, unsigned char* original)
{
    const uint32_t sector = sector_of(address);
    char name[RESCUE_NAME_SIZE];
    rescue_file_name(sector, name);
    switch (read_record(name, sector)) {
    case RECORD_NONE:
        return false;
    case RECORD_DAMAGED:
        tell("Sector %08lX: %s is damaged and is not used\n", sector, name);
        return false;
    case RECORD_VALID:
        break;
    }
    if (!record_says_cut_short(name, sector, current))
        return false;
    memcpy(original, saved_original(), RESCUE_SECTOR_SIZE);
    return true;
}

bool rescue_save(uint32_t address, const unsigned char* before, const unsigned char* after, uint16_t length)
{
    const uint32_t sector = sector_of(address);
    if (length > RESCUE_SECTOR_SIZE)
        return false;
    memcpy(record + RESCUE_MAGIC, RESCUE_MAGIC_TEXT, RESCUE_MAGIC_SIZE);
    put_le32(record + RESCUE_ADDRESS, sector);
    memcpy(record + RESCUE_ORIGINAL, before, RESCUE_SECTOR_SIZE);
    memcpy(record + RESCUE_INTENDED, after, length);
    memset(record + RESCUE_INTENDED + length, 0xFF, RESCUE_SECTOR_SIZE - length);
    put_le32(record + RESCUE_CRC, crc32(record, RESCUE_CRC));
    char name[RESCUE_NAME_SIZE];
    rescue_file_name(sector, name);
    if (write_record(name))
        return true;
    remove(name);
    tell("Sector %08lX is left as it is: its rescue copy %s cannot be saved in the working folder\n", sector, name);
    return false;
}

void rescue_discard(uint32_t address)
{
    char name[RESCUE_NAME_SIZE];
    rescue_file_name(address, name);
    remove_durably(name);
}
