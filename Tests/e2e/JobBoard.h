// What the job list tests share: a board to upgrade, and reading what a
// run left in PELLWICK.LOG and on the screen.
#ifndef PELLWICK_E2E_JOBBOARD_H
#define PELLWICK_E2E_JOBBOARD_H

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "BoardFiles.h"
#include "TestUtil.h"

namespace e2e {

// In a fresh folder, the simulator's examples and a board whose flash
// differs from their BIOS image (newImage) in one sector of each 64 KB, so
// that a fault or cut in -ab leaves it half-written.
class JobBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sim({"--examples", "examples"}).exitCode, 0);
        newImage = readFile(dir.file("examples/bios.bin"));
        oldImage = newImage;
        for (size_t at = 0x800; at < newImage.size(); at += 0x10000)
            oldImage[at] = static_cast<char>(oldImage[at] ^ 0x5A);
        writeFile(dir.file("old.bin"), oldImage);
        ASSERT_EQ(sim({"--board", "board", "--new", "--image", "old.bin"}).exitCode, 0);
    }

    ProcessResult sim(std::vector<std::string> args) const
    {
        args.insert(args.begin(), PELLWICK_SIM_PROGRAM);
        return runProcess(args, dir.path());
    }

    std::string flash() const { return readFile(dir.file("board/" + std::string(BOARD_FLASH_FILE))); }

    TempDir dir;
    std::string newImage;
    std::string oldImage;
};

inline size_t occurrences(const std::string& text, const std::string& part)
{
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// `line` whole among the log's lines, which end in CR LF.
inline bool hasLogLine(const std::string& log, const std::string& line)
{
    return log.find("\r\n" + line + "\r\n") != std::string::npos || log.compare(0, line.size() + 2, line + "\r\n") == 0;
}

} // namespace e2e

#endif
