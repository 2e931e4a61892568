#include "RunSequence.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "FileFormats.h"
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

} // namespace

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
