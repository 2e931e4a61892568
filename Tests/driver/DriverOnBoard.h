// The driver's request handling bound to a fresh virtual board whose every
// access is traced, with the calling process's memory as the tests name it.
#ifndef PELLWICK_TESTS_DRIVERONBOARD_H
#define PELLWICK_TESTS_DRIVERONBOARD_H

#include <gtest/gtest.h>

#include <string>

#include "BoardHardware.h"
#include "TestUtil.h"

class DriverOnBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(createBoard(dir.path(), BoardSetup(), error)) << error;
        ASSERT_TRUE(board.open(dir.path(), SimFaults(), error)) << error;
        board.setTrace(true);
    }

    TempDir dir;
    VirtualBoard board;
    CallerMemory caller;
    BoardRequestContext context{&board, &caller};
};

#endif
