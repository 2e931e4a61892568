// libFuzzer target: the driver's request handling on the virtual board with
// arbitrary control codes, input lengths and records. Each input is a freshly
// loaded driver that gets up to eight requests and is then unloaded; a
// request may unload and load it again after itself. The
// oracle, besides the sanitizers: every access and mapping the driver makes
// is one its tables serve, every access stays inside a view it holds, a
// refused request touches nothing, and unloading leaves nothing mapped.
//
// An input is a sequence of requests, each:
//   code      1 byte: 0xFF and then 4 bytes of a raw code, else an offset
//             from 0x830020C0 (every known code and the unknown ones between)
//   flags     1 byte: bit 0, no input buffer at all; bit 1, unload and load after
//   length    1 byte: the input buffer's length, cut to what the input has left
//   input     that many bytes
// The calling process owns three buffers, refilled for each input: a 4-byte
// cell at 0x00400000, 64 KB at 0x00402000, and 4 KB read-only at 0x00413000.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "BoardHardware.h"

namespace {

VirtualBoard board;
std::string boardDir;
CallerMemory caller;
uint8_t cell[4];
uint8_t buffer[0x10000];
uint8_t readOnly[0x1000];

void removeBoard()
{
    std::error_code ignored;
    std::filesystem::remove_all(boardDir, ignored);
}

[[noreturn]] void finding(const char* what, const SimAccess* access = nullptr)
{
    fprintf(stderr, "driver_fuzz: %s", what);
    if (access != nullptr)
        fprintf(stderr, ": %s %s of %u bytes at 0x%X", access->kind == SimAccess::MEMORY ? "memory"
                                                       : access->kind == SimAccess::PORT ? "port"
                                                                                          : "PCI",
                access->write ? "write" : "read", access->width, access->address);
    fprintf(stderr, "\n");
    abort();
}

bool knownStatus(int32_t status)
{
    for (int32_t known : {QUILLON_STATUS_SUCCESS, QUILLON_STATUS_UNSUCCESSFUL, QUILLON_STATUS_ACCESS_VIOLATION,
                          QUILLON_STATUS_INVALID_PARAMETER, QUILLON_STATUS_BUFFER_TOO_SMALL,
                          QUILLON_STATUS_ACCESS_DENIED})
        if (status == known)
            return true;
    return false;
}

void unload(BoardRequestContext& driver)
{
    unloadOnBoard(driver);
    if (driver.mappings != 0 || driver.viewMisuses != 0)
        finding("unloading left mappings behind");
}

void request(BoardRequestContext& driver, uint32_t code, const uint8_t* input, uint32_t length)
{
    const uint64_t accessesBefore = board.counters().accesses;
    const int mapCallsBefore = driver.mapCalls;
    board.setTrace(true);
    const int32_t status = handleOnBoard(driver, code, input, length);

    if (!knownStatus(status))
        finding("a status the driver does not return");
    for (const SimAccess& access : board.trace())
        if (!servedAccess(access))
            finding("the board saw an access the tables do not serve", &access);
    if (driver.outsideTables != 0)
        finding("the driver mapped or reached something its tables do not serve");
    if (driver.viewMisuses != 0)
        finding("the driver went outside a view or gave back one it did not hold");
    if (driver.mappings > QUILLON_MEMORY_RANGE_COUNT)
        finding("the driver holds more mappings than it serves ranges");
    if (status == QUILLON_STATUS_ACCESS_DENIED &&
        (board.counters().accesses != accessesBefore || driver.mapCalls != mapCallsBefore))
        finding("a refused request touched the board or mapped memory");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/driver-fuzz-XXXXXX";
    std::string error;
    if (mkdtemp(dir) == nullptr)
        finding("cannot make the board's folder");
    boardDir = dir;
    atexit(removeBoard);
    if (!createBoard(boardDir, BoardSetup(), error) || !board.open(boardDir, SimFaults(), error))
        finding(error.c_str());
    caller.add(cell, sizeof cell);
    caller.add(buffer, sizeof buffer);
    caller.add(readOnly, sizeof readOnly, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    memset(cell, 0, sizeof cell);
    memset(buffer, 0xA5, sizeof buffer);
    memset(readOnly, 0x5A, sizeof readOnly);
    BoardRequestContext driver{&board, &caller};

    size_t at = 0;
    for (int n = 0; n < 8 && at + 3 <= size; ++n) {
        uint32_t code = 0x830020C0u + data[at++];
        if (code == 0x830020C0u + 0xFF) {
            if (at + 4 > size)
                break;
            memcpy(&code, data + at, 4);
            at += 4;
            if (at + 2 > size)
                break;
        }
        const uint8_t flags = data[at++];
        const uint32_t length = uint32_t(data[at] < size - at - 1 ? data[at] : size - at - 1);
        ++at;
        request(driver, code, (flags & 1) ? nullptr : data + at, length);
        at += length;
        if (flags & 2)
            unload(driver);
    }
    unload(driver);
    return 0;
}
