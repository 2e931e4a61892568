// Physical memory through a mapping of the memory device, with a sparse
// 4 GiB file standing in for it: every address is its own file offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StandIns.h"

namespace {

std::string pattern(size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
}

std::string bytesOf(const std::vector<uint8_t>& data)
{
    return std::string(data.begin(), data.end());
}

TEST_F(StandInTest, ReadsTheBoardStringAtF0000)
{
    std::vector<uint8_t> data(9);
    ASSERT_TRUE(backEnd.ReadMemory(0xF0000, 9, data.data()));
    EXPECT_EQ("VARN 7316", bytesOf(data));
}

// Requests of every kind the system makes, plus page-straddling ones; each
// must move exactly the requested bytes of the device, in both directions.
TEST_F(StandInTest, MovesExactlyTheRequestedBytes)
{
    struct Case {
        uint32_t address;
        uint32_t size;
    } cases[] = {
        {0xFED1F020, 1},    // register widths
        {0xFED1F022, 2},
        {0xFED1F024, 4},
        {0xFED1F029, 3},    // byte-wise copy
        {0xFED1FFFE, 4},    // a register access across a page boundary
        {0xFFF00000, 4096}, // the first flash sector
        {0xFFFFF000, 4096}, // the last one, ending at the top of 4 GB
        {0xFFFFFFFF, 1},    // the very last byte
        {0xF0800, 4096},    // a sector that straddles two pages
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " size " << std::dec << c.size);
        const std::string before = files.peek(mem, c.address - 1, 1);
        const std::string after = c.address + static_cast<uint64_t>(c.size) < StandIns::MEMORY_SIZE
                                      ? files.peek(mem, c.address + static_cast<uint64_t>(c.size), 1)
                                      : "";

        const std::string stored = pattern(c.size, seed++);
        files.poke(mem, c.address, stored);
        std::vector<uint8_t> data(c.size);
        ASSERT_TRUE(backEnd.ReadMemory(c.address, c.size, data.data()));
        EXPECT_EQ(stored, bytesOf(data));

        const std::string written = pattern(c.size, seed++);
        data.assign(written.begin(), written.end());
        ASSERT_TRUE(backEnd.WriteMemory(c.address, c.size, data.data()));
        EXPECT_EQ(written, files.peek(mem, c.address, c.size));

        // nothing around the request changed
        EXPECT_EQ(before, files.peek(mem, c.address - 1, 1));
        if (!after.empty()) {
            EXPECT_EQ(after, files.peek(mem, c.address + static_cast<uint64_t>(c.size), 1));
        }
    }
}

TEST_F(StandInTest, RegisterValuesKeepMemoryOrder)
{
    uint8_t value[4] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_TRUE(backEnd.WriteMemory(0xFED1F020, 4, value));
    uint8_t high[2] = {};
    ASSERT_TRUE(backEnd.ReadMemory(0xFED1F022, 2, high));
    EXPECT_EQ(0x34, high[0]);
    EXPECT_EQ(0x12, high[1]);
}

// A window past 0xFFFFFFFF would reach the page at 4 GB, which kernels with
// 32 physical address bits refuse: such a request is refused whole.
TEST_F(StandInTest, RefusesRequestsRunningPastTheTopOf4GB)
{
    struct Case {
        uint32_t address;
        uint32_t size;
    } cases[] = {
        {0xFFFFF001, 4096},
        {0xFFFFFFFF, 2},
        {0xFFFFFFFE, 4},
        {0x00000002, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " size " << std::dec << c.size);
        std::vector<uint8_t> data(c.size < 8192 ? c.size : 8192, 0xA5);
        EXPECT_FALSE(backEnd.ReadMemory(c.address, c.size, data.data()));
        EXPECT_EQ(std::string(data.size(), '\xA5'), bytesOf(data));
        EXPECT_FALSE(backEnd.WriteMemory(c.address, c.size, data.data()));
    }
    EXPECT_EQ(std::string(4096, '\0'), files.peek(mem, 0xFFFFF000, 4096));
}

TEST_F(StandInTest, ZeroSizeRequestsSucceedAndMoveNothing)
{
    uint8_t byte = 0xA5;
    EXPECT_TRUE(backEnd.ReadMemory(0xF0000, 0, &byte));
    EXPECT_EQ(0xA5, byte);
    EXPECT_TRUE(backEnd.WriteMemory(0xF0000, 0, &byte));
    EXPECT_EQ("V", files.peek(mem, 0xF0000, 1));
}

} // namespace
