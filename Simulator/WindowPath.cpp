#include "WindowPath.h"

#include <cstring>

#include "BoardFiles.h"

namespace {

enum : uint32_t { WINDOW_LINES = BIOS_IMAGE_SIZE / CACHE_LINE_SIZE };

struct WindowItem {
    const char* name;
    bool BiosWindowSetup::*flag;   // null: sets neither
    const char* effect;
};

const WindowItem windowItems[] = {
    {"uncached", nullptr, "the firmware leaves the window uncached and prefetch off (the default)"},
    {"write-protect", &BiosWindowSetup::writeProtectType,
     "the firmware's MTRRs make the window cacheable (write-protect): reads fill 64-byte lines"},
    {"prefetch", &BiosWindowSetup::prefetch,
     "the firmware sets SPI prefetch enable: a read from a 64-byte boundary bursts 64 bytes"},
};

} // namespace

bool parseBiosWindowSetup(const std::string& text, BiosWindowSetup& setup, std::string& error)
{
    BiosWindowSetup parsed;
    for (size_t start = 0; !text.empty();) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
        const WindowItem* known = nullptr;
        for (const WindowItem& candidate : windowItems)
            if (item == candidate.name)
                known = &candidate;
        if (known == nullptr) {
            error = "bad BIOS window set-up \"" + item + "\", expected uncached, write-protect or prefetch";
            return false;
        }
        if (known->flag != nullptr)
            parsed.*known->flag = true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    setup = parsed;
    return true;
}

std::string biosWindowHelp()
{
    std::string help;
    for (const WindowItem& item : windowItems)
        help += std::string(18, ' ') + item.name + std::string(15 - strlen(item.name), ' ') + item.effect + "\n";
    return help;
}

void WindowCache::invalidateAll()
{
    m_valid.assign(WINDOW_LINES, false);
    m_bytes.assign(BIOS_IMAGE_SIZE, 0);
}

void WindowCache::invalidate(uint32_t windowOffset, uint32_t size)
{
    if (size == 0 || m_valid.empty())
        return;
    const uint32_t last = (windowOffset + (size - 1)) / CACHE_LINE_SIZE;
    for (uint32_t line = windowOffset / CACHE_LINE_SIZE; line <= last && line < WINDOW_LINES; ++line)
        m_valid[line] = false;
}

const uint8_t* WindowCache::line(uint32_t lineOffset) const
{
    const uint32_t line = lineOffset / CACHE_LINE_SIZE;
    return line < m_valid.size() && m_valid[line] ? m_bytes.data() + line * CACHE_LINE_SIZE : nullptr;
}

void WindowCache::fill(uint32_t lineOffset, const uint8_t* bytes)
{
    const uint32_t line = lineOffset / CACHE_LINE_SIZE;
    if (line >= WINDOW_LINES)
        return;
    if (m_valid.empty())
        invalidateAll();
    memcpy(m_bytes.data() + line * CACHE_LINE_SIZE, bytes, CACHE_LINE_SIZE);
    m_valid[line] = true;
}

bool PrefetchBuffer::holds(uint32_t chipAddress, uint32_t size) const
{
    return m_valid && chipAddress >= m_start && chipAddress - m_start + size <= PREFETCH_BURST_SIZE;
}

void PrefetchBuffer::keep(uint32_t chipAddress, const uint8_t* burst)
{
    m_start = chipAddress;
    memcpy(m_bytes, burst, PREFETCH_BURST_SIZE);
    m_valid = true;
}
