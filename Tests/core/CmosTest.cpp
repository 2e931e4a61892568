// The CMOS setup image moving between the work buffer and the CMOS RAM on the
// virtual board: the exact port traffic, and every access that fails or does
// not stick.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CaseTable.h"
#include "CoreOnBoard.h"

namespace {

using case_table::operator<<;

const size_t SETUP_INDEX = 0x10;
const size_t SETUP_SIZE = 48;

struct PortAccess {
    bool write;
    uint32_t port;
    uint32_t value;
    bool operator==(const PortAccess& o) const { return write == o.write && port == o.port && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const PortAccess& a)
{
    return os << (a.write ? "out " : "in ") << std::hex << a.port << " " << a.value;
}

std::vector<PortAccess> portAccesses(const std::vector<SimAccess>& trace)
{
    std::vector<PortAccess> accesses;
    for (const SimAccess& a : trace)
        if (a.kind == SimAccess::PORT)
            accesses.push_back(PortAccess{a.write, a.address, a.value});
    return accesses;
}

// Each byte: its index with the NMI mask bit set, then at once its data access.
std::vector<PortAccess> expectedReads(const std::string& cmos)
{
    std::vector<PortAccess> accesses;
    for (size_t i = 0; i < SETUP_SIZE; ++i) {
        accesses.push_back(PortAccess{true, 0x70, static_cast<uint32_t>(0x90 + i)});
        accesses.push_back(PortAccess{false, 0x71, static_cast<uint8_t>(cmos[SETUP_INDEX + i])});
    }
    return accesses;
}

std::vector<PortAccess> expectedWrites(const std::string& image)
{
    std::vector<PortAccess> accesses;
    for (size_t i = 0; i < SETUP_SIZE; ++i) {
        accesses.push_back(PortAccess{true, 0x70, static_cast<uint32_t>(0x90 + i)});
        accesses.push_back(PortAccess{true, 0x71, static_cast<uint8_t>(image[i])});
    }
    return accesses;
}

class Cmos : public ::testing::Test {
protected:
    void onBoard(const std::vector<std::string>& faults = {})
    {
        board.reset(new SimBoard(patternBoard("SST25VF080B", faults)));
        resetCoreRunState();
        sys.setTrace(true);
    }

    std::unique_ptr<SimBoard> board;
    const std::string image = pattern(SETUP_SIZE, 9);
};

TEST_F(Cmos, LoadReadsTheSetupBytesInAscendingOrder)
{
    onBoard();
    const std::string cmos = board->cmos();
    ASSERT_TRUE(loadCMOS());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), SETUP_SIZE), cmos.substr(SETUP_INDEX, SETUP_SIZE));
    EXPECT_EQ(portAccesses(board->trace()), expectedReads(cmos));
}

// Written in ascending order, then every byte read back.
TEST_F(Cmos, ProgramWritesThenReadsEveryByteBack)
{
    onBoard();
    std::string after = board->cmos();
    after.replace(SETUP_INDEX, SETUP_SIZE, image);
    memcpy(buffer, image.data(), SETUP_SIZE);

    ASSERT_TRUE(programCmosFromBuf());
    std::vector<PortAccess> expected = expectedWrites(image);
    const std::vector<PortAccess> reads = expectedReads(after);
    expected.insert(expected.end(), reads.begin(), reads.end());
    EXPECT_EQ(portAccesses(board->trace()), expected);
    EXPECT_EQ(board->cmos(), after);
}

struct FaultCase {
    const char* name;
    std::string fault;
};

class CmosFault : public Cmos, public ::testing::WithParamInterface<FaultCase> {};

// Settings that are not stored, or cannot be seen to be, are never taken as stored.
TEST_P(CmosFault, ProgramFails)
{
    onBoard({GetParam().fault});
    memcpy(buffer, image.data(), SETUP_SIZE);
    EXPECT_FALSE(programCmosFromBuf());
}

// A byte that cannot be read is not guessed, nor stored as a factory default.
TEST_F(Cmos, LoadFailsOnAnUnreadableByte)
{
    onBoard({"cmos-unreadable"});
    EXPECT_FALSE(loadCMOS());
    EXPECT_EQ(0, addReplaceFactoryDefaults());
}

INSTANTIATE_TEST_SUITE_P(Faults, CmosFault,
                         ::testing::Values(FaultCase{"WritesDoNotStick", "cmos-readonly"},
                                           FaultCase{"ReadBackFails", "cmos-unreadable"}),
                         case_table::CaseName());

} // namespace
