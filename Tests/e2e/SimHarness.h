// Running the built programs as a user would, and the console texts they print.
#ifndef PELLWICK_E2E_SIMHARNESS_H
#define PELLWICK_E2E_SIMHARNESS_H

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "BoardFiles.h"
#include "TestUtil.h"

namespace e2e {

inline const std::string banner =
    "\r\nPellwick Bios Flash Utility - v1.02\r\n(C) Pellwick board tools. All rights reserved.\r\n\n";
inline const std::string warning = "DON'T RESET, SHUT DOWN OR POWER OFF THE SYSTEM WHILE PROGRAMMING\n\n";
inline const std::string checking = "\rChecking...";
inline const std::string programming = "Programming -";
inline const std::string erasing = "Erasing     -";
inline const std::string dumping = "Dumping     -";

// "\r*****------  45%"
inline std::string progressBar(unsigned percentage)
{
    std::string bar = "\r";
    unsigned i = 0;
    for (; i <= percentage / 10; ++i)
        bar += '*';
    for (; i <= 10; ++i)
        bar += '-';
    char number[8];
    snprintf(number, sizeof number, " %3u%%", percentage);
    return bar + number;
}

// One progress line, both carriage returns included.
inline std::string progressLine(unsigned total, const std::string& label, const std::string& name, unsigned block)
{
    std::string line = progressBar(total) + " " + label + " " + name;
    if (name.size() < 20)
        line += std::string(20 - name.size(), '.');
    char tail[16];
    snprintf(tail, sizeof tail, "(%3u%%)\r", block);
    return line + tail;
}

inline std::string errorLine(int status, const std::string& message)
{
    return " [" + std::to_string(status) + "] - " + message + "\n";
}

// pellwick-sim with its own options first, then "--" and the tool's options.
inline ProcessResult runSim(const std::string& boardDir, const std::vector<std::string>& simOptions,
                            const std::vector<std::string>& toolOptions, const std::string& cwd = "")
{
    std::vector<std::string> argv = {PELLWICK_SIM_PROGRAM, "--board", boardDir};
    argv.insert(argv.end(), simOptions.begin(), simOptions.end());
    argv.push_back("--");
    argv.insert(argv.end(), toolOptions.begin(), toolOptions.end());
    return runProcess(argv, cwd);
}

inline std::string contentsOrNone(const std::string& path)
{
    return fileExists(path) ? readFile(path) : "(no file)";
}

// Two runs of the same tool options on boards made alike, by pellwick-sim and
// by another path to the core: the same exit code and standard output, the
// same board files afterwards, and the same `outputs` in their working
// folders (the first run must have written each).
struct RunOnBoard {
    const ProcessResult& result;
    std::string board;
    std::string cwd;
};

inline ::testing::AssertionResult sameRun(const RunOnBoard& sim, const RunOnBoard& other,
                                          const std::vector<std::string>& outputs = {})
{
    ::testing::AssertionResult same = ::testing::AssertionSuccess();
    auto differ = [&](const std::string& what) {
        if (same)
            same = ::testing::AssertionFailure();
        same << what << " differs; ";
    };
    if (sim.result.exitCode != other.result.exitCode || sim.result.signal != other.result.signal)
        differ("the exit code (" + std::to_string(sim.result.exitCode) + " against " +
               std::to_string(other.result.exitCode) + ": " + other.result.err + ")");
    if (sim.result.out != other.result.out)
        differ("standard output:\n" + sim.result.out + "\nagainst\n" + other.result.out + "\n");
    for (const char* file : {BOARD_FLASH_FILE, BOARD_CMOS_FILE, BOARD_FIRMWARE_FILE, BOARD_RESTART_FILE})
        if (contentsOrNone(sim.board + "/" + file) != contentsOrNone(other.board + "/" + file))
            differ(std::string("the board's ") + file);
    for (const std::string& file : outputs) {
        if (!fileExists(sim.cwd + "/" + file))
            differ(file + " (not written by pellwick-sim)");
        else if (readFile(sim.cwd + "/" + file) != contentsOrNone(other.cwd + "/" + file))
            differ(file);
    }
    return same;
}

} // namespace e2e

#endif
