// The run from the command line to the exit code: board check, the verifying
// and execution passes, the progress display and the restart.
#ifndef PELLWICK_RUNSEQUENCE_H
#define PELLWICK_RUNSEQUENCE_H

#include <stdint.h>

#include "Options.h"

int TunnelCreekMain(int argn, char* argv[]);
void print_header();
int prelimenary_check();
int execute_user_request();
void print_status(uint8_t Totalpercentage, uint16_t genericMsgIndex, const char* blockName, uint8_t subprocessPercetage);
void print_progress(uint8_t percentage);
void print_error(int error_number);
// Counts down on the screen, then restarts the board.
void restart_countdown();
bool is_selected_action(const option* opt);

#endif
