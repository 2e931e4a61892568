// The driver's hardware layer bound to the virtual board, and the calling
// process's memory as the driver sees it: 32-bit addresses that name buffers
// of the test. Anything not named there is not the caller's memory.
#ifndef PELLWICK_TEST_BOARDHARDWARE_H
#define PELLWICK_TEST_BOARDHARDWARE_H

#include <cstdint>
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

// The context the driver's requests run in.
struct BoardRequestContext {
    VirtualBoard* board;
    CallerMemory* caller;
    // The one mapping a request holds; how many were made and are still held.
    uint32_t viewAddress = 0;
    uint32_t viewLength = 0;
    int mapCalls = 0;
    int mappings = 0;
};

extern const QUILLON_HARDWARE boardHardware;

// QuillonHandleRequest on the board.
int32_t handleOnBoard(BoardRequestContext& context, uint32_t code, const void* record, uint32_t size);

#endif
