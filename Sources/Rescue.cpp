#include "Rescue.h"

#include <stdio.h>
#include <string.h>

#include "DurableFile.h"
#include "SystemAccess.h"
#include "TunnelCreek.h"

namespace {

const char RESCUE_MAGIC[] = "PWRESCUE";
enum {
    MAGIC_SIZE = 8,
    ADDRESS_FIELD = MAGIC_SIZE,
    ORIGINAL_FIELD = ADDRESS_FIELD + 4,
    INTENDED_FIELD = ORIGINAL_FIELD + SECTOR_SIZE,
    CRC_FIELD = INTENDED_FIELD + SECTOR_SIZE
};
static_assert(CRC_FIELD + 4 == RESCUE_FILE_SIZE, "rescue file layout");

const uint32_t NO_SECTOR = 0xFFFFFFFFu;   // never a sector start

// One rescue file's bytes, read or about to be written.
unsigned char record[RESCUE_FILE_SIZE];
// The sector as the action found it (after any repair), and where it lies.
unsigned char base[SECTOR_SIZE];
uint32_t baseSector = NO_SECTOR;

uint32_t sector_of(uint32_t address)
{
    return address & ~static_cast<uint32_t>(SECTOR_SIZE - 1);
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
    return record + ORIGINAL_FIELD;
}

const unsigned char* saved_intended()
{
    return record + INTENDED_FIELD;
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
    const bool valid = wholeSize && memcmp(record, RESCUE_MAGIC, MAGIC_SIZE) == 0 &&
                       le32(record + ADDRESS_FIELD) == sector &&
                       le32(record + CRC_FIELD) == crc32(record, CRC_FIELD);
    return valid ? RECORD_VALID : RECORD_DAMAGED;
}

// Erasing only sets bits and programming only clears them, so a sector cut
// short in either keeps every 1-bit of what it held or was getting.
bool keeps_every_one_bit_of(const unsigned char* sector, const unsigned char* bytes)
{
    for (uint32_t i = 0; i < SECTOR_SIZE; ++i)
        if ((sector[i] & bytes[i]) != bytes[i])
            return false;
    return true;
}

// The saved file keeps guarding the sector until this write has been read back.
int put_back_original(uint32_t sector)
{
    if (enableSPIWrite() != STATUS_OK)
        return STATUS_PROGRAMMING_ERROR;
    memcpy(buffer, saved_original(), SECTOR_SIZE);
    if (!erase4KBandWrite(sector, SECTOR_SIZE))
        return STATUS_PROGRAMMING_ERROR;
    memcpy(base, buffer, SECTOR_SIZE);
    return STATUS_OK;
}

int apply_record(const char* name, uint32_t sector)
{
    if (memcmp(base, saved_original(), SECTOR_SIZE) == 0 || memcmp(base, saved_intended(), SECTOR_SIZE) == 0) {
        remove_durably(name);
        return STATUS_OK;
    }
    if (keeps_every_one_bit_of(base, saved_original()) || keeps_every_one_bit_of(base, saved_intended())) {
        tell("Sector %08lX was cut short by a power loss; putting back its contents saved in %s\n", sector, name);
        return put_back_original(sector);
    }
    tell("Sector %08lX was rewritten since %s was saved; removing the file\n", sector, name);
    remove_durably(name);
    return STATUS_OK;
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

int rescue_recover_sector(uint32_t address)
{
    const uint32_t sector = sector_of(address);
    baseSector = NO_SECTOR;
    if (!SystemAccess::mem(sector, SECTOR_SIZE, base, READ_ACCESS))
        return STATUS_PROGRAMMING_ERROR;
    char name[RESCUE_NAME_SIZE];
    rescue_file_name(sector, name);
    int status = STATUS_OK;
    switch (read_record(name, sector)) {
    case RECORD_NONE:
        break;
    case RECORD_DAMAGED:
        tell("Sector %08lX: %s is damaged and is not used\n", sector, name);
        break;
    case RECORD_VALID:
        status = apply_record(name, sector);
        break;
    }
    if (status == STATUS_OK)
        baseSector = sector;
    return status;
}

int rescue_save_sector(uint32_t address, uint16_t num_bytes)
{
    const uint32_t sector = sector_of(address);
    if (sector != baseSector || num_bytes > SECTOR_SIZE)
        return STATUS_WRITE_ERROR;
    // A sector that erase4KBandWrite will leave alone needs no rescue.
    if (sector_left_alone(base, num_bytes))
        return STATUS_OK;
    memcpy(record, RESCUE_MAGIC, MAGIC_SIZE);
    put_le32(record + ADDRESS_FIELD, sector);
    memcpy(record + ORIGINAL_FIELD, base, SECTOR_SIZE);
    memcpy(record + INTENDED_FIELD, buffer, num_bytes);
    memset(record + INTENDED_FIELD + num_bytes, 0xFF, SECTOR_SIZE - num_bytes);
    put_le32(record + CRC_FIELD, crc32(record, CRC_FIELD));
    char name[RESCUE_NAME_SIZE];
    rescue_file_name(sector, name);
    if (write_record(name))
        return STATUS_OK;
    remove(name);
    tell("Sector %08lX is left as it is: its rescue copy %s cannot be saved in the working folder\n", sector, name);
    return STATUS_WRITE_ERROR;
}

void rescue_sector_written(uint32_t address)
{
    char name[RESCUE_NAME_SIZE];
    rescue_file_name(address, name);
    remove_durably(name);
}
