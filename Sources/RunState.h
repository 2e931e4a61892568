// The state the parts of one run share. The run sequence sets the flags and
// the total; the engine and the actions that write or dump count the bytes
// they handled; the work buffer belongs to whichever part is working, and
// holds nothing a later call may rely on unless the part says so.
#ifndef PELLWICK_RUNSTATE_H
#define PELLWICK_RUNSTATE_H

#include <stddef.h>
#include <stdint.h>

// The number of elements of a fixed-size array.
#define count_of(array) (sizeof(array) / sizeof((array)[0]))

enum { WORK_BUFFER_SIZE = 4096, SECTOR_SIZE = 4096, BLOCK_SIZE = 0x10000, SECTORS_PER_BLOCK = 16 };
extern unsigned char buffer[WORK_BUFFER_SIZE];
extern uint32_t bytesToHandle;   // the run sequence, before the verifying pass
extern uint32_t bytesHandled;    // the engine and the actions, as they go
extern bool verifying;           // the run sequence: set for the verifying pass
extern bool needRestart;         // the write primitives, once the flash may have changed

// One progress line: the whole run's share done, then the block's.
void show_progress(uint16_t label, const char* blockName, uint8_t blockPercentage);

#endif
