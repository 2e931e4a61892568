// What pellwick-sim, pellwick-dos-board and quillon-on-board do for a table
// of runs, against a recording of the same runs kept in Tests/recordings:
// exit code, standard output and error, the files left in the working
// folder, the board afterwards, and a digest of every access and SPI command
// the board saw (TraceDigest). A change meant to leave the tool's behaviour
// as it was must leave these recordings as they are. A change meant to alter
// it rewrites them, and the difference is reviewed with the change:
//
//   PELLWICK_RECORD=1 ctest -R RecordedRuns     (in build/asan, or any native test build)
//
// pellwick-sim.exe, the Windows build of pellwick-sim, is held to the same
// recordings under wine (Build/wine-test.sh): with PELLWICK_WINE naming wine
// and PELLWICK_SIM_EXE the program, the suite Windows/RecordedRuns runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "BoardFiles.h"
#include "InputFormats.h"
#include "SampleInputs.h"
#include "TestUtil.h"

namespace {

enum Program { SIM, DOS, QUILLON, SIM_WINDOWS };
// pellwick-sim.exe behaves as pellwick-sim, so it has no recordings of its own.
const char* const programNames[] = {"pellwick-sim", "pellwick-dos-board", "quillon-on-board", "pellwick-sim"};

// Windows has no signals: the simulator ends a process cut by a power loss
// with the status a shell gives one killed by SIGKILL.
const int WINDOWS_POWER_CUT_STATUS = 128 + 9;

enum Board { CHANGED_BOARD, FOREIGN_BOARD };

struct Step {
    std::vector<std::string> faults;
    std::vector<std::string> tool;   // "EX/" stands for the sample inputs, "BAD/" for broken ones
};

struct Recorded {
    const char* name;
    Board board;
    std::vector<Step> steps;
};

const std::vector<Recorded>& recordedRuns()
{
    static const std::vector<Recorded> runs = {
        {"bad_command_line", CHANGED_BOARD, {{{}, {"-x"}}}},
        {"dump_whole_flash", CHANGED_BOARD, {{{}, {"-db", "dump.bin", "-nr"}}}},
        {"dump_areas", CHANGED_BOARD,
         {{{}, {"-du", "user.txt", "-dv", "video.bin", "-dt", "custom.bin", "-dc", "optionrom.bin", "-dn", "nvs.bin",
                "-do", "setup.bin", "-nr"}}}},
        {"whole_flash", CHANGED_BOARD, {{{}, {"-ab", "EX/bios.bin", "-nr"}}}},
        {"whole_flash_skipping_areas", CHANGED_BOARD,
         {{{}, {"-ab", "EX/bios.bin", "-sl", "-so", "-sn", "-sc", "-sv", "-st", "-nr"}}}},
        {"whole_flash_with_area_actions", CHANGED_BOARD,
         {{{}, {"-ab", "EX/bios.bin", "-u", "EX/userstring.txt", "-cl", "-cn", "-nr"}}}},
        {"logo", CHANGED_BOARD, {{{}, {"-l", "EX/logo.bmp", "-nr"}}}},
        {"setup_options", CHANGED_BOARD, {{{}, {"-o", "EX/setup.bin", "-nr"}}}},
        {"nvs", CHANGED_BOARD, {{{}, {"-n", "EX/nvs.bin", "-nr"}}}},
        {"option_rom", CHANGED_BOARD, {{{}, {"-c", "EX/optionrom.bin", "-nr"}}}},
        {"video_bios", CHANGED_BOARD, {{{}, {"-v", "EX/videobios.bin", "-nr"}}}},
        {"custom_data", CHANGED_BOARD, {{{}, {"-t", "EX/customdata.bin", "-nr"}}}},
        {"user_string", CHANGED_BOARD, {{{}, {"-u", "EX/userstring.txt", "-nr"}}}},
        {"clears", CHANGED_BOARD, {{{}, {"-cl", "-co", "-cn", "-cc", "-ct", "-cu", "-nr"}}}},
        {"factory_defaults_stored_then_restored", CHANGED_BOARD, {{{}, {"-f", "-nr"}}, {{}, {"-cf", "-nr"}}}},
        {"forced_write", CHANGED_BOARD, {{{}, {"-n", "EX/nvs.bin", "-fw", "-nr"}}}},
        {"restart", CHANGED_BOARD, {{{}, {"-n", "EX/nvs.bin"}}}},
        {"power_cut_in_user_string_erase_then_recovery", CHANGED_BOARD,
         {{{"power-cut=204"}, {"-u", "EX/userstring.txt", "-nr"}}, {{}, {"-u", "EX/userstring.txt", "-nr"}}}},
        {"power_cut_in_factory_defaults_program_then_recovery", CHANGED_BOARD,
         {{{"power-cut=1758"}, {"-f", "-nr"}}, {{}, {"-f", "-nr"}}}},
        {"power_cut_in_nvs_program_then_recovery", CHANGED_BOARD,
         {{{"power-cut=3064"}, {"-n", "EX/nvs.bin", "-nr"}}, {{}, {"-n", "EX/nvs.bin", "-nr"}}}},
        {"missing_input", CHANGED_BOARD, {{{}, {"-n", "EX/none.bin", "-nr"}}}},
        {"bad_bios_image_size", CHANGED_BOARD, {{{}, {"-ab", "BAD/bios-short.bin", "-nr"}}}},
        {"bad_bios_image_marker", CHANGED_BOARD, {{{}, {"-ab", "BAD/bios-unmarked.bin", "-nr"}}}},
        {"bad_logo_header", CHANGED_BOARD, {{{}, {"-l", "BAD/logo.bmp", "-nr"}}}},
        {"bad_setup_checksum", CHANGED_BOARD, {{{}, {"-o", "BAD/setup.bin", "-nr"}}}},
        {"bad_nvs_size", CHANGED_BOARD, {{{}, {"-n", "BAD/nvs.bin", "-nr"}}}},
        {"bad_option_rom_checksum", CHANGED_BOARD, {{{}, {"-c", "BAD/optionrom.bin", "-nr"}}}},
        {"bad_video_bios_header", CHANGED_BOARD, {{{}, {"-v", "BAD/videobios.bin", "-nr"}}}},
        {"bad_custom_data_checksum", CHANGED_BOARD, {{{}, {"-t", "BAD/customdata.bin", "-nr"}}}},
        {"bad_custom_data_table_ids", CHANGED_BOARD, {{{}, {"-t", "BAD/customdata-twice.bin", "-nr"}}}},
        {"bad_user_string_size", CHANGED_BOARD, {{{}, {"-u", "BAD/userstring.txt", "-nr"}}}},
        {"locked_board_whole_flash", CHANGED_BOARD, {{{"locked"}, {"-ab", "EX/bios.bin", "-nr"}}}},
        {"locked_board_user_string", CHANGED_BOARD, {{{"locked"}, {"-u", "EX/userstring.txt", "-nr"}}}},
        {"foreign_board", FOREIGN_BOARD, {{{}, {"-db", "dump.bin", "-nr"}}}},
    };
    return runs;
}

uint64_t fnv1a(const std::string& bytes)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string hashLine(const std::string& name, const std::string& bytes)
{
    char line[160];
    snprintf(line, sizeof line, "%s: %zu bytes, hash %016llX\n", name.c_str(), bytes.size(),
             static_cast<unsigned long long>(fnv1a(bytes)));
    return line;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One line per line of output, carriage returns shown and kept as line ends.
std::string quoted(const std::string& text)
{
    std::string out = "| ";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\\r\\n\n| ";
            ++i;
        } else if (c == '\n') {
            out += "\\n\n| ";
        } else if (c == '\r') {
            out += "\\r\n| ";
        } else if (c < 0x20 || c >= 0x7F || c == '\\') {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\n";
}

std::vector<std::string> folderEntries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void flipByte(std::string& bytes, size_t at, unsigned char mask)
{
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
}

// The sample image with one byte changed in every area an action writes and
// in an empty sector, so that each action has a sector to rewrite.
std::string changedImage(std::string image)
{
    const size_t places[] = {0x00200, 0x30000, 0x58100, 0x59010, 0x7F100, 0x81000, 0xD2000};
    for (size_t at : places)
        flipByte(image, at, 0x5A);
    flipByte(image, IMAGE_BIOS_BLOCK + USER_STRING_FIELD, 0x01);   // the user string's first letter
    return image;
}

void writeBrokenInputs(const std::string& ex, const std::string& bad)
{
    ASSERT_EQ(0, mkdir(bad.c_str(), 0755));
    const std::string bios = readFile(ex + "/bios.bin");
    writeFile(bad + "/bios-short.bin", bios.substr(0, bios.size() - 1));
    writeFile(bad + "/bios-unmarked.bin", replaceAll(bios, BIOS_MARKER_TEXT, "RiCoNoScImEnTx"));
    std::string logo = readFile(ex + "/logo.bmp");
    logo[0] = 'X';
    writeFile(bad + "/logo.bmp", logo);
    std::string setup = readFile(ex + "/setup.bin");
    flipByte(setup, 0, 0x01);
    writeFile(bad + "/setup.bin", setup);
    writeFile(bad + "/nvs.bin", readFile(ex + "/nvs.bin") + std::string(4097, '\x11'));
    std::string rom = readFile(ex + "/optionrom.bin");
    flipByte(rom, 100, 0x01);
    writeFile(bad + "/optionrom.bin", rom);
    std::string video = readFile(ex + "/videobios.bin");
    video[1] = 0x55;
    writeFile(bad + "/videobios.bin", video);
    std::string custom = readFile(ex + "/customdata.bin");
    flipByte(custom, 25, 0x01);
    writeFile(bad + "/customdata.bin", custom);
    // The same tables twice, the header's length and checksum made to fit.
    const std::string sample = readFile(ex + "/customdata.bin");
    const size_t used = le16(reinterpret_cast<const unsigned char*>(sample.data()) + CUSTOM_DATA_SIZE_FIELD);
    const std::string tables = sample.substr(CUSTOM_DATA_HEADER_SIZE, used - CUSTOM_DATA_HEADER_SIZE);
    writeFile(bad + "/customdata-twice.bin", inputs::customData(tables + tables));
    writeFile(bad + "/userstring.txt", std::string(83, 'U'));
}

std::string recordingPath(Program program, const Recorded& run)
{
    return std::string(PELLWICK_SOURCE_DIR) + "/Tests/recordings/" + programNames[program] + "/" + run.name + ".txt";
}

class RecordedRuns : public ::testing::TestWithParam<std::tuple<Program, size_t>> {
protected:
    void SetUp() override
    {
        const Recorded& run = recordedRuns()[std::get<1>(GetParam())];
        std::string error;
        ASSERT_TRUE(writeSampleInputs(m_dir.file("ex"), error)) << error;
        writeBrokenInputs(m_dir.file("ex"), m_dir.file("bad"));
        const std::string image = changedImage(readFile(m_dir.file("ex/bios.bin")));
        BoardSetup setup;
        setup.image.emplace(image.begin(), image.end());
        setup.foreign = run.board == FOREIGN_BOARD;
        ASSERT_TRUE(createBoard(m_dir.file("board"), setup, error)) << error;
        for (const char* folder : {"work", "temp"})
            ASSERT_EQ(0, mkdir(m_dir.file(folder).c_str(), 0755));
    }

    std::vector<std::string> command(Program program, const Step& step) const
    {
        std::vector<std::string> argv = {program == SIM   ? PELLWICK_SIM_PROGRAM
                                         : program == DOS ? PELLWICK_DOS_BOARD_PROGRAM
                                         : program == QUILLON ? PELLWICK_QUILLON_ON_BOARD
                                                              : getenv("PELLWICK_SIM_EXE"),
                                         "--board", m_dir.file("board"), "--digest", m_dir.file("digest.txt")};
        if (program == SIM_WINDOWS)
            argv.insert(argv.begin(), getenv("PELLWICK_WINE"));
        if (program == QUILLON)
            argv.insert(argv.end(), {"--temp", m_dir.file("temp")});
        for (const std::string& fault : step.faults)
            argv.insert(argv.end(), {"--fault", fault});
        argv.push_back("--");
        for (const std::string& option : step.tool)
            argv.push_back(replaceAll(replaceAll(option, "EX/", "../ex/"), "BAD/", "../bad/"));
        return argv;
    }

    std::string runStep(Program program, const Step& step, size_t number) const
    {
        remove(m_dir.file("digest.txt").c_str());
        const ProcessResult r = runProcess(command(program, step), m_dir.file("work"));
        std::string record = "== step " + std::to_string(number) + ":";
        for (const std::string& fault : step.faults)
            record += " --fault " + fault;
        for (const std::string& option : step.tool)
            record += " " + option;
        record += "\n";
        const int signal =
            program == SIM_WINDOWS && r.exitCode == WINDOWS_POWER_CUT_STATUS ? WINDOWS_POWER_CUT_STATUS - 128 : r.signal;
        record += signal != 0 ? "killed by signal " + std::to_string(signal) + "\n"
                              : "exit code " + std::to_string(r.exitCode) + "\n";
        record += "-- standard output\n" + quoted(r.out);
        record += "-- standard error\n" + quoted(replaceAll(r.err, m_dir.path(), "DIR"));
        record += "-- working folder\n";
        for (const std::string& name : folderEntries(m_dir.file("work")))
            record += hashLine(name, readFile(m_dir.file("work/" + name)));
        record += "-- board\n";
        for (const char* file : {BOARD_FLASH_FILE, BOARD_CMOS_FILE, BOARD_FIRMWARE_FILE})
            record += hashLine(file, readFile(m_dir.file("board/") + file));
        const std::string restarts = m_dir.file("board/") + BOARD_RESTART_FILE;
        record += "restart-requests: " + (fileExists(restarts) ? readFile(restarts) : std::string("none\n"));
        record += "-- what the board saw\n";
        record += fileExists(m_dir.file("digest.txt")) ? readFile(m_dir.file("digest.txt")) : "no digest\n";
        return record;
    }

    TempDir m_dir;
};

// The lines that differ, with their numbers, so that a difference is found at once.
std::string differences(const std::string& expected, const std::string& actual)
{
    std::vector<std::string> a, b;
    for (const auto& [text, lines] : {std::pair{&expected, &a}, std::pair{&actual, &b}}) {
        size_t start = 0;
        for (size_t end = text->find('\n'); end != std::string::npos; end = text->find('\n', start = end + 1))
            lines->push_back(text->substr(start, end - start));
    }
    std::string out;
    int shown = 0;
    for (size_t i = 0; i < std::max(a.size(), b.size()) && shown < 12; ++i) {
        const std::string x = i < a.size() ? a[i] : "(none)";
        const std::string y = i < b.size() ? b[i] : "(none)";
        if (x == y)
            continue;
        out += "line " + std::to_string(i + 1) + "\n  recorded: " + x + "\n  now:      " + y + "\n";
        ++shown;
    }
    return out;
}

TEST_P(RecordedRuns, BehaveAsRecorded)
{
    const Program program = std::get<0>(GetParam());
    const Recorded& run = recordedRuns()[std::get<1>(GetParam())];
    std::string record;
    for (size_t i = 0; i < run.steps.size(); ++i)
        record += runStep(program, run.steps[i], i + 1);

    const std::string path = recordingPath(program, run);
    const char* rewrite = getenv("PELLWICK_RECORD");
    if (rewrite != nullptr && *rewrite != '\0' && *rewrite != '0' && program != SIM_WINDOWS) {
        mkdir((std::string(PELLWICK_SOURCE_DIR) + "/Tests/recordings").c_str(), 0755);
        mkdir((std::string(PELLWICK_SOURCE_DIR) + "/Tests/recordings/" + programNames[program]).c_str(), 0755);
        writeFile(path, record);
        return;
    }
    ASSERT_TRUE(fileExists(path)) << path << " is missing; PELLWICK_RECORD=1 writes it";
    const std::string recorded = readFile(path);
    EXPECT_TRUE(recorded == record) << path << " differs:\n" << differences(recorded, record);
}

std::vector<size_t> allRuns()
{
    std::vector<size_t> indices;
    for (size_t i = 0; i < recordedRuns().size(); ++i)
        indices.push_back(i);
    return indices;
}

using RunParam = ::testing::TestParamInfo<std::tuple<Program, size_t>>;

std::string runName(const RunParam& info)
{
    const char* const programs[] = {"Sim", "Dos", "Quillon", "SimWindows"};
    return std::string(programs[std::get<0>(info.param)]) + "_" + recordedRuns()[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(, RecordedRuns,
                         ::testing::Combine(::testing::Values(SIM, DOS, QUILLON), ::testing::ValuesIn(allRuns())),
                         runName);

// Only where wine and the Windows program are named.
std::vector<size_t> windowsRuns()
{
    return getenv("PELLWICK_WINE") != nullptr && getenv("PELLWICK_SIM_EXE") != nullptr ? allRuns()
                                                                                      : std::vector<size_t>();
}

INSTANTIATE_TEST_SUITE_P(Windows, RecordedRuns,
                         ::testing::Combine(::testing::Values(SIM_WINDOWS), ::testing::ValuesIn(windowsRuns())),
                         runName);

} // namespace
