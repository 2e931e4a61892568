// Programs a whole 1 MB image through the engine on the virtual board, three
// times: onto an erased chip, the same image again, and an image that differs
// in one sector. Prints what each costs on the host, on the SPI bus and on
// the board, beside the chip's own floor for the same work.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>
#include <fcntl.h>

#include "CoreOnBoard.h"

namespace {

const uint32_t IMAGE_SIZE = 0x100000;
const double ERASE_SECONDS = 0.018;      // SST25VF 4 KB sector or 64 KB block erase, typical
const double PROGRAM_SECONDS = 0.000007; // SST25VF byte program or AAI word, typical

// The chip's own time for the commands the run sent: erases and programs at their typical times.
double floorSeconds(const SimCounters& c)
{
    return double(c.spiCycles[0x20] + c.spiCycles[0xD8]) * ERASE_SECONDS +
           double(c.spiCycles[0x02] + c.spiCycles[0xAD]) * PROGRAM_SECONDS;
}

// Every block of the map, as whole-flash programming lists them.
flash_block* wholeFlashList()
{
    flash_block* const blocks[] = {&logo, &empty00, &customData, &nvs, &videoOptionRomNoEdid, &ahci,
                                   &eeprom, &userOptionRom, &pxeLanOptionRom, &acpi, &stp, &cmc,
                                   &bios, &videoOptionRom, &smmArea, &microCodeUpdate, &bootBlock32, &bootBlock};
    flash_block* list = nullptr;
    for (flash_block* block : blocks)
        add_block(&list, block);
    return list;
}

// The progress lines would swamp the figures.
class QuietStdout {
public:
    QuietStdout()
    {
        fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout()
    {
        fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }

private:
    int m_saved;
};

struct Figures {
    int status;
    bool flashMatches;
    double hostSeconds;
    double cpuSeconds;   // this process's CPU time, which other load on the machine hardly changes
    SimCounters counters;
};

double cpuNow()
{
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

Figures programImage(SimBoard& board, const std::string& image)
{
    board.powerCycle();
    resetCoreRunState();
    bytesToHandle = IMAGE_SIZE;
    const std::string path = board.dir() + "/image.bin";
    writeFile(path, image);
    FILE* fp = fopen(path.c_str(), "rb");

    Figures figures = {};
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuNow();
    {
        QuietStdout quiet;
        figures.status = program(wholeFlashList(), fp);
    }
    figures.cpuSeconds = cpuNow() - cpuStart;
    figures.hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fclose(fp);
    figures.counters = board.counters();
    figures.flashMatches = board.window() == image;
    return figures;
}

// The whole window dumped as -db does, onto a fresh board that holds `image`.
Figures dumpWindow(SimBoard& board, const std::string& image)
{
    board.powerCycle();
    resetCoreRunState();
    bytesToHandle = IMAGE_SIZE;
    const std::string path = board.dir() + "/dump.bin";
    FILE* fp = fopen(path.c_str(), "wb");
    Figures figures = {};
    const double cpuStart = cpuNow();
    {
        QuietStdout quiet;
        figures.status = dump(&allBios, fp);
    }
    figures.cpuSeconds = cpuNow() - cpuStart;
    fclose(fp);
    figures.counters = board.counters();
    figures.flashMatches = readFile(path) == image;
    return figures;
}

void printPerByte(uint64_t count, uint64_t bytes)
{
    if (bytes == 0)
        printf(" %9s", "-");
    else
        printf(" %9.2f", double(count) / double(bytes));
}

void printRow(const char* name, const Figures& f)
{
    const SimCounters& c = f.counters;
    const double boardSeconds = double(c.time) / 1e9;
    const double chipSeconds = floorSeconds(c);
    printf("%-22s %6d %5s %9.1f %9.1f %10llu", name, f.status, f.flashMatches ? "yes" : "NO", f.hostSeconds * 1e3,
           f.cpuSeconds * 1e3, static_cast<unsigned long long>(c.spiCycleTotal()));
    printPerByte(c.spiCycleTotal(), c.bytesProgrammed);
    printf(" %10llu", static_cast<unsigned long long>(c.accesses));
    printPerByte(c.accesses, c.bytesProgrammed);
    printf(" %8llu %8llu %6llu %9llu %11.3f %11.3f", static_cast<unsigned long long>(c.sectorsErased),
           static_cast<unsigned long long>(c.sectorsProgrammed), static_cast<unsigned long long>(c.sectorsLeftAlone()),
           static_cast<unsigned long long>(c.bytesProgrammed), boardSeconds * 1e3, chipSeconds * 1e3);
    if (chipSeconds > 0)
        printf(" %7.2f\n", boardSeconds / chipSeconds);
    else
        printf(" %7s\n", "-");
}

} // namespace

int main()
{
    SimBoardSetup erased;
    erased.image = std::string(IMAGE_SIZE, '\xFF');
    SimBoard board(erased);

    const std::string image = pattern(IMAGE_SIZE, 11);
    std::string oneSectorChanged = image;
    const uint32_t changed = windowOffset(0xFFF59000);   // the NVS sector
    oneSectorChanged.replace(changed, 4096, pattern(4096, 12));

    const Figures first = programImage(board, image);
    const Figures again = programImage(board, image);
    const Figures oneSector = programImage(board, oneSectorChanged);
    const Figures dumped = dumpWindow(board, oneSectorChanged);
    // An update as most are: every sector holds other bytes, none reads erased.
    const Figures rewritten = programImage(board, pattern(IMAGE_SIZE, 13));

    printf("Whole-flash programming (1 MiB image, 256 sectors) on the virtual board, SST25VF080B\n");
    printf("per B: per programmed byte; board: the model's estimate; floor: %.0f ms per erase command + %.0f us "
           "per program command\n\n",
           ERASE_SECONDS * 1e3, PROGRAM_SECONDS * 1e6);
    printf("%-22s %6s %5s %9s %9s %10s %9s %10s %9s %8s %8s %6s %9s %11s %11s %7s\n", "run", "status", "flash", "host ms",
           "CPU ms", "SPI cycles", "per B", "accesses", "per B", "erased", "written", "alone", "bytes", "board ms", "floor ms",
           "b/floor");
    printRow("erased -> image", first);
    printRow("same image again", again);
    printRow("one sector differs", oneSector);
    printRow("image -> other image", rewritten);
    printf("\nBoard estimates, the same clock: full 1 MiB write (erased -> image) %.2f s, over another image %.2f s; "
           "full read-back (the same image again: every sector compared, none written) %.2f s; whole-flash dump (-db, "
           "%s) %.2f s\n",
           double(first.counters.time) / 1e9, double(rewritten.counters.time) / 1e9, double(again.counters.time) / 1e9,
           dumped.flashMatches ? "the window's bytes" : "WRONG BYTES", double(dumped.counters.time) / 1e9);
    printf("\nCPU time per MiB written (erased -> image): %.1f ms\n",
           first.cpuSeconds * 1e3 * double(1 << 20) / double(IMAGE_SIZE));
    printf("Register accesses per programmed byte (erased -> image): %.2f; board estimate %.1f s\n",
           double(first.counters.accesses) / double(first.counters.bytesProgrammed), double(first.counters.time) / 1e9);
    printf("Read-status commands the host sent itself (erased -> image): %llu; the controller's own: %llu\n",
           static_cast<unsigned long long>(first.counters.hostStatusCommands),
           static_cast<unsigned long long>(first.counters.spiCycles[0x05] - first.counters.hostStatusCommands));

    // The same write where the firmware's locked menu lacks the faster commands.
    struct Step {
        const char* name;
        const char* spiFirmware;
    };
    const Step steps[] = {
        {"byte program, 4 KB sector erase", "lockdown,prefix=06:50,menu=9F/0:90/2:02/3:20/3:01/1:04/0:05/0:03/2"},
        {"AAI word program, 4 KB sector erase", "lockdown,prefix=06:50,menu=9F/0:02/3:20/3:AD/1:01/1:04/0:05/0"},
        {"AAI word program, 64 KB block erase", ""},
    };
    printf("\nThe full write (erased -> image) by the commands the controller's menu offers:\n");
    printf("%-38s %5s %10s %12s %10s %10s\n", "commands", "flash", "board s", "SPI/MiB", "accesses/B", "floor s");
    for (const Step& step : steps) {
        SimBoardSetup setup = erased;
        setup.spiFirmware = step.spiFirmware;
        SimBoard stepBoard(setup);
        const Figures f = programImage(stepBoard, image);
        printf("%-38s %5s %10.2f %12llu %10.2f %10.2f\n", step.name, f.flashMatches ? "yes" : "NO",
               double(f.counters.time) / 1e9,
               static_cast<unsigned long long>(f.counters.spiCycleTotal() * (1u << 20) / f.counters.bytesProgrammed),
               double(f.counters.accesses) / double(f.counters.bytesProgrammed), floorSeconds(f.counters));
    }
    return 0;
}
