// Quillon's path, end to end: the tool through CSysWindows and the driver's
// request handling on a virtual board, against the same run of pellwick-sim
// (the Linux path's core and back-end interface) on a copy of that board.
// Both give the same standard output, exit code and board afterwards, and
// Quillon leaves no driver file behind, whatever way the run ends. Every
// access the driver made for the tool is one its tables serve, and it
// refused none of the tool's requests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <string>
#include <vector>

#include "AreaActionsSupport.h"
#include "BoardHardware.h"
#include "SimHarness.h"
#include "TestUtil.h"

namespace {

using namespace e2e;

struct Scenario {
    const char* name;
    std::vector<std::string> toolOptions;   // "EX/" stands for the examples folder
    std::vector<std::string> faults;
    bool foreign;
    int exitCode;
    bool restart;
    const char* spiFirmware;
};

bool isEmptyFolder(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return false;
    int entries = 0;
    while (dirent* e = readdir(dir))
        entries += e->d_name[0] != '.';
    closedir(dir);
    return entries == 0;
}

// The accesses quillon-on-board --reach wrote that the driver's tables do not
// serve, and the line that counts refused requests.
std::vector<std::string> unservedReach(const std::string& reach, std::string& denied, size_t& accesses)
{
    std::vector<std::string> unserved;
    std::istringstream lines(reach);
    std::string line;
    accesses = 0;
    while (std::getline(lines, line)) {
        if (line.compare(0, 7, "denied ") == 0) {
            denied = line;
            continue;
        }
        char kind = 0, direction = 0;
        unsigned width = 0, address = 0;
        const char* kinds = "MPC";
        const bool parsed = sscanf(line.c_str(), "%c %c %u %x", &kind, &direction, &width, &address) == 4 &&
                            kind != 0 && strchr(kinds, kind) != nullptr;
        const SimAccess access{parsed ? static_cast<SimAccess::Kind>(strchr(kinds, kind) - kinds) : SimAccess::MEMORY,
                               direction == 'W', width, address, 0};
        ++accesses;
        if (!parsed || !servedAccess(access))
            unserved.push_back(line);
    }
    return unserved;
}

std::vector<std::string> withExamples(std::vector<std::string> options, const std::string& examples)
{
    for (std::string& o : options)
        if (o.compare(0, 3, "EX/") == 0)
            o = examples + o.substr(2);
    return options;
}

TEST(QuillonOnBoard, RunsLikeTheLinuxPath)
{
    const Scenario scenarios[] = {
        {"dump", {"-db", "dump.bin", "-nr"}, {}, false, 0, false, ""},
        {"whole-flash update", {"-ab", "EX/new.bin", "-nr"}, {}, false, 0, false, ""},
        {"logo, with restart", {"-l", "EX/logo.bmp"}, {}, false, 0, true, ""},
        {"locked board", {"-ab", "EX/new.bin", "-nr"}, {"locked"}, false, 13, false, ""},
        {"foreign board", {"-db", "dump.bin"}, {}, true, 14, false, ""},
        {"factory defaults after a table of 4,045 bytes", {"-t", "EX/table-4045.bin", "-f", "-nr"}, {}, false, 0,
         false, ""},
        {"factory defaults after a table of 4,046 bytes", {"-t", "EX/table-4046.bin", "-f", "-nr"}, {}, false, 21,
         false, ""},
        {"firmware-locked controller", {"-ab", "EX/new.bin", "-nr"}, {}, false, 0, false, "typical"},
        {"protected boot block", {"-ab", "EX/new.bin", "-nr"}, {}, false, 22, false, "range=0FE000-0FFFFF"},
        {"menu without sector erase", {"-ab", "EX/new.bin", "-nr"}, {}, false, 23, false,
         "lockdown,prefix=06:50,menu=02/3:9F/0:01/1"},
        {"write protection dropped", {"-ab", "EX/new.bin", "-nr"}, {"wp-drop=100"}, false, 13, false, ""},
        {"read ID 90h the only identification", {"-ab", "EX/new.bin", "-nr"}, {}, false, 0, false,
         "lockdown,prefix=06:50,menu=90/2:02/3:20/3:D8/3:AD/1:01/1:04/0:05/0"},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        std::vector<std::string> make = {PELLWICK_SIM_PROGRAM, "--board", dir.file("linux"), "--new",
                                         "--examples", dir.file("examples")};
        if (s.foreign)
            make.push_back("--foreign");
        if (*s.spiFirmware != '\0')
            make.insert(make.end(), {"--spi-firmware", s.spiFirmware});
        ProcessResult made = runProcess(make);
        ASSERT_EQ(0, made.exitCode) << made.err;
        ASSERT_EQ(0, runProcess({"/bin/cp", "-r", dir.file("linux"), dir.file("windows")}).exitCode);
        // The sample image is the board's own: a few bytes of the empty block make it new.
        std::string image = readFile(dir.file("examples/bios.bin"));
        image.replace(0x30000, 8, "Quillon!");
        writeFile(dir.file("examples/new.bin"), image);
        for (uint32_t size : {4045u, 4046u})
            writeFile(dir.file("examples/table-" + std::to_string(size) + ".bin"),
                      customData(superIoTable(size - 18, size)));
        const std::string flashBefore = readFile(dir.file("linux/flash.bin"));
        for (const char* cwd : {"linux-cwd", "windows-cwd", "temp"})
            ASSERT_EQ(0, runProcess({"/bin/mkdir", dir.file(cwd)}).exitCode);

        const std::vector<std::string> options = withExamples(s.toolOptions, dir.file("examples"));
        std::vector<std::string> simOptions, quillon = {PELLWICK_QUILLON_ON_BOARD, "--board", dir.file("windows"),
                                                        "--temp", dir.file("temp")};
        for (const std::string& fault : s.faults) {
            simOptions.insert(simOptions.end(), {"--fault", fault});
            quillon.insert(quillon.end(), {"--fault", fault});
        }
        quillon.insert(quillon.end(), {"--reach", dir.file("reach.txt")});
        quillon.push_back("--");
        quillon.insert(quillon.end(), options.begin(), options.end());

        ProcessResult linux = runSim(dir.file("linux"), simOptions, options, dir.file("linux-cwd"));
        ProcessResult windows = runProcess(quillon, dir.file("windows-cwd"));
        EXPECT_EQ(s.exitCode, linux.exitCode) << linux.out.substr(linux.out.size() < 200 ? 0 : linux.out.size() - 200);
        EXPECT_EQ(s.restart, fileExists(dir.file("linux/restart-requests")));
        if (s.exitCode != 0) {
            EXPECT_TRUE(readFile(dir.file("linux/flash.bin")) == flashBefore);
        }
        EXPECT_TRUE(sameRun({linux, dir.file("linux"), dir.file("linux-cwd")},
                            {windows, dir.file("windows"), dir.file("windows-cwd")}));
        EXPECT_EQ(contentsOrNone(dir.file("linux-cwd/dump.bin")), contentsOrNone(dir.file("windows-cwd/dump.bin")));
        EXPECT_TRUE(isEmptyFolder(dir.file("temp"))) << "the driver file was left behind";

        std::string denied;
        size_t accesses = 0;
        EXPECT_EQ(std::vector<std::string>{}, unservedReach(readFile(dir.file("reach.txt")), denied, accesses));
        EXPECT_LT(0u, accesses);
        EXPECT_EQ("denied 0", denied);
    }
}

} // namespace
