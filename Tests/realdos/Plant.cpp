// Makes a PC look like the board to the board check: opens the shadowed
// firmware at 0xF0000 for writing (PAM0, 0:0.0 offset 90h, to 30h) and
// writes the board identification there through a DPMI descriptor, with the
// DOS back-end's own methods. Exit status 0 when the bytes read back.
#include <stdio.h>
#include <string.h>

#include "SysDOS32.h"

namespace {

const uint32 BOARD_ID_ADDRESS = 0xF0000;
const uint32 PAM0_REGISTER = 0x90;
const uint8 PAM0_READ_WRITE = 0x30;
const char BOARD_ID[] = "VARN 7316";
const uint32 BOARD_ID_SIZE = sizeof BOARD_ID - 1;

} // namespace

int main()
{
    PCI_DEVICE_INFO hostBridge;
    memset(&hostBridge, 0, sizeof hostBridge);
    uint8 pam0 = PAM0_READ_WRITE;
    uint8 written[sizeof BOARD_ID];
    memcpy(written, BOARD_ID, sizeof BOARD_ID);
    uint8 readBack[sizeof BOARD_ID];
    memset(readBack, 0, sizeof readBack);
    const bool planted = sys.WritePCIConfigurationSpace(hostBridge, PAM0_REGISTER, &pam0, 1) &&
                         sys.WriteMemory(BOARD_ID_ADDRESS, BOARD_ID_SIZE, written) &&
                         sys.ReadMemory(BOARD_ID_ADDRESS, BOARD_ID_SIZE, readBack) &&
                         memcmp(readBack, BOARD_ID, BOARD_ID_SIZE) == 0;
    sys.CloseConsole();
    printf("%s\n", planted ? "board identification planted at 0xF0000" : "board identification NOT planted");
    return planted ? 0 : 1;
}
