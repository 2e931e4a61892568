#include "RunSequence.h"

#include <stdio.h>
#include <string.h>

#include "FileFormats.h"
#include "FlashWrite.h"
#include "Messages.h"
#include "RunState.h"
#include "SystemAccess.h"
#include "WrittenAreas.h"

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

namespace {

// The countdown promised a restart: when the system will not do it, the user must.
void restartALL()
{
    // Brings the back-end up again should it be down: the request goes through it.
    SystemAccess::instance();
    if (!SystemAccess::shutdown(VARN_REBOOT))
        fprintf(stderr, "\nThe system refused to restart. %s\n", eng_msg[MSG_GENERIC][GENERIC_POWER_OFF]);
}

} // namespace

int prelimenary_check()
{
    // The first call brings the back-end up (devices opened, driver installed,
    // PCI list built). Whatever it returns, the firmware is read: a back-end
    // that did not come up fails the read, and so the check.
    SystemAccess::instance();
    const bool read = SystemAccess::mem(BOARD_ID_ADDRESS, BOARD_ID_LENGTH, buffer, READ_ACCESS);
    if (memcmp(buffer, board_id_string, BOARD_ID_LENGTH) == 0)
        return STATUS_OK;
    if (read) {
        fprintf(stderr, "The firmware at 0x%05X holds ", static_cast<unsigned>(BOARD_ID_ADDRESS));
        print_quoted(stderr, buffer, BOARD_ID_LENGTH);
        fprintf(stderr, " where a board this tool supports holds \"%s\".\n", board_id_string);
    }
    return STATUS_BOARD_MISMATCH;
}

bool is_selected_action(const option* opt)
{
    return opt->do_action && opt->function != NULL;
}

namespace {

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
        SystemAccess::wait(1000);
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

namespace {

// Said last, after the status line, so that it is the first thing a reader
// of the screen's bottom sees.
void explain_failure(int status, bool boardReached)
{
    fflush(stdout);
    const char* unreached = SystemAccess::unreachedReason();
    if (!boardReached && unreached != NULL)
        fprintf(stderr, "%s\n", unreached);
    if (status == STATUS_FLASH_NOT_SUPPORTED)
        print_unsupported_chip(stderr);
}

} // namespace

int TunnelCreekMain(int argn, char* argv[])
{
    if (argn == 2 && strcmp(argv[1], "--version") == 0) {
        printf("%s%s\n", banner_title, banner_version);
        return 0;
    }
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
    const bool boardReached = status == STATUS_OK;
    if (boardReached)
        status = execute_user_request();
    if (status == STATUS_OK)
        return 0;
    print_error(status);
    explain_failure(status, boardReached);
    return status;
}
