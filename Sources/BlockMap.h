// The flash block map: the named areas of the BIOS window.
#ifndef PELLWICK_BLOCKMAP_H
#define PELLWICK_BLOCKMAP_H

#include <stdint.h>

typedef struct s_flash_block {
    uint32_t start;
    uint32_t end;   // exclusive; 0 is the top of the 4 GB space
    struct s_flash_block* next;
    char name[21];
} flash_block;

extern flash_block bootBlock, bootBlock32, microCodeUpdate, smmArea, videoOptionRom, bios, cmc, stp, acpi,
    pxeLanOptionRom, userOptionRom, eeprom, ahci, videoOptionRomNoEdid, nvs, customData, empty00, logo, allBios,
    userstr;

void init_blocks();
void add_block(flash_block** list_ptr, flash_block* block_ptr);
uint32_t blockSize(const flash_block* flashBlock);
// Where the block's bytes lie in a 1 MB image.
uint32_t image_offset(const flash_block* block);

#endif
