// Rescue copies for the actions that rewrite a flash sector from its own
// contents (-u, -cu, -f, -cf): erasing such a sector destroys the only copy
// of the bytes the action starts from, so a power loss between the erase and
// the last byte written would lose them. Before the erase the sector's
// contents and the contents about to be written are saved, durably, to a
// rescue file in the working folder (its layout: FileFormats.h); the file
// goes once the write has been read back. A later run that finds the file
// puts the sector back first.
//
// The file is named after the sector's address in the BIOS window, in
// upper case so that it is a valid DOS 8.3 name and the same on every
// system: "FFFC0000.RSC" for the user string block.
//
// These functions work on the bytes they are given and on the files; they
// reach no hardware. Standard error gets one line for each thing they find.
#ifndef PELLWICK_RESCUE_H
#define PELLWICK_RESCUE_H

#include <stdint.h>

#include "FileFormats.h"

enum { RESCUE_NAME_SIZE = 13 };

// "FFFC0000.RSC" for any address inside that sector.
void rescue_file_name(uint32_t address, char (&name)[RESCUE_NAME_SIZE]);

// `current` is the sector that holds `address` as it reads now. True when it
// shows an erase or a programming that was cut short: `original` then holds
// the saved contents, which must be written back, and the file stays until
// they have been. A file that no longer applies is removed, a damaged one
// left unused.
bool rescue_cut_short(uint32_t address, const unsigned char* current, unsigned char* original);

// Saves `before`, the whole sector, and the first `length` bytes of `after`,
// the rest to read erased. False when the file cannot be written and made
// durable; then nothing may be erased.
bool rescue_save(uint32_t address, const unsigned char* before, const unsigned char* after, uint16_t length);

// The sector now holds what was asked of it: its rescue file, if any, goes.
void rescue_discard(uint32_t address);

#endif
