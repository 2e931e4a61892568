#include "Inspect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "BoardFiles.h"
#include "FileUtil.h"
#include "SimPlatform.h"
#include "TunnelCreek.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const uint32_t OPTION_ROM_MIN_FILE = 2048;   // the shortest file -c and -v take

uint32_t le16(const Bytes& b, size_t at)
{
    return ::le16(b.data() + at);
}

uint32_t le32(const Bytes& b, size_t at)
{
    return ::le32(b.data() + at);
}

uint8_t sum8(const uint8_t* bytes, size_t count)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

std::string format(const char* fmt, unsigned long a, unsigned long b = 0, unsigned long c = 0)
{
    const int length = snprintf(nullptr, 0, fmt, a, b, c);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    snprintf(text.data(), text.size() + 1, fmt, a, b, c);
    return text;
}

bool allErased(const Bytes& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

// Everything before the trailing run of erased bytes.
size_t bytesInUse(const Bytes& area)
{
    size_t used = area.size();
    while (used > 0 && area[used - 1] == 0xFF)
        --used;
    return used;
}

Bytes head(const Bytes& area, size_t length)
{
    return Bytes(area.begin(), area.begin() + std::min(length, area.size()));
}

std::string quoted(const Bytes& text)
{
    std::string q = "\"";
    for (uint8_t c : text) {
        if (c == '"' || c == '\\')
            q += std::string("\\") + static_cast<char>(c);
        else if (c == '\n')
            q += "\\n";
        else if (c == '\r')
            q += "\\r";
        else if (c == '\t')
            q += "\\t";
        else if (c >= 0x20 && c < 0x7F)
            q += static_cast<char>(c);
        else
            q += format("\\x%02lX", c);
    }
    return q + "\"";
}

// ---- The file each option takes, as cut from its area ----

Bytes wholeArea(const Bytes& area)
{
    return area;
}

// An area without the length field of its format is taken up to its trailing erased bytes.
Bytes cutLogo(const Bytes& area)
{
    if (le16(area, BMP_SIGNATURE) != BMP_SIGNATURE_VALUE)
        return head(area, bytesInUse(area));
    return head(area, le32(area, BMP_FILE_SIZE));
}

Bytes cutOptionRom(const Bytes& area)
{
    if (!option_rom_header_valid(area.data()))
        return head(area, bytesInUse(area));
    return head(area, std::max<uint32_t>(area[OPTION_ROM_LENGTH] * OPTION_ROM_UNIT, OPTION_ROM_MIN_FILE));
}

bool hasCustomDataSignature(const Bytes& area)
{
    return area.size() >= BIOS_MARKER_LENGTH &&
           std::equal(area.begin(), area.begin() + BIOS_MARKER_LENGTH, BIOS_MARKER_TEXT);
}

Bytes cutCustomData(const Bytes& area)
{
    const uint32_t byteSize = le16(area, CUSTOM_DATA_SIZE_FIELD);
    if (!hasCustomDataSignature(area) || byteSize < CUSTOM_DATA_HEADER_SIZE)
        return head(area, bytesInUse(area));
    return head(area, byteSize);
}

Bytes cutUserString(const Bytes& block)
{
    return Bytes(block.begin() + USER_STRING_FIELD, block.begin() + USER_STRING_FIELD + user_string_length(block.data()));
}

// ---- What a file holds; `status` is the tool's check of it ----

std::string describeLogo(const Bytes& file, const std::string&, int)
{
    if (file.size() < BMP_BITS + 2 || le16(file, BMP_SIGNATURE) != BMP_SIGNATURE_VALUE)
        return "no bitmap";
    const long width = static_cast<int32_t>(le32(file, BMP_WIDTH));
    const long height = static_cast<int32_t>(le32(file, BMP_HEIGHT));
    char text[128];
    snprintf(text, sizeof text, "bitmap %ld x %ld, %u bits per pixel, %zu bytes", width, height,
             static_cast<unsigned>(le16(file, BMP_BITS)), file.size());
    return text;
}

std::string describeSetup(const Bytes&, const std::string&, int status)
{
    return status == STATUS_OK ? "CMOS setup image valid" : "CMOS setup image not valid";
}

std::string describeNvs(const Bytes& file, const std::string&, int)
{
    return format("%lu bytes in use", bytesInUse(file));
}

std::string describeOptionRom(const Bytes& file, const std::string&, int)
{
    if (file.size() < OPTION_ROM_HEADER_SIZE || !option_rom_header_valid(file.data()))
        return "no option ROM signature (55 AA)";
    const uint32_t length = file[OPTION_ROM_LENGTH] * OPTION_ROM_UNIT;
    return format("option ROM 55 AA, length %lu x 512 = %lu bytes, sum 0x%02lX", file[2], length,
                  sum8(file.data(), std::min<size_t>(length, file.size())));
}

std::string describeCustomData(const Bytes& file, const std::string&, int status)
{
    if (!hasCustomDataSignature(file))
        return "no custom data signature";
    if (status != STATUS_OK)
        return "custom data not valid";
    std::string text = format("custom data, %lu bytes, revision %lu", file.size(), file[CUSTOM_DATA_REVISION_FIELD]);
    std::string tables;
    std::string defaults = "no factory defaults";
    uint32_t index = CUSTOM_DATA_HEADER_SIZE;
    // The tool's check has already found that the tables tile the bytes in use.
    while (index + CUSTOM_DATA_TABLE_HEADER_SIZE <= file.size()) {
        const uint32_t size = le16(file, index + CUSTOM_DATA_TABLE_SIZE_FIELD);
        tables += format(tables.empty() ? "id %lu (%lu bytes)" : ", id %lu (%lu bytes)", file[index + CUSTOM_DATA_TABLE_ID_FIELD], size);
        if (size < CUSTOM_DATA_TABLE_HEADER_SIZE)
            break;
        index += size;
    }
    Bytes copy = file;
    unsigned char* factory = searchCustomDataTable(copy.data(), CD_FACTORY_DEFAULTS);
    if (factory != nullptr)
        defaults = cmos_image_valid(factory + CUSTOM_DATA_TABLE_HEADER_SIZE)
                       ? "factory defaults with a valid CMOS setup image"
                       : "factory defaults with a CMOS setup image that is not valid";
    return text + "; tables: " + (tables.empty() ? "none" : tables) + "; " + defaults;
}

std::string describeUserString(const Bytes& text, const std::string&, int)
{
    return (text.empty() ? std::string("no text") : "text " + quoted(text));
}

// ---- The blocks ----

struct BlockView {
    flash_block* block;
    bool marks;                  // the tool looks for the identity marks at its start
    option* programming;         // the option that programs the area from a file
    bool toolChecks;             // that option's verifying pass judges the file
    const char* fileName;        // the file --extract writes
    Bytes (*cut)(const Bytes& area);
    std::string (*describe)(const Bytes& file, const std::string& path, int status);
};

// In address order; the user string block is the first sector of the Bios block.
const BlockView blockViews[] = {
    {&logo, false, &logo_programming, true, "logo.bmp", cutLogo, describeLogo},
    {&empty00, false, nullptr, false, nullptr, nullptr, nullptr},
    {&customData, false, &custom_data_programming, true, "customdata.bin", cutCustomData, describeCustomData},
    {&nvs, false, &nvs_programming, true, "nvs.bin", wholeArea, describeNvs},
    {&videoOptionRomNoEdid, false, nullptr, false, nullptr, nullptr, nullptr},
    {&ahci, false, nullptr, false, nullptr, nullptr, nullptr},
    {&eeprom, false, &setup_programming, true, "setup.bin", wholeArea, describeSetup},
    {&userOptionRom, false, &custom_bios_programming, true, "optionrom.bin", cutOptionRom, describeOptionRom},
    {&pxeLanOptionRom, false, nullptr, false, nullptr, nullptr, nullptr},
    {&acpi, false, nullptr, false, nullptr, nullptr, nullptr},
    {&stp, false, nullptr, false, nullptr, nullptr, nullptr},
    {&cmc, false, nullptr, false, nullptr, nullptr, nullptr},
    {&bios, true, nullptr, false, nullptr, nullptr, nullptr},
    // -u takes any text of up to 82 bytes, and its verifying pass reads the board's flash.
    {&userstr, false, &userstr_programming, false, "userstring.txt", cutUserString, describeUserString},
    {&videoOptionRom, false, &video_programming, true, "videobios.bin", cutOptionRom, describeOptionRom},
    {&smmArea, false, nullptr, false, nullptr, nullptr, nullptr},
    {&microCodeUpdate, false, nullptr, false, nullptr, nullptr, nullptr},
    {&bootBlock32, false, nullptr, false, nullptr, nullptr, nullptr},
    {&bootBlock, true, nullptr, false, nullptr, nullptr, nullptr},
};

// The files the checks read, for the time of one command.
class Scratch {
public:
    Scratch() : m_dir(makeTemporaryFolder("pellwick-inspect")) {}
    ~Scratch()
    {
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool write(const std::string& name, const Bytes& bytes, std::string& path, std::string& error) const
    {
        if (m_dir.empty()) {
            error = "cannot make a folder for temporary files";
            return false;
        }
        path = m_dir + "/" + name;
        return writeWholeFile(path, bytes, error);
    }

private:
    std::string m_dir;
};

// The tool's verifying pass of an option on one file: its checks, nothing written.
int toolCheck(option& programming, const std::string& path)
{
    snprintf(programming.param, sizeof programming.param, "%s", path.c_str());
    verifying = true;
    return programming.function();
}

std::string verdict(const option& opt, int status)
{
    if (status == STATUS_OK)
        return std::string(opt.opt_str) + " accepts it";
    const char* message = status >= 0 && status < static_cast<int>(sizeof eng_error_msg / sizeof eng_error_msg[0])
                              ? eng_error_msg[status]
                              : "unknown status";
    return std::string(opt.opt_str) + " refuses it: " + message;
}

void prepareCore()
{
    init_blocks();
    option_factory();
}

uint32_t windowOffset(const flash_block& block)
{
    return block.start - allBios.start;
}

Bytes blockOf(const FlashImage& image, const flash_block& block)
{
    const auto first = image.window.begin() + windowOffset(block);
    return Bytes(first, first + blockSize(&block));
}

// What one block holds.
struct BlockState {
    bool empty = false;
    Bytes file;                 // the file its option would take
    int status = STATUS_OK;     // the tool's check of that file
    std::string holds;
};

class Inspection {
public:
    Inspection(const FlashImage& image, const Scratch& scratch, const std::string& tag)
        : m_image(image), m_scratch(scratch), m_tag(tag)
    {
    }

    bool examine(const BlockView& view, BlockState& state, std::string& error) const
    {
        const Bytes bytes = blockOf(m_image, *view.block);
        state = BlockState();
        if (view.marks)
            return describeMarks(view, state, error);
        state.empty = allErased(bytes);
        if (state.empty || view.programming == nullptr) {
            state.holds = state.empty ? "empty" : "in use";
            return true;
        }
        state.file = view.cut(bytes);
        std::string path;
        if (!m_scratch.write(m_tag + view.fileName, state.file, path, error))
            return false;
        if (view.toolChecks)
            state.status = toolCheck(*view.programming, path);
        state.holds = view.describe(state.file, path, state.status);
        if (view.toolChecks)
            state.holds += "; " + verdict(*view.programming, state.status);
        return true;
    }

    // The window as the one file -ab takes.
    bool imageVerdict(std::string& text, std::string& error) const
    {
        std::string path;
        if (!writeWindow(path, error))
            return false;
        text = verdict(bios_flash_all_binary, toolCheck(bios_flash_all_binary, path));
        return true;
    }

private:
    // Written once, read by every check that takes the whole window.
    bool writeWindow(std::string& path, std::string& error) const
    {
        if (m_windowPath.empty() && !m_scratch.write(m_tag + "window.bin", m_image.window, m_windowPath, error))
            return false;
        path = m_windowPath;
        return true;
    }

    bool describeMarks(const BlockView& view, BlockState& state, std::string& error) const
    {
        std::string path;
        if (!writeWindow(path, error))
            return false;
        FILE* fp = fopen(path.c_str(), "rb");
        if (fp == nullptr) {
            error = path + ": cannot read it back";
            return false;
        }
        const uint32_t at = windowOffset(*view.block);
        const bool marker = recognize_bios_binary(stringa_bios, BIOS_MARKER_MAX_OFFSET, at, fp) == STATUS_OK;
        const bool board = recognize_bios_binary(board_id_string, 0, at, fp) == STATUS_OK;
        fclose(fp);
        state.holds = std::string("BIOS marker ") + (marker ? "found" : "not found") + ", board identification " +
                      quoted(Bytes(board_id_string, board_id_string + strlen(board_id_string))) +
                      (board ? " found" : " not found");
        return true;
    }

    const FlashImage& m_image;
    const Scratch& m_scratch;
    std::string m_tag;   // keeps the files of two images apart
    mutable std::string m_windowPath;
};

const char COLUMNS[] = "Block                Address   Offset    Size  Holds\n";

void blockLine(FILE* out, const flash_block& block, const std::string& text)
{
    fprintf(out, "%-20s %08X  %05X  %7u  %s\n", block.name, block.start, windowOffset(block), blockSize(&block),
            text.c_str());
}

std::string windowNote(const FlashImage& image)
{
    if (image.fileSize == image.window.size())
        return image.name + format(": %lu bytes", image.fileSize);
    return image.name + format(": %lu bytes, a whole-flash dump; its last 1 MB (from offset 0x%lX) is the BIOS window",
                               image.fileSize, image.fileSize - image.window.size());
}

uint32_t differingSectors(const FlashImage& a, const FlashImage& b, const flash_block& block)
{
    uint32_t differing = 0;
    for (uint32_t at = windowOffset(block); at < windowOffset(block) + blockSize(&block); at += SECTOR_SIZE)
        differing += !std::equal(a.window.begin() + at, a.window.begin() + at + SECTOR_SIZE, b.window.begin() + at);
    return differing;
}

uint8_t userStringFieldSum(const FlashImage& image)
{
    return sum8(image.window.data() + windowOffset(userstr) + USER_STRING_FIELD, USER_STRING_FIELD_SIZE);
}

} // namespace

bool loadFlashImage(const std::string& path, const std::string& name, FlashImage& image, std::string& error)
{
    Bytes bytes;
    if (!readWholeFile(path, MAX_IMAGE_SIZE, bytes, error))
        return false;
    if (flashChipModelOfSize(bytes.size()) == nullptr) {
        error = path + format(": %lu bytes; an image is 1 MB, a whole-flash dump 1, 2 or 4 MB", bytes.size());
        return false;
    }
    image.name = name;
    image.fileSize = bytes.size();
    image.window.assign(bytes.end() - BIOS_IMAGE_SIZE, bytes.end());
    return true;
}

bool inspectImage(FILE* out, const FlashImage& image, std::string& error)
{
    prepareCore();
    Scratch scratch;
    Inspection inspection(image, scratch, "");
    fprintf(out, "%s\n%s", windowNote(image).c_str(), COLUMNS);
    for (const BlockView& view : blockViews) {
        BlockState state;
        if (!inspection.examine(view, state, error))
            return false;
        std::string holds = state.holds;
        if (view.block == &userstr && !state.empty)
            holds += format(", field sum 0x%02lX", userStringFieldSum(image));
        blockLine(out, *view.block, holds);
    }
    std::string imageVerdict;
    if (!inspection.imageVerdict(imageVerdict, error))
        return false;
    fprintf(out, "The BIOS window as an image: %s\n", imageVerdict.c_str());
    return true;
}

bool compareImages(FILE* out, const FlashImage& before, const FlashImage& after, std::string& error)
{
    prepareCore();
    Scratch scratch;
    const Inspection inspections[2] = {{before, scratch, "a-"}, {after, scratch, "b-"}};
    const FlashImage* images[2] = {&before, &after};
    fprintf(out, "%s\n%s\n", windowNote(before).c_str(), windowNote(after).c_str());
    fprintf(out, "%s", COLUMNS);
    uint32_t total = 0;
    for (const BlockView& view : blockViews) {
        const uint32_t differing = differingSectors(before, after, *view.block);
        const uint32_t sectors = blockSize(view.block) / SECTOR_SIZE;
        if (view.block != &userstr)
            total += differing;
        if (differing == 0) {
            blockLine(out, *view.block, "same");
            continue;
        }
        std::string text = format("differs in %lu of %lu sectors", differing, sectors);
        if (view.block == &userstr) {
            const uint8_t sums[2] = {userStringFieldSum(before), userStringFieldSum(after)};
            text += sums[0] == sums[1] ? format("; field sum kept (0x%02lX)", sums[0])
                                       : format("; field sum changed from 0x%02lX to 0x%02lX", sums[0], sums[1]);
        }
        blockLine(out, *view.block, text);
        if (!view.marks && view.programming == nullptr)
            continue;
        BlockState states[2];
        for (int i = 0; i < 2; ++i)
            if (!inspections[i].examine(view, states[i], error))
                return false;
        if (states[0].holds == states[1].holds)
            fprintf(out, "    both: %s\n", states[0].holds.c_str());
        else
            for (int i = 0; i < 2; ++i)
                fprintf(out, "    %s: %s\n", images[i]->name.c_str(), states[i].holds.c_str());
    }
    fprintf(out, "%s\n", format("In all, %lu of %lu sectors differ", total, BIOS_IMAGE_SIZE / SECTOR_SIZE).c_str());
    return true;
}

bool extractAreas(FILE* out, const FlashImage& image, const std::string& dir, std::vector<std::string>& refused,
                  std::string& error)
{
    prepareCore();
    Scratch scratch;
    Inspection inspection(image, scratch, "");
    if (!makeDirectory(dir, error))
        return false;
    for (const BlockView& view : blockViews) {
        if (view.fileName == nullptr)
            continue;
        BlockState state;
        if (!inspection.examine(view, state, error))
            return false;
        if (state.empty || (view.block == &userstr && state.file.empty()))
            continue;
        if (state.status != STATUS_OK) {
            refused.push_back(std::string(view.fileName) + " not written: " + verdict(*view.programming, state.status));
            continue;
        }
        const std::string path = dir + "/" + view.fileName;
        if (!writeWholeFile(path, state.file, error))
            return false;
        fprintf(out, "%-32s %7zu bytes, for %s\n", path.c_str(), state.file.size(), view.programming->opt_str);
    }
    return true;
}
