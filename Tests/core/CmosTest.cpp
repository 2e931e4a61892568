// The CMOS setup image's port traffic: each index written with the NMI mask
// bit, directly followed by its data access, the 48 bytes in ascending order;
// and every access that fails or does not stick.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CaseTable.h"
#include "CoreOnBoard.h"

namespace {

using case_table::operator<<;

const uint16_t INDEX_PORT = 0x70;
const uint16_t DATA_PORT = 0x71;
const int IMAGE_SIZE = 48;
const uint8_t FIRST_INDEX = 0x10;

// CMOS RAM whose bytes all differ and none is 0, so that a repeated or a
// missing byte shows.
std::string distinctCmos()
{
    std::string cmos(128, '\0');
    for (size_t i = 0; i < cmos.size(); ++i)
        cmos[i] = static_cast<char>(i * 3 + 1);
    return cmos;
}

SimBoardSetup boardWith(const std::vector<std::string>& faults = {})
{
    SimBoardSetup setup;
    setup.cmos = distinctCmos();
    setup.faults = faults;
    return setup;
}

std::vector<SimAccess> portAccesses(const std::vector<SimAccess>& trace)
{
    std::vector<SimAccess> ports;
    for (const SimAccess& a : trace)
        if (a.kind == SimAccess::PORT)
            ports.push_back(a);
    return ports;
}

// For each byte from `at` on: the index write, then the data access; a byte
// whose read fails (`failed`) ends the sequence after its index write.
// Gives back where the sequence ended.
size_t expectPortSequence(const std::vector<SimAccess>& ports, size_t at, bool dataWrites, const std::string& data,
                          int failed = -1)
{
    for (int i = 0; i < IMAGE_SIZE; ++i) {
        SCOPED_TRACE("image byte " + std::to_string(i));
        if (at >= ports.size()) {
            ADD_FAILURE() << "the sequence ends early";
            return at;
        }
        EXPECT_TRUE(ports[at].write && ports[at].address == INDEX_PORT && ports[at].width == 1);
        EXPECT_EQ(ports[at].value, 0x90u + i);
        ++at;
        if (i == failed)
            return at;
        if (at >= ports.size()) {
            ADD_FAILURE() << "the sequence ends early";
            return at;
        }
        EXPECT_TRUE(ports[at].write == dataWrites && ports[at].address == DATA_PORT && ports[at].width == 1);
        EXPECT_EQ(ports[at].value, uint8_t(data[i]));
        ++at;
    }
    return at;
}

TEST(CmosSetupImage, IsReadIndexByIndexInAscendingOrder)
{
    SimBoard board(boardWith());
    resetCoreRunState();
    sys.setTrace(true);
    ASSERT_TRUE(loadCMOS());
    const std::string image = distinctCmos().substr(FIRST_INDEX, IMAGE_SIZE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), IMAGE_SIZE), image);
    const std::vector<SimAccess> ports = portAccesses(board.trace());
    EXPECT_EQ(expectPortSequence(ports, 0, false, image), ports.size());
}

// Written in ascending order, then every byte read back the same way.
TEST(CmosSetupImage, IsWrittenIndexByIndexInAscendingOrderThenReadBack)
{
    SimBoard board(boardWith());
    resetCoreRunState();
    const std::string image = pattern(IMAGE_SIZE, 9);
    memcpy(buffer, image.data(), IMAGE_SIZE);
    sys.setTrace(true);
    ASSERT_TRUE(programCmosFromBuf());
    const std::vector<SimAccess> ports = portAccesses(board.trace());
    const size_t written = expectPortSequence(ports, 0, true, image);
    EXPECT_EQ(expectPortSequence(ports, written, false, image), ports.size());
    EXPECT_EQ(board.cmos(), std::string(distinctCmos()).replace(FIRST_INDEX, IMAGE_SIZE, image));
}

struct FailedReadCase {
    const char* name;
    uint8_t cmosIndex;
};

class FailedCmosRead : public ::testing::TestWithParam<FailedReadCase> {};

// A byte that cannot be read is not guessed: the load stops there and fails,
// and nothing is stored as factory defaults.
TEST_P(FailedCmosRead, FailsTheLoadAtThatByte)
{
    const FailedReadCase& c = GetParam();
    SimBoard board(boardWith({"cmos-unreadable=" + std::to_string(c.cmosIndex)}));
    resetCoreRunState();
    sys.setTrace(true);
    EXPECT_FALSE(loadCMOS());

    const std::string image = distinctCmos().substr(FIRST_INDEX, IMAGE_SIZE);
    const std::vector<SimAccess> ports = portAccesses(board.trace());
    EXPECT_EQ(expectPortSequence(ports, 0, false, image, c.cmosIndex - FIRST_INDEX), ports.size());
    EXPECT_EQ(0, addReplaceFactoryDefaults());
}

INSTANTIATE_TEST_SUITE_P(Bytes, FailedCmosRead,
                         ::testing::Values(FailedReadCase{"First", 0x10}, FailedReadCase{"Sixth", 0x15},
                                           FailedReadCase{"Last", 0x3F}),
                         case_table::CaseName());

struct FaultCase {
    const char* name;
    std::string fault;
};

class CmosFault : public ::testing::TestWithParam<FaultCase> {};

// Settings that are not stored, or cannot be seen to be, are never taken as stored.
TEST_P(CmosFault, ProgramFails)
{
    SimBoard board(boardWith({GetParam().fault}));
    resetCoreRunState();
    const std::string image = pattern(IMAGE_SIZE, 9);
    memcpy(buffer, image.data(), IMAGE_SIZE);
    EXPECT_FALSE(programCmosFromBuf());
}

INSTANTIATE_TEST_SUITE_P(Faults, CmosFault,
                         ::testing::Values(FaultCase{"WritesDoNotStick", "cmos-readonly"},
                                           FaultCase{"ReadBackFails", "cmos-unreadable=0x3F"}),
                         case_table::CaseName());

} // namespace
