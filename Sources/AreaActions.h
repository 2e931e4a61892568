// The area actions: logo, setup options, NVS, option ROM and video BIOS.
#ifndef PELLWICK_AREAACTIONS_H
#define PELLWICK_AREAACTIONS_H

#include <stdint.h>
#include <stdio.h>

#include "BlockMap.h"
#include "Options.h"

// bitmap_headers_valid of the work buffer.
bool ImageHeaderError();
bool option_rom_header_valid(const unsigned char* header);
int check_custom_bios(FILE* fp, int32_t limit);
int logo_programming_action();
int logo_delete_action();
int setup_programming_action();
int setup_delete_action();
int setup_dump_action();
int nvs_programming_action();
int nvs_delete_action();
int nvs_dump_action();
int custom_bios_programming_action();
int custom_bios_delete_action();
int custom_bios_dump_action();
int video_programming_action();
int video_dump_action();
uint32_t logo_size();
uint32_t setup_size();
uint32_t nvs_a_size();
uint32_t custom_bios_size();
uint32_t video_size();

// Checks run in both passes; the write and its follow-up only in the execution pass.
int program_area_action(const option& self, flash_block* area, int (*check)(FILE*), int (*afterWrite)(FILE*));
// A clear yields to its area's programming in the same run, which rewrites the area anyway.
int clear_area_action(const option& programming, flash_block* area);

#endif
