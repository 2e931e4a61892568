// Whole-file helpers of the simulator.
#ifndef PELLWICK_SIM_FILEUTIL_H
#define PELLWICK_SIM_FILEUTIL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Creates `dir` unless it exists.
bool makeDirectory(const std::string& dir, std::string& error);
bool pathExists(const std::string& path);
bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);
// Fails on a file of more than `maxSize` bytes, without reading further.
bool readWholeFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& bytes, std::string& error);

#endif
