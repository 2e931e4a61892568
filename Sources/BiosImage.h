// The input file checks every action uses, BIOS image validation and the
// whole-flash actions.
#ifndef PELLWICK_BIOSIMAGE_H
#define PELLWICK_BIOSIMAGE_H

#include <stdint.h>
#include <stdio.h>

#include "BlockMap.h"
#include "Options.h"

int check_file(FILE* fp, int32_t min_size, int32_t max_size, int32_t checksumFrom, int32_t checksumTo,
               bool under_checksum);
int checksum_ok(FILE* fp, int32_t from, int32_t to);
int recognize_bios_binary(const char* s, uint16_t Max, uint32_t Where, FILE* fp);
int check_varn_bios(FILE* fp);
int bios_flash_all_action();
uint32_t flash_all_size();
int bios_dump_action();
uint32_t bios_dump_size();

bool read_at(FILE* fp, uint32_t offset, void* destination, size_t length);
FILE* open_input(const option& opt);
void close_file(FILE* fp);
bool requested(const option& opt);
// The file is there and its length lies within [min_size, max_size]; leaves it positioned at its end.
int check_file_size(FILE* fp, int32_t min_size, int32_t max_size);

// A block is left out of the whole-flash list when one of these options was requested.
struct ImageBlockRule {
    flash_block* block;
    const option* leftOutBy[3];
};

enum { IMAGE_BLOCK_RULE_COUNT = 18 };
extern const ImageBlockRule image_block_rules[IMAGE_BLOCK_RULE_COUNT];
bool left_out_by_option(const ImageBlockRule& rule);

bool read_setup_image(FILE* fp, uint32_t offset, unsigned char* image);
// The setup values go into the CMOS RAM only after their area was written.
int load_cmos_from_file(FILE* fp, uint32_t offset);
// A dump that failed part-way must not pass for a copy of the flash.
int close_dump_file(FILE* fp, const char* path, int status);
int dump_block_action(option& self, flash_block* block);
int program_single_block(flash_block* block, FILE* fp);

#endif
