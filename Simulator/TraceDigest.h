// A compact, comparable record of what a board saw in one run: every access
// folded into hashes, and the SPI commands the flash chip received, counted.
// The run is cut into segments, a new one at every sector erase, so that two
// records that differ show where: one line per segment with its number of
// accesses, their hash, and its commands by opcode with the addresses they
// carried. The record goes to its file when the run ends, or when the power
// is cut.
#ifndef PELLWICK_SIM_TRACEDIGEST_H
#define PELLWICK_SIM_TRACEDIGEST_H

#include <cstdint>
#include <string>
#include <vector>

struct SimAccess;

class TraceDigest {
public:
    explicit TraceDigest(const std::string& path) : m_path(path) {}

    void access(const SimAccess& a);
    // One chip transaction: its opcode, its first three argument bytes as an
    // address, and how many bytes were clocked, opcode included.
    void command(uint8_t opcode, uint32_t address, uint32_t bytes);

    // Writes the record; false when the file cannot be written.
    bool save() const;
    std::string text() const;

private:
    struct OpcodeUse {
        uint64_t count = 0;
        uint32_t firstAddress = 0, lastAddress = 0;
        bool addressed = false;
    };
    struct Segment {
        uint64_t accesses = 0;
        uint64_t hash = 0xCBF29CE484222325ull;
        OpcodeUse opcodes[256];
    };

    Segment& current();

    std::string m_path;
    uint64_t m_accesses = 0;
    uint64_t m_hash = 0xCBF29CE484222325ull;
    std::vector<Segment> m_segments;
};

#endif
