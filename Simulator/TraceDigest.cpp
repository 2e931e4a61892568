#include "TraceDigest.h"

#include <cstdio>

#include "FlashChip.h"
#include "VirtualBoard.h"

namespace {

// FNV-1a, 64 bits.
void fold(uint64_t& hash, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        hash ^= (value >> (8 * i)) & 0xFF;
        hash *= 0x100000001B3ull;
    }
}

void foldAccess(uint64_t& hash, const SimAccess& a)
{
    fold(hash, a.kind, 1);
    fold(hash, a.write, 1);
    fold(hash, a.width, 4);
    fold(hash, a.address, 4);
    fold(hash, a.value, 4);
}

// Commands whose first three argument bytes are an address.
bool carriesAddress(uint8_t opcode)
{
    return opcode == CMD_BYTE_PROGRAM || opcode == CMD_READ || opcode == CMD_SECTOR_ERASE ||
           opcode == CMD_READ_ID || opcode == CMD_READ_ID_AB;
}

} // namespace

TraceDigest::Segment& TraceDigest::current()
{
    if (m_segments.empty())
        m_segments.emplace_back();
    return m_segments.back();
}

void TraceDigest::access(const SimAccess& a)
{
    ++m_accesses;
    foldAccess(m_hash, a);
    Segment& s = current();
    ++s.accesses;
    foldAccess(s.hash, a);
}

void TraceDigest::command(uint8_t opcode, uint32_t address, uint32_t bytes)
{
    if (opcode == CMD_SECTOR_ERASE && !m_segments.empty())
        m_segments.emplace_back();
    OpcodeUse& use = current().opcodes[opcode];
    const bool addressed = carriesAddress(opcode) && bytes >= 4;
    if (addressed) {
        if (!use.addressed)
            use.firstAddress = address;
        use.lastAddress = address;
        use.addressed = true;
    }
    ++use.count;
}

std::string TraceDigest::text() const
{
    std::string out;
    char line[128];
    snprintf(line, sizeof line, "accesses %llu hash %016llX\n", static_cast<unsigned long long>(m_accesses),
             static_cast<unsigned long long>(m_hash));
    out += line;
    for (size_t i = 0; i < m_segments.size(); ++i) {
        const Segment& s = m_segments[i];
        snprintf(line, sizeof line, "  segment %zu: %llu accesses, hash %016llX; spi", i,
                 static_cast<unsigned long long>(s.accesses), static_cast<unsigned long long>(s.hash));
        out += line;
        for (int op = 0; op < 256; ++op) {
            const OpcodeUse& use = s.opcodes[op];
            if (use.count == 0)
                continue;
            snprintf(line, sizeof line, " %02X x%llu", op, static_cast<unsigned long long>(use.count));
            out += line;
            if (use.addressed) {
                snprintf(line, sizeof line, " @%06X", use.firstAddress);
                out += line;
                if (use.lastAddress != use.firstAddress) {
                    snprintf(line, sizeof line, "..%06X", use.lastAddress);
                    out += line;
                }
            }
        }
        out += "\n";
    }
    return out;
}

bool TraceDigest::save() const
{
    FILE* file = fopen(m_path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const std::string record = text();
    const bool written = fwrite(record.data(), 1, record.size(), file) == record.size();
    return fclose(file) == 0 && written;
}
