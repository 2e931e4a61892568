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

// MmMapIoSpace maps any physical range; what lies there answers or not.
void* mapIoSpace(void* context, uint32_t physicalAddress, uint32_t length)
{
    BoardRequestContext& c = contextOf(context);
    c.viewAddress = physicalAddress;
    c.viewLength = length;
    ++c.mapCalls;
    ++c.mappings;
    return &c.viewAddress;
}

void unmapIoSpace(void* context, void*, uint32_t)
{
    --contextOf(context).mappings;
}

int readRegister(void* context, void*, uint32_t width, uint32_t* value)
{
    BoardRequestContext& c = contextOf(context);
    uint8_t bytes[4] = {};
    if (!c.board->readMemory(c.viewAddress, width, bytes))
        return 0;
    *value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return 1;
}

int writeRegister(void* context, void*, uint32_t width, uint32_t value)
{
    BoardRequestContext& c = contextOf(context);
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return c.board->writeMemory(c.viewAddress, width, bytes);
}

int readView(void* context, const void*, uint32_t offset, void* to, uint32_t length)
{
    BoardRequestContext& c = contextOf(context);
    return c.board->readMemory(c.viewAddress + offset, length, static_cast<uint8_t*>(to));
}

int writeView(void* context, void*, uint32_t offset, const void* from, uint32_t length)
{
    BoardRequestContext& c = contextOf(context);
    return c.board->writeMemory(c.viewAddress + offset, length, static_cast<const uint8_t*>(from));
}

// Nobody answers a port the board does not hold: it floats.
uint32_t readPort(void* context, uint16_t port, uint32_t width)
{
    uint32_t value = 0xFFFFFFFF;
    contextOf(context).board->readPort(port, width, value);
    return value;
}

void writePort(void* context, uint16_t port, uint32_t width, uint32_t value)
{
    contextOf(context).board->writePort(port, width, value);
}

uint8_t devFuncOf(uint32_t slot)
{
    return uint8_t((slot & 0x1F) << 3 | (slot >> 5 & 7));
}

// As the HAL: the bytes it could move, from the first on.
uint32_t getPciData(void* context, uint32_t bus, uint32_t slot, void* buffer, uint32_t offset, uint32_t length)
{
    VirtualBoard& board = *contextOf(context).board;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    if (board.readPci(uint8_t(bus), devFuncOf(slot), offset, bytes, length))
        return length;
    uint32_t moved = 0;
    while (moved < length && board.readPci(uint8_t(bus), devFuncOf(slot), offset + moved, bytes + moved, 1))
        ++moved;
    return moved;
}

uint32_t setPciData(void* context, uint32_t bus, uint32_t slot, const void* buffer, uint32_t offset, uint32_t length)
{
    VirtualBoard& board = *contextOf(context).board;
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
    return QuillonHandleRequest(&boardHardware, &context, code, record, size);
}
