// Command-line parsing and the help text.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "CaseTable.h"
#include "CaptureOutput.h"
#include "TestUtil.h"
#include "TunnelCreek.h"

namespace {

using case_table::operator<<;

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { option_factory(); }

    // Parses the arguments as they would follow the program name.
    int parse(const std::vector<std::string>& arguments)
    {
        m_storage = arguments;
        m_storage.insert(m_storage.begin(), "pellwick");
        m_argv.clear();
        for (std::string& s : m_storage)
            m_argv.push_back(&s[0]);
        m_argv.push_back(nullptr);
        return option_parser(static_cast<int>(m_storage.size()), m_argv.data());
    }

private:
    std::vector<std::string> m_storage;
    std::vector<char*> m_argv;
};

struct RejectCase {
    const char* name;
    std::vector<std::string> arguments;
};

class RejectedCommandLine : public CommandLine, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectedCommandLine, YieldsWrongParameters)
{
    EXPECT_EQ(parse(GetParam().arguments), STATUS_WRONG_PARAMETERS);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedCommandLine,
    ::testing::Values(RejectCase{"OtherCase", {"-AB", "bios.bin"}},
                      RejectCase{"DoubleDash", {"--ab", "bios.bin"}},
                      RejectCase{"UnknownOption", {"-x"}},
                      RejectCase{"NoDash", {"ab"}},
                      RejectCase{"DashAlone", {"-"}},
                      RejectCase{"EmptyArgument", {""}},
                      RejectCase{"PrefixOfAnOption", {"-d", "x"}},
                      RejectCase{"FileNameMissingAtTheEnd", {"-l", "logo.bmp", "-db"}},
                      RejectCase{"UnknownAfterValid", {"-nr", "-zz"}}),
    case_table::CaseName());

TEST_F(CommandLine, FlagAsLastArgumentIsAccepted)
{
    EXPECT_EQ(parse({"-db", "dump.bin", "-fw"}), STATUS_OK);
    EXPECT_EQ(force_write.do_action, 1);
    EXPECT_EQ(bios_dump.do_action, 1);
    EXPECT_STREQ(bios_dump.param, "dump.bin");
}

TEST_F(CommandLine, ArgumentAfterAnOptionWithFileIsTheFileName)
{
    EXPECT_EQ(parse({"-ab", "-l"}), STATUS_OK);
    EXPECT_EQ(bios_flash_all_binary.do_action, 1);
    EXPECT_STREQ(bios_flash_all_binary.param, "-l");
    EXPECT_EQ(logo_programming.do_action, 0);
}

TEST_F(CommandLine, RepeatedOptionKeepsTheLastFileName)
{
    EXPECT_EQ(parse({"-l", "a.bmp", "-nr", "-l", "b.bmp"}), STATUS_OK);
    EXPECT_EQ(logo_programming.do_action, 1);
    EXPECT_STREQ(logo_programming.param, "b.bmp");
    EXPECT_EQ(no_reboot.do_action, 1);
}

TEST_F(CommandLine, FileNameUpToThePathLimitFitsAndALongerOneIsRefused)
{
    const std::string longest(OPTION_PARAM_MAX, 'a');
    ASSERT_EQ(longest.size(), 4096u);
    EXPECT_EQ(parse({"-db", longest}), STATUS_OK);
    EXPECT_EQ(std::string(bios_dump.param), longest);

    option_factory();
    const std::string description = bios_dump.description;
    EXPECT_EQ(parse({"-db", longest + "b"}), STATUS_WRONG_PARAMETERS);
    EXPECT_STREQ(bios_dump.param, "");
    EXPECT_EQ(std::string(bios_dump.description), description);
}

// ---------------------------------------------------------------------
// A dump onto another action's input
// ---------------------------------------------------------------------

struct SameFileCase {
    const char* name;
    std::vector<std::string> arguments;   // "@" stands for the folder of an existing file "new.bin"
    const char* error;                    // empty: accepted
};

class DumpAndInput : public CommandLine, public ::testing::WithParamInterface<SameFileCase> {};

// Dumps run first, so the input would be the old flash by the time it is read.
TEST_P(DumpAndInput, AreRefusedWhenTheyAreOneFile)
{
    const SameFileCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("new.bin"), "image");
    std::vector<std::string> arguments = c.arguments;
    for (std::string& a : arguments)
        if (a[0] == '@')
            a = dir.path() + a.substr(1);
    std::string error = c.error;
    if (!error.empty() && error[0] == '@')
        error = dir.path() + error.substr(1);

    int status = 0;
    EXPECT_EQ(captureStderr([&] { status = parse(arguments); }), error);
    EXPECT_EQ(status, error.empty() ? STATUS_OK : STATUS_WRONG_PARAMETERS);
    EXPECT_EQ(readFile(dir.file("new.bin")), "image");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DumpAndInput,
    ::testing::Values(
        SameFileCase{"WholeFlash", {"-ab", "@/new.bin", "-db", "@/new.bin"},
                     "@/new.bin: -db would overwrite this file before -ab reads it\n"},
        SameFileCase{"SameFileByAnotherName", {"-db", "@/./new.bin", "-nr", "-ab", "@/new.bin"},
                     "@/new.bin: -db would overwrite this file before -ab reads it\n"},
        SameFileCase{"SetupOptionsNotYetThere", {"-do", "s.bin", "-o", "s.bin"},
                     "s.bin: -do would overwrite this file before -o reads it\n"},
        SameFileCase{"VideoDumpOntoTheImage", {"-u", "text.txt", "-ab", "@/new.bin", "-dv", "@/new.bin"},
                     "@/new.bin: -dv would overwrite this file before -ab reads it\n"},
        SameFileCase{"DifferentFiles", {"-db", "@/old.bin", "-ab", "@/new.bin"}, ""},
        SameFileCase{"TwoInputs", {"-ab", "@/new.bin", "-u", "@/new.bin"}, ""},
        SameFileCase{"NamesDifferOnlyInCase", {"-do", "s.bin", "-o", "S.bin"}, ""}),
    case_table::CaseName());

// ---------------------------------------------------------------------
// Whether a command line changes the flash (the stick restarts after one)
// ---------------------------------------------------------------------

struct WritesCase {
    const char* name;
    std::vector<std::string> arguments;
    bool writes;
};

class WhetherItWrites : public CommandLine, public ::testing::WithParamInterface<WritesCase> {};

TEST_P(WhetherItWrites, EveryActionButTheDumpsWrites)
{
    ASSERT_EQ(parse(GetParam().arguments), STATUS_OK);
    EXPECT_EQ(selected_options_write(), GetParam().writes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhetherItWrites,
    ::testing::Values(WritesCase{"Nothing", {}, false},
                      WritesCase{"EveryDump",
                                 {"-du", "u", "-dv", "v", "-dt", "t", "-dc", "c", "-dn", "n", "-do", "o", "-db", "b"},
                                 false},
                      WritesCase{"SkipsForceAndNoReboot", {"-sv", "-st", "-sc", "-sn", "-so", "-sl", "-fw", "-nr"}, false},
                      WritesCase{"WholeFlash", {"-db", "old.bin", "-ab", "new.bin", "-nr"}, true},
                      WritesCase{"Program", {"-n", "nvs.bin"}, true},
                      WritesCase{"Clear", {"-cu"}, true},
                      WritesCase{"FactoryDefaults", {"-f"}, true},
                      WritesCase{"RestoreFactoryDefaults", {"-cf"}, true}),
    case_table::CaseName());

// ---------------------------------------------------------------------
// Help text
// ---------------------------------------------------------------------

std::vector<std::string> helpLines()
{
    option_factory();
    const std::string text = capturedOutput([] { print_help(); });
    EXPECT_TRUE(!text.empty() && text.back() == '\n');
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(HelpText, HeadingThenOneLinePerOptionInTableOrder)
{
    const std::vector<std::string> lines = helpLines();
    ASSERT_EQ(lines.size(), 33u);
    EXPECT_EQ(lines[0], "Valid options are:");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], " -u  <file name>  Program User String from plain ASCII file.");
    EXPECT_EQ(lines[3], "-cu" + std::string(15, ' ') + "Clear the User String.");

    for (int i = 0; i < OPTION_COUNT; ++i) {
        const option* opt = handled_options[i];
        const std::string& line = lines[2 + i];
        SCOPED_TRACE(line);
        std::string text = opt->opt_str;
        EXPECT_EQ(line.substr(0, 3), std::string(3 - text.size(), ' ') + text);
        // Every description starts in column 19.
        EXPECT_EQ(line.substr(18), std::string(opt->description) + ".");
        EXPECT_EQ(line.substr(3, 15), opt->need_param ? "  <file name>  " : std::string(15, ' '));
    }
}

} // namespace
