#include "FileUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

bool makeDirectory(const std::string& dir, std::string& error)
{
    std::error_code code;
    std::filesystem::create_directory(dir, code);
    if (!code || pathExists(dir))
        return true;
    error = dir + ": " + code.message();
    return false;
}

bool pathExists(const std::string& path)
{
    std::error_code code;
    return std::filesystem::exists(path, code);
}

bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    FILE* fp = fopen(path.c_str(), "wb");
    bool ok = fp != nullptr && fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    if (fp != nullptr && fclose(fp) != 0)
        ok = false;
    if (!ok)
        error = path + ": " + strerror(errno);
    return ok;
}

bool readWholeFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& bytes, std::string& error)
{
    FILE* fp = fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        error = path + ": " + strerror(errno);
        return false;
    }
    bytes.clear();
    uint8_t chunk[65536];
    size_t n;
    // One byte past the limit tells a file that is too big.
    while (bytes.size() <= maxSize && (n = fread(chunk, 1, std::min(sizeof chunk, maxSize + 1 - bytes.size()), fp)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    bool ok = !ferror(fp);
    fclose(fp);
    if (!ok)
        error = path + ": read error";
    else if (bytes.size() > maxSize)
        error = path + ": more than " + std::to_string(maxSize) + " bytes";
    return ok && bytes.size() <= maxSize;
}
