#include "TunnelCreek.h"

#include <string.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "DurableFile.h"
#include "Rescue.h"
#include "SystemAccess.h"

// =====================================================================
// Messages
// =====================================================================

const char* const eng_error_msg[24] = {
    "",
    "OK.",
    "Wrong parameters",
    "Checksum error",
    "Header error",
    "File not found",
    "This is not a VARN BIOS",
    "Unable to recognize this BOARD",
    "VARN board not supported",
    "File size error",
    "Error reading file",
    "Error writing file",
    "NULL block Error",
    "Flash programming error",
    "Board/BIOS mismatch",
    "Programming will overwrite this flash area",
    "All Binary will overwrite all",
    "Programming aborted. Please, check reported errors.",
    "Error Reading BIOS Binary",
    "CMOS Checksum Error",
    "Flash ROM not Supported",
    "Custom data table leaves no room for the factory defaults",
    "Flash area protected by the firmware",
    "SPI controller locked by the firmware",
};

const char* const eng_action_msg[24] = {
    "",
    "Logo Programming",
    "Logo Erasing",
    "Bios Programming",
    "Bios Dumping",
    "Option ROM Programming",
    "Option ROM Erasing",
    "Option ROM Dumping",
    "Setup Options Programming",
    "Setup Options Erasing",
    "Setup Options Dumping",
    "NVS Programming",
    "NVS Erasing",
    "NVS Dumping",
    "Video Bios Programming",
    "Video Bios Dumping",
    "User String Programming",
    "User String Erasing",
    "User String Dumping",
    "Custom Data Programming",
    "Custom Data Erasing",
    "Custom Data Dumping",
    "Programming Factory Defaults",
    "Restoring Factory Defaults",
};

const char* const eng_description_msg[33] = {
    "",
    "Logo Programming",
    "Clear the logo flash area",
    "Skip logo programming",
    "Program option ROM",
    "Clear option ROM",
    "Skip option ROM area while programming",
    "Dump option ROM to file",
    "Program setup options",
    "Clear setup options in the EEPROM",
    "Skip setup options while programming",
    "Dump setup options to file",
    "Program only the BIOS",
    "Program all the flash with a new BIOS file",
    "Dump all BIOS to file",
    "No reboot. Wait for power off",
    "Program NVS data",
    "Clear NVS data area",
    "Skip NVS area while programming",
    "Dump NVS data to file",
    "Program custom video BIOS",
    "Skip custom video BIOS while programming",
    "Dump custom video BIOS to file",
    "Program User String from plain ASCII file",
    "Clear the User String",
    "Dump User String to file",
    "Program custom data table",
    "Clear the custom data table",
    "Skip custom data table while programming",
    "Dump custom data table to file",
    "Add Current Settings as Factory Defaults",
    "Restore real Factory Defaults",
    "Force SPI write",
};

const char* const eng_generic_msg[10] = {
    "",
    "Valid options are",
    "Checking",
    "<file name>",
    "DON'T RESET, SHUT DOWN OR POWER OFF THE SYSTEM WHILE PROGRAMMING",
    "System will restart in %d seconds",
    "Power off the system to restart",
    "Programming -",
    "Erasing     -",
    "Dumping     -",
};

const char* const* const eng_msg[4] = {eng_error_msg, eng_action_msg, eng_description_msg, eng_generic_msg};

const char* const board_id_string = BOARD_ID_TEXT;
const char* const stringa_bios = BIOS_MARKER_TEXT;

namespace {

enum { MSG_ERROR = 0, MSG_ACTION = 1, MSG_DESCRIPTION = 2, MSG_GENERIC = 3 };
enum {
    GENERIC_VALID_OPTIONS = 1,
    GENERIC_CHECKING = 2,
    GENERIC_FILE_NAME = 3,
    GENERIC_WARNING = 4,
    GENERIC_RESTART_COUNTDOWN = 5,
    GENERIC_POWER_OFF = 6,
    GENERIC_PROGRAMMING = 7,
    GENERIC_ERASING = 8,
    GENERIC_DUMPING = 9
};

const char* const banner_title = "Pellwick Bios Flash Utility - v";
const char* const banner_version = "1.02";
const char* const banner_notice = "(C) Pellwick board tools. All rights reserved.";

const uint32_t BOARD_ID_ADDRESS = 0xF0000;

// A status outside the table prints as an empty text instead of reading past it.
const char* error_text(int status)
{
    if (status < 0 || status >= static_cast<int>(sizeof eng_error_msg / sizeof eng_error_msg[0]))
        return eng_msg[MSG_ERROR][0];
    return eng_msg[MSG_ERROR][status];
}

} // namespace

// =====================================================================
// Shared run state
// =====================================================================

unsigned char buffer[WORK_BUFFER_SIZE];
uint32_t bytesToHandle;
uint32_t bytesHandled;
bool verifying;
bool needRestart;

namespace {

uint8_t overall_percentage()
{
    if (bytesToHandle == 0)
        return 0;
    return static_cast<uint8_t>((bytesHandled * 100u) / bytesToHandle);
}

void show_progress(uint16_t label, const char* blockName, uint8_t blockPercentage)
{
    print_status(overall_percentage(), label, blockName, blockPercentage);
}

} // namespace

// =====================================================================
// Run sequence, banner and progress display
// =====================================================================

void print_header()
{
    printf("\r\n%s%s\r\n%s\r\n\n", banner_title, banner_version, banner_notice);
    fflush(stdout);
}

void print_progress(uint8_t percentage)
{
    printf("\r");
    int i = 0;
    for (; i <= percentage / 10; ++i)
        printf("*");
    for (; i <= 10; ++i)
        printf("-");
    printf(" %3d%%", percentage);
    fflush(stdout);
}

void print_status(uint8_t Totalpercentage, uint16_t genericMsgIndex, const char* blockName, uint8_t subprocessPercetage)
{
    print_progress(Totalpercentage);
    printf(" %s %s", eng_msg[MSG_GENERIC][genericMsgIndex], blockName);
    for (size_t dots = strlen(blockName); dots < 20; ++dots)
        printf(".");
    printf("(%3d%%)\r", subprocessPercetage);
    fflush(stdout);
}

void print_error(int error_number)
{
    printf(" [%d] - %s\n", error_number, error_text(error_number));
}

void VarnSleep(uint16_t tick)
{
    // 64-bit so that long waits do not overflow.
    const long long deadline = static_cast<long long>(clock()) + static_cast<long long>(tick) * CLOCKS_PER_SEC / 18;
    while (static_cast<long long>(clock()) < deadline) {
    }
}

// The countdown promised a restart: when the system will not do it, the user must.
void restartALL()
{
    // Brings the back-end up again should it be down: the request goes through it.
    SystemAccess::instance();
    if (!SystemAccess::shutdown(VARN_REBOOT))
        fprintf(stderr, "\nThe system refused to restart. %s\n", eng_msg[MSG_GENERIC][GENERIC_POWER_OFF]);
}

int prelimenary_check()
{
    // The first call brings the back-end up (devices opened, driver installed,
    // PCI list built). Whatever it returns, the firmware is read: a back-end
    // that did not come up fails the read, and so the check.
    SystemAccess::instance();
    SystemAccess::mem(BOARD_ID_ADDRESS, BOARD_ID_LENGTH, buffer, READ_ACCESS);
    if (memcmp(buffer, board_id_string, BOARD_ID_LENGTH) == 0)
        return STATUS_OK;
    return STATUS_BOARD_MISMATCH;
}

namespace {

int check_flash_access(const option* opt);

bool is_selected_action(const option* opt)
{
    return opt->do_action && opt->function != NULL;
}

void sum_bytes_to_handle()
{
    for (int i = 0; handled_options[i] != NULL; ++i) {
        const option* opt = handled_options[i];
        if (opt->do_action && opt->getBytesToHandle != NULL)
            bytesToHandle += opt->getBytesToHandle();
    }
}

int verifying_pass()
{
    int status = STATUS_OK;
    for (int i = 0; handled_options[i] != NULL && status == STATUS_OK; ++i) {
        option* opt = handled_options[i];
        if (!is_selected_action(opt))
            continue;
        status = opt->function();
        if (status == STATUS_OK)
            status = check_flash_access(opt);
        if (status != STATUS_OK)
            printf("\n%s: %s\n", opt->title, error_text(status));
    }
    return status;
}

// Every failure is reported as it happens; the pass goes on, but the run
// ends with the first failure so that a later success cannot hide it.
int execution_pass()
{
    int firstFailure = STATUS_OK;
    for (int i = 0; handled_options[i] != NULL; ++i) {
        option* opt = handled_options[i];
        if (!is_selected_action(opt))
            continue;
        int status = opt->function();
        if (status != STATUS_OK) {
            printf("\n");
            print_error(status);
            if (firstFailure == STATUS_OK)
                firstFailure = status;
        }
    }
    return firstFailure;
}

} // namespace

void restart_countdown()
{
    printf("\r\n\r\n");
    for (int seconds = 4; seconds >= 1; --seconds) {
        printf("\r");
        printf(eng_msg[MSG_GENERIC][GENERIC_RESTART_COUNTDOWN], seconds);
        fflush(stdout);
        VarnSleep(18);
    }
    restartALL();
}

int execute_user_request()
{
    int status = STATUS_PROGRAMMING_ERROR;
    if (SystemAccess::instance() != NULL) {
        // Shown before anything can hang or cut the run, even into a file or a pipe.
        printf("%s\n\n", eng_msg[MSG_GENERIC][GENERIC_WARNING]);
        fflush(stdout);
        sort_opt_by_priority();
        verifying = true;
        sum_bytes_to_handle();
        printf("\r%s...", eng_msg[MSG_GENERIC][GENERIC_CHECKING]);
        fflush(stdout);
        status = verifying_pass();
        if (status == STATUS_OK) {
            verifying = false;
            status = execution_pass();
            if (status == STATUS_OK)
                print_progress(100);
            if (needRestart && !no_reboot.do_action && status == STATUS_OK)
                restart_countdown();
        }
        printf("\n");
    }
    SystemAccess::deallocateResources();
    return status;
}

int TunnelCreekMain(int argn, char* argv[])
{
    print_header();
    option_factory();
    if (argn <= 1) {
        print_help();
        return STATUS_WRONG_PARAMETERS;
    }
    if (option_parser(argn, argv) != STATUS_OK) {
        print_help();
        return STATUS_WRONG_PARAMETERS;
    }
    init_blocks();
    int status = prelimenary_check();
    if (status == STATUS_OK)
        status = execute_user_request();
    if (status == STATUS_OK)
        return 0;
    print_error(status);
    return status;
}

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

// Copies at most size - 1 characters and always terminates.
void copy_text(char* destination, size_t size, const char* source)
{
    strncpy(destination, source, size - 1);
    destination[size - 1] = '\0';
}

} // namespace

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

bool parse_option(int* i, char* argv[], int argv_size)
{
    const char* argument = argv[*i];
    if (strlen(argument) < 2 || argument[0] != '-')
        return false;
    for (int k = 0; handled_options[k] != NULL; ++k) {
        option* opt = handled_options[k];
        if (strcmp(argument, opt->opt_str) != 0)
            continue;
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
    return false;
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
        if (is_selected_action(handled_options[i]) && handled_options[i]->priority != PRIORITY_DUMP)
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

// =====================================================================
// Flash block map
// =====================================================================

flash_block bootBlock, bootBlock32, microCodeUpdate, smmArea, videoOptionRom, bios, cmc, stp, acpi, pxeLanOptionRom,
    userOptionRom, eeprom, ahci, videoOptionRomNoEdid, nvs, customData, empty00, logo, allBios, userstr;

namespace {

struct BlockDefinition {
    flash_block* record;
    const char* name;
    uint32_t start;
    uint32_t end;
};

const BlockDefinition block_definitions[] = {
    {&bootBlock, "Boot Block", 0xFFFFE000, 0x00000000},
    {&bootBlock32, "Boot Block 32", 0xFFFFD000, 0xFFFFE000},
    {&microCodeUpdate, "Cpu Microcode", 0xFFFF8000, 0xFFFFD000},
    {&smmArea, "Smm code", 0xFFFF0000, 0xFFFF8000},
    {&videoOptionRom, "Video 01", 0xFFFD0000, 0xFFFF0000},
    {&bios, "Bios", 0xFFFC0000, 0xFFFD0000},
    {&cmc, "Chipset Microcode", 0xFFFB0000, 0xFFFC0000},
    {&stp, "Setup", 0xFFFA8000, 0xFFFB0000},
    {&acpi, "Acpi", 0xFFFA0000, 0xFFFA8000},
    {&pxeLanOptionRom, "Pxe Lan", 0xFFF90000, 0xFFFA0000},
    {&userOptionRom, "User's Option Rom", 0xFFF80000, 0xFFF90000},
    {&eeprom, "Eeprom", 0xFFF7F000, 0xFFF80000},
    {&ahci, "Ahci", 0xFFF7A000, 0xFFF7F000},
    {&videoOptionRomNoEdid, "Video 02", 0xFFF5A000, 0xFFF7A000},
    {&nvs, "Nvs", 0xFFF59000, 0xFFF5A000},
    {&customData, "Custom Data", 0xFFF58000, 0xFFF59000},
    {&empty00, "Empty", 0xFFF26000, 0xFFF58000},
    {&logo, "Logo", 0xFFF00000, 0xFFF26000},
    {&allBios, "Bios", 0xFFF00000, 0x00000000},
};

const uint32_t IMAGE_OFFSET_MASK = 0xFFFFF;

uint32_t image_offset(const flash_block* block)
{
    return block->start & IMAGE_OFFSET_MASK;
}

} // namespace

void init_flash_block(flash_block* ptr, uint32_t start, uint32_t end, const char* name)
{
    ptr->start = start;
    ptr->end = end;
    ptr->next = NULL;
    copy_text(ptr->name, sizeof ptr->name, name);
}

void init_blocks()
{
    for (size_t i = 0; i < count_of(block_definitions); ++i) {
        const BlockDefinition& d = block_definitions[i];
        init_flash_block(d.record, d.start, d.end, d.name);
    }
    init_flash_block(&userstr, bios.start, bios.start + SECTOR_SIZE, "User String");
}

void add_block(flash_block** list_ptr, flash_block* block_ptr)
{
    flash_block** link = list_ptr;
    while (*link != NULL && (*link)->end < block_ptr->start)
        link = &(*link)->next;
    if (*link == NULL) {
        *link = block_ptr;
        block_ptr->next = NULL;
        return;
    }
    block_ptr->next = (*link)->next;
    (*link)->next = block_ptr;
}

uint32_t blockSize(const flash_block* flashBlock)
{
    return flashBlock->end - flashBlock->start;
}

// =====================================================================
// Block program, dump and clear engine
// =====================================================================

namespace {

// Part of the block done before chunk i.
uint8_t chunk_percentage(uint32_t i, uint32_t size)
{
    return static_cast<uint8_t>((i * 409600u) / (size - 1));
}

// Leaves the file positioned at its end.
bool file_length(FILE* fp, int64_t& length)
{
    if (seekFile(fp, 0, SEEK_END) != 0)
        return false;
    length = tellFile(fp);
    return length >= 0;
}

bool measure_file(FILE* fp, uint32_t& size)
{
    int64_t length = 0;
    if (!file_length(fp, length) || length > static_cast<int64_t>(0xFFFFFFFFu))
        return false;
    size = static_cast<uint32_t>(length);
    return true;
}

// The file's next 16 chunks each differ from their sector (or -fw was
// given): one block erase then does the work of 16 sector erases, and no
// sector that already holds its bytes is erased. The file is left where it was.
bool whole_block_differs(FILE* fp, uint32_t address)
{
    const int64_t at = tellFile(fp);
    bool differs = at >= 0;
    for (uint32_t s = 0; s < SECTORS_PER_BLOCK && differs; ++s)
        differs = fread(buffer, 1, SECTOR_SIZE, fp) == SECTOR_SIZE && sectorNeedsWrite(address + s * SECTOR_SIZE);
    return seekFile(fp, at, SEEK_SET) == 0 && differs;
}

// One programming run over a list of areas, in address order.
struct ProgramRun {
    const flash_block* list;
    uint32_t singleSize;     // a single area: the bytes its file holds
    bool blockErases;
    bool blockErased;
    uint32_t erasedBlock;    // what the last block erase left erased
};

// By offsets: the top area ends at 0, past the 32-bit addresses.
bool sector_in(uint32_t start, uint32_t size, uint32_t sector)
{
    return sector >= start && sector - start + SECTOR_SIZE <= size;
}

bool sector_in_run(const ProgramRun& run, uint32_t sector)
{
    if (run.list->next == NULL)
        return sector_in(run.list->start, run.singleSize, sector);
    for (const flash_block* block = run.list; block != NULL; block = block->next)
        if (sector_in(block->start, blockSize(block), sector))
            return true;
    return false;
}

// A block may span two areas of one run, as long as the run writes every
// sector of it: an area a skip option left out is never erased.
bool block_in_run(const ProgramRun& run, uint32_t address)
{
    bool inside = address % BLOCK_SIZE == 0;
    for (uint32_t s = 0; s < SECTORS_PER_BLOCK && inside; ++s)
        inside = sector_in_run(run, address + s * SECTOR_SIZE);
    return inside;
}

void erase_block_if_whole(ProgramRun& run, FILE* fp, uint32_t address)
{
    if (!run.blockErases || !block_in_run(run, address) || !whole_block_differs(fp, address))
        return;
    run.blockErased = erase64Kblock(address);
    run.erasedBlock = address;
}

bool erased_by_block(const ProgramRun& run, uint32_t address)
{
    return run.blockErased && sector_in(run.erasedBlock, BLOCK_SIZE, address);
}

int program_block(const flash_block* block, FILE* fp, ProgramRun& run)
{
    const bool singleBlock = run.list->next == NULL;
    const uint32_t size = singleBlock ? run.singleSize : blockSize(block);
    if (seekFile(fp, singleBlock ? 0 : image_offset(block), SEEK_SET) != 0)
        return STATUS_READ_ERROR;

    const uint32_t chunks = size / SECTOR_SIZE;
    const uint32_t tail = size % SECTOR_SIZE;
    // A short read ends the block: skipping the chunk would put every later
    // one in the wrong sector.
    for (uint32_t i = 0; i < chunks; ++i) {
        const uint32_t address = block->start + i * SECTOR_SIZE;
        erase_block_if_whole(run, fp, address);
        if (fread(buffer, 1, SECTOR_SIZE, fp) != SECTOR_SIZE)
            return STATUS_READ_ERROR;
        show_progress(GENERIC_PROGRAMMING, block->name, chunk_percentage(i, size));
        const bool written = erased_by_block(run, address) ? writeErasedSector(address, SECTOR_SIZE)
                                                           : erase4KBandWrite(address, SECTOR_SIZE);
        if (!written)
            return STATUS_PROGRAMMING_ERROR;
        bytesHandled += SECTOR_SIZE;
    }
    if (tail != 0) {
        if (fread(buffer, 1, tail, fp) != tail)
            return STATUS_READ_ERROR;
        if (!erase4KBandWrite(block->start + chunks * SECTOR_SIZE, static_cast<uint16_t>(tail)))
            return STATUS_PROGRAMMING_ERROR;
        bytesHandled += tail;
    }
    show_progress(GENERIC_PROGRAMMING, block->name, 100);
    return STATUS_OK;
}

// A single area takes a file of any size up to its own.
int start_run(ProgramRun& run, flash_block* list, FILE* fp)
{
    run.list = list;
    run.singleSize = 0;
    run.blockErases = canEraseBlocks();
    run.blockErased = false;
    run.erasedBlock = 0;
    if (list->next != NULL)
        return STATUS_OK;
    int64_t length = 0;
    if (!file_length(fp, length))
        return STATUS_READ_ERROR;
    // The file may have grown since its action checked it.
    if (length > static_cast<int64_t>(blockSize(list)))
        return STATUS_FILE_SIZE_ERROR;
    run.singleSize = static_cast<uint32_t>(length);
    return STATUS_OK;
}

// Flushing each chunk makes a full disk show at the chunk that did not fit.
bool write_chunk(FILE* fp, uint32_t length)
{
    return fwrite(buffer, 1, length, fp) == length && fflush(fp) == 0;
}

} // namespace

int program(flash_block* list, FILE* fp)
{
    if (list == NULL)
        return STATUS_NULL_BLOCK;
    int status = enableSPIWrite();
    if (status != STATUS_OK)
        return status;
    ProgramRun run;
    status = start_run(run, list, fp);
    for (const flash_block* block = list; block != NULL && status == STATUS_OK; block = block->next)
        status = program_block(block, fp, run);
    return status;
}

int dump(flash_block* block, FILE* fp)
{
    if (block == NULL)
        return STATUS_NULL_BLOCK;
    const uint32_t size = blockSize(block);
    const uint32_t chunks = size / SECTOR_SIZE;
    const uint32_t tail = size % SECTOR_SIZE;
    for (uint32_t i = 0; i < chunks; ++i) {
        show_progress(GENERIC_DUMPING, block->name, chunk_percentage(i, size));
        if (!fillBuffer(block->start + i * SECTOR_SIZE, SECTOR_SIZE) || !write_chunk(fp, SECTOR_SIZE))
            return STATUS_WRITE_ERROR;
        bytesHandled += SECTOR_SIZE;
    }
    if (tail != 0) {
        if (!fillBuffer(block->start + chunks * SECTOR_SIZE, static_cast<uint16_t>(tail)) || !write_chunk(fp, tail))
            return STATUS_WRITE_ERROR;
        bytesHandled += tail;
    }
    show_progress(GENERIC_DUMPING, block->name, 100);
    return STATUS_OK;
}

int clear(flash_block* list)
{
    if (list == NULL)
        return STATUS_NULL_BLOCK;
    int status = enableSPIWrite();
    if (status != STATUS_OK)
        return status;
    for (const flash_block* block = list; block != NULL; block = block->next) {
        const uint32_t size = blockSize(block);
        const uint32_t chunks = size / SECTOR_SIZE;
        const uint32_t tail = size % SECTOR_SIZE;
        for (uint32_t i = 0; i < chunks; ++i) {
            show_progress(GENERIC_ERASING, block->name, chunk_percentage(i, size));
            if (!erase4Kblock(block->start + i * SECTOR_SIZE))
                return STATUS_PROGRAMMING_ERROR;
            bytesHandled += SECTOR_SIZE;
        }
        if (tail != 0) {
            if (!erase4Kblock(block->start + chunks * SECTOR_SIZE))
                return STATUS_PROGRAMMING_ERROR;
            bytesHandled += tail;
        }
        show_progress(GENERIC_ERASING, block->name, 100);
    }
    return STATUS_OK;
}

// =====================================================================
// Flash write primitives
// =====================================================================

SpiDevice* spi;

namespace {

const uint8_t BIOS_CONTROL_BUS = 0;
const uint8_t BIOS_CONTROL_DEVICE = 31;
const uint8_t BIOS_CONTROL_FUNCTION = 0;
const uint16_t BIOS_CONTROL_REGISTER = 0xD8;
const uint8_t BIOS_WRITE_ENABLE = 0x01;
const unsigned char ERASED_BYTE = 0xFF;

// A window that cannot be read never counts as holding the wanted bytes.
bool read_window(uint32_t address, uint16_t num_bytes, unsigned char* copy)
{
    return SystemAccess::mem(address, num_bytes, copy, READ_ACCESS);
}

uint32_t window_address(uint32_t chipAddress)
{
    return chipAddress + (0u - spi->getSize());
}

// The user cannot tell a firmware's protected range from its write
// protection otherwise, and the two call for different remedies.
void report_blocked(const char* command, uint32_t chipAddress)
{
    SpiProtectedRange range;
    if (spiProtectedRangeIn(chipAddress, chipAddress, range))
        fprintf(stderr, "\nThe chipset blocked the %s at 0x%08X: the firmware protects 0x%08X-0x%08X (protected BIOS range %d).\n",
                command, static_cast<unsigned>(window_address(chipAddress)),
                static_cast<unsigned>(window_address(range.first)), static_cast<unsigned>(window_address(range.last)),
                range.index);
    else
        fprintf(stderr, "\nThe chipset blocked the %s at 0x%08X: BIOS write protection is on (the write enable bit of the BIOS control register is clear).\n",
                command, static_cast<unsigned>(window_address(chipAddress)));
}

SpiStatus run_command(FlashOperation operation, uint8_t dataLength, uint32_t address, const char* name,
                      uint32_t reportedAddress)
{
    const SpiStatus status = spi->executeOperation(operation, dataLength, address);
    if (status == ERR_SPI_BLOCKED)
        report_blocked(name, reportedAddress);
    return status;
}

// The chip's block protection goes before any erase; it comes back only at power-up.
SpiStatus unprotect_chip(uint32_t chipAddress)
{
    uint8_t unprotectAll = 0x00;
    SystemAccess::mem(SPI_REG_DATA, 1, &unprotectAll, WRITE_ACCESS);
    return run_command(FoWriteFlashStatusRegister, 1, 0, "status register write for the sector", chipAddress);
}

// The chain of commands stops at the first SPI failure; the read-back decides,
// unless the chipset blocked a command. Each command is one atomic sequence of
// the controller, write enable included; a sector a block erase left erased
// is only programmed.
SpiStatus erase_and_program_sector(uint32_t chipAddress, uint16_t num_bytes, bool eraseFirst)
{
    SpiStatus status = SPI_SUCCESS;
    if (eraseFirst) {
        status = unprotect_chip(chipAddress);
        if (status == SPI_SUCCESS)
            status = run_command(FoEraseFlash4kBlock, 0, chipAddress, "erase", chipAddress);
    }
    if (status != SPI_SUCCESS)
        return status;
    // With no bytes to program, this still ends with write disable.
    uint32_t failedAt = chipAddress;
    status = spi->programBytes(chipAddress, buffer, num_bytes, failedAt);
    if (status == ERR_SPI_BLOCKED)
        report_blocked("program", failedAt);
    return status;
}

bool reads_erased(const unsigned char* copy, uint16_t num_bytes)
{
    for (uint16_t i = 0; i < num_bytes; ++i)
        if (copy[i] != ERASED_BYTE)
            return false;
    return true;
}

} // namespace

bool fillBuffer(uint32_t start_add, uint16_t num_bytes)
{
    return SystemAccess::mem(start_add, num_bytes, buffer, READ_ACCESS);
}

int lastBiosControl = -1;

namespace {

bool read_bios_control(uint8_t& value)
{
    if (!SystemAccess::pci(BIOS_CONTROL_BUS, BIOS_CONTROL_DEVICE, BIOS_CONTROL_FUNCTION, BIOS_CONTROL_REGISTER,
                           &value, READ_BYTE))
        return false;
    lastBiosControl = value;
    return true;
}

} // namespace

// Writing back a guess would change the register's other bits, so an unreadable
// register is changed only to shut writes out again, from the value it last had.
// Only the read-back tells whether the chipset took the change.
bool setWriteProtect(bool status)
{
    uint8_t value = 0;
    if (!read_bios_control(value)) {
        if (status || lastBiosControl < 0)
            return false;
        value = static_cast<uint8_t>(lastBiosControl);
    }
    if (status)
        value = static_cast<uint8_t>(value | BIOS_WRITE_ENABLE);
    else
        value = static_cast<uint8_t>(value & ~BIOS_WRITE_ENABLE);
    SystemAccess::pci(BIOS_CONTROL_BUS, BIOS_CONTROL_DEVICE, BIOS_CONTROL_FUNCTION, BIOS_CONTROL_REGISTER, &value,
                      WRITE_BYTE);
    uint8_t now = 0;
    return read_bios_control(now) && (now & BIOS_WRITE_ENABLE) == (value & BIOS_WRITE_ENABLE);
}

bool sector_left_alone(const unsigned char* current, uint16_t num_bytes)
{
    return !force_write.do_action && num_bytes != 0 && memcmp(current, buffer, num_bytes) == 0;
}

namespace {

// `erased`: a block erase has just left the sector erased; should it read
// otherwise, the sector is erased on its own after all.
bool write_sector(uint32_t address, uint16_t num_bytes, bool erased)
{
    unsigned char copy[SECTOR_SIZE];
    if (num_bytes > SECTOR_SIZE || spi == NULL)
        return false;
    // Erasing a sector whose contents cannot even be read would only make things worse.
    if (!read_window(address, num_bytes, copy))
        return false;
    if (sector_left_alone(copy, num_bytes)) {
        rescue_discard(address);
        return true;
    }
    const bool eraseFirst = !erased || !reads_erased(copy, num_bytes);

    // A chipset that refuses write access would only block every command that followed.
    if (!setWriteProtect(true)) {
        setWriteProtect(false);
        return false;
    }
    needRestart = true;
    // A blocked command ends the action even where the sector happens to read back right.
    const bool blocked =
        erase_and_program_sector(address & (spi->getSize() - 1), num_bytes, eraseFirst) == ERR_SPI_BLOCKED;
    const bool protectedAgain = setWriteProtect(false);
    const bool verified = read_window(address, num_bytes, copy) && memcmp(copy, buffer, num_bytes) == 0;
    if (verified)
        rescue_discard(address);
    return protectedAgain && verified && !blocked;
}

} // namespace

bool erase4KBandWrite(uint32_t address, uint16_t num_bytes)
{
    return write_sector(address, num_bytes, false);
}

bool writeErasedSector(uint32_t address, uint16_t num_bytes)
{
    return write_sector(address, num_bytes, true);
}

bool sectorNeedsWrite(uint32_t address)
{
    unsigned char copy[SECTOR_SIZE];
    return !read_window(address, SECTOR_SIZE, copy) || !sector_left_alone(copy, SECTOR_SIZE);
}

bool canEraseBlocks()
{
    return spi != NULL && spi->canSend(FoEraseFlash64kBlock);
}

// Not where the firmware protects any part of the block: its sectors then
// go one by one, and the first one the chipset refuses is reported.
bool erase64Kblock(uint32_t address)
{
    if (!canEraseBlocks())
        return false;
    const uint32_t chipAddress = address & (spi->getSize() - 1);
    SpiProtectedRange range;
    if (spiProtectedRangeIn(chipAddress, chipAddress + BLOCK_SIZE - 1, range))
        return false;
    if (!setWriteProtect(true)) {
        setWriteProtect(false);
        return false;
    }
    needRestart = true;
    SpiStatus status = unprotect_chip(chipAddress);
    if (status == SPI_SUCCESS)
        status = run_command(FoEraseFlash64kBlock, 0, chipAddress, "block erase", chipAddress);
    const bool protectedAgain = setWriteProtect(false);
    return protectedAgain && status == SPI_SUCCESS;
}

// The controller reports a blocked cycle as done, so only the sector itself
// can show that it was erased.
bool erase4Kblock(uint32_t address)
{
    unsigned char copy[SECTOR_SIZE];
    if (!erase4KBandWrite(address, 0) || !read_window(address, SECTOR_SIZE, copy))
        return false;
    for (size_t i = 0; i < count_of(copy); ++i)
        if (copy[i] != ERASED_BYTE)
            return false;
    return true;
}

int enableSPIWrite()
{
    if (spi == NULL)
        spi = SpiFactory::getOnBoardSpi();
    return spi != NULL ? STATUS_OK : STATUS_FLASH_NOT_SUPPORTED;
}

namespace {

// A sector cut short by a power loss gets the contents saved in its rescue
// file back before anything else reads it; `base` is the sector as it then is.
int recover_sector(uint32_t sector, unsigned char* base)
{
    if (!SystemAccess::mem(sector, SECTOR_SIZE, base, READ_ACCESS))
        return STATUS_PROGRAMMING_ERROR;
    if (!rescue_cut_short(sector, base, buffer))
        return STATUS_OK;
    // The rescue file keeps guarding the sector until this write has been read back.
    if (enableSPIWrite() != STATUS_OK || !erase4KBandWrite(sector, SECTOR_SIZE))
        return STATUS_PROGRAMMING_ERROR;
    memcpy(base, buffer, SECTOR_SIZE);
    return STATUS_OK;
}

// The rescue copy is on disk before the erase, so a power loss cannot lose
// the sector; erase4KBandWrite discards it once the write reads back.
int rewrite_sector(const flash_block* area, const unsigned char* base, uint16_t length)
{
    if (enableSPIWrite() != STATUS_OK)
        return STATUS_PROGRAMMING_ERROR;
    if (!sector_left_alone(base, length) && !rescue_save(area->start, base, buffer, length))
        return STATUS_WRITE_ERROR;
    show_progress(GENERIC_PROGRAMMING, area->name, 0);
    if (!erase4KBandWrite(area->start, length))
        return STATUS_PROGRAMMING_ERROR;
    bytesHandled += blockSize(area);
    show_progress(GENERIC_PROGRAMMING, area->name, 100);
    return STATUS_OK;
}

// Fills the work buffer with the sector's new contents from `input` (or
// none) and sets how many of its bytes to write: 0 leaves the sector as it is.
typedef int (*SectorEdit)(FILE* input, uint16_t& length);

// The one way -u, -cu, -f and -cf change a sector of their own contents:
// recover it, read and edit it, save its rescue copy, rewrite it.
int edit_sector(const flash_block* area, SectorEdit edit, FILE* input)
{
    unsigned char base[SECTOR_SIZE];
    int status = recover_sector(area->start, base);
    uint16_t length = 0;
    if (status == STATUS_OK)
        status = edit(input, length);
    if (status != STATUS_OK || length == 0)
        return status;
    return rewrite_sector(area, base, length);
}

} // namespace

// =====================================================================
// Input file checks, BIOS image validation and whole-flash actions
// =====================================================================

namespace {

bool read_at(FILE* fp, uint32_t offset, void* destination, size_t length)
{
    return seekFile(fp, offset, SEEK_SET) == 0 && fread(destination, 1, length, fp) == length;
}

FILE* open_input(const option& opt)
{
    return fopen(opt.param, "rb");
}

void close_file(FILE* fp)
{
    if (fp != NULL)
        fclose(fp);
}

bool requested(const option& opt)
{
    return opt.do_action != 0;
}

// Both identity marks must be present in the boot block and in the BIOS block.
int find_in_both_blocks(const char* text, uint16_t maxOffset, FILE* fp)
{
    const uint32_t places[] = {IMAGE_BOOT_BLOCK, IMAGE_BIOS_BLOCK};
    for (size_t i = 0; i < count_of(places); ++i) {
        if (recognize_bios_binary(text, maxOffset, places[i], fp) != STATUS_OK)
            return STATUS_NOT_VARN_BIOS;
    }
    return STATUS_OK;
}

// A block is left out of the whole-flash list when one of these options was requested.
struct ImageBlockRule {
    flash_block* block;
    const option* leftOutBy[3];
};

const ImageBlockRule image_block_rules[] = {
    {&bootBlock, {NULL}},
    {&bootBlock32, {NULL}},
    {&microCodeUpdate, {NULL}},
    {&smmArea, {NULL}},
    {&videoOptionRom, {&video_skip, &video_programming}},
    {&bios, {NULL}},
    {&cmc, {NULL}},
    {&stp, {NULL}},
    {&acpi, {NULL}},
    {&pxeLanOptionRom, {NULL}},
    {&userOptionRom, {&custom_bios_skip, &custom_bios_programming, &custom_bios_delete}},
    {&eeprom, {&setup_skip, &setup_delete, &setup_programming}},
    {&ahci, {NULL}},
    {&videoOptionRomNoEdid, {NULL}},
    {&nvs, {&nvs_skip, &nvs_programming, &nvs_delete}},
    {&customData, {&custom_data_skip, &custom_data_programming, &custom_data_delete}},
    {&empty00, {NULL}},
    {&logo, {&logo_skip, &logo_programming, &logo_delete}},
};

bool left_out_by_option(const ImageBlockRule& rule)
{
    for (size_t i = 0; i < count_of(rule.leftOutBy); ++i) {
        const option* opt = rule.leftOutBy[i];
        if (opt != NULL && requested(*opt))
            return true;
    }
    return false;
}

bool read_setup_image(FILE* fp, uint32_t offset, unsigned char* image)
{
    return read_at(fp, offset, image, CMOS_IMAGE_SIZE);
}

// The setup area goes in only with a valid CMOS setup image, which `setup`
// then holds, to go into the CMOS RAM after programming.
flash_block* image_block_list(FILE* fp, unsigned char* setup, bool& programCMOS)
{
    flash_block* list = NULL;
    programCMOS = false;
    for (size_t i = 0; i < count_of(image_block_rules); ++i) {
        const ImageBlockRule& rule = image_block_rules[i];
        if (left_out_by_option(rule))
            continue;
        if (rule.block == &eeprom) {
            if (!read_setup_image(fp, IMAGE_SETUP_AREA, setup) || !cmos_image_valid(setup))
                continue;
            programCMOS = true;
        }
        add_block(&list, rule.block);
    }
    return list;
}

int store_in_cmos(const unsigned char* setup)
{
    return program_cmos(setup) ? STATUS_OK : STATUS_PROGRAMMING_ERROR;
}

// The setup values go into the CMOS RAM only after their area was written.
int load_cmos_from_file(FILE* fp, uint32_t offset)
{
    if (!read_setup_image(fp, offset, buffer))
        return STATUS_READ_ERROR;
    return store_in_cmos(buffer);
}

// A dump that failed part-way must not pass for a copy of the flash.
int close_dump_file(FILE* fp, const char* path, int status)
{
    if (fclose(fp) != 0 && status == STATUS_OK)
        status = STATUS_WRITE_ERROR;
    if (status != STATUS_OK)
        fprintf(stderr, "%s: incomplete dump, do not use it\n", path);
    return status;
}

int dump_block_action(option& self, flash_block* block)
{
    FILE* fp = fopen(self.param, "wb");
    int status = STATUS_WRITE_ERROR;
    if (fp != NULL)
        status = close_dump_file(fp, self.param, dump(block, fp));
    self.do_action = 0;
    return status;
}

int program_single_block(flash_block* block, FILE* fp)
{
    flash_block* list = NULL;
    add_block(&list, block);
    return program(list, fp);
}

// The file is there and its length lies within [min_size, max_size]; leaves it positioned at its end.
int check_file_size(FILE* fp, int32_t min_size, int32_t max_size)
{
    if (fp == NULL)
        return STATUS_FILE_NOT_FOUND;
    int64_t size = 0;
    if (!file_length(fp, size))
        return STATUS_READ_ERROR;
    if (size < min_size || size > max_size)
        return STATUS_FILE_SIZE_ERROR;
    return STATUS_OK;
}

} // namespace

int check_file(FILE* fp, int32_t min_size, int32_t max_size, int32_t checksumFrom, int32_t checksumTo,
               bool under_checksum)
{
    const int status = check_file_size(fp, min_size, max_size);
    if (status == STATUS_OK && under_checksum)
        return checksum_ok(fp, checksumFrom, checksumTo);
    return status;
}

int checksum_ok(FILE* fp, int32_t from, int32_t to)
{
    if (from < 0 || seekFile(fp, from, SEEK_SET) != 0)
        return STATUS_READ_ERROR;
    uint8_t sum = 0;
    for (int32_t offset = from; offset <= to; ++offset) {
        int c = fgetc(fp);
        if (c == EOF)
            return STATUS_READ_ERROR;
        sum = static_cast<uint8_t>(sum + c);
    }
    return sum == 0 ? STATUS_OK : STATUS_CHECKSUM_ERROR;
}

int recognize_bios_binary(const char* s, uint16_t Max, uint32_t Where, FILE* fp)
{
    const size_t length = strlen(s);
    const size_t window = Max + length + 1;
    if (window > sizeof buffer || !read_at(fp, Where, buffer, window))
        return STATUS_READ_ERROR;
    for (size_t k = 0; k <= Max; ++k) {
        if (memcmp(&buffer[k], s, length) == 0)
            return STATUS_OK;
    }
    return STATUS_NOT_VARN_BIOS;
}

int check_varn_bios(FILE* fp)
{
    int status = check_file_size(fp, BIOS_IMAGE_BYTES, BIOS_IMAGE_BYTES);
    if (status != STATUS_OK)
        return status;
    if (find_in_both_blocks(stringa_bios, BIOS_MARKER_MAX_OFFSET, fp) != STATUS_OK)
        return STATUS_NOT_VARN_BIOS;
    if (find_in_both_blocks(board_id_string, 0, fp) != STATUS_OK)
        return STATUS_BOARD_MISMATCH;
    return STATUS_OK;
}

int bios_flash_all_action()
{
    FILE* fp = open_input(bios_flash_all_binary);
    int status = check_varn_bios(fp);
    if (status == STATUS_OK && !verifying) {
        unsigned char setup[CMOS_IMAGE_SIZE];
        bool programCMOS = false;
        flash_block* list = image_block_list(fp, setup, programCMOS);
        status = program(list, fp);
        if (status == STATUS_OK && programCMOS)
            status = store_in_cmos(setup);
    }
    close_file(fp);
    return status;
}

uint32_t flash_all_size()
{
    return blockSize(&allBios);
}

int bios_dump_action()
{
    return dump_block_action(bios_dump, &allBios);
}

uint32_t bios_dump_size()
{
    return blockSize(&allBios);
}

// =====================================================================
// CMOS setup image
// =====================================================================

namespace {

const uint16_t CMOS_INDEX_PORT = 0x70;
const uint16_t CMOS_DATA_PORT = 0x71;
// The setup image's first CMOS index with the NMI mask bit set.
const uint8_t CMOS_SETUP_FIRST_INDEX = 0x80 | CMOS_IMAGE_FIRST_INDEX;

bool select_cmos_byte(int i)
{
    return SystemAccess::ioWrite(CMOS_INDEX_PORT, CMOS_SETUP_FIRST_INDEX + i, WRITE_BYTE);
}

// A region is followed by its 16-bit byte sum, high byte first; an all-zero region does not count.
bool cmos_region_valid(const unsigned char* image, uint16_t from, uint16_t num_bytes)
{
    uint16_t sum = 0;
    for (uint32_t i = from; i < static_cast<uint32_t>(from + num_bytes); ++i)
        sum = static_cast<uint16_t>(sum + image[i]);
    return sum != 0 && image[from + num_bytes] == (sum >> 8) && image[from + num_bytes + 1] == (sum & 0xFF);
}

// Reads the live setup image into `destination`. A byte that cannot be read
// fails the whole image: a guessed byte would be stored as a setting.
bool read_cmos_image(unsigned char* destination)
{
    uint32_t value = 0;
    for (int i = 0; i < CMOS_IMAGE_SIZE; ++i) {
        // A failed index write would let the data access reach another CMOS byte.
        if (!select_cmos_byte(i) || !SystemAccess::ioRead(CMOS_DATA_PORT, value, READ_BYTE))
            return false;
        destination[i] = static_cast<unsigned char>(value);
    }
    return true;
}

} // namespace

bool cmos_image_valid(const unsigned char* image)
{
    return cmos_region_valid(image, CMOS_REGION_A, CMOS_REGION_A_SIZE) &&
           cmos_region_valid(image, CMOS_REGION_B, CMOS_REGION_B_SIZE);
}

// The settings are stored only when all 48 bytes read back as written.
bool program_cmos(const unsigned char* image)
{
    for (int i = 0; i < CMOS_IMAGE_SIZE; ++i) {
        if (!select_cmos_byte(i) || !SystemAccess::ioWrite(CMOS_DATA_PORT, image[i], WRITE_BYTE))
            return false;
    }
    unsigned char stored[CMOS_IMAGE_SIZE];
    return read_cmos_image(stored) && memcmp(stored, image, CMOS_IMAGE_SIZE) == 0;
}

bool loadCMOS()
{
    return read_cmos_image(buffer);
}

bool programCmosFromBuf()
{
    return program_cmos(buffer);
}

bool checksumCMOS(uint16_t from, uint16_t num_bytes)
{
    return from + num_bytes + 2u <= sizeof buffer && cmos_region_valid(buffer, from, num_bytes);
}

int check_setup_option(FILE* fp, uint32_t offset)
{
    if (!read_setup_image(fp, offset, buffer))
        return STATUS_READ_ERROR;
    return cmos_image_valid(buffer) ? STATUS_OK : STATUS_CHECKSUM_ERROR;
}

// =====================================================================
// Area actions: logo, setup options, NVS, option ROM and video BIOS
// =====================================================================

namespace {

const int32_t LOGO_MIN_SIZE = 119;
const int32_t LOGO_MAX_SIZE = 153718;
const int32_t OPTION_ROM_MIN_SIZE = 2048;

// Reads the file's first bytes, at most `capacity`, into `head`; `size` is the file's length.
int read_file_head(FILE* fp, unsigned char* head, size_t capacity, uint32_t& size)
{
    if (!measure_file(fp, size) || seekFile(fp, 0, SEEK_SET) != 0)
        return STATUS_READ_ERROR;
    const size_t wanted = size < capacity ? size : capacity;
    if (fread(head, 1, wanted, fp) != wanted)
        return STATUS_READ_ERROR;
    return STATUS_OK;
}

// The firmware's decoder reads the pixels where the header says they are.
bool pixel_data_inside_file(const unsigned char* h, uint32_t fileLength)
{
    return uint64_t(le32(h + BMP_DATA_OFFSET)) + le32(h + BMP_IMAGE_SIZE) <= fileLength;
}

int check_logo(FILE* fp)
{
    uint32_t size = 0;
    int status = check_file_size(fp, LOGO_MIN_SIZE, LOGO_MAX_SIZE);
    if (status == STATUS_OK)
        status = read_file_head(fp, buffer, sizeof buffer, size);
    if (status == STATUS_OK && (!bitmap_headers_valid(buffer) || !pixel_data_inside_file(buffer, size)))
        status = STATUS_HEADER_ERROR;
    return status;
}

int check_setup_file(FILE* fp)
{
    int status = check_file_size(fp, SECTOR_SIZE, SECTOR_SIZE);
    if (status == STATUS_OK)
        status = check_setup_option(fp, 0);
    return status;
}

int check_nvs_file(FILE* fp)
{
    int status = check_file_size(fp, 0, SECTOR_SIZE);
    if (status == STATUS_OK && seekFile(fp, 0, SEEK_SET) != 0)
        status = STATUS_READ_ERROR;
    return status;
}

int check_user_option_rom(FILE* fp)
{
    return check_custom_bios(fp, static_cast<int32_t>(blockSize(&userOptionRom)));
}

int check_video_bios(FILE* fp)
{
    return check_custom_bios(fp, static_cast<int32_t>(blockSize(&videoOptionRom)));
}

int load_cmos_from_setup_file(FILE* fp)
{
    return load_cmos_from_file(fp, 0);
}

// Checks run in both passes; the write and its follow-up only in the execution pass.
int program_area_action(const option& self, flash_block* area, int (*check)(FILE*), int (*afterWrite)(FILE*))
{
    FILE* fp = open_input(self);
    int status = fp == NULL ? STATUS_FILE_NOT_FOUND : check(fp);
    if (status == STATUS_OK && !verifying) {
        status = program_single_block(area, fp);
        if (status == STATUS_OK && afterWrite != NULL)
            status = afterWrite(fp);
    }
    close_file(fp);
    return status;
}

// A clear yields to its area's programming in the same run, which rewrites the area anyway.
int clear_area_action(const option& programming, flash_block* area)
{
    if (verifying)
        return STATUS_OK;
    if (requested(programming)) {
        bytesHandled += blockSize(area);
        return STATUS_OK;
    }
    flash_block* list = NULL;
    add_block(&list, area);
    return clear(list);
}

} // namespace

bool bitmap_headers_valid(const unsigned char* h)
{
    const uint32_t fileSize = le32(h + BMP_FILE_SIZE);
    const uint32_t dataOffset = le32(h + BMP_DATA_OFFSET);
    const uint32_t width = le32(h + BMP_WIDTH);
    const uint32_t height = le32(h + BMP_HEIGHT);
    const uint32_t pixelDataSize = le32(h + BMP_IMAGE_SIZE);

    if (le16(h + BMP_SIGNATURE) != BMP_SIGNATURE_VALUE || fileSize != dataOffset + pixelDataSize ||
        le32(h + BMP_RESERVED) != 0)
        return false;
    if (le32(h + BMP_INFO_SIZE) != BMP_INFO_SIZE_VALUE || width < 1 || width > 640 || height < 1 || height > 480)
        return false;
    if (le32(h + BMP_PLANES) != BMP_PLANES_AND_4_BITS || le32(h + BMP_COMPRESSION) != 0)
        return false;
    // The palette holds the colours the header names, all 16 when it names none.
    const uint32_t colours = le32(h + BMP_COLOURS_USED) != 0 ? le32(h + BMP_COLOURS_USED) : static_cast<uint32_t>(BMP_4BIT_COLOURS);
    if (dataOffset < BMP_HEADERS_SIZE + uint64_t(colours) * BMP_PALETTE_ENTRY_SIZE)
        return false;
    const uint64_t rowPixelsTotal = 2ull * pixelDataSize;
    if (rowPixelsTotal % height != 0)
        return false;
    const uint64_t rowPixels = rowPixelsTotal / height;
    return rowPixels <= 640 && rowPixels >= width;
}

bool ImageHeaderError()
{
    return bitmap_headers_valid(buffer);
}

bool option_rom_header_valid(const unsigned char* h)
{
    return h[0] == OPTION_ROM_SIGNATURE_0 && h[1] == OPTION_ROM_SIGNATURE_1;
}

int check_custom_bios(FILE* fp, int32_t limit)
{
    int status = check_file_size(fp, OPTION_ROM_MIN_SIZE, limit);
    if (status != STATUS_OK)
        return status;
    unsigned char header[OPTION_ROM_HEADER_SIZE];
    if (!read_at(fp, 0, header, sizeof header))
        return STATUS_READ_ERROR;
    if (!option_rom_header_valid(header))
        return STATUS_HEADER_ERROR;
    const int32_t length = header[OPTION_ROM_LENGTH] * OPTION_ROM_UNIT;
    return checksum_ok(fp, 0, length - 1);
}

int logo_programming_action()
{
    return program_area_action(logo_programming, &logo, check_logo, NULL);
}

int logo_delete_action()
{
    return clear_area_action(logo_programming, &logo);
}

int setup_programming_action()
{
    return program_area_action(setup_programming, &eeprom, check_setup_file, load_cmos_from_setup_file);
}

int setup_delete_action()
{
    return clear_area_action(setup_programming, &eeprom);
}

int setup_dump_action()
{
    return dump_block_action(setup_dump, &eeprom);
}

int nvs_programming_action()
{
    return program_area_action(nvs_programming, &nvs, check_nvs_file, NULL);
}

int nvs_delete_action()
{
    return clear_area_action(nvs_programming, &nvs);
}

int nvs_dump_action()
{
    return dump_block_action(nvs_dump, &nvs);
}

int custom_bios_programming_action()
{
    return program_area_action(custom_bios_programming, &userOptionRom, check_user_option_rom, NULL);
}

int custom_bios_delete_action()
{
    return clear_area_action(custom_bios_programming, &userOptionRom);
}

int custom_bios_dump_action()
{
    return dump_block_action(custom_bios_dump, &userOptionRom);
}

int video_programming_action()
{
    return program_area_action(video_programming, &videoOptionRom, check_video_bios, NULL);
}

int video_dump_action()
{
    return dump_block_action(video_dump, &videoOptionRom);
}

uint32_t logo_size()
{
    return blockSize(&logo);
}

uint32_t setup_size()
{
    return blockSize(&eeprom);
}

uint32_t nvs_a_size()
{
    return blockSize(&nvs);
}

uint32_t custom_bios_size()
{
    return blockSize(&userOptionRom);
}

uint32_t video_size()
{
    return blockSize(&videoOptionRom);
}

// =====================================================================
// Custom data table and factory defaults
// =====================================================================

namespace {

// A shorter file cannot even hold the signature.
const int32_t CUSTOM_DATA_MIN_FILE = BIOS_MARKER_LENGTH;
const int TABLE_ID_COUNT = 256;

uint16_t custom_data_length(const unsigned char* data)
{
    return le16(data + CUSTOM_DATA_SIZE_FIELD);
}

uint8_t byte_sum(const unsigned char* data, uint32_t length)
{
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}

bool has_signature(const unsigned char* data)
{
    return memcmp(data + CUSTOM_DATA_SIGNATURE, BIOS_MARKER_TEXT, BIOS_MARKER_LENGTH) == 0;
}

bool header_length_in_range(const unsigned char* data)
{
    const uint16_t length = custom_data_length(data);
    return length >= CUSTOM_DATA_HEADER_SIZE && length <= WORK_BUFFER_SIZE;
}

// The tables must tile the used bytes exactly; anything else could send a
// table walk or a factory-defaults write outside its table.
bool tables_well_formed(const unsigned char* data)
{
    const uint32_t length = custom_data_length(data);
    uint32_t index = CUSTOM_DATA_HEADER_SIZE;
    while (index < length) {
        if (index + CUSTOM_DATA_TABLE_HEADER_SIZE > length)
            return false;
        const uint16_t tableSize = le16(data + index + CUSTOM_DATA_TABLE_SIZE_FIELD);
        if (tableSize < CUSTOM_DATA_TABLE_HEADER_SIZE || index + tableSize > length)
            return false;
        if (data[index + CUSTOM_DATA_TABLE_ID_FIELD] == CD_FACTORY_DEFAULTS && tableSize != FACTORY_DEFAULTS_TABLE_SIZE)
            return false;
        index += tableSize;
    }
    return true;
}

// Of two tables with one id only the first is ever found: a removal would
// leave the second behind. Walks only tables that tile the used bytes.
bool table_ids_unique(const unsigned char* data)
{
    bool seen[TABLE_ID_COUNT] = {false};
    const uint32_t length = custom_data_length(data);
    for (uint32_t index = CUSTOM_DATA_HEADER_SIZE; index < length; index += le16(data + index + CUSTOM_DATA_TABLE_SIZE_FIELD)) {
        const unsigned char id = data[index + CUSTOM_DATA_TABLE_ID_FIELD];
        if (seen[id])
            return false;
        seen[id] = true;
    }
    return true;
}

} // namespace

int custom_data_status(const unsigned char* data, uint32_t size)
{
    if (size < BIOS_MARKER_LENGTH || !has_signature(data))
        return STATUS_HEADER_ERROR;
    // Without a whole header, or with a length the area cannot hold, there is no table to trust.
    if (size < CUSTOM_DATA_HEADER_SIZE || !header_length_in_range(data))
        return STATUS_HEADER_ERROR;
    const uint16_t length = custom_data_length(data);
    if (length > size)
        return STATUS_READ_ERROR;
    if (byte_sum(data, length) != 0)
        return STATUS_CHECKSUM_ERROR;
    if (!tables_well_formed(data) || !table_ids_unique(data))
        return STATUS_HEADER_ERROR;
    return STATUS_OK;
}

int check_custom_data(FILE* fp)
{
    uint32_t size = 0;
    int status = check_file_size(fp, CUSTOM_DATA_MIN_FILE, WORK_BUFFER_SIZE);
    if (status != STATUS_OK)
        return status;
    if (!measure_file(fp, size) || !read_at(fp, 0, buffer, size))
        return STATUS_READ_ERROR;
    return custom_data_status(buffer, size);
}

bool validCustomData()
{
    unsigned char copy[WORK_BUFFER_SIZE];
    return SystemAccess::mem(customData.start, sizeof copy, copy, READ_ACCESS) &&
           custom_data_status(copy, sizeof copy) == STATUS_OK;
}

void createCustomData()
{
    memset(buffer, 0xFF, sizeof buffer);
    memcpy(buffer + CUSTOM_DATA_SIGNATURE, BIOS_MARKER_TEXT, BIOS_MARKER_LENGTH);
    put_le16(buffer + CUSTOM_DATA_SIZE_FIELD, CUSTOM_DATA_HEADER_SIZE);
    buffer[CUSTOM_DATA_CHECKSUM_FIELD] = 0;
    buffer[CUSTOM_DATA_REVISION_FIELD] = CUSTOM_DATA_REVISION;
}

unsigned char* searchCustomDataTable(unsigned char* data, CUSTOM_DATA_TABLE_ID id)
{
    uint32_t length = custom_data_length(data);
    if (length > WORK_BUFFER_SIZE)
        length = WORK_BUFFER_SIZE;
    uint32_t index = CUSTOM_DATA_HEADER_SIZE;
    while (index + CUSTOM_DATA_TABLE_HEADER_SIZE <= length) {
        unsigned char* table = data + index;
        if (table[CUSTOM_DATA_TABLE_ID_FIELD] == id)
            return table;
        const uint16_t tableSize = le16(table + CUSTOM_DATA_TABLE_SIZE_FIELD);
        if (tableSize < CUSTOM_DATA_TABLE_HEADER_SIZE)
            return NULL;
        index += tableSize;
    }
    return NULL;
}

uint16_t getCustomDataLen()
{
    return custom_data_length(buffer);
}

void customDataDoChecksum(unsigned char* data)
{
    uint32_t length = custom_data_length(data);
    if (length > WORK_BUFFER_SIZE)
        length = WORK_BUFFER_SIZE;
    data[CUSTOM_DATA_CHECKSUM_FIELD] = 0;
    data[CUSTOM_DATA_CHECKSUM_FIELD] = static_cast<unsigned char>(256 - byte_sum(data, length));
}

uint16_t addReplaceFactoryDefaults()
{
    if (!fillBuffer(customData.start, WORK_BUFFER_SIZE))
        return 0;
    if (!validCustomData())
        createCustomData();
    unsigned char* table = searchCustomDataTable(buffer, CD_FACTORY_DEFAULTS);
    const uint16_t length = getCustomDataLen();
    if (table == NULL && length + FACTORY_DEFAULTS_TABLE_SIZE <= WORK_BUFFER_SIZE) {
        table = buffer + length;
        table[CUSTOM_DATA_TABLE_ID_FIELD] = CD_FACTORY_DEFAULTS;
        put_le16(table + CUSTOM_DATA_TABLE_SIZE_FIELD, FACTORY_DEFAULTS_TABLE_SIZE);
        put_le16(buffer + CUSTOM_DATA_SIZE_FIELD, static_cast<uint16_t>(length + FACTORY_DEFAULTS_TABLE_SIZE));
    }
    if (table != NULL && !read_cmos_image(table + CUSTOM_DATA_TABLE_HEADER_SIZE))
        return 0;
    customDataDoChecksum(buffer);
    return getCustomDataLen();
}

uint16_t clearFactoryDefaults()
{
    if (!fillBuffer(customData.start, WORK_BUFFER_SIZE))
        return 0;
    unsigned char* table = searchCustomDataTable(buffer, CD_FACTORY_DEFAULTS);
    if (table == NULL)
        return 0;
    const uint32_t offset = static_cast<uint32_t>(table - buffer);
    const uint16_t tableSize = le16(table + CUSTOM_DATA_TABLE_SIZE_FIELD);
    const uint16_t length = getCustomDataLen();
    if (offset + tableSize > length)
        return 0;
    const uint32_t tail = length - (offset + tableSize);
    memset(table, 0xFF, tableSize);
    memmove(table, table + tableSize, tail);
    put_le16(buffer + CUSTOM_DATA_SIZE_FIELD, static_cast<uint16_t>(length - tableSize));
    customDataDoChecksum(buffer);
    return getCustomDataLen();
}

int custom_data_programming_action()
{
    return program_area_action(custom_data_programming, &customData, check_custom_data, NULL);
}

int custom_data_delete_action()
{
    return clear_area_action(custom_data_programming, &customData);
}

int custom_data_dump_action()
{
    return dump_block_action(custom_data_dump, &customData);
}

namespace {

// A table file or image holds the area from `offset` on; what it does not
// hold reads erased once written.
int load_area_from_file(const char* name, uint32_t offset)
{
    memset(buffer, ERASED_BYTE, WORK_BUFFER_SIZE);
    FILE* fp = fopen(name, "rb");
    const bool loaded = fp != NULL && seekFile(fp, offset, SEEK_SET) == 0 &&
                        (fread(buffer, 1, WORK_BUFFER_SIZE, fp) == WORK_BUFFER_SIZE || feof(fp));
    close_file(fp);
    return loaded ? STATUS_OK : STATUS_READ_ERROR;
}

// The area -f will find: in the verifying pass, as this run's clear, table
// or image will leave it, since they all run before -f.
int load_area_for_factory_defaults()
{
    if (!verifying)
        return fillBuffer(customData.start, WORK_BUFFER_SIZE) ? STATUS_OK : STATUS_PROGRAMMING_ERROR;
    if (requested(custom_data_programming))
        return load_area_from_file(custom_data_programming.param, 0);
    if (requested(custom_data_delete)) {
        memset(buffer, ERASED_BYTE, WORK_BUFFER_SIZE);
        return STATUS_OK;
    }
    if (requested(bios_flash_all_binary) && !requested(custom_data_skip))
        return load_area_from_file(bios_flash_all_binary.param, image_offset(&customData));
    return fillBuffer(customData.start, WORK_BUFFER_SIZE) ? STATUS_OK : STATUS_PROGRAMMING_ERROR;
}

// Without room for their table the defaults would not be stored, and the
// run must not pass for one that stored them. An area that is not valid is
// replaced by a fresh one, which has room.
int check_room_for_factory_defaults()
{
    const int status = load_area_for_factory_defaults();
    if (status != STATUS_OK || custom_data_status(buffer, WORK_BUFFER_SIZE) != STATUS_OK ||
        searchCustomDataTable(buffer, CD_FACTORY_DEFAULTS) != NULL ||
        getCustomDataLen() + FACTORY_DEFAULTS_TABLE_SIZE <= WORK_BUFFER_SIZE)
        return status;
    return STATUS_NO_ROOM_FOR_FACTORY_DEFAULTS;
}

// Any area holds at least its header, so 0 means the area or the CMOS RAM could not be read.
int store_factory_defaults(FILE*, uint16_t& length)
{
    length = 0;
    const int status = check_room_for_factory_defaults();
    if (status != STATUS_OK)
        return status;
    length = addReplaceFactoryDefaults();
    return length != 0 ? STATUS_OK : STATUS_PROGRAMMING_ERROR;
}

// An area without valid custom data, or without factory defaults, stays as it is.
int remove_factory_defaults(FILE*, uint16_t& length)
{
    length = validCustomData() ? clearFactoryDefaults() : 0;
    return STATUS_OK;
}

} // namespace

int fact_defaults_pr_action()
{
    if (!loadCMOS())
        return STATUS_PROGRAMMING_ERROR;
    if (!cmos_image_valid(buffer))
        return STATUS_CMOS_CHECKSUM_ERROR;
    if (verifying)
        return check_room_for_factory_defaults();
    return edit_sector(&customData, store_factory_defaults, NULL);
}

int fact_defaults_rest_action()
{
    if (verifying)
        return STATUS_OK;
    return edit_sector(&customData, remove_factory_defaults, NULL);
}

uint32_t custom_data_size()
{
    return blockSize(&customData);
}

uint32_t fact_defaults_size()
{
    return blockSize(&customData);
}

// =====================================================================
// User string area
// =====================================================================

namespace {

const uint32_t USER_STRING_BALANCE = USER_STRING_FIELD + USER_STRING_FIELD_SIZE - 1;

// With -ab in the same run the block starts from the image's own copy.
int load_user_string_block()
{
    if (!requested(bios_flash_all_binary))
        return fillBuffer(userstr.start, WORK_BUFFER_SIZE) ? STATUS_OK : STATUS_PROGRAMMING_ERROR;
    FILE* image = open_input(bios_flash_all_binary);
    const bool loaded = image != NULL && read_at(image, IMAGE_BIOS_BLOCK, buffer, WORK_BUFFER_SIZE);
    close_file(image);
    return loaded ? STATUS_OK : STATUS_BIOS_BINARY_READ_ERROR;
}

// The balance byte keeps the field's byte sum, and so any sum over the BIOS block, unchanged.
int fill_user_string_field(FILE* fp)
{
    uint32_t textLength = 0;
    if (!measure_file(fp, textLength) || seekFile(fp, 0, SEEK_SET) != 0)
        return STATUS_READ_ERROR;
    uint8_t oldSum = 0;
    uint8_t newSum = 0;
    unsigned char* field = buffer + USER_STRING_FIELD;
    for (uint32_t i = 0; i < USER_STRING_FIELD_SIZE; ++i) {
        oldSum = static_cast<uint8_t>(oldSum + field[i]);
        if (i < textLength) {
            int c = fgetc(fp);
            field[i] = static_cast<unsigned char>(c == EOF ? 0 : c);
            newSum = static_cast<uint8_t>(newSum + field[i]);
        } else if (i < USER_STRING_FIELD_SIZE - 1) {
            field[i] = 0;
        }
    }
    buffer[USER_STRING_BALANCE] = static_cast<unsigned char>(oldSum - newSum);
    return STATUS_OK;
}

int write_user_string(FILE* text, uint16_t& length)
{
    int status = load_user_string_block();
    if (status == STATUS_OK)
        status = fill_user_string_field(text);
    length = WORK_BUFFER_SIZE;
    return status;
}

int clear_user_string(FILE*, uint16_t& length)
{
    if (!fillBuffer(userstr.start, WORK_BUFFER_SIZE))
        return STATUS_PROGRAMMING_ERROR;
    memset(buffer + USER_STRING_FIELD, 0, USER_STRING_FIELD_SIZE);
    length = WORK_BUFFER_SIZE;
    return STATUS_OK;
}

int check_user_string_file(FILE* fp)
{
    return check_file_size(fp, 0, USER_STRING_TEXT_MAX);
}

} // namespace

uint32_t user_string_length(const unsigned char* block)
{
    uint32_t length = 0;
    while (length < USER_STRING_TEXT_MAX && block[USER_STRING_FIELD + length] != 0)
        ++length;
    return length;
}

int userstr_programming_action()
{
    FILE* fp = open_input(userstr_programming);
    int status = check_user_string_file(fp);
    if (status == STATUS_OK)
        status = verifying ? load_user_string_block() : edit_sector(&userstr, write_user_string, fp);
    close_file(fp);
    return status;
}

int userstr_delete_action()
{
    if (verifying)
        return STATUS_OK;
    if (requested(userstr_programming) || requested(bios_flash_all_binary)) {
        bytesHandled += blockSize(&userstr);
        return STATUS_OK;
    }
    return edit_sector(&userstr, clear_user_string, NULL);
}

int userstr_dump_action()
{
    FILE* fp = fopen(userstr_dump.param, "wb");
    int status = STATUS_WRITE_ERROR;
    if (fp != NULL) {
        show_progress(GENERIC_PROGRAMMING, userstr.name, 0);
        const bool readable = fillBuffer(userstr.start, WORK_BUFFER_SIZE);
        const uint32_t length = user_string_length(buffer);
        memmove(buffer, buffer + USER_STRING_FIELD, length);
        if (readable && write_chunk(fp, length)) {
            bytesHandled += blockSize(&userstr);
            show_progress(GENERIC_PROGRAMMING, userstr.name, 100);
            status = STATUS_OK;
        }
        status = close_dump_file(fp, userstr_dump.param, status);
    }
    userstr_dump.do_action = 0;
    return status;
}

uint32_t userstr_size()
{
    return blockSize(&userstr);
}

// =====================================================================
// What the chipset lets the run write
// =====================================================================

const written_area written_areas[WRITTEN_AREA_COUNT] = {
    {&userstr_programming, &userstr},     {&userstr_delete, &userstr},
    {&video_programming, &videoOptionRom},
    {&fact_defaults_programming, &customData}, {&fact_defaults_restore, &customData},
    {&custom_data_programming, &customData},   {&custom_data_delete, &customData},
    {&custom_bios_programming, &userOptionRom}, {&custom_bios_delete, &userOptionRom},
    {&nvs_programming, &nvs},             {&nvs_delete, &nvs},
    {&setup_programming, &eeprom},        {&setup_delete, &eeprom},
    {&logo_programming, &logo},           {&logo_delete, &logo},
};

namespace {

bool writes_flash(const option* opt)
{
    if (opt == &bios_flash_all_binary)
        return true;
    for (size_t i = 0; i < count_of(written_areas); ++i)
        if (written_areas[i].action == opt)
            return true;
    return false;
}

// A range the firmware protects makes every write into it fail half-way:
// refusing the action before anything is erased leaves the flash whole.
int check_area(const flash_block* area)
{
    const uint32_t mask = spi->getSize() - 1;
    SpiProtectedRange range;
    if (!spiProtectedRangeIn(area->start & mask, (area->end - 1) & mask, range))
        return STATUS_OK;
    fprintf(stderr, "\n%s (0x%08X-0x%08X) overlaps protected BIOS range %d (0x%08X-0x%08X), which the firmware set: the chipset blocks every write there.\n",
            area->name, static_cast<unsigned>(area->start), static_cast<unsigned>(area->end - 1), range.index,
            static_cast<unsigned>(range.first + (0u - spi->getSize())),
            static_cast<unsigned>(range.last + (0u - spi->getSize())));
    return STATUS_AREA_PROTECTED;
}

// The setup area counts whether or not the image's setup image is valid.
int check_written_areas(const option* opt)
{
    int status = STATUS_OK;
    if (opt == &bios_flash_all_binary) {
        for (size_t i = 0; i < count_of(image_block_rules) && status == STATUS_OK; ++i)
            if (!left_out_by_option(image_block_rules[i]))
                status = check_area(image_block_rules[i].block);
        return status;
    }
    for (size_t i = 0; i < count_of(written_areas) && status == STATUS_OK; ++i)
        if (written_areas[i].action == opt)
            status = check_area(written_areas[i].area);
    return status;
}

// Run in the verifying pass for every action that writes. Without a
// supported chip the execution pass reports that, as it always has.
int check_flash_access(const option* opt)
{
    if (!writes_flash(opt))
        return STATUS_OK;
    const char* missing = spiMissingCommand();
    if (missing != NULL) {
        fprintf(stderr, "\nThe firmware locked the SPI controller's configuration, and its opcode menu offers no %s.\n",
                missing);
        return STATUS_CONTROLLER_LOCKED;
    }
    if (enableSPIWrite() != STATUS_OK)
        return STATUS_OK;
    return check_written_areas(opt);
}

} // namespace
