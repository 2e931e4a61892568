#include "CustomData.h"

#include <string.h>

#include "AreaActions.h"
#include "BiosImage.h"
#include "CmosSetup.h"
#include "DurableFile.h"
#include "Engine.h"
#include "FlashWrite.h"
#include "Messages.h"
#include "RunState.h"

// =====================================================================
// Custom data table and factory defaults
// =====================================================================

namespace {

// A shorter file cannot even hold the signature.
const int32_t CUSTOM_DATA_MIN_FILE = BIOS_MARKER_LENGTH;
const int TABLE_ID_COUNT = 256;

uint16_t custom_data_length(const unsigned char* data)
{
    return le16(data + CUSTOM_DATA_SIZE_FIELD);
}

uint8_t byte_sum(const unsigned char* data, uint32_t length)
{
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}

bool has_signature(const unsigned char* data)
{
    return memcmp(data + CUSTOM_DATA_SIGNATURE, BIOS_MARKER_TEXT, BIOS_MARKER_LENGTH) == 0;
}

bool header_length_in_range(const unsigned char* data)
{
    const uint16_t length = custom_data_length(data);
    return length >= CUSTOM_DATA_HEADER_SIZE && length <= WORK_BUFFER_SIZE;
}

// The tables must tile the used bytes exactly; anything else could send a
// table walk or a factory-defaults write outside its table.
bool tables_well_formed(const unsigned char* data)
{
    const uint32_t length = custom_data_length(data);
    uint32_t index = CUSTOM_DATA_HEADER_SIZE;
    while (index < length) {
        if (index + CUSTOM_DATA_TABLE_HEADER_SIZE > length)
            return false;
        const uint16_t tableSize = le16(data + index + CUSTOM_DATA_TABLE_SIZE_FIELD);
        if (tableSize < CUSTOM_DATA_TABLE_HEADER_SIZE || index + tableSize > length)
            return false;
        if (data[index + CUSTOM_DATA_TABLE_ID_FIELD] == CD_FACTORY_DEFAULTS && tableSize != FACTORY_DEFAULTS_TABLE_SIZE)
            return false;
        index += tableSize;
    }
    return true;
}

// Of two tables with one id only the first is ever found: a removal would
// leave the second behind. Walks only tables that tile the used bytes.
bool table_ids_unique(const unsigned char* data)
{
    bool seen[TABLE_ID_COUNT] = {false};
    const uint32_t length = custom_data_length(data);
    for (uint32_t index = CUSTOM_DATA_HEADER_SIZE; index < length; index += le16(data + index + CUSTOM_DATA_TABLE_SIZE_FIELD)) {
        const unsigned char id = data[index + CUSTOM_DATA_TABLE_ID_FIELD];
        if (seen[id])
            return false;
        seen[id] = true;
    }
    return true;
}

int custom_data_status(const unsigned char* data, uint32_t size)
{
    if (size < BIOS_MARKER_LENGTH || !has_signature(data))
        return STATUS_HEADER_ERROR;
    // Without a whole header, or with a length the area cannot hold, there is no table to trust.
    if (size < CUSTOM_DATA_HEADER_SIZE || !header_length_in_range(data))
        return STATUS_HEADER_ERROR;
    const uint16_t length = custom_data_length(data);
    if (length > size)
        return STATUS_READ_ERROR;
    if (byte_sum(data, length) != 0)
        return STATUS_CHECKSUM_ERROR;
    if (!tables_well_formed(data) || !table_ids_unique(data))
        return STATUS_HEADER_ERROR;
    return STATUS_OK;
}

} // namespace

int check_custom_data(FILE* fp)
{
    uint32_t size = 0;
    int status = check_file_size(fp, CUSTOM_DATA_MIN_FILE, WORK_BUFFER_SIZE);
    if (status != STATUS_OK)
        return status;
    if (!measure_file(fp, size) || !read_at(fp, 0, buffer, size))
        return STATUS_READ_ERROR;
    return custom_data_status(buffer, size);
}

namespace {

bool validCustomData()
{
    unsigned char copy[WORK_BUFFER_SIZE];
    return readFlash(customData.start, sizeof copy, copy) &&
           custom_data_status(copy, sizeof copy) == STATUS_OK;
}

void createCustomData()
{
    memset(buffer, 0xFF, sizeof buffer);
    memcpy(buffer + CUSTOM_DATA_SIGNATURE, BIOS_MARKER_TEXT, BIOS_MARKER_LENGTH);
    put_le16(buffer + CUSTOM_DATA_SIZE_FIELD, CUSTOM_DATA_HEADER_SIZE);
    buffer[CUSTOM_DATA_CHECKSUM_FIELD] = 0;
    buffer[CUSTOM_DATA_REVISION_FIELD] = CUSTOM_DATA_REVISION;
}

} // namespace

unsigned char* searchCustomDataTable(unsigned char* data, CUSTOM_DATA_TABLE_ID id)
{
    uint32_t length = custom_data_length(data);
    if (length > WORK_BUFFER_SIZE)
        length = WORK_BUFFER_SIZE;
    uint32_t index = CUSTOM_DATA_HEADER_SIZE;
    while (index + CUSTOM_DATA_TABLE_HEADER_SIZE <= length) {
        unsigned char* table = data + index;
        if (table[CUSTOM_DATA_TABLE_ID_FIELD] == id)
            return table;
        const uint16_t tableSize = le16(table + CUSTOM_DATA_TABLE_SIZE_FIELD);
        if (tableSize < CUSTOM_DATA_TABLE_HEADER_SIZE)
            return NULL;
        index += tableSize;
    }
    return NULL;
}

namespace {

uint16_t getCustomDataLen()
{
    return custom_data_length(buffer);
}

void customDataDoChecksum(unsigned char* data)
{
    uint32_t length = custom_data_length(data);
    if (length > WORK_BUFFER_SIZE)
        length = WORK_BUFFER_SIZE;
    data[CUSTOM_DATA_CHECKSUM_FIELD] = 0;
    data[CUSTOM_DATA_CHECKSUM_FIELD] = static_cast<unsigned char>(256 - byte_sum(data, length));
}

} // namespace

uint16_t addReplaceFactoryDefaults()
{
    if (!fillBuffer(customData.start, WORK_BUFFER_SIZE))
        return 0;
    if (!validCustomData())
        createCustomData();
    unsigned char* table = searchCustomDataTable(buffer, CD_FACTORY_DEFAULTS);
    const uint16_t length = getCustomDataLen();
    if (table == NULL && length + FACTORY_DEFAULTS_TABLE_SIZE <= WORK_BUFFER_SIZE) {
        table = buffer + length;
        table[CUSTOM_DATA_TABLE_ID_FIELD] = CD_FACTORY_DEFAULTS;
        put_le16(table + CUSTOM_DATA_TABLE_SIZE_FIELD, FACTORY_DEFAULTS_TABLE_SIZE);
        put_le16(buffer + CUSTOM_DATA_SIZE_FIELD, static_cast<uint16_t>(length + FACTORY_DEFAULTS_TABLE_SIZE));
    }
    if (table != NULL && !read_cmos_image(table + CUSTOM_DATA_TABLE_HEADER_SIZE))
        return 0;
    customDataDoChecksum(buffer);
    return getCustomDataLen();
}

namespace {

uint16_t clearFactoryDefaults()
{
    if (!fillBuffer(customData.start, WORK_BUFFER_SIZE))
        return 0;
    unsigned char* table = searchCustomDataTable(buffer, CD_FACTORY_DEFAULTS);
    if (table == NULL)
        return 0;
    const uint32_t offset = static_cast<uint32_t>(table - buffer);
    const uint16_t tableSize = le16(table + CUSTOM_DATA_TABLE_SIZE_FIELD);
    const uint16_t length = getCustomDataLen();
    if (offset + tableSize > length)
        return 0;
    const uint32_t tail = length - (offset + tableSize);
    memset(table, 0xFF, tableSize);
    memmove(table, table + tableSize, tail);
    put_le16(buffer + CUSTOM_DATA_SIZE_FIELD, static_cast<uint16_t>(length - tableSize));
    customDataDoChecksum(buffer);
    return getCustomDataLen();
}

} // namespace

int custom_data_programming_action()
{
    return program_area_action(custom_data_programming, &customData, check_custom_data, NULL);
}

int custom_data_delete_action()
{
    return clear_area_action(custom_data_programming, &customData);
}

int custom_data_dump_action()
{
    return dump_block_action(custom_data_dump, &customData);
}

namespace {

// A table file or image holds the area from `offset` on; what it does not
// hold reads erased once written.
int load_area_from_file(const char* name, uint32_t offset)
{
    memset(buffer, ERASED_BYTE, WORK_BUFFER_SIZE);
    FILE* fp = fopen(name, "rb");
    const bool loaded = fp != NULL && seekFile(fp, offset, SEEK_SET) == 0 &&
                        (fread(buffer, 1, WORK_BUFFER_SIZE, fp) == WORK_BUFFER_SIZE || feof(fp));
    close_file(fp);
    return loaded ? STATUS_OK : STATUS_READ_ERROR;
}

// The area -f will find: in the verifying pass, as this run's clear, table
// or image will leave it, since they all run before -f.
int load_area_for_factory_defaults()
{
    if (!verifying)
        return fillBuffer(customData.start, WORK_BUFFER_SIZE) ? STATUS_OK : STATUS_PROGRAMMING_ERROR;
    if (requested(custom_data_programming))
        return load_area_from_file(custom_data_programming.param, 0);
    if (requested(custom_data_delete)) {
        memset(buffer, ERASED_BYTE, WORK_BUFFER_SIZE);
        return STATUS_OK;
    }
    if (requested(bios_flash_all_binary) && !requested(custom_data_skip))
        return load_area_from_file(bios_flash_all_binary.param, image_offset(&customData));
    return fillBuffer(customData.start, WORK_BUFFER_SIZE) ? STATUS_OK : STATUS_PROGRAMMING_ERROR;
}

// Without room for their table the defaults would not be stored, and the
// run must not pass for one that stored them. An area that is not valid is
// replaced by a fresh one, which has room.
int check_room_for_factory_defaults()
{
    const int status = load_area_for_factory_defaults();
    if (status != STATUS_OK || custom_data_status(buffer, WORK_BUFFER_SIZE) != STATUS_OK ||
        searchCustomDataTable(buffer, CD_FACTORY_DEFAULTS) != NULL ||
        getCustomDataLen() + FACTORY_DEFAULTS_TABLE_SIZE <= WORK_BUFFER_SIZE)
        return status;
    return STATUS_NO_ROOM_FOR_FACTORY_DEFAULTS;
}

// Any area holds at least its header, so 0 means the area or the CMOS RAM could not be read.
int store_factory_defaults(FILE*, uint16_t& length)
{
    length = 0;
    const int status = check_room_for_factory_defaults();
    if (status != STATUS_OK)
        return status;
    length = addReplaceFactoryDefaults();
    return length != 0 ? STATUS_OK : STATUS_PROGRAMMING_ERROR;
}

// An area without valid custom data, or without factory defaults, stays as it is.
int remove_factory_defaults(FILE*, uint16_t& length)
{
    length = validCustomData() ? clearFactoryDefaults() : 0;
    return STATUS_OK;
}

} // namespace

int fact_defaults_pr_action()
{
    if (!loadCMOS())
        return STATUS_PROGRAMMING_ERROR;
    if (!cmos_image_valid(buffer))
        return STATUS_CMOS_CHECKSUM_ERROR;
    if (verifying)
        return check_room_for_factory_defaults();
    return edit_sector(&customData, store_factory_defaults, NULL);
}

int fact_defaults_rest_action()
{
    if (verifying)
        return STATUS_OK;
    return edit_sector(&customData, remove_factory_defaults, NULL);
}

uint32_t custom_data_size()
{
    return blockSize(&customData);
}

uint32_t fact_defaults_size()
{
    return blockSize(&customData);
}
