// The CMOS setup image's port traffic: each index written with the NMI mask
// bit, directly followed by its data access, the 48 bytes in ascending order.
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

// For each byte: the index write, then the data access, unless `skipped`.
void expectPortSequence(const std::vector<SimAccess>& ports, bool dataWrites, const std::string& data,
                        int skipped = -1)
{
    size_t at = 0;
    for (int i = 0; i < IMAGE_SIZE; ++i) {
        SCOPED_TRACE("image byte " + std::to_string(i));
        ASSERT_LT(at, ports.size());
        EXPECT_TRUE(ports[at].write && ports[at].address == INDEX_PORT && ports[at].width == 1);
        EXPECT_EQ(ports[at].value, 0x90u + i);
        ++at;
        if (i == skipped)
            continue;
        ASSERT_LT(at, ports.size());
        EXPECT_TRUE(ports[at].write == dataWrites && ports[at].address == DATA_PORT && ports[at].width == 1);
        EXPECT_EQ(ports[at].value, uint8_t(data[i]));
        ++at;
    }
    EXPECT_EQ(at, ports.size());
}

TEST(CmosSetupImage, IsReadIndexByIndexInAscendingOrder)
{
    SimBoard board(boardWith());
    resetCoreRunState();
    sys.setTrace(true);
    loadCMOS();
    const std::string image = distinctCmos().substr(FIRST_INDEX, IMAGE_SIZE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), IMAGE_SIZE), image);
    expectPortSequence(portAccesses(board.trace()), false, image);
}

TEST(CmosSetupImage, IsWrittenIndexByIndexInAscendingOrder)
{
    SimBoard board(boardWith());
    resetCoreRunState();
    const std::string image = pattern(IMAGE_SIZE, 9);
    memcpy(buffer, image.data(), IMAGE_SIZE);
    sys.setTrace(true);
    programCmosFromBuf();
    expectPortSequence(portAccesses(board.trace()), true, image);
    EXPECT_EQ(board.cmos(), std::string(distinctCmos()).replace(FIRST_INDEX, IMAGE_SIZE, image));
}

struct FailedReadCase {
    const char* name;
    uint8_t cmosIndex;
    char expected;   // what the byte reads as
};

class FailedCmosRead : public ::testing::TestWithParam<FailedReadCase> {};

// A read that fails repeats the byte before it, or gives 0 for the first.
TEST_P(FailedCmosRead, RepeatsThePreviousByte)
{
    const FailedReadCase& c = GetParam();
    SimBoard board(boardWith({"cmos-unreadable=" + std::to_string(c.cmosIndex)}));
    resetCoreRunState();
    sys.setTrace(true);
    loadCMOS();

    std::string image = distinctCmos().substr(FIRST_INDEX, IMAGE_SIZE);
    const int failed = c.cmosIndex - FIRST_INDEX;
    expectPortSequence(portAccesses(board.trace()), false, image, failed);
    image[failed] = c.expected;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), IMAGE_SIZE), image);
}

INSTANTIATE_TEST_SUITE_P(Bytes, FailedCmosRead,
                         ::testing::Values(FailedReadCase{"First", 0x10, 0},
                                           FailedReadCase{"Sixth", 0x15, static_cast<char>(0x14 * 3 + 1)},
                                           FailedReadCase{"Last", 0x3F, static_cast<char>(0x3E * 3 + 1)}),
                         case_table::CaseName());

} // namespace
