// Bin/pellwick-linux as a user runs it: the 32-bit static program, under
// qemu-i386 because this machine cannot run 32-bit programs itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace {

const char* const BANNER_NOTICE = "(C) Pellwick board tools. All rights reserved.";

std::string banner()
{
    return std::string("\r\nPellwick Bios Flash Utility - v1.02\r\n") + BANNER_NOTICE + "\r\n\n";
}

// The option table in help order: text, takes a file name, description.
struct HelpLine {
    const char* option;
    bool file;
    const char* description;
};

const HelpLine HELP_LINES[] = {
    {"-u", true, "Program User String from plain ASCII file"},
    {"-cu", false, "Clear the User String"},
    {"-du", true, "Dump User String to file"},
    {"-v", true, "Program custom video BIOS"},
    {"-sv", false, "Skip custom video BIOS while programming"},
    {"-dv", true, "Dump custom video BIOS to file"},
    {"-f", false, "Add Current Settings as Factory Defaults"},
    {"-cf", false, "Restore real Factory Defaults"},
    {"-t", true, "Program custom data table"},
    {"-ct", false, "Clear the custom data table"},
    {"-st", false, "Skip custom data table while programming"},
    {"-dt", true, "Dump custom data table to file"},
    {"-c", true, "Program option ROM"},
    {"-cc", false, "Clear option ROM"},
    {"-sc", false, "Skip option ROM area while programming"},
    {"-dc", true, "Dump option ROM to file"},
    {"-n", true, "Program NVS data"},
    {"-cn", false, "Clear NVS data area"},
    {"-dn", true, "Dump NVS data to file"},
    {"-sn", false, "Skip NVS area while programming"},
    {"-o", true, "Program setup options"},
    {"-co", false, "Clear setup options in the EEPROM"},
    {"-do", true, "Dump setup options to file"},
    {"-so", false, "Skip setup options while programming"},
    {"-l", true, "Logo Programming"},
    {"-cl", false, "Clear the logo flash area"},
    {"-sl", false, "Skip logo programming"},
    {"-ab", true, "Program all the flash with a new BIOS file"},
    {"-db", true, "Dump all BIOS to file"},
    {"-fw", false, "Force SPI write"},
    {"-nr", false, "No reboot. Wait for power off"},
};

std::string padLeft(const std::string& text, size_t width)
{
    return std::string(text.size() < width ? width - text.size() : 0, ' ') + text;
}

// Options right-aligned in 3 columns, the placeholder in 11, descriptions
// from column 19.
std::string helpText()
{
    std::string text = "Valid options are:\n\n";
    for (const HelpLine& line : HELP_LINES)
        text += padLeft(line.option, 3) + "  " + padLeft(line.file ? "<file name>" : "", 11) + "  " +
                line.description + ".\n";
    return text;
}

ProcessResult runLinuxProgram(const std::vector<std::string>& args, const std::string& cwd)
{
    std::vector<std::string> argv = {PELLWICK_I386_EMULATOR, PELLWICK_LINUX_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, cwd);
}

// A bad command line prints the banner and the help, exits 2 and touches no
// device: nothing reaches the standard error stream.
TEST(LinuxProgram, RejectedCommandLinesPrintTheHelpAndExit2)
{
    const std::string help = helpText();
    ASSERT_EQ(33, std::count(help.begin(), help.end(), '\n'));
    ASSERT_NE(std::string::npos, help.find("\n -u  <file name>  Program User String from plain ASCII file.\n"));
    ASSERT_NE(std::string::npos, help.find("\n-cu" + std::string(15, ' ') + "Clear the User String.\n"));

    const std::vector<std::vector<std::string>> commandLines = {
        {}, {"-AB", "new.bin"}, {"--ab", "new.bin"}, {"-x"}, {"ab"}, {"-"}, {"-db"}, {"-nr", "-db"},
    };
    for (const std::vector<std::string>& args : commandLines) {
        std::string shown;
        for (const std::string& a : args)
            shown += " " + a;
        SCOPED_TRACE("pellwick-linux" + shown);
        TempDir dir;
        ProcessResult run = runLinuxProgram(args, dir.path());
        EXPECT_EQ(2, run.exitCode);
        EXPECT_EQ(banner() + help, run.out);
        EXPECT_EQ("", run.err);
    }
}

// Touches no device: a version is asked for where no board may be.
TEST(LinuxProgram, VersionIsOneLine)
{
    TempDir dir;
    ProcessResult run = runLinuxProgram({"--version"}, dir.path());
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("Pellwick Bios Flash Utility - v1.02\n", run.out);
    EXPECT_EQ("", run.err);
}

// The dump would run first and replace the new image with the old flash.
TEST(LinuxProgram, DumpOntoTheImageItProgramsIsRefusedBeforeAnythingRuns)
{
    TempDir dir;
    writeFile(dir.file("new.bin"), "new image");
    ProcessResult run = runLinuxProgram({"-ab", "new.bin", "-db", "new.bin"}, dir.path());
    EXPECT_EQ(2, run.exitCode);
    EXPECT_EQ(banner() + helpText(), run.out);
    EXPECT_EQ("new.bin: -db would overwrite this file before -ab reads it\n", run.err);
    EXPECT_EQ("new image", readFile(dir.file("new.bin")));
}

// This machine has neither /dev/mem nor /dev/port: the board check cannot
// read the firmware and the run ends before anything is dumped.
TEST(LinuxProgram, WithoutTheDevicesTheBoardCheckFails)
{
    if (fileExists("/dev/mem") || fileExists("/dev/port"))
        GTEST_SKIP() << "this machine has the real devices";
    TempDir dir;
    ProcessResult run = runLinuxProgram({"-db", "out.bin"}, dir.path());
    std::string errors = "ERROR: '/dev/mem' not found!\n"
                         "This system has no '/dev/mem': the kernel provides it only when built with "
                         "CONFIG_DEVMEM=y, and a container only when given the device.\n"
                         "ERROR: '/dev/port' not found!\n"
                         "This system has no '/dev/port': the kernel provides it only when built with "
                         "CONFIG_DEVPORT=y, and a container only when given the device.\n";
    if (!fileExists("/proc/bus/pci/devices"))
        errors += "ERROR: '/proc/bus/pci/devices' not found!\n";
    EXPECT_EQ(14, run.exitCode);
    EXPECT_EQ(banner() + " [14] - Board/BIOS mismatch\n", run.out);
    EXPECT_EQ(errors, run.err);
    EXPECT_FALSE(fileExists(dir.file("out.bin")));
}

TEST(LinuxProgram, IsAStatic32BitX86Program)
{
    ProcessResult run = runProcess({"/usr/bin/file", "-b", PELLWICK_LINUX_PROGRAM});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("ELF 32-bit LSB executable")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Intel 80386")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("statically linked")) << run.out;
}

} // namespace
