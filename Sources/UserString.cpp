#include "UserString.h"

#include <string.h>

#include "BiosImage.h"
#include "DurableFile.h"
#include "Engine.h"
#include "FileFormats.h"
#include "FlashWrite.h"
#include "Messages.h"
#include "RunState.h"

// =====================================================================
// User string area
// =====================================================================

namespace {

const uint32_t USER_STRING_BALANCE = USER_STRING_FIELD + USER_STRING_FIELD_SIZE - 1;

// With -ab in the same run the block starts from the image's own copy.
int load_user_string_block()
{
    if (!requested(bios_flash_all_binary))
        return fillBuffer(userstr.start, WORK_BUFFER_SIZE) ? STATUS_OK : STATUS_PROGRAMMING_ERROR;
    FILE* image = open_input(bios_flash_all_binary);
    const bool loaded = image != NULL && read_at(image, IMAGE_BIOS_BLOCK, buffer, WORK_BUFFER_SIZE);
    close_file(image);
    return loaded ? STATUS_OK : STATUS_BIOS_BINARY_READ_ERROR;
}

// The balance byte keeps the field's byte sum, and so any sum over the BIOS block, unchanged.
int fill_user_string_field(FILE* fp)
{
    uint32_t textLength = 0;
    if (!measure_file(fp, textLength) || seekFile(fp, 0, SEEK_SET) != 0)
        return STATUS_READ_ERROR;
    uint8_t oldSum = 0;
    uint8_t newSum = 0;
    unsigned char* field = buffer + USER_STRING_FIELD;
    for (uint32_t i = 0; i < USER_STRING_FIELD_SIZE; ++i) {
        oldSum = static_cast<uint8_t>(oldSum + field[i]);
        if (i < textLength) {
            int c = fgetc(fp);
            field[i] = static_cast<unsigned char>(c == EOF ? 0 : c);
            newSum = static_cast<uint8_t>(newSum + field[i]);
        } else if (i < USER_STRING_FIELD_SIZE - 1) {
            field[i] = 0;
        }
    }
    buffer[USER_STRING_BALANCE] = static_cast<unsigned char>(oldSum - newSum);
    return STATUS_OK;
}

int write_user_string(FILE* text, uint16_t& length)
{
    int status = load_user_string_block();
    if (status == STATUS_OK)
        status = fill_user_string_field(text);
    length = WORK_BUFFER_SIZE;
    return status;
}

int clear_user_string(FILE*, uint16_t& length)
{
    if (!fillBuffer(userstr.start, WORK_BUFFER_SIZE))
        return STATUS_PROGRAMMING_ERROR;
    memset(buffer + USER_STRING_FIELD, 0, USER_STRING_FIELD_SIZE);
    length = WORK_BUFFER_SIZE;
    return STATUS_OK;
}

int check_user_string_file(FILE* fp)
{
    return check_file_size(fp, 0, USER_STRING_TEXT_MAX);
}

} // namespace

uint32_t user_string_length(const unsigned char* block)
{
    uint32_t length = 0;
    while (length < USER_STRING_TEXT_MAX && block[USER_STRING_FIELD + length] != 0)
        ++length;
    return length;
}

int userstr_programming_action()
{
    FILE* fp = open_input(userstr_programming);
    int status = check_user_string_file(fp);
    if (status == STATUS_OK)
        status = verifying ? load_user_string_block() : edit_sector(&userstr, write_user_string, fp);
    close_file(fp);
    return status;
}

int userstr_delete_action()
{
    if (verifying)
        return STATUS_OK;
    if (requested(userstr_programming) || requested(bios_flash_all_binary)) {
        bytesHandled += blockSize(&userstr);
        return STATUS_OK;
    }
    return edit_sector(&userstr, clear_user_string, NULL);
}

int userstr_dump_action()
{
    FILE* fp = fopen(userstr_dump.param, "wb");
    int status = STATUS_WRITE_ERROR;
    if (fp != NULL) {
        show_progress(GENERIC_PROGRAMMING, userstr.name, 0);
        const bool readable = fillBuffer(userstr.start, WORK_BUFFER_SIZE);
        const uint32_t length = user_string_length(buffer);
        memmove(buffer, buffer + USER_STRING_FIELD, length);
        if (readable && write_chunk(fp, length)) {
            bytesHandled += blockSize(&userstr);
            show_progress(GENERIC_PROGRAMMING, userstr.name, 100);
            status = STATUS_OK;
        }
        status = close_dump_file(fp, userstr_dump.param, status);
    }
    userstr_dump.do_action = 0;
    return status;
}

uint32_t userstr_size()
{
    return blockSize(&userstr);
}
