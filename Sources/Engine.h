// The block program, dump and clear engine: block lists in, sectors out.
#ifndef PELLWICK_ENGINE_H
#define PELLWICK_ENGINE_H

#include <stdint.h>
#include <stdio.h>

#include "BlockMap.h"

int program(flash_block* list, FILE* fp);
int dump(flash_block* block, FILE* fp);
int clear(flash_block* list);
// Leaves the file positioned at its end.
bool file_length(FILE* fp, int64_t& length);
bool measure_file(FILE* fp, uint32_t& size);
// Flushing each chunk makes a full disk show at the chunk that did not fit.
bool write_chunk(FILE* fp, uint32_t length);

#endif
