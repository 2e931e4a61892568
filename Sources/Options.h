// The option table and the command line.
#ifndef PELLWICK_OPTIONS_H
#define PELLWICK_OPTIONS_H

#include <stddef.h>
#include <stdint.h>

// A file name may be as long as the platform's path limit.
enum { OPTION_PARAM_MAX = 4096 };

typedef struct s_option {
    char opt_str[4];
    bool need_param;
    char param[OPTION_PARAM_MAX + 1];
    char description[101];
    int do_action;
    int (*function)();
    unsigned char priority;
    char title[31];
    uint32_t (*getBytesToHandle)();
} option;

enum { OPTION_COUNT = 31 };

extern option userstr_programming, userstr_delete, userstr_dump;
extern option video_programming, video_skip, video_dump;
extern option fact_defaults_programming, fact_defaults_restore;
extern option custom_data_programming, custom_data_delete, custom_data_skip, custom_data_dump;
extern option custom_bios_programming, custom_bios_delete, custom_bios_skip, custom_bios_dump;
extern option nvs_programming, nvs_delete, nvs_dump, nvs_skip;
extern option setup_programming, setup_delete, setup_dump, setup_skip;
extern option logo_programming, logo_delete, logo_skip;
extern option bios_flash_all_binary, bios_dump;
extern option force_write, no_reboot;

extern option* handled_options[OPTION_COUNT + 1];

void option_factory();
void print_help();
// The option written exactly as `text`, or NULL.
option* find_option(const char* text);
// A dump: the option's file is what it writes.
bool option_dumps(const option* opt);
// An action that changes the flash: any but the dumps.
bool option_writes_flash(const option* opt);
bool parse_option(int* i, char* argv[], int argv_size);
int option_parser(int N, char* argv[]);
void sort_opt_by_priority();
// True when an option the parser selected changes the flash: any action but the dumps.
bool selected_options_write();
// Copies at most size - 1 characters and always terminates.
void copy_text(char* destination, size_t size, const char* source);

#endif
