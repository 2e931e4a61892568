// pellwick-sim: the tool's core on a virtual board, for rehearsals.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "BoardFiles.h"
#include "FileUtil.h"
#include "Inspect.h"
#include "Report.h"
#include "SampleInputs.h"
#include "SimJobs.h"
#include "SimPlatform.h"
#include "SysSim.h"
#include "TunnelCreek.h"

namespace {

const char USAGE[] =
    "usage: pellwick-sim [--board DIR] [--new] [--chip MODEL] [--image FILE] [--foreign]\n"
    "                    [--spi-firmware SETUP] [--bios-window SETUP] [--fault FAULT]... [--report]\n"
    "                    [--examples DIR]\n"
    "                    [--] [OPTIONS...]\n"
    "       pellwick-sim [--board DIR] [--fault FAULT]... --jobs FOLDER\n"
    "       pellwick-sim [--board DIR] --inspect [FILE [OTHER]]\n"
    "       pellwick-sim [--board DIR] --extract DIR [FILE]\n"
    "       pellwick-sim --help | --version\n"
    "  --board DIR     the virtual board (default: pellwick-board); made at first use\n"
    "  --new           make the board afresh\n"
    "  --chip MODEL    SST25VF080B (default), SST25VF016B or SST25VF032B, for a new board\n"
    "  --image FILE    1 MB BIOS image or whole-flash dump for a new board (default: demo image)\n"
    "  --foreign       a new board's firmware lacks the board identification string\n"
    "  --spi-firmware SETUP  how a new board's firmware leaves the SPI controller, items\n"
    "                  separated by commas (default: an open controller, nothing protected):\n"
    "%s"
    "  --bios-window SETUP  how a new board's firmware leaves the BIOS window, items\n"
    "                  separated by commas (default: uncached); pellwick-sim and the DOS\n"
    "                  program read it as the firmware typed it, pellwick-linux and\n"
    "                  Quillon.exe map it uncached:\n"
    "%s"
    "  --fault FAULT   a fault for this run:\n"
    "%s"
    "  --report        after the run, what it did to the board, on standard error\n"
    "  --digest FILE   after the run, or at a power cut, a digest of every access and SPI\n"
    "                  command the board saw into FILE, for comparing two runs\n"
    "  --examples DIR  write a sample input file for every action into DIR\n"
    "  --inspect       what each block of FILE (a 1 MB image or a whole-flash dump), or else of\n"
    "                  the board's flash, holds, and whether the tool takes each area; with OTHER,\n"
    "                  or with --board and one FILE, which blocks differ between the two\n"
    "  --extract DIR   writes each area of FILE, or else of the board, that an option programs\n"
    "                  from a file into DIR, as that option takes it: logo.bmp, setup.bin,\n"
    "                  nvs.bin, optionrom.bin, videobios.bin, customdata.bin, userstring.txt\n"
    "  --jobs FOLDER   runs the job list FOLDER/PELLWICK.TXT as the boot stick would: checks,\n"
    "                  PELLWICK.LOG, resume after a failure or power cut, PELLWICK.DON, restart;\n"
    "                  exit code 0 when every job has finished, 1 when one failed, 2 when refused\n"
    "  --help          this text\n"
    "  --version       the version of the tool this simulator runs\n"
    "  OPTIONS         the tool's options; they run as on the real board\n";

struct SimOptions {
    std::string boardDir = "pellwick-board";
    bool makeNew = false;
    const FlashChipModel* chip = nullptr;   // null: from the image's size, else the smallest chip
    std::optional<std::string> imagePath;   // none: the demo image
    bool foreign = false;
    std::optional<std::string> spiFirmware;
    std::optional<std::string> biosWindow;
    SimFaults faults;
    bool report = false;
    std::string examplesDir;
    std::string digestFile;
    bool boardGiven = false;
    bool help = false;
    bool version = false;
    bool inspect = false;
    std::string extractDir;
    std::string jobsFolder;
    std::vector<std::string> files;         // the images --inspect and --extract read
    bool separator = false;                 // "--" ended the simulator's options
    int toolArgsStart = 0;                  // first of the tool's arguments in argv
};

bool setBoard(SimOptions& o, const char* value, std::string&)
{
    o.boardDir = value;
    o.boardGiven = true;
    return true;
}

bool setNew(SimOptions& o, const char*, std::string&)
{
    o.makeNew = true;
    return true;
}

bool setChip(SimOptions& o, const char* value, std::string& error)
{
    o.chip = findFlashChipModel(value);
    if (o.chip == nullptr)
        error = std::string("unknown chip \"") + value + "\"";
    return o.chip != nullptr;
}

bool setImage(SimOptions& o, const char* value, std::string&)
{
    o.imagePath = value;
    return true;
}

bool setForeign(SimOptions& o, const char*, std::string&)
{
    o.foreign = true;
    return true;
}

bool setSpiFirmware(SimOptions& o, const char* value, std::string& error)
{
    SpiFirmwareSetup setup;
    if (!parseSpiFirmwareSetup(value, setup, error))
        return false;
    o.spiFirmware = value;
    return true;
}

bool setBiosWindow(SimOptions& o, const char* value, std::string& error)
{
    BiosWindowSetup setup;
    if (!parseBiosWindowSetup(value, setup, error))
        return false;
    o.biosWindow = value;
    return true;
}

bool addFault(SimOptions& o, const char* value, std::string& error)
{
    return addSimFault(o.faults, value, error);
}

bool setReport(SimOptions& o, const char*, std::string&)
{
    o.report = true;
    return true;
}

bool setExamples(SimOptions& o, const char* value, std::string&)
{
    o.examplesDir = value;
    return true;
}

bool setDigest(SimOptions& o, const char* value, std::string&)
{
    o.digestFile = value;
    return true;
}

bool setHelp(SimOptions& o, const char*, std::string&)
{
    o.help = true;
    return true;
}

bool setVersion(SimOptions& o, const char*, std::string&)
{
    o.version = true;
    return true;
}

bool setInspect(SimOptions& o, const char*, std::string&)
{
    o.inspect = true;
    return true;
}

bool setExtract(SimOptions& o, const char* value, std::string&)
{
    o.extractDir = value;
    return true;
}

bool setJobs(SimOptions& o, const char* value, std::string&)
{
    o.jobsFolder = value;
    return true;
}

struct SimOption {
    const char* name;
    bool takesValue;
    bool (*apply)(SimOptions&, const char*, std::string&);
    size_t maxFiles = 0;   // file names that may follow it
};

const SimOption simOptions[] = {
    {"--board", true, setBoard},       {"--new", false, setNew},         {"--chip", true, setChip},
    {"--image", true, setImage},       {"--foreign", false, setForeign}, {"--fault", true, addFault},
    {"--spi-firmware", true, setSpiFirmware}, {"--bios-window", true, setBiosWindow},
    {"--report", false, setReport},    {"--examples", true, setExamples}, {"--help", false, setHelp},
    {"--inspect", false, setInspect, 2}, {"--extract", true, setExtract, 1}, {"--digest", true, setDigest},
    {"--jobs", true, setJobs},         {"--version", false, setVersion},
};

const SimOption* findSimOption(const char* name)
{
    for (const SimOption& option : simOptions)
        if (strcmp(option.name, name) == 0)
            return &option;
    return nullptr;
}

// The simulator's options come first and begin with "--"; the rest is the tool's.
bool parseSimOptions(int argc, char* argv[], SimOptions& o, std::string& error)
{
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            o.separator = true;
            ++i;
            break;
        }
        const SimOption* option = findSimOption(argv[i]);
        if (option == nullptr) {
            error = std::string("unknown option ") + argv[i];
            return false;
        }
        const char* value = nullptr;
        if (option->takesValue) {
            if (i + 1 >= argc) {
                error = std::string(argv[i]) + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (!option->apply(o, value, error))
            return false;
        for (size_t n = 0; n < option->maxFiles && i + 1 < argc && argv[i + 1][0] != '-'; ++n)
            o.files.push_back(argv[++i]);
    }
    o.toolArgsStart = i;
    return true;
}

bool writeExamples(const std::string& dir, std::string& error)
{
    if (!writeSampleInputs(dir, error))
        return false;
    fprintf(stderr, "pellwick-sim: sample inputs written to %s:\n", dir.c_str());
    for (const SampleInput& sample : sampleInputs)
        fprintf(stderr, "  %-4s %s/%-16s %s\n", sample.toolOption, dir.c_str(), sample.fileName, sample.what);
    return true;
}

bool makeBoard(const SimOptions& o, std::string& error)
{
    BoardSetup setup;
    if (o.imagePath) {
        setup.image.emplace();
        if (!readWholeFile(*o.imagePath, MAX_IMAGE_SIZE, *setup.image, error))
            return false;
    }
    const FlashChipModel* bySize = setup.image ? flashChipModelOfSize(setup.image->size()) : nullptr;
    setup.chip = o.chip != nullptr ? o.chip : bySize != nullptr ? bySize : &flashChipModels[0];
    setup.foreign = o.foreign;
    setup.spiFirmware = o.spiFirmware.value_or("");
    setup.biosWindow = o.biosWindow.value_or("");
    if (!CSysSim::createBoard(o.boardDir, setup, error))
        return false;
    fprintf(stderr, "pellwick-sim: made board %s: %s, %s%s%s%s%s%s\n", o.boardDir.c_str(), setup.chip->name,
            o.imagePath ? o.imagePath->c_str() : "demo image", o.foreign ? ", foreign firmware" : "",
            o.spiFirmware ? ", SPI controller: " : "", setup.spiFirmware.c_str(),
            o.biosWindow ? ", BIOS window: " : "", setup.biosWindow.c_str());
    return true;
}

// A board with some of its files gone is never made over: its flash may be
// the only copy of the user's dump.
bool prepareBoard(const SimOptions& o, std::string& error)
{
    std::string missing;
    BoardState state = boardState(o.boardDir, missing);
    if (o.makeNew || state == BOARD_NONE)
        return makeBoard(o, error);
    if (state == BOARD_PARTIAL) {
        error = "board " + o.boardDir + " is damaged (missing " + missing + "); make it afresh with --new";
        return false;
    }
    if (o.chip != nullptr || o.imagePath || o.foreign || o.spiFirmware || o.biosWindow)
        fprintf(stderr,
                "pellwick-sim: board %s exists; --chip, --image, --foreign, --spi-firmware and --bios-window apply "
                "with --new\n",
                o.boardDir.c_str());
    return true;
}

int simFailure(const std::string& error)
{
    fprintf(stderr, "pellwick-sim: %s\n", error.c_str());
    return 2;
}

bool loadBoardFlash(const SimOptions& o, FlashImage& image, std::string& error)
{
    std::string missing;
    if (boardState(o.boardDir, missing) == BOARD_NONE) {
        error = "no board at " + o.boardDir;
        return false;
    }
    return loadFlashImage(o.boardDir + "/" + BOARD_FLASH_FILE, "board " + o.boardDir, image, error);
}

// The images named, with the board's flash first when --board was given or no file was.
bool loadImages(const SimOptions& o, std::vector<FlashImage>& images, std::string& error)
{
    if (o.boardGiven || o.files.empty()) {
        images.emplace_back();
        if (!loadBoardFlash(o, images.back(), error))
            return false;
    }
    for (const std::string& file : o.files) {
        images.emplace_back();
        if (!loadFlashImage(file, file, images.back(), error))
            return false;
    }
    return true;
}

// --inspect and --extract only read: the board stays as it is. The
// arguments after the simulator's options are more file names.
int readOnlyCommand(SimOptions& o, int argc, char* argv[])
{
    std::string error;
    for (int i = o.toolArgsStart; i < argc; ++i) {
        if (argv[i][0] == '-')
            return simFailure(std::string("--inspect and --extract only read; they take no tool option such as ") +
                              argv[i]);
        o.files.push_back(argv[i]);
    }
    if (o.separator || o.makeNew)
        return simFailure("--inspect and --extract only read; they take no tool options and no --new");
    if (o.inspect && !o.extractDir.empty())
        return simFailure("--inspect and --extract are separate commands");
    std::vector<FlashImage> images;
    if (!loadImages(o, images, error))
        return simFailure(error);
    if (images.size() > 2)
        return simFailure("--inspect compares two images at most");
    if (!o.inspect && images.size() > 1)
        return simFailure("--extract reads one image: FILE or the board");
    bool done = false;
    std::vector<std::string> refused;
    if (!o.inspect)
        done = extractAreas(stdout, images[0], o.extractDir, refused, error);
    else if (images.size() == 2)
        done = compareImages(stdout, images[0], images[1], error);
    else
        done = inspectImage(stdout, images[0], error);
    fflush(stdout);
    if (!done)
        return simFailure(error);
    for (const std::string& why : refused)
        fprintf(stderr, "pellwick-sim: %s\n", why.c_str());
    return refused.empty() ? 0 : 1;
}

void printUsage(FILE* to)
{
    fprintf(to, USAGE, spiFirmwareHelp().c_str(), biosWindowHelp().c_str(), simFaultHelp().c_str());
}

} // namespace

int main(int argc, char* argv[])
{
    useBinaryOutput();
    SimOptions o;
    std::string error;
    // Without arguments nothing is made: a board folder appears only when asked for.
    if (argc <= 1) {
        printUsage(stdout);
        return 2;
    }
    if (!parseSimOptions(argc, argv, o, error)) {
        fprintf(stderr, "pellwick-sim: %s\n", error.c_str());
        printUsage(stderr);
        return 2;
    }
    if (o.help) {
        printUsage(stdout);
        return 0;
    }
    if (o.version) {
        printf("%s%s, on the virtual board (pellwick-sim)\n", banner_title, banner_version);
        return 0;
    }
    if (!o.examplesDir.empty() && !writeExamples(o.examplesDir, error))
        return simFailure(error);
    bool toolArgs = o.toolArgsStart < argc || o.separator;
    if (o.inspect || !o.extractDir.empty())
        return readOnlyCommand(o, argc, argv);
    const bool runs = toolArgs || !o.jobsFolder.empty();
    if (!runs && !o.examplesDir.empty() && !o.makeNew)
        return 0;
    if (!prepareBoard(o, error))
        return simFailure(error);
    if (!runs && o.makeNew)
        return 0;

    sys.setBoard(o.boardDir);
    sys.setFaults(o.faults);
    std::optional<TraceDigest> digest;
    if (!o.digestFile.empty()) {
        digest.emplace(o.digestFile);
        sys.setDigest(&*digest);
    }
    if (!o.jobsFolder.empty())
        return toolArgs ? simFailure("--jobs runs the list's options; it takes no tool options")
                        : runSimJobs(o.boardDir, o.jobsFolder);
    std::vector<char*> toolArgv(argv + o.toolArgsStart, argv + argc);
    toolArgv.insert(toolArgv.begin(), argv[0]);
    toolArgv.push_back(nullptr);
    int status = TunnelCreekMain(static_cast<int>(toolArgv.size() - 1), toolArgv.data());

    // What the tool printed comes first, also when both streams go to one file.
    fflush(stdout);
    if (digest && !digest->save())
        fprintf(stderr, "pellwick-sim: cannot write the digest to %s\n", o.digestFile.c_str());
    if (o.report)
        writeSimReport(stderr, o.boardDir, sys.chipModel(), sys.counters(), status == 0);
    else if (sys.counters().restartRequests != 0)
        fprintf(stderr, "pellwick-sim: restart requested; recorded in %s/%s, not carried out\n", o.boardDir.c_str(),
                BOARD_RESTART_FILE);
    return status;
}
