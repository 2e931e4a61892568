// What the flash chip receives for each kind of write on a board whose
// firmware locked a menu without AAI word program and 64 KB block erase,
// compared with what it received when every command was set up alone in menu
// entry 0 and the host polled the chip itself: byte programs and 4 KB erases
// as ever. How the controller is asked for the commands may change; the
// commands, their order, addresses and data may not. Only the number of
// read-status commands a wait takes is free, the read commands (03h) by which
// the tool now sees what the chip holds, and the enable that precedes a
// status-register write (write enable then, enable-write-status now: the chip
// accepts either).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "CaptureOutput.h"
#include "CoreOnBoard.h"
#include "SampleInputs.h"

namespace {

// The chip's commands as they are compared: opcode, then the address and
// data of the commands that change the flash or its protection.
std::vector<uint8_t> normalised(const std::vector<ChipCommand>& log)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < log.size(); ++i) {
        const ChipCommand& c = log[i];
        if (c.opcode == CMD_READ_STATUS || c.opcode == CMD_READ)
            continue;
        const bool enablesStatusWrite = c.opcode == CMD_ENABLE_WRITE_STATUS && i + 1 < log.size() &&
                                        log[i + 1].opcode == CMD_WRITE_STATUS;
        bytes.push_back(enablesStatusWrite ? uint8_t(CMD_WRITE_ENABLE) : c.opcode);
        if (c.opcode == CMD_BYTE_PROGRAM || c.opcode == CMD_SECTOR_ERASE || c.opcode == CMD_WRITE_STATUS)
            bytes.insert(bytes.end(), c.args, c.args + c.argBytes);
        bytes.push_back(0xA5);   // keeps commands apart
    }
    return bytes;
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes)
        hash = (hash ^ b) * 0x100000001B3ull;
    return hash;
}

struct Recorded {
    const char* name;
    std::vector<std::string> options;   // "{dir}" stands for the inputs' folder
    size_t commands;                    // without read-status and read commands
    uint64_t digest;
};

// Recorded from the tool that set every command up in menu entry 0 and
// polled the chip with read-status commands of its own, on the demo board,
// one run after the other in this order; since then read ID 90h, first in
// this menu, identifies the chip alone (9Fh no longer follows), -ab takes
// its areas in address order (the boot blocks last), and a sector that reads
// erased whole is only programmed (-ab's two sectors of the empty block lose
// their write enable and 4 KB erase).
const Recorded recorded[] = {
    {"-ab", {"-ab", "{dir}/changed.bin", "-nr"}, 16391, 0xB6249F2FC1DC5FBEull},
    {"-l", {"-l", "{dir}/logo.bmp", "-fw", "-nr"}, 19452, 0x14FE93FEEBF30869ull},
    {"-u", {"-u", "{dir}/text.txt", "-nr"}, 8198, 0x283B1B290D19BA57ull},
    {"-f", {"-f", "-nr"}, 184, 0xDCCBF2711C17CC28ull},
    {"-cf", {"-cf", "-nr"}, 82, 0xA1F68B7E3351D542ull},
};

class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& path) : m_saved(std::filesystem::current_path().string())
    {
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~WorkingFolder()
    {
        EXPECT_EQ(chdir(m_saved.c_str()), 0);
    }

private:
    std::string m_saved;
};

int runTool(const std::vector<std::string>& options, const std::string& dir)
{
    std::vector<std::string> args = {"pellwick"};
    for (std::string option : options) {
        const size_t at = option.find("{dir}");
        if (at != std::string::npos)
            option.replace(at, 5, dir);
        args.push_back(option);
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    resetCoreRunState();
    option* const tableOrder[OPTION_COUNT + 1] = {};
    std::copy(handled_options, handled_options + OPTION_COUNT + 1, const_cast<option**>(tableOrder));
    CaptureStream out(stdout);
    CaptureStream err(stderr);
    const int status = TunnelCreekMain(static_cast<int>(args.size()), argv.data());
    // The run sorts the option table by priority; the next test finds it as at start.
    std::copy(tableOrder, tableOrder + OPTION_COUNT + 1, handled_options);
    return status;
}

TEST(ChipCommands, AreThoseTheChipReceivedBeforeApartFromStatusPollsAndReads)
{
    SimBoardSetup setup;
    setup.spiFirmware = "lockdown,prefix=06:50,menu=9F/0:90/2:02/3:20/3:01/1:04/0:05/0:03/2";
    SimBoard board(setup);
    TempDir inputs;
    std::string error;
    ASSERT_TRUE(writeSampleInputs(inputs.path(), error)) << error;
    Bytes image = demoBiosImage();
    for (size_t i = 0x26000; i < 0x27800; ++i)   // two sectors of the empty block
        image[i] = static_cast<uint8_t>(i * 7);
    writeFile(inputs.file("changed.bin"), std::string(image.begin(), image.end()));
    writeFile(inputs.file("text.txt"), "Serviced in the field");
    WorkingFolder here(inputs.path());

    for (const Recorded& r : recorded) {
        SCOPED_TRACE(r.name);
        board.powerCycle();
        sys.setCommandLog(true);
        EXPECT_EQ(runTool(r.options, inputs.path()), 0);
        const std::vector<uint8_t> commands = normalised(sys.commandLog());
        size_t count = 0;
        for (const ChipCommand& c : sys.commandLog())
            count += c.opcode != CMD_READ_STATUS && c.opcode != CMD_READ;
        sys.setCommandLog(false);
        EXPECT_EQ(count, r.commands);
        EXPECT_EQ(fnv1a(commands), r.digest) << std::hex << "0x" << fnv1a(commands);
    }
}

} // namespace
