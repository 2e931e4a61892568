#include "BoardHardware.h"

#include <cstring>

uint32_t CallerMemory::add(void* buffer, uint32_t size, bool writable)
{
    const uint32_t address = m_next;
    m_regions.push_back({address, size, static_cast<uint8_t*>(buffer), writable});
    m_next += (size + 0x1FFFu) & ~0xFFFu;   // a page of nobody's between buffers
    return address;
}

uint8_t* CallerMemory::find(uint32_t address, uint32_t length, bool forWrite) const
{
    for (const Region& r : m_regions)
        if (address >= r.address && uint64_t(address) + length <= uint64_t(r.address) + r.size &&
            (r.writable || !forWrite))
            return r.bytes + (address - r.address);
    return nullptr;
}

namespace {

BoardRequestContext& contextOf(void* context)
{
    return *static_cast<BoardRequestContext*>(context);
}

// Every access and mapping the driver makes is checked against its tables.
void attempt(BoardRequestContext& c, SimAccess::Kind kind, bool write, uint32_t address, uint32_t width)
{
    if (!servedAccess(SimAccess{kind, write, width, address, 0}))
        ++c.outsideTables;
}

bool isServedRange(uint32_t address, uint32_t length)
{
    for (const QUILLON_MEMORY_RANGE& range : quillonServedMemory)
        if (address == range.first && length == range.last - range.first + 1)
            return true;
    return false;
}

// MmMapIoSpace maps any physical range; what lies there answers or not.
void* mapIoSpace(void* context, uint32_t physicalAddress, uint32_t length)
{
    BoardRequestContext& c = contextOf(context);
    if (!isServedRange(physicalAddress, length))
        ++c.outsideTables;
    if (c.mapsToRefuse > 0) {
        --c.mapsToRefuse;
        return nullptr;
    }
    for (BoardView& view : c.mapped) {
        if (view.held)
            continue;
        view = BoardView{physicalAddress, length, true};
        ++c.mapCalls;
        ++c.mappings;
        if (c.duringMap) {
            std::function<void()> other;
            other.swap(c.duringMap);
            other();
        }
        return &view;
    }
    ++c.viewMisuses;   // more mappings than the driver ever keeps
    return nullptr;
}

// The held view `view` that has `length` bytes at `offset`; null, and a misuse, when there is none.
BoardView* heldView(BoardRequestContext& c, const void* view, uint32_t offset, uint32_t length)
{
    for (BoardView& held : c.mapped)
        if (&held == view && held.held && uint64_t(offset) + length <= held.length)
            return &held;
    ++c.viewMisuses;
    return nullptr;
}

void unmapIoSpace(void* context, void* view, uint32_t length)
{
    BoardRequestContext& c = contextOf(context);
    BoardView* held = heldView(c, view, 0, 0);
    if (held == nullptr)
        return;
    if (held->length != length)
        ++c.viewMisuses;
    held->held = false;
    --c.mappings;
}

int readRegister(void* context, void* view, uint32_t offset, uint32_t width, uint32_t* value)
{
    BoardRequestContext& c = contextOf(context);
    const BoardView* held = heldView(c, view, offset, width);
    uint8_t bytes[4] = {};
    if (held == nullptr)
        return 0;
    attempt(c, SimAccess::MEMORY, false, held->address + offset, width);
    if (!c.board->readMemory(held->address + offset, width, bytes))
        return 0;
    *value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return 1;
}

int writeRegister(void* context, void* view, uint32_t offset, uint32_t width, uint32_t value)
{
    BoardRequestContext& c = contextOf(context);
    const BoardView* held = heldView(c, view, offset, width);
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    if (held == nullptr)
        return 0;
    attempt(c, SimAccess::MEMORY, true, held->address + offset, width);
    return c.board->writeMemory(held->address + offset, width, bytes);
}

int readView(void* context, const void* view, uint32_t offset, void* to, uint32_t length)
{
    BoardRequestContext& c = contextOf(context);
    const BoardView* held = heldView(c, view, offset, length);
    if (held == nullptr)
        return 0;
    attempt(c, SimAccess::MEMORY, false, held->address + offset, length);
    return c.board->readMemory(held->address + offset, length, static_cast<uint8_t*>(to));
}

int writeView(void* context, void* view, uint32_t offset, const void* from, uint32_t length)
{
    BoardRequestContext& c = contextOf(context);
    const BoardView* held = heldView(c, view, offset, length);
    if (held == nullptr)
        return 0;
    attempt(c, SimAccess::MEMORY, true, held->address + offset, length);
    return c.board->writeMemory(held->address + offset, length, static_cast<const uint8_t*>(from));
}

// Nobody answers a port the board does not hold: it floats.
uint32_t readPort(void* context, uint16_t port, uint32_t width)
{
    BoardRequestContext& c = contextOf(context);
    uint32_t value = 0xFFFFFFFF;
    attempt(c, SimAccess::PORT, false, port, width);
    c.board->readPort(port, width, value);
    return value;
}

void writePort(void* context, uint16_t port, uint32_t width, uint32_t value)
{
    BoardRequestContext& c = contextOf(context);
    attempt(c, SimAccess::PORT, true, port, width);
    c.board->writePort(port, width, value);
}

uint8_t devFuncOf(uint32_t slot)
{
    return uint8_t((slot & 0x1F) << 3 | (slot >> 5 & 7));
}

uint32_t pciAddress(uint32_t bus, uint32_t slot, uint32_t offset)
{
    return bus << 16 | uint32_t(devFuncOf(slot)) << 8 | offset;
}

// As the HAL: the bytes it could move, from the first on.
uint32_t getPciData(void* context, uint32_t bus, uint32_t slot, void* buffer, uint32_t offset, uint32_t length)
{
    BoardRequestContext& c = contextOf(context);
    VirtualBoard& board = *c.board;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    attempt(c, SimAccess::PCI, false, pciAddress(bus, slot, offset), length);
    if (board.readPci(uint8_t(bus), devFuncOf(slot), offset, bytes, length))
        return length;
    uint32_t moved = 0;
    while (moved < length && board.readPci(uint8_t(bus), devFuncOf(slot), offset + moved, bytes + moved, 1))
        ++moved;
    return moved;
}

uint32_t setPciData(void* context, uint32_t bus, uint32_t slot, const void* buffer, uint32_t offset, uint32_t length)
{
    BoardRequestContext& c = contextOf(context);
    VirtualBoard& board = *c.board;
    attempt(c, SimAccess::PCI, true, pciAddress(bus, slot, offset), length);
    return board.writePci(uint8_t(bus), devFuncOf(slot), offset, static_cast<const uint8_t*>(buffer), length) ? length
                                                                                                           : 0;
}

int probeCaller(void* context, uint32_t address, uint32_t length, int forWrite)
{
    return contextOf(context).caller->find(address, length, forWrite != 0) != nullptr;
}

int readCaller(void* context, void* to, uint32_t address, uint32_t length)
{
    const uint8_t* from = contextOf(context).caller->find(address, length, false);
    if (from == nullptr)
        return 0;
    memcpy(to, from, length);
    return 1;
}

int writeCaller(void* context, uint32_t address, const void* from, uint32_t length)
{
    uint8_t* to = contextOf(context).caller->find(address, length, true);
    if (to == nullptr)
        return 0;
    memcpy(to, from, length);
    return 1;
}

} // namespace

const QUILLON_HARDWARE boardHardware = {
    mapIoSpace, unmapIoSpace, readRegister, writeRegister, readView, writeView,
    readPort, writePort, getPciData, setPciData, probeCaller, readCaller, writeCaller,
};

int32_t handleOnBoard(BoardRequestContext& context, uint32_t code, const void* record, uint32_t size)
{
    return QuillonHandleRequest(&boardHardware, &context.views, &context, code, record, size);
}

void unloadOnBoard(BoardRequestContext& context)
{
    QuillonReleaseViews(&boardHardware, &context.views, &context);
}

bool servedAccess(const SimAccess& access)
{
    const uint32_t direction = access.write ? QUILLON_WRITE : QUILLON_READ;
    switch (access.kind) {
    case SimAccess::MEMORY:
        return quillonServedMemoryRange(access.address, access.width, direction) >= 0;
    case SimAccess::PORT:
        return quillonServesPort(access.address, access.width, direction) != 0;
    default: {
        const uint32_t devFunc = access.address >> 8 & 0xFF;
        const uint32_t slot = devFunc >> 3 | (devFunc & 7) << 5;
        return !access.write ||
               quillonServesPciWrite(access.address >> 16, slot, access.address & 0xFF, access.width) != 0;
    }
    }
}
