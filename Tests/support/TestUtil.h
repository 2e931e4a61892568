// Helpers shared by the tests: temporary folders, whole-file I/O and
// running a built program as a separate process.
#ifndef PELLWICK_TEST_UTIL_H
#define PELLWICK_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;    // -1 when the process was killed by a signal
    int signal = 0;       // the signal that ended it, 0 when it exited
    std::string out;      // standard output, byte for byte
    std::string err;      // standard error
};

// Runs argv[0] with its arguments in `cwd` (empty: the current folder),
// with standard input at end of file, and waits for it. A `user` other than
// 0 runs it as that user (for tests run as root, who may read any file).
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& cwd = "", unsigned user = 0);

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// "0xFFF00005": an address as the simulator's faults take it.
std::string hexAddress(uint32_t value);

#endif
