#include "Faults.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

bool parseNumber(const std::string& text, uint64_t max, uint64_t& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed > max)
        return false;
    value = parsed;
    return true;
}

bool setNoChip(SimFaults& f, const std::string&)
{
    f.noChip = true;
    return true;
}

bool setSpiHang(SimFaults& f, const std::string&)
{
    f.spiHang = true;
    return true;
}

bool setBusy(SimFaults& f, const std::string&)
{
    f.busy = true;
    return true;
}

bool setNoBlockErase(SimFaults& f, const std::string&)
{
    f.noBlockErase = true;
    return true;
}

bool setLocked(SimFaults& f, const std::string&)
{
    f.locked = true;
    return true;
}


bool setStuck(SimFaults& f, const std::string& arg)
{
    uint64_t address = 0;
    if (!parseNumber(arg, 0xFFFFFFFFu, address) || address < 0xFFF00000u)
        return false;
    f.stuck = true;
    f.stuckAddress = static_cast<uint32_t>(address);
    return true;
}

bool setUnreadable(SimFaults& f, const std::string& arg)
{
    uint64_t address = 0;
    if (!parseNumber(arg, 0xFFFFFFFFu, address))
        return false;
    f.unreadable = true;
    f.unreadableAddress = static_cast<uint32_t>(address);
    return true;
}

bool setCmosUnreadable(SimFaults& f, const std::string& arg)
{
    uint64_t index = 0;
    if (!parseNumber(arg, 0x7F, index))
        return false;
    f.cmosUnreadable = true;
    f.cmosUnreadableIndex = static_cast<uint8_t>(index);
    return true;
}

bool setPowerCut(SimFaults& f, const std::string& arg)
{
    uint64_t cycles = 0;
    if (!parseNumber(arg, UINT64_MAX, cycles))
        return false;
    f.powerCut = true;
    f.powerCutAfter = cycles;
    return true;
}

bool setPciReadsFail(SimFaults& f, const std::string& arg)
{
    uint64_t from = 0;
    if (!parseNumber(arg, UINT64_MAX, from) || from == 0)
        return false;
    f.pciReadsFail = true;
    f.pciReadsFailFrom = from;
    return true;
}

bool setWriteProtectDropped(SimFaults& f, const std::string& arg)
{
    uint64_t cycles = 0;
    if (!parseNumber(arg, UINT64_MAX, cycles))
        return false;
    f.writeProtectDropped = true;
    f.writeProtectDroppedAfter = cycles;
    return true;
}

bool setCmosReadOnly(SimFaults& f, const std::string&)
{
    f.cmosReadOnly = true;
    return true;
}

bool setRestartRefused(SimFaults& f, const std::string&)
{
    f.restartRefused = true;
    return true;
}

struct FaultKind {
    const char* name;
    const char* valueName;   // null for a fault without value
    bool (*apply)(SimFaults&, const std::string&);
    const char* effect;
};

const FaultKind faultKinds[] = {
    {"no-chip", nullptr, setNoChip, "every ID read answers 0xFF bytes"},
    {"spi-hang", nullptr, setSpiHang, "the SPI controller never sets cycle done"},
    {"busy", nullptr, setBusy, "once a program or erase starts, BUSY never clears"},
    {"no-block-erase", nullptr, setNoBlockErase, "the chip ignores 64 KB block erase (D8h); the controller still ends the cycle"},
    {"locked", nullptr, setLocked, "BIOS control bit 0 cannot be set (firmware lock)"},
    {"stuck", "ADDR", setStuck, "the flash byte at window address ADDR stays 0xFF when programmed"},
    {"unreadable", "ADDR", setUnreadable, "reads of memory that cover address ADDR fail (window, SPI registers)"},
    {"cmos-unreadable", "INDEX", setCmosUnreadable, "reads of CMOS RAM byte INDEX (0 to 0x7F) fail"},
    {"power-cut", "N", setPowerCut, "the board loses power after the chip received N commands; an erase under way stays partly done"},
    {"pci-read-fails", "N", setPciReadsFail, "PCI configuration reads fail from the Nth on; writes go through"},
    {"cmos-readonly", nullptr, setCmosReadOnly, "writes to the CMOS RAM do not stick"},
    {"no-restart", nullptr, setRestartRefused, "the system refuses to restart"},
    {"wp-drop", "N", setWriteProtectDropped,
     "once the chip received N commands the firmware clears BIOS control bit 0 and keeps it clear"},
};

std::string usageOf(const FaultKind& kind)
{
    return kind.valueName ? std::string(kind.name) + "=" + kind.valueName : std::string(kind.name);
}

} // namespace

bool addSimFault(SimFaults& faults, const std::string& text, std::string& error)
{
    size_t eq = text.find('=');
    std::string name = text.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
    for (const FaultKind& kind : faultKinds) {
        if (name != kind.name)
            continue;
        bool hasValue = eq != std::string::npos;
        if (hasValue != (kind.valueName != nullptr) || !kind.apply(faults, value)) {
            error = "bad fault \"" + text + "\", expected " + usageOf(kind);
            return false;
        }
        return true;
    }
    error = "unknown fault \"" + text + "\"";
    return false;
}

std::string simFaultHelp()
{
    size_t width = 0;
    for (const FaultKind& kind : faultKinds)
        width = std::max(width, usageOf(kind).size());
    std::string help;
    for (const FaultKind& kind : faultKinds) {
        std::string usage = usageOf(kind);
        help += std::string(18, ' ') + usage + std::string(width + 2 - usage.size(), ' ') + kind.effect + "\n";
    }
    return help;
}
