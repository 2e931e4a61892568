// Ports through the port device, with a 64 KiB file standing in for it: the
// device turns an n-byte transfer at offset p into byte accesses at ports
// p, p + 1, ..., so the file shows which byte reached which port.
#include <gtest/gtest.h>

#include "StandIns.h"

namespace {

TEST_F(StandInTest, PlainWritesGoOutLowByteFirst)
{
    ASSERT_TRUE(backEnd.WritePortByte(0x80, 0x5A));
    ASSERT_TRUE(backEnd.WritePortWord(0x70, 0x1234));
    ASSERT_TRUE(backEnd.WritePortDWord(0xCF8, 0x8000F8D8));
    EXPECT_EQ("\x5A", files.peek(port, 0x80, 1));
    EXPECT_EQ("\x34\x12", files.peek(port, 0x70, 2));
    EXPECT_EQ(std::string("\xD8\xF8\x00\x80", 4), files.peek(port, 0xCF8, 4));
}

TEST_F(StandInTest, PlainReadsAssembleLowByteFirst)
{
    files.poke(port, 0x71, "\x5A\x34\x12\x78\x56");
    uint8_t byte = 0;
    uint16_t word = 0;
    uint32_t dword = 0;
    ASSERT_TRUE(backEnd.ReadPortByte(0x71, byte));
    ASSERT_TRUE(backEnd.ReadPortWord(0x72, word));
    ASSERT_TRUE(backEnd.ReadPortDWord(0x72, dword));
    EXPECT_EQ(0x5A, byte);
    EXPECT_EQ(0x1234, word);
    EXPECT_EQ(0x56781234u, dword);
}

// Index first at Port, then data at Port + 1: with words the data's low byte
// lands on the index's high byte, so the file shows the order.
TEST_F(StandInTest, IndexedWritesPutTheIndexFirstThenTheData)
{
    ASSERT_TRUE(backEnd.WriteIndexedPortByte(0x70, 0x55, 0x0E));
    EXPECT_EQ("\x0E\x55", files.peek(port, 0x70, 2));

    ASSERT_TRUE(backEnd.WriteIndexedPortWord(0x2E, 0xBEEF, 0x1234));
    EXPECT_EQ("\x34\xEF\xBE", files.peek(port, 0x2E, 3));

    ASSERT_TRUE(backEnd.WriteIndexedPortDWord(0x100, 0x44332211, 0xDDCCBBAA));
    EXPECT_EQ("\xAA\x11\x22\x33\x44", files.peek(port, 0x100, 5));
}

TEST_F(StandInTest, IndexedReadsWriteTheIndexThenReadTheDataPort)
{
    files.poke(port, 0x71, "\x5A");
    uint8_t byte = 0;
    ASSERT_TRUE(backEnd.ReadIndexedPortByte(0x70, byte, 0x0E));
    EXPECT_EQ("\x0E", files.peek(port, 0x70, 1));
    EXPECT_EQ(0x5A, byte);

    files.poke(port, 0x202, "\x78\x56");
    uint16_t word = 0;
    ASSERT_TRUE(backEnd.ReadIndexedPortWord(0x200, word, 0x0101));
    EXPECT_EQ(0x7801, word);   // the index's high byte, then the byte at 0x202

    files.poke(port, 0x304, "\x44");
    uint32_t dword = 0;
    ASSERT_TRUE(backEnd.ReadIndexedPortDWord(0x300, dword, 0x332211AB));
    EXPECT_EQ(0x44332211u, dword);
}

// A transfer that the device cuts short is a failure.
TEST_F(StandInTest, ShortTransfersFail)
{
    uint16_t word = 0;
    uint32_t dword = 0;
    EXPECT_FALSE(backEnd.ReadPortWord(0xFFFF, word));
    EXPECT_FALSE(backEnd.ReadPortDWord(0xFFFE, dword));
    EXPECT_FALSE(backEnd.ReadIndexedPortWord(0xFFFE, word, 0));
}

} // namespace
