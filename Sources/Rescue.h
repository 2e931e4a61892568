// Rescue copies for the actions that rewrite a flash sector from its own
// contents (-u, -cu, -f, -cf): erasing such a sector destroys the only copy
// of the bytes the action starts from, so a power loss between the erase and
// the last byte written would lose them. Before the erase the sector's
// contents and the contents about to be written are saved, durably, to a
// rescue file in the working folder; the file goes once the write has been
// read back. A later run that finds the file puts the sector back first.
//
// The file is named after the sector's address in the BIOS window, in
// upper case so that it is a valid DOS 8.3 name and the same on every
// system: "FFFC0000.RSC" for the user string block. It holds, little-endian:
//
//   offset  size  contents
//        0     8  "PWRESCUE"
//        8     4  the sector's address
//       12  4096  the sector as it was before the erase
//     4108  4096  the sector as it will read after the write
//     8204     4  CRC-32 of bytes 0 to 8203
//
// Use, in the execution pass: rescue_recover_sector, then the action reads
// and edits the sector, then rescue_save_sector, then erase4KBandWrite,
// which calls rescue_sector_written after every verified write.
#ifndef PELLWICK_RESCUE_H
#define PELLWICK_RESCUE_H

#include <stdint.h>

enum { RESCUE_FILE_SIZE = 8208, RESCUE_NAME_SIZE = 13 };

// "FFFC0000.RSC" for any address inside that sector.
void rescue_file_name(uint32_t address, char (&name)[RESCUE_NAME_SIZE]);

// Reads the sector that holds `address` and looks for its rescue file. When
// the sector shows an erase or a programming that was cut short, the saved
// original is written back first; a file that no longer applies is removed.
// The sector as it then reads is the base that rescue_save_sector saves.
// Status 1, or 13 when the sector cannot be read or put back.
int rescue_recover_sector(uint32_t address);

// Before erase4KBandWrite(address, num_bytes) rewrites the sector from the
// work buffer: saves the base and the sector as it will read afterwards,
// unless the write will leave the sector alone. Status 1, or 11 when the
// file cannot be written and made durable; then nothing may be erased.
int rescue_save_sector(uint32_t address, uint16_t num_bytes);

// The sector now holds what was asked of it: its rescue file, if any, goes.
void rescue_sector_written(uint32_t address);

#endif
