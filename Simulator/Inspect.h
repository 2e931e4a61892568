// What a flash image holds, as the tool sees it (pellwick-sim --inspect and
// --extract). Every verdict is the tool's own check, run on the very file the
// matching option would be given; nothing here touches a board.
#ifndef PELLWICK_SIM_INSPECT_H
#define PELLWICK_SIM_INSPECT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The BIOS window of an image file or of a board's flash: its last 1 MB.
struct FlashImage {
    std::string name;   // as the user knows it
    size_t fileSize = 0;
    std::vector<uint8_t> window;
};

// A 1 MB image or a whole-flash dump of 1, 2 or 4 MB.
bool loadFlashImage(const std::string& path, const std::string& name, FlashImage& image, std::string& error);

// One line per block, in address order, then whether -ab takes the window.
bool inspectImage(FILE* out, const FlashImage& image, std::string& error);

// Block by block: the same, or how many sectors differ and what each holds.
bool compareImages(FILE* out, const FlashImage& before, const FlashImage& after, std::string& error);

// Writes every non-empty area that an option programs from a file into
// `dir`, as that option takes it. An area its option refuses is not written;
// `refused` then names it and why.
bool extractAreas(FILE* out, const FlashImage& image, const std::string& dir, std::vector<std::string>& refused,
                  std::string& error);

#endif
