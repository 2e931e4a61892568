// The user string area: a text field in the BIOS block whose byte sum stays.
#ifndef PELLWICK_USERSTRING_H
#define PELLWICK_USERSTRING_H

#include <stdint.h>

// The text of a user string block: the field's bytes before its first zero, at most USER_STRING_TEXT_MAX.
uint32_t user_string_length(const unsigned char* block);
int userstr_programming_action();
int userstr_delete_action();
int userstr_dump_action();
uint32_t userstr_size();

#endif
