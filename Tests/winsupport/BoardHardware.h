// The driver's hardware layer bound to the virtual board, and the calling
// process's memory as the driver sees it: 32-bit addresses that name buffers
// of the test. Anything not named there is not the caller's memory.
#ifndef PELLWICK_TEST_BOARDHARDWARE_H
#define PELLWICK_TEST_BOARDHARDWARE_H

#include <cstdint>
#include <functional>
#include <vector>

#include "Requests.h"
#include "VirtualBoard.h"

class CallerMemory {
public:
    // Names `size` bytes at `buffer`; the returned address is never 0, and
    // the bytes just before and after it belong to nobody.
    uint32_t add(void* buffer, uint32_t size, bool writable = true);
    void clear()
    {
        m_regions.clear();
        m_next = FIRST_ADDRESS;
    }

    // The buffer's bytes at `address`, when all `length` of them are named
    // (and writable when asked); else null.
    uint8_t* find(uint32_t address, uint32_t length, bool forWrite) const;

private:
    struct Region {
        uint32_t address;
        uint32_t size;
        uint8_t* bytes;
        bool writable;
    };
    std::vector<Region> m_regions;
    static const uint32_t FIRST_ADDRESS = 0x00400000;
    uint32_t m_next = FIRST_ADDRESS;
};

// One mapping the driver holds on the board.
struct BoardView {
    uint32_t address = 0;
    uint32_t length = 0;
    bool held = false;
};

// The driver loaded on the board: the mappings it keeps between requests,
// and what its requests run in.
struct BoardRequestContext {
    VirtualBoard* board;
    CallerMemory* caller;
    QUILLON_VIEWS views = {};
    BoardView mapped[8] = {};
    int mapCalls = 0;      // mappings made
    int mappings = 0;      // mappings held now
    int viewMisuses = 0;   // accesses outside a held view, unmaps of what is not held: a kernel would crash
    int outsideTables = 0; // accesses and mappings the driver's tables do not serve
    int mapsToRefuse = 0;  // the next mappings fail, as when the system's address space runs out
    // Runs inside the next mapping, as a request from another thread of the caller would.
    std::function<void()> duringMap = nullptr;
};

extern const QUILLON_HARDWARE boardHardware;

// QuillonHandleRequest on the board.
int32_t handleOnBoard(BoardRequestContext& context, uint32_t code, const void* record, uint32_t size);
// What the driver does when it unloads.
void unloadOnBoard(BoardRequestContext& context);

// Whether the driver's tables let one board access through.
bool servedAccess(const SimAccess& access);

#endif
