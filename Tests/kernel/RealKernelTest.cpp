// Bin/pellwick-linux in a real Linux kernel: Debian's kernel on a q35
// machine under QEMU (boot.sh), one boot per test suite. The boot's scenario
// script runs the cases and reports them on a serial port; the tests read
// that report.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "SampleInputs.h"
#include "TestUtil.h"

namespace {

// What the scenario reported about one case: facts ("exit" -> "14") and
// files ("stderr" -> its bytes).
struct CaseReport {
    std::map<std::string, std::string> facts;
    std::map<std::string, std::string> files;
};

struct Machine {
    bool ranToTheEnd = false;
    std::string failure;
    std::map<std::string, CaseReport> cases;
};

std::string decodeBase64(const std::string& text)
{
    static const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        size_t value = ALPHABET.find(c);
        if (value == std::string::npos)
            continue;   // line ends and padding
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

// "@@ CASE KEY VALUE" is a fact; "@@< CASE KEY", base64 lines, "@@>" a file.
std::map<std::string, CaseReport> parseReport(const std::string& log)
{
    std::map<std::string, CaseReport> cases;
    std::istringstream lines(log);
    std::string line, fileCase, fileKey, fileText;
    bool inFile = false;
    while (std::getline(lines, line)) {
        if (inFile && line == "@@>") {
            cases[fileCase].files[fileKey] = decodeBase64(fileText);
            inFile = false;
        } else if (inFile) {
            fileText += line;
        } else if (line.compare(0, 4, "@@< ") == 0) {
            std::istringstream header(line.substr(4));
            header >> fileCase >> fileKey;
            fileText.clear();
            inFile = true;
        } else if (line.compare(0, 3, "@@ ") == 0) {
            std::istringstream fact(line.substr(3));
            std::string name, key, value;
            fact >> name >> key;
            std::getline(fact >> std::ws, value);
            cases[name].facts[key] = value;
        }
    }
    return cases;
}

std::string lastLines(const std::string& text, size_t count)
{
    size_t start = text.size();
    for (size_t found = 0; found <= count && start > 0; ++found)
        start = text.rfind('\n', start - 1);
    return start == std::string::npos ? text : text.substr(start);
}

Machine boot(const std::string& scenario, const std::string& memory)
{
    TempDir work;
    Machine machine;
    std::string error;
    if (!writeSampleInputs(work.file("inputs"), error)) {
        machine.failure = "cannot write the inputs: " + error;
        return machine;
    }
    auto start = std::chrono::steady_clock::now();
    ProcessResult run = runProcess({"/bin/bash", PELLWICK_SOURCE_DIR "/Tests/kernel/boot.sh", PELLWICK_LINUX_PROGRAM,
                                    PELLWICK_PHYSMEM_HELPER, PELLWICK_MMIO_BENCH, scenario, memory,
                                    work.file("inputs"), work.path()});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ boot     ] " << scenario << " with " << memory << " of RAM: " << seconds << " s\n";

    machine.cases = parseReport(fileExists(work.file("report.log")) ? readFile(work.file("report.log")) : "");
    for (const auto& c : machine.cases)
        if (c.second.facts.count("seconds"))
            std::cout << "[ case     ] " << c.first << ": " << c.second.facts.at("seconds") << " s\n";
    machine.ranToTheEnd = run.exitCode == 0 && machine.cases["machine"].facts.count("done") == 1;
    if (!machine.ranToTheEnd)
        machine.failure = "the test machine did not run to its end (boot.sh exit " + std::to_string(run.exitCode) +
                          ", 124 is the time limit)\n" + run.err + "\nconsole:" +
                          lastLines(fileExists(work.file("console.log")) ? readFile(work.file("console.log")) : "",
                                    30);
    return machine;
}

const std::string BANNER =
    "\r\nPellwick Bios Flash Utility - v1.02\r\n(C) Pellwick board tools. All rights reserved.\r\n\n";

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One boot for a whole suite: the machine is booted before its first test.
template <const char* SCENARIO, const char* MEMORY>
class BootedMachine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { machine = new Machine(boot(SCENARIO, MEMORY)); }
    static void TearDownTestSuite()
    {
        delete machine;
        machine = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(machine->ranToTheEnd) << machine->failure; }

    const CaseReport& report(const std::string& name) { return machine->cases[name]; }

    static Machine* machine;
};

template <const char* SCENARIO, const char* MEMORY>
Machine* BootedMachine<SCENARIO, MEMORY>::machine = nullptr;

const char REFUSALS[] = "refusals";
const char HIGH_MEMORY[] = "high-memory";
const char SMALL_RAM[] = "256M";
const char LARGE_RAM[] = "3G";

class RefusalsBoot : public BootedMachine<REFUSALS, SMALL_RAM> {};
class HighMemoryBoot : public BootedMachine<HIGH_MEMORY, LARGE_RAM> {};

// The lines that follow a refused mapping of the SPI controller's page
// while the watchdog holds a few bytes of it.
const std::string CLAIMED_PAGE_ERRORS =
    "ERROR: The kernel refused to map physical page 0xFED1F000 of '/dev/mem' (errno 1: Operation not permitted).\n"
    "'iTCO_wdt.1.auto' claims 0xFED1F410-0xFED1F414 of that page (/proc/iomem), and the kernel keeps '/dev/mem' "
    "off what drivers claim. Boot with iomem=relaxed, or unbind the driver "
    "(echo iTCO_wdt.1.auto > /sys/bus/platform/drivers/iTCO_wdt/unbind), and run again.\n";

TEST_F(RefusalsBoot, WithoutTheBoardStringTheRunEndsBeforeDumping)
{
    const CaseReport& r = report("no-marker");
    EXPECT_EQ("14", r.facts.at("exit"));
    EXPECT_EQ(BANNER + " [14] - Board/BIOS mismatch\n", r.files.at("stdout"));
    // What SeaBIOS keeps there, shown as read.
    const std::string& errors = r.files.at("stderr");
    EXPECT_EQ(0u, errors.rfind("The firmware at 0xF0000 holds \"", 0)) << errors;
    EXPECT_TRUE(endsWith(errors, "\" where a board this tool supports holds \"VARN 7316\".\n")) << errors;
    EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;
    EXPECT_EQ("absent", r.facts.at("dump-file"));
}

TEST_F(RefusalsBoot, TheDumpIsTheMachinesFirmwareWindow)
{
    const CaseReport& r = report("dump");
    EXPECT_EQ("0", r.facts.at("exit"));
    EXPECT_TRUE(endsWith(r.files.at("stdout"), "\r*********** 100%\n")) << r.files.at("stdout");
    EXPECT_EQ("", r.files.at("stderr"));
    EXPECT_EQ("same", r.facts.at("helper"));
    EXPECT_EQ("same", r.facts.at("firmware"));
}

// The watchdog claims 0xFED1F410-0xFED1F414: the SPI controller's page is
// refused, the runs end as they always did, and standard error says why.
TEST_F(RefusalsBoot, AClaimedSpiPageIsExplainedOnce)
{
    ASSERT_EQ("iTCO_wdt.1.auto", report("claimed").facts.at("unbind"));
    struct Case {
        const char* name;
        const char* exitCode;
        std::string errorLine;
        std::string lastError;   // after the refusal's reason
    } cases[] = {
        {"claimed-user-string", "13", " [13] - Flash programming error\n", ""},
        {"claimed-whole-flash", "20", " [20] - Flash ROM not Supported\n",
         "No flash chip answered the identification; the tool supports the chips that answer BF 25 8E (1 MiB), "
         "BF 25 41 (2 MiB), BF 25 4A (4 MiB).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseReport& r = report(c.name);
        EXPECT_EQ(c.exitCode, r.facts.at("exit"));
        EXPECT_EQ(BANNER + "DON'T RESET, SHUT DOWN OR POWER OFF THE SYSTEM WHILE PROGRAMMING\n\n\rChecking...\n" +
                      c.errorLine + "\n" + c.errorLine,
                  r.files.at("stdout"));
        EXPECT_EQ(CLAIMED_PAGE_ERRORS + c.lastError, r.files.at("stderr"));
    }
}

// Dumps read only the flash window, which no driver claims.
TEST_F(RefusalsBoot, DumpsStillWorkWhileTheSpiPageIsClaimed)
{
    const CaseReport& r = report("claimed-dump");
    EXPECT_EQ("0", r.facts.at("exit"));
    EXPECT_EQ("", r.files.at("stderr"));
    EXPECT_EQ("same", r.facts.at("firmware"));
}

TEST_F(RefusalsBoot, LockdownIsNamedAsTheReason)
{
    const CaseReport& r = report("lockdown");
    EXPECT_EQ("14", r.facts.at("exit"));
    EXPECT_EQ(BANNER + " [14] - Board/BIOS mismatch\n", r.files.at("stdout"));
    EXPECT_EQ("ERROR: Unable to open '/dev/mem'. (remember you must to have root privileges)\n"
              "The kernel is locked down ('integrity' in /sys/kernel/security/lockdown) and refuses the memory and "
              "port devices even to root. Secure Boot or the boot parameter lockdown= turns this on: turn Secure "
              "Boot off in the firmware setup, or boot without lockdown=, and run again.\n"
              "ERROR: Unable to open '/dev/port'. (remember you must to have root privileges)\n",
              r.files.at("stderr"));
    EXPECT_EQ("absent", r.facts.at("dump-file"));
}

// The devices refuse a user who is not root: the status stays 14, which
// scripts rely on, and the last line says why.
TEST_F(RefusalsBoot, WithoutRootTheLastLineSaysTheBoardWasNeverReached)
{
    const CaseReport& r = report("no-root");
    EXPECT_EQ("14", r.facts.at("exit"));
    EXPECT_EQ(BANNER + " [14] - Board/BIOS mismatch\n", r.files.at("stdout"));
    EXPECT_EQ("ERROR: Unable to open '/dev/mem'. (remember you must to have root privileges)\n"
              "ERROR: Unable to open '/dev/port'. (remember you must to have root privileges)\n"
              "The board was never reached: pellwick-linux must run as root (sudo ./pellwick-linux ...).\n",
              r.files.at("stderr"));
    EXPECT_EQ("absent", r.facts.at("dump-file"));
}

// A benchmark, not a timed test: what one register read costs the Linux
// back-end with its kept mapping, against a mapping made and released around
// each read, on the SPI controller's page in the same boot.
TEST_F(RefusalsBoot, RegisterReadsThroughTheKeptMappingAndWithAMappingEach)
{
    const CaseReport& r = report("mmio");
    ASSERT_EQ("0", r.facts.at("exit")) << r.files.at("stderr");
    const double kept = std::stod(r.facts.at("kept-us"));
    const double mapped = std::stod(r.facts.at("mapped-us"));
    std::cout << "[ figures  ] one register read: " << kept << " us through the kept mapping, " << mapped
              << " us with a mapping per read (" << mapped / kept << " times as long)\n";
    EXPECT_GT(kept, 0.0);
    EXPECT_GT(mapped, 0.0);
}

TEST_F(HighMemoryBoot, TheDumpIsTheFirmwareWindowUpToTheLastSector)
{
    const CaseReport& r = report("dump-3g");
    ASSERT_NE("0", r.facts.at("ram-above-4g")) << "the machine has no RAM above 4 GiB";
    EXPECT_EQ("0", r.facts.at("exit"));
    EXPECT_EQ("", r.files.at("stderr"));
    EXPECT_EQ("same", r.facts.at("helper"));
    EXPECT_EQ("same", r.facts.at("firmware"));
    EXPECT_EQ("same", r.facts.at("last-sector"));
}

} // namespace
