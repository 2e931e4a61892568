// The summary pellwick-sim prints after a run with --report.
#ifndef PELLWICK_SIM_REPORT_H
#define PELLWICK_SIM_REPORT_H

#include <cstdio>
#include <string>

#include "FlashChip.h"
#include "VirtualBoard.h"

// `chip` is null when the run never brought the board up. Only a run that
// succeeded shows that the sectors it compared and left held the wanted bytes.
void writeSimReport(FILE* out, const std::string& boardDir, const FlashChipModel* chip, const SimCounters& counters,
                    bool runSucceeded);

// One character per sector of the BIOS window: '.', 'r', '=', 'E', 'w' or 'W'.
char sectorMapCell(uint8_t marks);

#endif
