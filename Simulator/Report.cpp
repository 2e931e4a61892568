#include "Report.h"

namespace {

struct MapSymbol {
    uint8_t marks;    // the sector shows this symbol when it has all these marks
    char symbol;
    const char* meaning;
};

// Checked in order; the first match wins.
const MapSymbol mapSymbols[] = {
    {SECTOR_ERASED | SECTOR_WRITTEN, 'W', "erased and written"},
    {SECTOR_WRITTEN, 'w', "written where it read erased"},
    {SECTOR_ERASED, 'E', "erased"},
    {SECTOR_COMPARED, '=', "compared, already right"},   // in a run that failed: compared, not erased
    {SECTOR_READ, 'r', "read"},
    {0, '.', "untouched"},
};

enum { MAP_COLUMNS = 16 };

std::string formatDuration(SimNanos ns)
{
    char text[32];
    if (ns >= 1000000000u)
        snprintf(text, sizeof text, "%.2f s", ns / 1e9);
    else if (ns >= 1000000u)
        snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    else
        snprintf(text, sizeof text, "%.0f us", ns / 1e3);
    return text;
}

const char* yesNo(uint64_t count)
{
    return count != 0 ? "yes" : "no";
}

void writeLine(FILE* out, const char* label, unsigned long long value)
{
    fprintf(out, "  %-22s %llu\n", label, value);
}

void writeCycles(FILE* out, const SimCounters& c)
{
    writeLine(out, "SPI cycles", c.spiCycleTotal());
    for (int opcode = 0; opcode < 256; ++opcode)
        if (c.spiCycles[opcode] != 0)
            fprintf(out, "    %10llu  0x%02X %s\n", static_cast<unsigned long long>(c.spiCycles[opcode]), opcode,
                    flashCommandName(static_cast<uint8_t>(opcode)));
    if (c.blockedCycles != 0)
        writeLine(out, "blocked write cycles", c.blockedCycles);
    if (c.refusedWriteEnables != 0)
        writeLine(out, "write access refused", c.refusedWriteEnables);
    if (c.hungCycles != 0)
        writeLine(out, "unfinished cycles", c.hungCycles);
}

const char* const comparedInFailedRun = "compared, not erased";

void writeSectorMap(FILE* out, const SimCounters& c, bool runSucceeded)
{
    fprintf(out, "  BIOS window, one cell per 4 KB sector:\n");
    for (uint32_t row = 0; row < WINDOW_SECTOR_COUNT / MAP_COLUMNS; ++row) {
        char cells[MAP_COLUMNS + 1] = {};
        for (uint32_t column = 0; column < MAP_COLUMNS; ++column)
            cells[column] = sectorMapCell(c.windowSectors[row * MAP_COLUMNS + column]);
        fprintf(out, "    %08X  %s\n", BIOS_WINDOW_BASE + row * MAP_COLUMNS * FLASH_SECTOR_SIZE, cells);
    }
    fprintf(out, "   ");
    for (const MapSymbol& s : mapSymbols)
        fprintf(out, " %c %s;", s.symbol,
                s.marks == SECTOR_COMPARED && !runSucceeded ? comparedInFailedRun : s.meaning);
    fprintf(out, "\n");
}

} // namespace

char sectorMapCell(uint8_t marks)
{
    for (const MapSymbol& s : mapSymbols)
        if ((marks & s.marks) == s.marks)
            return s.symbol;
    return '?';
}

void writeSimReport(FILE* out, const std::string& boardDir, const FlashChipModel* chip, const SimCounters& c,
                    bool runSucceeded)
{
    fprintf(out, "pellwick-sim report, board %s\n", boardDir.c_str());
    if (chip == nullptr) {
        fprintf(out, "  the run did not bring the board up\n");
        return;
    }
    fprintf(out, "  %-22s %s, %u KB\n", "chip", chip->name, chip->size / 1024);
    writeCycles(out, c);
    writeLine(out, "sectors erased", c.sectorsErased);
    writeLine(out, "sectors programmed", c.sectorsProgrammed);
    fprintf(out, "  %-22s %llu (%s)\n", "sectors left alone", static_cast<unsigned long long>(c.sectorsLeftAlone()),
            runSucceeded ? "already held the wanted bytes" : "compared, not erased; the run failed, so some may not hold the wanted bytes");
    writeLine(out, "bytes programmed", c.bytesProgrammed);
    writeLine(out, "CMOS bytes changed", c.cmosBytesChanged);
    fprintf(out, "  %-22s %s%s\n", "restart requested", yesNo(c.restartRequests),
            c.restartRequests != 0 ? " (recorded, not carried out)" : "");
    if (c.shutdownRequests != 0)
        fprintf(out, "  %-22s yes (recorded, not carried out)\n", "shutdown requested");
    fprintf(out, "  %-22s %llu from cache lines, %llu from the prefetch buffer\n", "window reads not from the chip",
            static_cast<unsigned long long>(c.cacheLineReads), static_cast<unsigned long long>(c.prefetchReads));
    fprintf(out, "  %-22s %s\n", "estimated time", formatDuration(c.time).c_str());
    writeLine(out, "stray accesses", c.strayAccesses);
    writeSectorMap(out, c, runSucceeded);
}
