// What each action that writes may change, and what the chipset lets the run write.
#ifndef PELLWICK_WRITTENAREAS_H
#define PELLWICK_WRITTENAREAS_H

#include "BlockMap.h"
#include "Options.h"

// ---- What each action that writes may change, whole-flash programming apart ----
typedef struct s_written_area {
    const option* action;
    const flash_block* area;
} written_area;
enum { WRITTEN_AREA_COUNT = 15 };
extern const written_area written_areas[WRITTEN_AREA_COUNT];

// Run in the verifying pass for every action that writes.
int check_flash_access(const option* opt);

#endif
