#include "Options.h"

#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "AreaActions.h"
#include "BiosImage.h"
#include "CustomData.h"
#include "Messages.h"
#include "RunSequence.h"
#include "RunState.h"
#include "UserString.h"

// =====================================================================
// Option table and command line
// =====================================================================

option userstr_programming, userstr_delete, userstr_dump;
option video_programming, video_skip, video_dump;
option fact_defaults_programming, fact_defaults_restore;
option custom_data_programming, custom_data_delete, custom_data_skip, custom_data_dump;
option custom_bios_programming, custom_bios_delete, custom_bios_skip, custom_bios_dump;
option nvs_programming, nvs_delete, nvs_dump, nvs_skip;
option setup_programming, setup_delete, setup_dump, setup_skip;
option logo_programming, logo_delete, logo_skip;
option bios_flash_all_binary, bios_dump;
option force_write, no_reboot;

option* handled_options[OPTION_COUNT + 1] = {
    &userstr_programming, &userstr_delete, &userstr_dump,
    &video_programming, &video_skip, &video_dump,
    &fact_defaults_programming, &fact_defaults_restore,
    &custom_data_programming, &custom_data_delete, &custom_data_skip, &custom_data_dump,
    &custom_bios_programming, &custom_bios_delete, &custom_bios_skip, &custom_bios_dump,
    &nvs_programming, &nvs_delete, &nvs_dump, &nvs_skip,
    &setup_programming, &setup_delete, &setup_dump, &setup_skip,
    &logo_programming, &logo_delete, &logo_skip,
    &bios_flash_all_binary, &bios_dump,
    &force_write, &no_reboot,
    NULL,
};

namespace {

// The rows of eng_description_msg that describe the options.
enum OptionDescription {
    DESC_LOGO = 1, DESC_CLEAR_LOGO, DESC_SKIP_LOGO,
    DESC_OPTION_ROM, DESC_CLEAR_OPTION_ROM, DESC_SKIP_OPTION_ROM, DESC_DUMP_OPTION_ROM,
    DESC_SETUP, DESC_CLEAR_SETUP, DESC_SKIP_SETUP, DESC_DUMP_SETUP,
    DESC_BIOS_ONLY,   // "Program only the BIOS": no option of this tool
    DESC_ALL_BINARY, DESC_DUMP_ALL, DESC_NO_REBOOT,
    DESC_NVS, DESC_CLEAR_NVS, DESC_SKIP_NVS, DESC_DUMP_NVS,
    DESC_VIDEO, DESC_SKIP_VIDEO, DESC_DUMP_VIDEO,
    DESC_USER_STRING, DESC_CLEAR_USER_STRING, DESC_DUMP_USER_STRING,
    DESC_CUSTOM_DATA, DESC_CLEAR_CUSTOM_DATA, DESC_SKIP_CUSTOM_DATA, DESC_DUMP_CUSTOM_DATA,
    DESC_STORE_DEFAULTS, DESC_RESTORE_DEFAULTS, DESC_FORCE_WRITE
};

// The rows of eng_action_msg that title the actions; options that only
// modify the others have none.
enum OptionTitle {
    NO_TITLE = 0,
    TITLE_LOGO, TITLE_CLEAR_LOGO, TITLE_ALL_BINARY, TITLE_DUMP_ALL,
    TITLE_OPTION_ROM, TITLE_CLEAR_OPTION_ROM, TITLE_DUMP_OPTION_ROM,
    TITLE_SETUP, TITLE_CLEAR_SETUP, TITLE_DUMP_SETUP,
    TITLE_NVS, TITLE_CLEAR_NVS, TITLE_DUMP_NVS,
    TITLE_VIDEO, TITLE_DUMP_VIDEO,
    TITLE_USER_STRING, TITLE_CLEAR_USER_STRING, TITLE_DUMP_USER_STRING,
    TITLE_CUSTOM_DATA, TITLE_CLEAR_CUSTOM_DATA, TITLE_DUMP_CUSTOM_DATA,
    TITLE_STORE_DEFAULTS, TITLE_RESTORE_DEFAULTS
};

// The order in which the selected actions run, lowest first.
enum OptionPriority {
    NOT_AN_ACTION = 0,
    PRIORITY_DUMP = 0,
    PRIORITY_CLEAR = 1,
    PRIORITY_ALL_BINARY = 3,
    PRIORITY_AREA = 4,
    PRIORITY_RESTORE_DEFAULTS = 5,
    PRIORITY_STORE_DEFAULTS = 6
};

const bool TAKES_FILE = true;
const bool NO_FILE = false;

struct OptionDefinition {
    option* record;
    const char* text;
    bool needParam;
    OptionDescription description;
    int (*function)();
    OptionPriority priority;
    OptionTitle title;
    uint32_t (*size)();
};

const OptionDefinition option_definitions[OPTION_COUNT] = {
    // record, text, file, description, action, priority, title, bytes it handles
    {&userstr_programming, "-u", TAKES_FILE, DESC_USER_STRING, userstr_programming_action, PRIORITY_AREA, TITLE_USER_STRING, userstr_size},
    {&userstr_delete, "-cu", NO_FILE, DESC_CLEAR_USER_STRING, userstr_delete_action, PRIORITY_CLEAR, TITLE_CLEAR_USER_STRING, userstr_size},
    {&userstr_dump, "-du", TAKES_FILE, DESC_DUMP_USER_STRING, userstr_dump_action, PRIORITY_DUMP, TITLE_DUMP_USER_STRING, userstr_size},
    {&video_programming, "-v", TAKES_FILE, DESC_VIDEO, video_programming_action, PRIORITY_AREA, TITLE_VIDEO, video_size},
    {&video_skip, "-sv", NO_FILE, DESC_SKIP_VIDEO, NULL, NOT_AN_ACTION, NO_TITLE, NULL},
    {&video_dump, "-dv", TAKES_FILE, DESC_DUMP_VIDEO, video_dump_action, PRIORITY_DUMP, TITLE_DUMP_VIDEO, video_size},
    {&fact_defaults_programming, "-f", NO_FILE, DESC_STORE_DEFAULTS, fact_defaults_pr_action, PRIORITY_STORE_DEFAULTS, TITLE_STORE_DEFAULTS, fact_defaults_size},
    {&fact_defaults_restore, "-cf", NO_FILE, DESC_RESTORE_DEFAULTS, fact_defaults_rest_action, PRIORITY_RESTORE_DEFAULTS, TITLE_RESTORE_DEFAULTS, fact_defaults_size},
    {&custom_data_programming, "-t", TAKES_FILE, DESC_CUSTOM_DATA, custom_data_programming_action, PRIORITY_AREA, TITLE_CUSTOM_DATA, custom_data_size},
    {&custom_data_delete, "-ct", NO_FILE, DESC_CLEAR_CUSTOM_DATA, custom_data_delete_action, PRIORITY_CLEAR, TITLE_CLEAR_CUSTOM_DATA, custom_data_size},
    {&custom_data_skip, "-st", NO_FILE, DESC_SKIP_CUSTOM_DATA, NULL, NOT_AN_ACTION, NO_TITLE, NULL},
    {&custom_data_dump, "-dt", TAKES_FILE, DESC_DUMP_CUSTOM_DATA, custom_data_dump_action, PRIORITY_DUMP, TITLE_DUMP_CUSTOM_DATA, custom_data_size},
    {&custom_bios_programming, "-c", TAKES_FILE, DESC_OPTION_ROM, custom_bios_programming_action, PRIORITY_AREA, TITLE_OPTION_ROM, custom_bios_size},
    {&custom_bios_delete, "-cc", NO_FILE, DESC_CLEAR_OPTION_ROM, custom_bios_delete_action, PRIORITY_CLEAR, TITLE_CLEAR_OPTION_ROM, custom_bios_size},
    {&custom_bios_skip, "-sc", NO_FILE, DESC_SKIP_OPTION_ROM, NULL, NOT_AN_ACTION, NO_TITLE, NULL},
    {&custom_bios_dump, "-dc", TAKES_FILE, DESC_DUMP_OPTION_ROM, custom_bios_dump_action, PRIORITY_DUMP, TITLE_DUMP_OPTION_ROM, custom_bios_size},
    {&nvs_programming, "-n", TAKES_FILE, DESC_NVS, nvs_programming_action, PRIORITY_AREA, TITLE_NVS, nvs_a_size},
    {&nvs_delete, "-cn", NO_FILE, DESC_CLEAR_NVS, nvs_delete_action, PRIORITY_CLEAR, TITLE_CLEAR_NVS, nvs_a_size},
    {&nvs_dump, "-dn", TAKES_FILE, DESC_DUMP_NVS, nvs_dump_action, PRIORITY_DUMP, TITLE_DUMP_NVS, nvs_a_size},
    {&nvs_skip, "-sn", NO_FILE, DESC_SKIP_NVS, NULL, NOT_AN_ACTION, NO_TITLE, NULL},
    {&setup_programming, "-o", TAKES_FILE, DESC_SETUP, setup_programming_action, PRIORITY_AREA, TITLE_SETUP, setup_size},
    {&setup_delete, "-co", NO_FILE, DESC_CLEAR_SETUP, setup_delete_action, PRIORITY_CLEAR, TITLE_CLEAR_SETUP, setup_size},
    {&setup_dump, "-do", TAKES_FILE, DESC_DUMP_SETUP, setup_dump_action, PRIORITY_DUMP, TITLE_DUMP_SETUP, setup_size},
    {&setup_skip, "-so", NO_FILE, DESC_SKIP_SETUP, NULL, NOT_AN_ACTION, NO_TITLE, NULL},
    {&logo_programming, "-l", TAKES_FILE, DESC_LOGO, logo_programming_action, PRIORITY_AREA, TITLE_LOGO, logo_size},
    {&logo_delete, "-cl", NO_FILE, DESC_CLEAR_LOGO, logo_delete_action, PRIORITY_CLEAR, TITLE_CLEAR_LOGO, logo_size},
    {&logo_skip, "-sl", NO_FILE, DESC_SKIP_LOGO, NULL, NOT_AN_ACTION, NO_TITLE, NULL},
    {&bios_flash_all_binary, "-ab", TAKES_FILE, DESC_ALL_BINARY, bios_flash_all_action, PRIORITY_ALL_BINARY, TITLE_ALL_BINARY, flash_all_size},
    {&bios_dump, "-db", TAKES_FILE, DESC_DUMP_ALL, bios_dump_action, PRIORITY_DUMP, TITLE_DUMP_ALL, bios_dump_size},
    {&force_write, "-fw", NO_FILE, DESC_FORCE_WRITE, NULL, NOT_AN_ACTION, NO_TITLE, NULL},
    {&no_reboot, "-nr", NO_FILE, DESC_NO_REBOOT, NULL, NOT_AN_ACTION, NO_TITLE, NULL},
};

} // namespace

// Copies at most size - 1 characters and always terminates.
void copy_text(char* destination, size_t size, const char* source)
{
    strncpy(destination, source, size - 1);
    destination[size - 1] = '\0';
}

namespace {

void build_option(option* opt_ptr, const char* opt_str, bool need_param, uint16_t description_index,
                  int (*func_ptr)(), unsigned char priority, uint16_t title_index, uint32_t (*sizeFun_ptr)())
{
    copy_text(opt_ptr->opt_str, sizeof opt_ptr->opt_str, opt_str);
    opt_ptr->need_param = need_param;
    opt_ptr->param[0] = '\0';
    copy_text(opt_ptr->description, sizeof opt_ptr->description, eng_msg[MSG_DESCRIPTION][description_index]);
    opt_ptr->do_action = 0;
    opt_ptr->function = func_ptr;
    opt_ptr->priority = priority;
    copy_text(opt_ptr->title, sizeof opt_ptr->title, eng_msg[MSG_ACTION][title_index]);
    opt_ptr->getBytesToHandle = sizeFun_ptr;
}

} // namespace

void option_factory()
{
    for (size_t i = 0; i < count_of(option_definitions); ++i) {
        const OptionDefinition& d = option_definitions[i];
        build_option(d.record, d.text, d.needParam, d.description, d.function, d.priority, d.title, d.size);
    }
}

void print_help()
{
    const char* placeholder = eng_msg[MSG_GENERIC][GENERIC_FILE_NAME];
    const int placeholderWidth = static_cast<int>(strlen(placeholder));
    printf("%s:\n\n", eng_msg[MSG_GENERIC][GENERIC_VALID_OPTIONS]);
    for (int i = 0; handled_options[i] != NULL; ++i) {
        const option* opt = handled_options[i];
        printf("%*s ", 3, opt->opt_str);
        printf(" %*s  %s.\n", placeholderWidth, opt->need_param ? placeholder : "", opt->description);
    }
}

option* find_option(const char* text)
{
    if (strlen(text) < 2 || text[0] != '-')
        return NULL;
    for (int k = 0; handled_options[k] != NULL; ++k)
        if (strcmp(text, handled_options[k]->opt_str) == 0)
            return handled_options[k];
    return NULL;
}

bool option_dumps(const option* opt)
{
    return opt->function != NULL && opt->priority == PRIORITY_DUMP;
}

bool option_writes_flash(const option* opt)
{
    return opt->function != NULL && opt->priority != PRIORITY_DUMP;
}

bool parse_option(int* i, char* argv[], int argv_size)
{
    option* opt = find_option(argv[*i]);
    if (opt == NULL)
        return false;
    opt->do_action = 1;
    if (!opt->need_param)
        return true;
    if (*i + 1 >= argv_size)
        return false;
    const char* fileName = argv[*i + 1];
    if (strlen(fileName) > OPTION_PARAM_MAX)
        return false;
    copy_text(opt->param, sizeof opt->param, fileName);
    ++*i;
    return true;
}

namespace {

bool selected_with_file(const option* opt)
{
    return opt->do_action && opt->need_param;
}

// Where the system gives no inode (Windows), only the name can tell.
bool same_file(const char* a, const char* b)
{
    struct stat first;
    struct stat second;
    if (stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_ino != 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return strcmp(a, b) == 0;
}

// Dumps run first: one onto another action's input would replace that input
// with the old flash before it is read.
bool dump_overwrites_an_input()
{
    for (int d = 0; handled_options[d] != NULL; ++d) {
        const option* dumping = handled_options[d];
        if (!selected_with_file(dumping) || dumping->priority != PRIORITY_DUMP)
            continue;
        for (int r = 0; handled_options[r] != NULL; ++r) {
            const option* reading = handled_options[r];
            if (!selected_with_file(reading) || reading->priority == PRIORITY_DUMP ||
                !same_file(dumping->param, reading->param))
                continue;
            fprintf(stderr, "%s: %s would overwrite this file before %s reads it\n", reading->param,
                    dumping->opt_str, reading->opt_str);
            return true;
        }
    }
    return false;
}

} // namespace

bool selected_options_write()
{
    for (int i = 0; handled_options[i] != NULL; ++i)
        if (handled_options[i]->do_action && option_writes_flash(handled_options[i]))
            return true;
    return false;
}

int option_parser(int N, char* argv[])
{
    for (int i = 1; i < N; ++i) {
        if (!parse_option(&i, argv, N))
            return STATUS_WRONG_PARAMETERS;
    }
    if (dump_overwrites_an_input())
        return STATUS_WRONG_PARAMETERS;
    return STATUS_OK;
}

void sort_opt_by_priority()
{
    for (int h = 0; handled_options[h] != NULL; ++h) {
        for (int p = h; handled_options[p] != NULL; ++p) {
            if (handled_options[p]->priority < handled_options[h]->priority) {
                option* swap = handled_options[h];
                handled_options[h] = handled_options[p];
                handled_options[p] = swap;
            }
        }
    }
}
