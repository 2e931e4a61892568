// The flash write primitives: the one way a sector changes, through the SPI
// layer, with write protection lifted only for the command and every write
// read back.
#ifndef PELLWICK_FLASHWRITE_H
#define PELLWICK_FLASHWRITE_H

#include <stdint.h>
#include <stdio.h>

#include "BlockMap.h"
#include "Spi.h"

const unsigned char ERASED_BYTE = 0xFF;

extern SpiDevice* spi;
// What the chip holds, never what a cache line or the controller's prefetch
// buffer kept: by the controller's read command once the chip is known and
// the menu offers it, else through the window made to read the chip.
bool readFlash(uint32_t address, uint32_t length, unsigned char* data);
// Through the window only: what a dump uses, so that it needs no chip
// identification and works where the controller cannot be reached.
bool readWindowAsTheChipHolds(uint32_t address, uint32_t length, unsigned char* data);
bool fillBuffer(uint32_t start_add, uint16_t num_bytes);
// The BIOS control register as last read in this run; -1 before the first read.
extern int lastBiosControl;
bool setWriteProtect(bool status);
// Erases the sector unless it reads erased whole, programs `num_bytes` of
// the work buffer there and reads them back; a sector that already holds
// them is left alone.
bool erase4KBandWrite(uint32_t address, uint16_t num_bytes);
bool erase4Kblock(uint32_t address);
// The 64 KB block erase, for the actions that write from the user's file.
bool canEraseBlocks();
// One command for the aligned 64 KB block at `address`; false, with nothing
// erased, where the configuration cannot send it or the firmware protects
// part of the block. The sectors are then written with erase4KBandWrite,
// which reads each one first: the chip may not have erased it.
bool erase64Kblock(uint32_t address);
// The sector at `address` does not hold the work buffer's 4 KB, or -fw was
// given; `readsErased`: it reads erased whole. Read only as far as it
// takes to tell both.
bool sectorNeedsWrite(uint32_t address, bool& readsErased);
// For a sector sectorNeedsWrite has just found erased and needing a write:
// programmed with the work buffer's 4 KB and read back, not read first.
bool programSectorReadErased(uint32_t address);
int enableSPIWrite();
// After a run that found no supported chip: what the chip answered, and the
// answers of the chips the tool supports.
void print_unsupported_chip(FILE* out);

// Fills the work buffer with the sector's new contents from `input` (or
// none) and sets how many of its bytes to write: 0 leaves the sector as it is.
typedef int (*SectorEdit)(FILE* input, uint16_t& length);

// The one way -u, -cu, -f and -cf change a sector of their own contents:
// recover it, read and edit it, save its rescue copy, rewrite it.
int edit_sector(const flash_block* area, SectorEdit edit, FILE* input);

#endif
