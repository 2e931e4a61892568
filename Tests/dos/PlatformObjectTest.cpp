// The target's platform layer as the build assembles it: an OMF object for
// Open Watcom's linker, 32-bit code, exporting every function DosPlatform.h
// declares under its cdecl name.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TestUtil.h"

namespace {

enum : uint8_t {
    OMF_THEADR = 0x80,
    OMF_SEGDEF = 0x98,
    OMF_SEGDEF32 = 0x99,
    OMF_PUBDEF = 0x90,
    OMF_PUBDEF32 = 0x91,
    OMF_MODEND = 0x8A,
    OMF_MODEND32 = 0x8B,
    ACBP_USE32 = 0x01
};

struct ObjectFacts {
    bool wellFormed = false;
    bool ended = false;
    std::set<std::string> publics;
    int segments = 0;
    int use32Segments = 0;
};

// OMF index field: one byte, or two when the first has bit 7 set.
size_t indexLength(const std::string& body, size_t at)
{
    return (static_cast<uint8_t>(body[at]) & 0x80) ? 2 : 1;
}

void readPublics(const std::string& body, bool wide, std::set<std::string>& publics)
{
    size_t at = 0;
    const bool noGroup = body[at] == 0;
    at += indexLength(body, at);
    const bool noSegment = body[at] == 0;
    at += indexLength(body, at);
    if (noGroup && noSegment)
        at += 2;   // frame number
    while (at < body.size()) {
        const size_t length = static_cast<uint8_t>(body[at++]);
        publics.insert(body.substr(at, length));
        at += length + (wide ? 4 : 2);
        at += indexLength(body, at);
    }
}

ObjectFacts readObject(const std::string& bytes)
{
    ObjectFacts facts;
    size_t at = 0;
    while (at + 3 <= bytes.size()) {
        const uint8_t type = static_cast<uint8_t>(bytes[at]);
        const size_t length = static_cast<uint8_t>(bytes[at + 1]) | static_cast<uint8_t>(bytes[at + 2]) << 8;
        if (length == 0 || at + 3 + length > bytes.size())
            return facts;
        uint8_t sum = 0;
        for (size_t i = at; i < at + 3 + length; ++i)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(bytes[i]));
        if (sum != 0 && bytes[at + 2 + length] != 0)   // a zero checksum byte means "not computed"
            return facts;
        const std::string body = bytes.substr(at + 3, length - 1);
        if (type == OMF_PUBDEF || type == OMF_PUBDEF32)
            readPublics(body, type == OMF_PUBDEF32, facts.publics);
        if (type == OMF_SEGDEF || type == OMF_SEGDEF32) {
            ++facts.segments;
            facts.use32Segments += (static_cast<uint8_t>(body[0]) & ACBP_USE32) ? 1 : 0;
        }
        at += 3 + length;
        if (type == OMF_MODEND || type == OMF_MODEND32) {
            facts.ended = true;
            break;
        }
    }
    facts.wellFormed = facts.ended && !bytes.empty() && static_cast<uint8_t>(bytes[0]) == OMF_THEADR;
    return facts;
}

TEST(DosPlatformObject, IsA32BitOmfObjectWithEveryPlatformFunction)
{
    const ObjectFacts facts = readObject(readFile(PELLWICK_DOS_PLATFORM_OBJ));
    ASSERT_TRUE(facts.wellFormed);
    EXPECT_EQ(1, facts.segments);
    EXPECT_EQ(1, facts.use32Segments);
    const std::set<std::string> expected = {
        "_dosInByte",   "_dosInWord",    "_dosInDWord",    "_dosOutByte",     "_dosOutWord", "_dosOutDWord",
        "_dosDpmiCall", "_dosCopyToFar", "_dosCopyFromFar", "_dosPciBiosCall", "_dosReadKey",
        "_dosCacheLineFlushSize", "_dosFlushLine",
    };
    EXPECT_EQ(expected, facts.publics);

    // Every declaration in the header has its name in the object.
    const std::string header = readFile(std::string(PELLWICK_SOURCE_DIR) + "/Sources/DosPlatform.h");
    size_t declarations = 0;
    for (size_t at = header.find(" DOS_CALL "); at != std::string::npos; at = header.find(" DOS_CALL ", at + 1)) {
        const size_t nameStart = at + 10;
        const std::string name = header.substr(nameStart, header.find('(', nameStart) - nameStart);
        if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
            std::string::npos)
            continue;   // the macro's own definition
        EXPECT_EQ(1u, facts.publics.count("_" + name)) << name;
        ++declarations;
    }
    EXPECT_EQ(expected.size(), declarations);
}

} // namespace
