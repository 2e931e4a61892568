// The tool's texts and status codes: every line it prints comes from these tables.
#ifndef PELLWICK_MESSAGES_H
#define PELLWICK_MESSAGES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// ---- Status codes (indices into eng_error_msg) ----
enum {
    STATUS_OK = 1,
    STATUS_WRONG_PARAMETERS = 2,
    STATUS_CHECKSUM_ERROR = 3,
    STATUS_HEADER_ERROR = 4,
    STATUS_FILE_NOT_FOUND = 5,
    STATUS_NOT_VARN_BIOS = 6,
    STATUS_FILE_SIZE_ERROR = 9,
    STATUS_READ_ERROR = 10,
    STATUS_WRITE_ERROR = 11,
    STATUS_NULL_BLOCK = 12,
    STATUS_PROGRAMMING_ERROR = 13,
    STATUS_BOARD_MISMATCH = 14,
    STATUS_BIOS_BINARY_READ_ERROR = 18,
    STATUS_CMOS_CHECKSUM_ERROR = 19,
    STATUS_FLASH_NOT_SUPPORTED = 20,
    STATUS_NO_ROOM_FOR_FACTORY_DEFAULTS = 21,
    STATUS_AREA_PROTECTED = 22,
    STATUS_CONTROLLER_LOCKED = 23
};

extern const char* const eng_error_msg[24];
extern const char* const eng_action_msg[24];
extern const char* const eng_description_msg[33];
extern const char* const eng_generic_msg[10];
extern const char* const* const eng_msg[4];

extern const char* const board_id_string;   // "VARN 7316"
extern const char* const stringa_bios;      // "RiCoNoScImEnTo"

enum { MSG_ERROR = 0, MSG_ACTION = 1, MSG_DESCRIPTION = 2, MSG_GENERIC = 3 };

enum {
    GENERIC_VALID_OPTIONS = 1,
    GENERIC_CHECKING = 2,
    GENERIC_FILE_NAME = 3,
    GENERIC_WARNING = 4,
    GENERIC_RESTART_COUNTDOWN = 5,
    GENERIC_POWER_OFF = 6,
    GENERIC_PROGRAMMING = 7,
    GENERIC_ERASING = 8,
    GENERIC_DUMPING = 9
};

extern const char* const banner_title;
extern const char* const banner_version;
extern const char* const banner_notice;

extern const uint32_t BOARD_ID_ADDRESS;

// A status outside the table prints as an empty text instead of reading past it.
const char* error_text(int status);

// Bytes read from a board or a file, in double quotes; a byte that is not
// printable ASCII, a quote or a backslash as \xNN.
void print_quoted(FILE* out, const unsigned char* bytes, size_t length);

#endif
