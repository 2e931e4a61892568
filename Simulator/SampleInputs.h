// Valid inputs for every action of the tool, and the built-in demo board's
// contents: a newcomer can try every option on a fresh virtual board.
#ifndef PELLWICK_SIM_SAMPLEINPUTS_H
#define PELLWICK_SIM_SAMPLEINPUTS_H

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// A 1 MiB BIOS image that passes every check of the tool: identity marks in
// the boot block and the Bios block, a valid CMOS setup image in the Eeprom
// block, a custom data area, a logo, a video BIOS and a user string.
Bytes demoBiosImage();

// 128 bytes of CMOS RAM whose setup image (indices 0x10..0x3F) is valid.
Bytes defaultCmos();

struct SampleInput {
    const char* fileName;
    const char* toolOption;    // the option that takes it
    const char* what;
    Bytes (*make)();
};

enum { SAMPLE_INPUT_COUNT = 8 };
extern const SampleInput sampleInputs[SAMPLE_INPUT_COUNT];

// Writes every sample into `dir` (created when missing).
bool writeSampleInputs(const std::string& dir, std::string& error);

#endif
