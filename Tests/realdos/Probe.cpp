// CSysDOS32 and the assembled platform layer on a real DPMI host (DOS/32A),
// checked against what the program can see by itself: memory below 1 MB
// through its flat data segment, ports through the compiler's own in/out.
//
//   PROBE /NOPCI    the machine has no PCI BIOS (DOSBox)
//   PROBE /PCI      it has one, with an Intel host bridge at 0:0.0 (q35)
//
// One line per check, "ok: ..." or "FAILED: ..."; the exit status is the
// number of failed checks.
#include <conio.h>
#include <stdio.h>
#include <string.h>

#include "DosPlatform.h"
#include "SysDOS32.h"

namespace {

const uint32 FIRMWARE_ENTRY = 0xFFFF0;
const uint16 CMOS_INDEX_PORT = 0x70;
const uint8 CMOS_FIRST_SETUP_BYTE = 0x10;
const uint8 CMOS_END = 0x40;
const int MOST_DESCRIPTORS = 8192;

int failures = 0;

void check(bool passed, const char* what)
{
    printf("%s: %s\n", passed ? "ok" : "FAILED", what);
    if (!passed)
        ++failures;
}

bool dpmi(uint32 function, uint32 bx, DosRegisters& regs)
{
    regs.eax = function;
    regs.ebx = bx;
    regs.ecx = 1;
    regs.edx = 0;
    regs.esi = 0;
    regs.edi = 0;
    return dosDpmiCall(&regs) == 0;
}

// How many descriptors the host can still hand out: takes them all, then
// gives them back.
int freeDescriptors()
{
    static uint16 taken[MOST_DESCRIPTORS];
    int count = 0;
    DosRegisters regs;
    while (count < MOST_DESCRIPTORS && dpmi(0x0000, 0, regs))
        taken[count++] = static_cast<uint16>(regs.eax);
    for (int i = 0; i < count; ++i)
        dpmi(0x0001, taken[i], regs);
    return count;
}

void checkMemory()
{
    const int before = freeDescriptors();
    static const uint32 sizes[] = {1, 2, 4, 16};
    for (unsigned i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        uint8 throughBackEnd[16];
        memset(throughBackEnd, 0xA5, sizeof throughBackEnd);
        const bool read = sys.ReadMemory(FIRMWARE_ENTRY, sizes[i], throughBackEnd);
        char what[80];
        sprintf(what, "%u bytes at 0xFFFF0 through the back-end equal the flat read", static_cast<unsigned>(sizes[i]));
        check(read && memcmp(throughBackEnd, reinterpret_cast<const void*>(FIRMWARE_ENTRY), sizes[i]) == 0, what);
    }
    const int whileOpen = freeDescriptors();
    printf("descriptors free: %d before, %d while the back-end is open\n", before, whileOpen);
    check(whileOpen == before - 1, "the back-end holds one descriptor for all its memory accesses");
    sys.CloseConsole();
    const int after = freeDescriptors();
    printf("descriptors free: %d after it closed\n", after);
    check(before > 0 && after == before, "every descriptor the back-end took is free again after it closed");
}

void checkCmos()
{
    bool same = true;
    for (uint8 index = CMOS_FIRST_SETUP_BYTE; index < CMOS_END; ++index) {
        uint8 throughBackEnd = 0;
        const bool read = sys.ReadIndexedPortByte(CMOS_INDEX_PORT, throughBackEnd, index);
        outp(CMOS_INDEX_PORT, index);
        same = same && read && throughBackEnd == static_cast<uint8>(inp(CMOS_INDEX_PORT + 1));
    }
    check(same, "CMOS bytes 10h to 3Fh through the indexed ports equal the direct reads");
}

bool listed(uint16 vendor, uint16 device)
{
    for (size_t i = 0; i < sys.PCIDevicesList.size(); ++i)
        if (sys.PCIDevicesList[i].VendorID == vendor && sys.PCIDevicesList[i].DeviceID == device)
            return true;
    return false;
}

void checkPci(bool present)
{
    const bool initialised = sys.InitializeConsole();
    const bool listedAll = sys.GetPCIDevicesList();
    PCI_DEVICE_INFO hostBridge;
    memset(&hostBridge, 0, sizeof hostBridge);
    uint8 id[4] = {0, 0, 0, 0};
    const bool readId = sys.ReadPCIConfigurationSpace(hostBridge, 0, id, 4);
    printf("PCI functions listed: %u\n", static_cast<unsigned>(sys.PCIDevicesList.size()));
    check(initialised, "the back-end starts");
    if (present) {
        check(listedAll && listed(0x8086, 0x29C0) && listed(0x8086, 0x2918),
              "the device list holds the host bridge 8086:29C0 and the LPC bridge 8086:2918");
        check(readId && id[0] == 0x86 && id[1] == 0x80, "0:0.0 offset 0 reads vendor 8086h");
    } else {
        check(!listedAll && sys.PCIDevicesList.empty(), "without a PCI BIOS the device list fails and stays empty");
        check(!readId, "without a PCI BIOS a configuration read fails");
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2 || (strcmp(argv[1], "/PCI") != 0 && strcmp(argv[1], "/NOPCI") != 0)) {
        printf("usage: PROBE /PCI | /NOPCI\n");
        return 100;
    }
    checkPci(strcmp(argv[1], "/PCI") == 0);
    checkCmos();
    checkMemory();
    return failures;
}
