// What the driver serves (Driver/Served.c): the tables' invariants, the
// requests outside them refused before anything is mapped or touched, and
// the mappings kept from the first request that needs them until unload.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DriverOnBoard.h"
#include "Spi.h"

namespace {

// Serves both as the request for the two directions together and as the mask of direction bits a
// table entry may hold.
const uint32_t READ_WRITE = QUILLON_READ | QUILLON_WRITE;
const uint32_t SPI_PAGE = 0xFED1F000;
const uint32_t PAGE = 0x1000;
// The window ends at the top of the 32-bit address space, so this size puts its start at
// 0xFFC00000.
const uint32_t LARGEST_WINDOW = 0x400000;   // a 4 MB chip
// The function number sits above the five device bits, so the same device's function 1 is 0x1F | 1
// << 5, or 0x3F.
const uint8_t LPC_SLOT = 0x1F;              // device 31, function 0

// Both ends of a range are inclusive, hence the + 1: 0xFFC00000 to 0xFFFFFFFF gives 0x400000. The
// sum is done in 64 bits because a range over all 32-bit addresses would otherwise come out as 0.
uint64_t lengthOf(const QUILLON_MEMORY_RANGE& range)
{
    return uint64_t(range.last) - range.first + 1;
}

TEST(ServedTables, MemoryRangesAreDisjointAndOnlyTheSpiRegistersAreWritable)
{
    for (const QUILLON_MEMORY_RANGE& range : quillonServedMemory) {
        SCOPED_TRACE(hexAddress(range.first));
        EXPECT_LE(range.first, range.last);
        EXPECT_LE(lengthOf(range), LARGEST_WINDOW);   // one mapping each, kept for the run
        EXPECT_NE(0u, range.directions);
        EXPECT_EQ(0u, range.directions & ~READ_WRITE);
        // A writable entry must match these exact bounds, and since the entries may not overlap,
        // no second writable one can pass.
        if (range.directions & QUILLON_WRITE) {
            EXPECT_EQ(SPI_BLOCK_BASE, range.first);
            EXPECT_EQ(SPI_BLOCK_BASE + SPIR_RANGES - 1, range.last);   // status to opcode menu
            EXPECT_EQ(SPI_PAGE, range.first & ~(PAGE - 1));
        }
        // Compares each entry with all the others and skips itself by address, so a duplicated
        // entry still fails. The comparisons are strict because last is inclusive; ranges that
        // merely touch are fine.
        for (const QUILLON_MEMORY_RANGE& other : quillonServedMemory)
            EXPECT_TRUE(&other == &range || other.last < range.first || other.first > range.last);
    }
}

// Every register of the SPI controller that the tool uses, the board
// identification and the largest flash window are inside; their neighbours
// are not.
TEST(ServedTables, MemoryHoldsWhatTheToolReadsAndWritesAndNoMore)
{
    // The lookup answers with the index of the range in the table, or -1 when nothing serves the
    // request. Index 0 is a valid answer, so success is tested as 0 or more.
    for (uint32_t reg : {SPI_REG_STATUS, SPI_REG_CONTROL, SPI_REG_ADDRESS, SPI_REG_DATA, SPI_REG_PREFIX,
                         SPI_REG_OPCODE_TYPE, SPI_REG_OPCODE_MENU})
        EXPECT_LE(0, quillonServedMemoryRange(reg, 4, QUILLON_WRITE)) << hexAddress(reg);
    // The protected range registers, which only the firmware sets.
    for (uint32_t i = 0; i < SPI_RANGE_COUNT; ++i) {
        EXPECT_LE(0, quillonServedMemoryRange(SPI_REG_RANGES + 4 * i, 4, QUILLON_READ));
        EXPECT_EQ(-1, quillonServedMemoryRange(SPI_REG_RANGES + 4 * i, 4, QUILLON_WRITE));
    }
    // One byte below the first SPI register served, and in the next check one byte past the last
    // protected range register.
    EXPECT_EQ(-1, quillonServedMemoryRange(0xFED1F01F, 1, READ_WRITE));
    EXPECT_EQ(-1, quillonServedMemoryRange(SPI_REG_RANGES + 4 * SPI_RANGE_COUNT, 1, READ_WRITE));
    EXPECT_LE(0, quillonServedMemoryRange(FIRMWARE_BASE, 9, QUILLON_READ));
    // The window's last byte is 0xFFFFFFFF, so 0xFFC00000 + 0x400000 is 0 in 32 bits. A lookup
    // that compared such a wrapped end with the range would refuse this request.
    EXPECT_LE(0, quillonServedMemoryRange(0xFFFFFFFF - LARGEST_WINDOW + 1, LARGEST_WINDOW, QUILLON_READ));
    EXPECT_LE(0, quillonServedMemoryRange(BIOS_WINDOW_BASE, 0x100000, QUILLON_READ));

    // At the edges of every range: the first and last bytes are served, the bytes beside them are not.
    for (const QUILLON_MEMORY_RANGE& range : quillonServedMemory) {
        SCOPED_TRACE(hexAddress(range.first));
        // The distance from the start of the table is the index the lookup should return. This
        // works only while the loop variable is a reference into the table, not a copy.
        const int index = int(&range - quillonServedMemory);
        EXPECT_EQ(index, quillonServedMemoryRange(range.first, 1, range.directions));
        EXPECT_EQ(index, quillonServedMemoryRange(range.last, 1, range.directions));
        EXPECT_EQ(index, quillonServedMemoryRange(range.first, uint32_t(lengthOf(range)), range.directions));
        // A neighbour may belong to the next range (the range registers follow the
        // menu), never to this one; nothing is served across two ranges.
        EXPECT_NE(index, quillonServedMemoryRange(range.first - 1, 1, READ_WRITE));
        // Two bytes from one below the start: the second is served by this range, the first is
        // not, so the request must fail as a whole.
        EXPECT_EQ(-1, quillonServedMemoryRange(range.first - 1, 2, READ_WRITE));
        // An empty request is refused even at a served address.
        EXPECT_EQ(-1, quillonServedMemoryRange(range.first, 0, range.directions));
        // For a range that ends at the top of the address space, last + 1 would wrap to address 0
        // and test nothing about its edge.
        if (range.last != 0xFFFFFFFF) {
            EXPECT_NE(index, quillonServedMemoryRange(range.last + 1, 1, READ_WRITE));
            EXPECT_EQ(-1, quillonServedMemoryRange(range.last, 2, READ_WRITE));
        }
        // Asks for just the direction the range lacks. A range with both directions has none left
        // to ask for, and the mask would be 0.
        if (range.directions != READ_WRITE) {
            EXPECT_EQ(-1, quillonServedMemoryRange(range.first, 1, READ_WRITE & ~range.directions));
        }
    }
}

TEST(ServedTables, PortsAreTheCmosPairOneByteWide)
{
    for (const QUILLON_PORT& port : quillonServedPorts) {
        SCOPED_TRACE(port.port);
        EXPECT_TRUE(port.port == PORT_CMOS_INDEX || port.port == PORT_CMOS_DATA);
        EXPECT_EQ(1u, port.width);
        EXPECT_EQ(READ_WRITE, port.directions);
        EXPECT_EQ(1, quillonServesPort(port.port, 1, QUILLON_READ));
        EXPECT_EQ(1, quillonServesPort(port.port, 1, QUILLON_WRITE));
        // The width must match the entry exactly; a word at 0x70 would also take in port 0x71.
        EXPECT_EQ(0, quillonServesPort(port.port, 2, QUILLON_READ));
        for (const QUILLON_PORT& other : quillonServedPorts)
            EXPECT_TRUE(&other == &port || other.port != port.port);
    }
    EXPECT_EQ(0, quillonServesPort(PORT_RESET_CONTROL, 1, QUILLON_WRITE));
    // 0x10070 cut to 16 bits is 0x70, a served port, so the lookup must compare the full number
    // before any narrowing.
    EXPECT_EQ(0, quillonServesPort(0x10070, 1, QUILLON_WRITE));
}

TEST(ServedTables, TheOnlyConfigurationWriteIsTheBiosControlRegister)
{
    // Fatal on failure, because the next line reads entry 0, and because the checks on that entry
    // speak for the whole table only when it is the sole one.
    ASSERT_EQ(1, QUILLON_PCI_WRITE_COUNT);
    const QUILLON_PCI_REGISTERS& served = quillonServedPciWrites[0];
    EXPECT_EQ(0u, served.bus);
    EXPECT_EQ(LPC_SLOT, served.slot);
    EXPECT_EQ(BIOS_CONTROL_OFFSET, served.offset);
    EXPECT_EQ(1u, served.length);
    EXPECT_EQ(1, quillonServesPciWrite(0, LPC_SLOT, BIOS_CONTROL_OFFSET, 1));
    // Lengths around the one served: none, one byte too many after the register, and two bytes
    // that end on it. Covering the register is not enough; offset and length must both match.
    EXPECT_EQ(0, quillonServesPciWrite(0, LPC_SLOT, BIOS_CONTROL_OFFSET, 0));
    EXPECT_EQ(0, quillonServesPciWrite(0, LPC_SLOT, BIOS_CONTROL_OFFSET, 2));
    EXPECT_EQ(0, quillonServesPciWrite(0, LPC_SLOT, BIOS_CONTROL_OFFSET - 1, 2));
    // Bus 0x100 would become the served bus 0 if it were cut to eight bits.
    EXPECT_EQ(0, quillonServesPciWrite(0x100, LPC_SLOT, BIOS_CONTROL_OFFSET, 1));
}

// Sends request records to the driver's handler against the simulated board. Memory a request
// points to is first registered with caller.add, whose 32-bit result goes into the record as the
// buffer address. The board, the caller and the driver's context come from the base class, and the
// mappings the context holds carry over from one request to the next within a test.
class ServedRequests : public DriverOnBoard {
protected:
    // Passes the record's raw bytes with its own size as the input length, so the record type has
    // to be the one that belongs to the code.
    template <typename Record>
    int32_t send(uint32_t code, const Record& record)
    {
        return handleOnBoard(context, code, &record, sizeof record);
    }

    int32_t read(uint32_t address, uint32_t length)
    {
        // Sized before it is registered, since assign may move the storage. The zeros also keep
        // bytes of an earlier read from passing for new ones.
        buffer.assign(length, 0);
        return send(IOCTL_READ_MEMORY, MEMORY_REQUEST{address, length, caller.add(buffer.data(), length)});
    }

    int32_t write(uint32_t address, uint32_t value)
    {
        cell = value;
        // All four bytes of cell are registered although the record's length is 1; in read the two
        // numbers are the same.
        return send(IOCTL_WRITE_MEMORY, MEMORY_REQUEST{address, 1, caller.add(&cell, 4)});
    }

    // The driver made no mapping that it did not keep and reached nothing outside its tables.
    void expectSound()
    {
        EXPECT_EQ(0, context.viewMisuses);
        EXPECT_EQ(0, context.outsideTables);
    }

    std::vector<uint8_t> buffer;
    uint32_t cell = 0;
};

// Turns records of different types into one type that a single table can hold. The explicit size
// keeps the zero bytes inside a record, which would otherwise end the string.
template <typename Record>
std::string bytesOf(const Record& record)
{
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Each request is refused the same way whether its caller's buffer is the
// caller's or nobody's: the tables are looked at first.
TEST_F(ServedRequests, RequestsOutsideTheTablesAreDeniedUntouched)
{
    // The record is built by a function because the buffer's address is known only at run time,
    // and each case is built twice with different addresses. The lambdas capture nothing, so they
    // convert to plain function pointers.
    struct Refusal {
        const char* what;
        uint32_t code;
        std::string (*record)(uint32_t buffer);
    };
    // Most cases sit just beside something served. The straddling read at 0xFFBFFF00 of 0x200
    // bytes runs to 0xFFC000FF, across the window's start at 0xFFC00000. The read at 0xFED1F08A
    // ends at 0xFED1F08D, two bytes past the last range register. The indexed pair at 0xFFFF would
    // have its data port at 0x10000, which is 0 in 16 bits.
    const Refusal refusals[] = {
        {"the page below the largest window", IOCTL_READ_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0xFFBFF000, 0x1000, b}); }},
        {"a range straddling the window's start", IOCTL_READ_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0xFFBFFF00, 0x200, b}); }},
        {"a write into the window", IOCTL_WRITE_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0xFFFFFFF0, 4, b}); }},
        {"the page after the SPI registers", IOCTL_READ_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0xFED20000, 4, b}); }},
        {"a write to the page after the SPI registers", IOCTL_WRITE_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0xFED20000, 4, b}); }},
        {"the start of the SPI registers' page", IOCTL_READ_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{SPI_PAGE, 4, b}); }},
        {"the chipset's general control in the SPI registers' page", IOCTL_WRITE_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0xFED1F410, 4, b}); }},
        {"a write straddling the SPI registers' start", IOCTL_WRITE_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0xFED1F01E, 4, b}); }},
        {"a read straddling the SPI registers' end", IOCTL_READ_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0xFED1F07E, 4, b}); }},
        {"a write to a protected range register", IOCTL_WRITE_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0xFED1F080, 4, b}); }},
        {"a read straddling the protected range registers' end", IOCTL_READ_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0xFED1F08A, 4, b}); }},
        {"the register after the protected ranges", IOCTL_READ_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0xFED1F08C, 4, b}); }},
        {"a tenth byte of the board identification", IOCTL_READ_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0xF0000, 10, b}); }},
        {"the byte before the board identification", IOCTL_READ_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0xEFFFF, 1, b}); }},
        {"a write to the board identification", IOCTL_WRITE_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0xF0000, 1, b}); }},
        {"memory at 0", IOCTL_READ_MEMORY, [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0, 4, b}); }},
        {"a write to memory above 1 MB", IOCTL_WRITE_MEMORY,
         [](uint32_t b) { return bytesOf(MEMORY_REQUEST{0x00100000, 0x1000, b}); }},
        {"port 0xCF9 written", IOCTL_WRITE_PORT, [](uint32_t b) { return bytesOf(PORT_REQUEST{0xCF9, b, 1, 0}); }},
        {"port 0xCF9 read", IOCTL_READ_PORT, [](uint32_t b) { return bytesOf(PORT_REQUEST{0xCF9, b, 1, 0}); }},
        {"port 0x70 as a word", IOCTL_WRITE_PORT, [](uint32_t b) { return bytesOf(PORT_REQUEST{0x70, b, 2, 0}); }},
        {"port 0x71 as a doubleword", IOCTL_READ_PORT,
         [](uint32_t b) { return bytesOf(PORT_REQUEST{0x71, b, 4, 0}); }},
        {"port 0x72", IOCTL_WRITE_PORT, [](uint32_t b) { return bytesOf(PORT_REQUEST{0x72, b, 1, 0}); }},
        {"an indexed pair at 0x6F: index at 0x6F", IOCTL_WRITE_INDEXED_PORT,
         [](uint32_t b) { return bytesOf(PORT_REQUEST{0x6F, b, 1, 0x0E}); }},
        {"an indexed pair at 0x71: data at 0x72", IOCTL_WRITE_INDEXED_PORT,
         [](uint32_t b) { return bytesOf(PORT_REQUEST{0x71, b, 1, 0x0E}); }},
        {"the PCI configuration ports", IOCTL_READ_INDEXED_PORT,
         [](uint32_t b) { return bytesOf(PORT_REQUEST{0xCF8, b, 4, 0x8000F8D8}); }},
        {"an indexed pair at 0x70 as words", IOCTL_READ_INDEXED_PORT,
         [](uint32_t b) { return bytesOf(PORT_REQUEST{0x70, b, 2, 0x0E}); }},
        {"an indexed pair whose data port wraps", IOCTL_WRITE_INDEXED_PORT,
         [](uint32_t b) { return bytesOf(PORT_REQUEST{0xFFFF, b, 1, 0x0E}); }},
        {"a PCI write to another register", IOCTL_WRITE_PCI_CONFIG,
         [](uint32_t b) { return bytesOf(PCI_CONFIG_REQUEST{LPC_SLOT, 0, 1, 0xDC, b}); }},
        {"a PCI write to another function", IOCTL_WRITE_PCI_CONFIG,
         [](uint32_t b) { return bytesOf(PCI_CONFIG_REQUEST{LPC_SLOT | 1 << 5, 0, 1, 0xD8, b}); }},
        {"a PCI write to another device", IOCTL_WRITE_PCI_CONFIG,
         [](uint32_t b) { return bytesOf(PCI_CONFIG_REQUEST{0x1E, 0, 1, 0xD8, b}); }},
        {"a PCI write on another bus", IOCTL_WRITE_PCI_CONFIG,
         [](uint32_t b) { return bytesOf(PCI_CONFIG_REQUEST{LPC_SLOT, 1, 1, 0xD8, b}); }},
        {"a PCI write of two bytes from BIOS control", IOCTL_WRITE_PCI_CONFIG,
         [](uint32_t b) { return bytesOf(PCI_CONFIG_REQUEST{LPC_SLOT, 0, 2, 0xD8, b}); }},
        {"a PCI write of two bytes up to BIOS control", IOCTL_WRITE_PCI_CONFIG,
         [](uint32_t b) { return bytesOf(PCI_CONFIG_REQUEST{LPC_SLOT, 0, 2, 0xD7, b}); }},
        {"a PCI write of no bytes", IOCTL_WRITE_PCI_CONFIG,
         [](uint32_t b) { return bytesOf(PCI_CONFIG_REQUEST{LPC_SLOT, 0, 0, 0xD8, b}); }},
    };
    // Larger than the longest request below, 0x1000 bytes, and filled with a pattern so that
    // anything the driver stored there would show at the end.
    std::vector<uint8_t> bytes(0x2000, 0x5A);
    const uint32_t named = caller.add(bytes.data(), uint32_t(bytes.size()));
    // The registered buffer ends at named + 0x2000, so this address lies 0x1000 past it and
    // belongs to no buffer of the caller.
    const uint32_t nobodys = named + 0x3000;
    for (const Refusal& r : refusals)
        for (uint32_t buffer : {named, nobodys}) {
            SCOPED_TRACE(std::string(r.what) + (buffer == named ? "" : ", nobody's buffer"));
            const std::string record = r.record(buffer);
            // The status has to be the same for both buffers. A driver that looked at the buffer
            // before the tables could answer the second one with a different error.
            EXPECT_EQ(QUILLON_STATUS_ACCESS_DENIED, handleOnBoard(context, r.code, record.data(), uint32_t(record.size())));
        }
    // Checked once after all the cases, since the trace, the access count and the map calls add up
    // over the whole loop: a single access by any refused request would show.
    EXPECT_TRUE(board.trace().empty()) << board.trace().size() << " accesses";
    EXPECT_EQ(0u, board.counters().accesses);
    EXPECT_EQ(0, context.mapCalls);
    EXPECT_EQ(std::vector<uint8_t>(0x2000, 0x5A), bytes);
    expectSound();
}

// The same requests that were refused, moved inside, are served: the
// refusals above are the tables', not the records'.
TEST_F(ServedRequests, TheirNeighboursInsideAreServed)
{
    EXPECT_EQ(QUILLON_STATUS_SUCCESS, read(FIRMWARE_BASE, 9));
    // Nine characters, the whole of the served identification; the tenth byte is among the
    // refusals above.
    EXPECT_EQ("VARN 7316", std::string(buffer.begin(), buffer.end()));
    // The last page below 4 GB, whose final byte is 0xFFFFFFFF.
    EXPECT_EQ(QUILLON_STATUS_SUCCESS, read(0xFFFFF000, 0x1000));
    EXPECT_EQ(QUILLON_STATUS_SUCCESS, write(SPI_REG_DATA, 0x5A));
    uint32_t cmos = 0;
    EXPECT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_READ_INDEXED_PORT, PORT_REQUEST{0x70, caller.add(&cmos, 4), 1, 0x0E}));
    uint8_t control = 0x01;
    EXPECT_EQ(QUILLON_STATUS_SUCCESS,
              send(IOCTL_WRITE_PCI_CONFIG, PCI_CONFIG_REQUEST{LPC_SLOT, 0, 1, 0xD8, caller.add(&control, 1)}));
    expectSound();
}

// A whole-flash write's mappings: one per range, made by the first request
// that needs it, each the whole range, held until unload.
TEST_F(ServedRequests, EachRangeIsMappedOnceAndKeptUntilUnload)
{
    // The five requests of a round reach every range in the table, the status and data registers
    // sharing one. The first round makes the mappings, and the later ones use other addresses in
    // the same ranges, so a driver that mapped per request or per page would call map more often.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(QUILLON_STATUS_SUCCESS, read(FIRMWARE_BASE, 9));
        ASSERT_EQ(QUILLON_STATUS_SUCCESS, read(SPI_REG_STATUS, 2));
        ASSERT_EQ(QUILLON_STATUS_SUCCESS, write(SPI_REG_DATA, 0));
        ASSERT_EQ(QUILLON_STATUS_SUCCESS, read(SPI_REG_RANGES + 4u * round, 4));
        ASSERT_EQ(QUILLON_STATUS_SUCCESS, read(BIOS_WINDOW_BASE + 0x1000u * round, 0x1000));
    }
    EXPECT_EQ(QUILLON_MEMORY_RANGE_COUNT, context.mapCalls);
    EXPECT_EQ(QUILLON_MEMORY_RANGE_COUNT, context.mappings);
    for (int i = 0; i < QUILLON_MEMORY_RANGE_COUNT; ++i) {
        // The slots for kept views run parallel to the table: slot i holds the view of range i.
        const BoardView* view = static_cast<const BoardView*>(context.views.view[i]);
        ASSERT_NE(nullptr, view);
        EXPECT_EQ(quillonServedMemory[i].first, view->address);
        // The whole range is mapped even where the request was for two bytes, which is why later
        // requests at other addresses need no new mapping.
        EXPECT_EQ(lengthOf(quillonServedMemory[i]), view->length);
    }

    unloadOnBoard(context);
    EXPECT_EQ(0, context.mappings);
    for (void* view : context.views.view)
        EXPECT_EQ(nullptr, view);
    // Loaded again, it maps afresh.
    ASSERT_EQ(QUILLON_STATUS_SUCCESS, read(SPI_REG_STATUS, 2));
    // mapCalls counts every call since the start and is not reset by unloading, while mappings
    // counts those held now. Only the SPI registers' range has been asked for again, hence one
    // more and one.
    EXPECT_EQ(QUILLON_MEMORY_RANGE_COUNT + 1, context.mapCalls);
    EXPECT_EQ(1, context.mappings);
    expectSound();
}

TEST_F(ServedRequests, AMappingTheSystemRefusesIsNotKept)
{
    // Refuses just the next mapping, so the first read fails and the second can succeed.
    context.mapsToRefuse = 1;
    EXPECT_EQ(QUILLON_STATUS_UNSUCCESSFUL, read(SPI_REG_STATUS, 2));
    EXPECT_TRUE(board.trace().empty());
    EXPECT_EQ(0, context.mappings);
    // The slot must stay empty after a failure, because an empty slot is what makes the next
    // request try the mapping again.
    EXPECT_EQ(nullptr, context.views.view[quillonServedMemoryRange(SPI_REG_STATUS, 2, QUILLON_READ)]);

    EXPECT_EQ(QUILLON_STATUS_SUCCESS, read(SPI_REG_STATUS, 2));
    EXPECT_EQ(1, context.mappings);
    unloadOnBoard(context);
    EXPECT_EQ(0, context.mappings);
    expectSound();
}

// Two threads of the caller may send requests on one handle at once: when
// both map the same range, one mapping is kept and the other given back.
TEST_F(ServedRequests, RequestsRacingForOneRangeKeepOneMapping)
{
    // Starts as a failure, so the check below also catches a hook that never ran.
    int32_t inner = QUILLON_STATUS_UNSUCCESSFUL;
    std::vector<uint8_t> innerBuffer(4);
    // Stands in for the second thread: it runs while the outer request is inside its map call,
    // before that mapping is kept. The inner request finds the slot empty too, maps the range and
    // keeps it; the outer one must then find the slot taken, release its own view and go on with
    // the kept one. It has its own buffer because read's is in use by the outer request.
    context.duringMap = [&] {
        inner = send(IOCTL_READ_MEMORY, MEMORY_REQUEST{SPI_REG_STATUS, 2, caller.add(innerBuffer.data(), 2)});
    };
    EXPECT_EQ(QUILLON_STATUS_SUCCESS, read(SPI_REG_ADDRESS, 4));
    EXPECT_EQ(QUILLON_STATUS_SUCCESS, inner);
    // Both requests mapped, but one mapping is left, and each request still made its one access to
    // the board.
    EXPECT_EQ(2, context.mapCalls);
    EXPECT_EQ(1, context.mappings);
    EXPECT_EQ(2u, board.trace().size());

    unloadOnBoard(context);
    EXPECT_EQ(0, context.mappings);
    expectSound();
}

} // namespace
