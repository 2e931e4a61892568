// The DOS program's core and back-end (CSysDOS32 on the emulated DOS machine,
// pellwick-dos-board) against pellwick-sim's path on an identical board: the
// same standard output, exit code, output files and board afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AreaActionsSupport.h"
#include "SimHarness.h"
#include "TestUtil.h"

namespace {

ProcessResult runDos(const std::string& boardDir, const std::vector<std::string>& machineOptions,
                     const std::vector<std::string>& toolOptions, const std::string& cwd)
{
    std::vector<std::string> argv = {PELLWICK_DOS_BOARD_PROGRAM, "--board", boardDir};
    argv.insert(argv.end(), machineOptions.begin(), machineOptions.end());
    argv.push_back("--");
    argv.insert(argv.end(), toolOptions.begin(), toolOptions.end());
    return runProcess(argv, cwd);
}

// Two boards made alike, sample inputs for every action, and a working
// folder per path for the files the tool writes.
class DosProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProcessResult r = runProcess({PELLWICK_SIM_PROGRAM, "--examples", m_dir.file("examples")});
        ASSERT_EQ(0, r.exitCode) << r.err;
        ASSERT_EQ(0, runProcess({"/bin/mkdir", m_dir.file("sim"), m_dir.file("dos")}).exitCode);
    }

    std::string example(const std::string& name) const { return m_dir.file("examples/" + name); }

    void makeBoards(const std::string& image, const std::string& spiFirmware = "")
    {
        for (const char* path : {"sim", "dos"}) {
            std::vector<std::string> argv = {PELLWICK_SIM_PROGRAM, "--board", board(path), "--new"};
            if (!image.empty())
                argv.insert(argv.end(), {"--image", image});
            if (!spiFirmware.empty())
                argv.insert(argv.end(), {"--spi-firmware", spiFirmware});
            ProcessResult r = runProcess(argv);
            ASSERT_EQ(0, r.exitCode) << r.err;
        }
    }
    std::string board(const std::string& path) const { return m_dir.file(path + "/board"); }

    // Runs both paths and compares what they did; `outputs` are the files the tool writes.
    void expectSameRun(const std::vector<std::string>& faults, const std::vector<std::string>& tool,
                       const std::vector<std::string>& outputs, int exitCode)
    {
        std::vector<std::string> faultOptions;
        for (const std::string& fault : faults)
            faultOptions.insert(faultOptions.end(), {"--fault", fault});
        const ProcessResult sim = e2e::runSim(board("sim"), faultOptions, tool, m_dir.file("sim"));
        const ProcessResult dos = runDos(board("dos"), faultOptions, tool, m_dir.file("dos"));

        EXPECT_EQ(exitCode, sim.exitCode) << sim.err;
        EXPECT_TRUE(e2e::sameRun({sim, board("sim"), m_dir.file("sim")}, {dos, board("dos"), m_dir.file("dos")},
                                 outputs));
        EXPECT_EQ(std::string::npos, dos.err.find("descriptors still held")) << dos.err;
        m_dosErr = dos.err;
    }

    TempDir m_dir;
    std::string m_dosErr;
};

TEST_F(DosProgram, DumpIsTheSameAsOnTheSimulator)
{
    makeBoards("");
    expectSameRun({}, {"-db", "dump.bin", "-du", "user.txt"}, {"dump.bin", "user.txt"}, 0);
}

// The board holds the new image but for a few sectors: the update rewrites
// those and restarts through the reset control register.
TEST_F(DosProgram, WholeFlashUpdateIsTheSameAsOnTheSimulator)
{
    std::string old = readFile(example("bios.bin"));
    for (size_t at : {0x00000u, 0x59000u, 0xC0010u})
        old[at] = static_cast<char>(old[at] ^ 0x5A);
    writeFile(m_dir.file("old.bin"), old);
    makeBoards(m_dir.file("old.bin"));
    expectSameRun({}, {"-ab", example("bios.bin")}, {}, 0);
    EXPECT_EQ("1", readFile(board("dos") + "/restart-requests").substr(0, 1));
}

TEST_F(DosProgram, AreaActionIsTheSameAsOnTheSimulator)
{
    makeBoards("");
    expectSameRun({}, {"-l", example("logo.bmp"), "-cn", "-nr"}, {}, 0);
}

// A table of 4,045 bytes takes the factory defaults; one of 4,046 has no
// room, and -f stops before anything is written.
TEST_F(DosProgram, FactoryDefaultsAtTheEdgeOfRoomAreTheSameAsOnTheSimulator)
{
    using namespace e2e;
    for (uint32_t size : {4045u, 4046u}) {
        SCOPED_TRACE(size);
        makeBoards("");
        const std::string tables = superIoTable(size - 18, 6);
        writeFile(m_dir.file("table.bin"), customData(tables));
        expectSameRun({}, {"-t", m_dir.file("table.bin"), "-nr"}, {}, 0);
        const std::string withTable = readFile(board("sim") + "/flash.bin");
        const bool room = size == 4045;
        expectSameRun({}, {"-f", "-nr"}, {}, room ? 0 : 21);
        const std::string flash = readFile(board("sim") + "/flash.bin");
        if (room) {
            const std::string defaults = factoryDefaultsTable(cmosSetupImage(readFile(board("sim") + "/cmos.bin")));
            EXPECT_TRUE(areaOf(flash, CUSTOM_DATA) == customDataArea(customData(tables + defaults)));
        } else {
            EXPECT_TRUE(flash == withTable);
        }
    }
}

TEST_F(DosProgram, FaultIsTheSameAsOnTheSimulator)
{
    std::string old = readFile(example("bios.bin"));
    old[0x59000] = static_cast<char>(old[0x59000] ^ 0x5A);
    writeFile(m_dir.file("old.bin"), old);
    makeBoards(m_dir.file("old.bin"));
    expectSameRun({"locked"}, {"-ab", example("bios.bin")}, {}, 13);
}

// Firmware that locked the SPI controller, protects the boot block, or
// takes write access back mid-run.
TEST_F(DosProgram, FirmwareSettingsOfTheControllerAreTheSameAsOnTheSimulator)
{
    std::string old = readFile(example("bios.bin"));
    old[0x59000] = static_cast<char>(old[0x59000] ^ 0x5A);
    writeFile(m_dir.file("old.bin"), old);
    const struct {
        const char* firmware;
        const char* fault;
        int exitCode;
    } cases[] = {{"typical", nullptr, 0},
                 {"range=0FE000-0FFFFF", nullptr, 22},
                 {"lockdown,prefix=06:50,menu=02/3:9F/0:01/1", nullptr, 23},
                 {"lockdown,prefix=06:50,menu=90/2:02/3:20/3:D8/3:AD/1:01/1:04/0:05/0", nullptr, 0},
                 {"", "wp-drop=100", 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        makeBoards(m_dir.file("old.bin"), c.firmware);
        std::vector<std::string> faults;
        if (c.fault != nullptr)
            faults.push_back(c.fault);
        expectSameRun(faults, {"-ab", example("bios.bin"), "-nr"}, {}, c.exitCode);
    }
}

// A host that will not give a privilege-level-0 descriptor: every memory
// access fails, so the board check cannot read the firmware.
TEST_F(DosProgram, ARefusedDescriptorServiceEndsTheRunAtTheBoardCheck)
{
    makeBoards("");
    const std::string flash = readFile(board("dos") + "/flash.bin");
    ProcessResult r = runDos(board("dos"), {"--refuse-dpmi", "0x0009"}, {"-db", "dump.bin"}, m_dir.file("dos"));
    EXPECT_EQ(14, r.exitCode) << r.err;
    EXPECT_EQ(e2e::banner + e2e::errorLine(14, "Board/BIOS mismatch"), r.out);
    EXPECT_EQ(std::string::npos, r.err.find("descriptors still held")) << r.err;
    EXPECT_FALSE(fileExists(m_dir.file("dos/dump.bin")));
    EXPECT_TRUE(readFile(board("dos") + "/flash.bin") == flash);
}

// The board check fails before the facade is released: the descriptor that
// the check obtained is freed as the program ends, and only then.
TEST_F(DosProgram, ARunEndedByTheBoardCheckFreesItsDescriptor)
{
    ProcessResult r = runProcess({PELLWICK_SIM_PROGRAM, "--board", board("dos"), "--new", "--foreign"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    r = runDos(board("dos"), {}, {"-db", "dump.bin"}, m_dir.file("dos"));
    EXPECT_EQ(14, r.exitCode) << r.err;
    EXPECT_EQ(e2e::banner + e2e::errorLine(14, "Board/BIOS mismatch"), r.out);
    EXPECT_NE(std::string::npos, r.err.find(": 5 DPMI calls for 1 memory accesses")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("descriptors still held")) << r.err;
    EXPECT_FALSE(fileExists(m_dir.file("dos/dump.bin")));
}

} // namespace
