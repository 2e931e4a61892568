// The driver's request handling on the virtual board: each control code at
// the widths that matter, and every refusal made before any hardware is
// touched. The caller's buffers are named to the driver as the calling
// process's memory; anything else is not the caller's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DriverOnBoard.h"

namespace {

const uint32_t WINDOW = 0xFFF00000;
const uint32_t FIRMWARE = 0xF0000;
const uint32_t SPI_ADDRESS_REGISTER = 0xFED1F024;
const uint32_t SPI_DATA = 0xFED1F028;
const uint8_t LPC_SLOT = 0x1F;        // device 31, function 0
const uint32_t LPC_DEVFUNC = 0xF8;
const uint32_t BIOS_CONTROL = 0xD8;

class DriverRequests : public DriverOnBoard {
protected:
    int32_t send(uint32_t code, const void* record, uint32_t size)
    {
        return handleOnBoard(context, code, record, size);
    }

    // As for a request from kernel mode, where the probe of the caller's
    // memory lets every address through: the driver's own checks decide.
    int32_t sendFromKernel(uint32_t code, const void* record, uint32_t size)
    {
        QUILLON_HARDWARE probingNothing = boardHardware;
        probingNothing.probeCaller = [](void*, uint32_t, uint32_t, int) { return 1; };
        return QuillonHandleRequest(&probingNothing, &context.views, &context, code, record, size);
    }

    template <typename Record>
    int32_t send(uint32_t code, const Record& record)
    {
        return send(code, &record, sizeof record);
    }

    MEMORY_REQUEST memory(uint32_t address, uint32_t length, void* buffer)
    {
        return MEMORY_REQUEST{address, length, caller.add(buffer, length)};
    }

    PORT_REQUEST port(uint16_t number, uint8_t width, uint32_t& cell, uint32_t index = 0)
    {
        return PORT_REQUEST{number, caller.add(&cell, sizeof cell), width, index};
    }

    PCI_CONFIG_REQUEST pci(uint8_t slot, uint16_t offset, uint16_t length, void* buffer)
    {
        return PCI_CONFIG_REQUEST{slot, 0, length, offset, caller.add(buffer, length)};
    }

    // Nothing reached the board and nothing was mapped.
    void expectUntouched()
    {
        EXPECT_TRUE(board.trace().empty()) << board.trace().size() << " accesses";
        EXPECT_EQ(0, context.mapCalls);
    }
};

TEST(DriverRequestTable, NineCodesInFunctionOrderWithTheirRecordSizes)
{
    const uint32_t sizes[QUILLON_REQUEST_KIND_COUNT] = {12, 12, 8, 10, 10, 11, 11, 11, 11};
    for (unsigned i = 0; i < QUILLON_REQUEST_KIND_COUNT; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0x830020C0u + 4 * i, quillonRequestKinds[i].code);
        EXPECT_EQ(sizes[i], quillonRequestKinds[i].recordSize);
        EXPECT_NE(nullptr, quillonRequestKinds[i].handle);
    }
    EXPECT_EQ(0x830020C0u, IOCTL_READ_MEMORY);
    EXPECT_EQ(0x830020E0u, IOCTL_WRITE_INDEXED_PORT);
}

// 1, 2 and 4 bytes are one access of that width; other lengths a copy.
TEST_F(DriverRequests, MemoryReadsAtExactWidths)
{
    const std::string firmware = "VARN 7316";
    for (uint32_t length : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(length);
        board.setTrace(true);
        uint8_t bytes[8];
        memset(bytes, 0xAA, sizeof bytes);
        ASSERT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_READ_MEMORY, memory(FIRMWARE, length, bytes)));
        EXPECT_EQ(firmware.substr(0, length), std::string(reinterpret_cast<char*>(bytes), length));
        EXPECT_EQ(0xAA, bytes[length]);
        ASSERT_EQ(1u, board.trace().size());
        EXPECT_EQ(length, board.trace()[0].width);
        EXPECT_EQ(FIRMWARE, board.trace()[0].address);
    }
    // The identification is mapped once and kept.
    EXPECT_EQ(1, context.mapCalls);
    EXPECT_EQ(1, context.mappings);
}

TEST_F(DriverRequests, MemoryReadOfASectorCopiesTheWindow)
{
    std::vector<uint8_t> sector(4096);
    ASSERT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_READ_MEMORY, memory(WINDOW + 0xFF000, 4096, sector.data())));
    std::string flash = readFile(dir.file("flash.bin"));
    EXPECT_EQ(flash.substr(0xFF000, 4096), std::string(sector.begin(), sector.end()));
    for (const SimAccess& a : board.trace())
        EXPECT_FALSE(a.write);
    EXPECT_EQ(1, context.mapCalls);
    EXPECT_EQ(1, context.mappings);
}

TEST_F(DriverRequests, MemoryWritesAtExactWidths)
{
    for (uint32_t length : {1u, 2u, 4u}) {
        SCOPED_TRACE(length);
        board.setTrace(true);
        uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
        ASSERT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_WRITE_MEMORY, memory(SPI_DATA, length, bytes)));
        ASSERT_EQ(1u, board.trace().size());
        const SimAccess& a = board.trace()[0];
        EXPECT_TRUE(a.write);
        EXPECT_EQ(length, a.width);
        EXPECT_EQ(SPI_DATA, a.address);
        uint8_t back[4] = {};
        ASSERT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_READ_MEMORY, memory(SPI_DATA, length, back)));
        EXPECT_EQ(0, memcmp(bytes, back, length));
    }

    // Three bytes are one copy, which no register of the controller takes.
    board.setTrace(true);
    uint8_t three[3] = {1, 2, 3};
    ASSERT_EQ(QUILLON_STATUS_UNSUCCESSFUL, send(IOCTL_WRITE_MEMORY, memory(SPI_DATA, 3, three)));
    ASSERT_EQ(1u, board.trace().size());
    EXPECT_EQ(3u, board.trace()[0].width);
}

// The window of a 4 MB chip: served, but the board's 1 MB chip does not answer there.
TEST_F(DriverRequests, MemoryThatAnswersNothingFails)
{
    uint32_t value = 0;
    EXPECT_EQ(QUILLON_STATUS_UNSUCCESSFUL, send(IOCTL_READ_MEMORY, memory(0xFFC00000, 4, &value)));
    EXPECT_EQ(1, context.mappings);
}

TEST_F(DriverRequests, PlainPortsStoreTheWholeCell)
{
    uint32_t index = 0x0E;
    ASSERT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_WRITE_PORT, port(0x70, 1, index)));
    uint32_t value = 0x5A;
    ASSERT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_WRITE_PORT, port(0x71, 1, value)));
    uint32_t cell = 0xAAAAAAAA;
    ASSERT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_READ_PORT, port(0x71, 1, cell)));
    EXPECT_EQ(0x5Au, cell);
    EXPECT_EQ(0x5A, static_cast<uint8_t>(readFile(dir.file("cmos.bin"))[0x0E]));

    // The CMOS ports are served one byte wide only.
    for (uint8_t width : {2, 4}) {
        board.setTrace(true);
        uint32_t wide = 0;
        ASSERT_EQ(QUILLON_STATUS_ACCESS_DENIED, send(IOCTL_READ_PORT, port(0x70, width, wide)));
        EXPECT_TRUE(board.trace().empty());
    }
}

// The index goes to Port, the data through Port + 1, both at the width.
TEST_F(DriverRequests, IndexedPortsWriteTheIndexFirst)
{
    uint32_t cell = 0x5A;
    ASSERT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_WRITE_INDEXED_PORT, port(0x70, 1, cell, 0x0E)));
    ASSERT_EQ(2u, board.trace().size());
    EXPECT_TRUE(board.trace()[0].write);
    EXPECT_EQ(0x70u, board.trace()[0].address);
    EXPECT_EQ(0x0Eu, board.trace()[0].value);
    EXPECT_TRUE(board.trace()[1].write);
    EXPECT_EQ(0x71u, board.trace()[1].address);
    EXPECT_EQ(0x5Au, board.trace()[1].value);

    board.setTrace(true);
    uint32_t back = 0xFFFFFFFF;
    ASSERT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_READ_INDEXED_PORT, port(0x70, 1, back, 0x0E)));
    EXPECT_EQ(0x5Au, back);
    ASSERT_EQ(2u, board.trace().size());
    EXPECT_TRUE(board.trace()[0].write);
    EXPECT_FALSE(board.trace()[1].write);
    EXPECT_EQ(0x71u, board.trace()[1].address);

    board.setTrace(true);
    ASSERT_EQ(QUILLON_STATUS_ACCESS_DENIED, send(IOCTL_READ_INDEXED_PORT, port(0x70, 2, back, 0x0E)));
    EXPECT_TRUE(board.trace().empty());
}

TEST_F(DriverRequests, PortWidthOtherThan124FailsUntouched)
{
    for (uint32_t code : {IOCTL_READ_PORT, IOCTL_WRITE_PORT, IOCTL_READ_INDEXED_PORT, IOCTL_WRITE_INDEXED_PORT})
        for (uint8_t width : {0, 3, 8}) {
            SCOPED_TRACE(width);
            uint32_t cell = 0x12345678;
            EXPECT_EQ(QUILLON_STATUS_UNSUCCESSFUL, send(code, port(0x70, width, cell, 0x0E)));
            EXPECT_EQ(0x12345678u, cell);
        }
    expectUntouched();
}

// The slot carries the device in bits 0-4 and the function in bits 5-7.
TEST_F(DriverRequests, PciConfigurationReadAndWrite)
{
    uint32_t ids = 0;
    ASSERT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_READ_PCI_CONFIG, pci(LPC_SLOT, 0, 4, &ids)));
    EXPECT_EQ(0x81868086u, ids);
    ASSERT_EQ(1u, board.trace().size());
    EXPECT_EQ(LPC_DEVFUNC << 8, board.trace()[0].address);

    board.setTrace(true);
    uint8_t enable = 0x01;
    ASSERT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_WRITE_PCI_CONFIG, pci(LPC_SLOT, BIOS_CONTROL, 1, &enable)));
    uint8_t control = 0;
    ASSERT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_READ_PCI_CONFIG, pci(LPC_SLOT, BIOS_CONTROL, 1, &control)));
    EXPECT_EQ(0x01, control & 0x01);
    ASSERT_EQ(2u, board.trace().size());
    EXPECT_EQ(LPC_DEVFUNC << 8 | BIOS_CONTROL, board.trace()[0].address);
    EXPECT_EQ(1u, board.trace()[0].width);
}

// The board holds 12 bytes of identification: the HAL moves fewer than asked.
// A write to a register the driver does not serve never reaches the HAL.
TEST_F(DriverRequests, PciTransferShortOfLengthFails)
{
    uint8_t bytes[16];
    EXPECT_EQ(QUILLON_STATUS_UNSUCCESSFUL, send(IOCTL_READ_PCI_CONFIG, pci(LPC_SLOT, 0, 16, bytes)));
    uint8_t value = 0;
    EXPECT_EQ(QUILLON_STATUS_ACCESS_DENIED, send(IOCTL_WRITE_PCI_CONFIG, pci(LPC_SLOT, 0x40, 1, &value)));
}

TEST_F(DriverRequests, EnumerationWithCapacityZeroStillScansEveryBus)
{
    uint32_t count = 0;
    PCI_ENUM_RECORD spare;
    const PCI_ENUM_REQUEST request{caller.add(&count, 4), caller.add(&spare, sizeof spare)};
    ASSERT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_ENUMERATE_PCI, request));
    EXPECT_EQ(0u, count);
    bool lastScanned = false;
    for (const SimAccess& a : board.trace()) {
        EXPECT_LT(a.address >> 16, 255u);
        lastScanned = lastScanned || (a.address >> 8) == (254u << 8 | 0xFF);
    }
    EXPECT_TRUE(lastScanned);
}

TEST_F(DriverRequests, EnumerationFillsNoMoreThanTheCapacity)
{
    struct Case {
        uint32_t capacity;
        uint32_t stored;
    };
    for (Case c : {Case{1, 1}, Case{5, 2}}) {
        SCOPED_TRACE(c.capacity);
        std::vector<PCI_ENUM_RECORD> records(c.capacity + 1);
        memset(records.data(), 0xEE, records.size() * sizeof records[0]);
        uint32_t count = c.capacity;
        const PCI_ENUM_REQUEST request{caller.add(&count, 4),
                                       caller.add(records.data(), c.capacity * uint32_t(sizeof records[0]))};
        ASSERT_EQ(QUILLON_STATUS_SUCCESS, send(IOCTL_ENUMERATE_PCI, request));
        EXPECT_EQ(c.stored, count);
        EXPECT_EQ(0x8086, uint32_t(records[0].VendorID));
        EXPECT_EQ(0x4115, uint32_t(records[0].DeviceID));
        EXPECT_EQ(0, uint32_t(records[0].Slot));
        EXPECT_EQ(0x06, uint32_t(records[0].BaseClass));
        if (c.stored > 1) {
            EXPECT_EQ(0x8186, uint32_t(records[1].DeviceID));
            EXPECT_EQ(LPC_SLOT, uint32_t(records[1].Slot));
            EXPECT_EQ(0x01, uint32_t(records[1].SubClass));
        }
        EXPECT_EQ(0xEE, records[c.stored].Slot);
    }
}

TEST_F(DriverRequests, UnknownCodesAreInvalidParameters)
{
    uint8_t record[16] = {};
    for (uint32_t code : {0x830020C1u, 0x830020E4u, 0x83002000u, 0x830020BCu, 0u})
        EXPECT_EQ(QUILLON_STATUS_INVALID_PARAMETER, send(code, record, sizeof record)) << std::hex << code;
    expectUntouched();
}

TEST_F(DriverRequests, ShortRecordsAreRefusedUntouched)
{
    uint8_t record[16] = {};
    for (const QUILLON_REQUEST_KIND& kind : quillonRequestKinds) {
        SCOPED_TRACE(kind.code);
        EXPECT_EQ(QUILLON_STATUS_BUFFER_TOO_SMALL, send(kind.code, record, kind.recordSize - 1));
        EXPECT_EQ(QUILLON_STATUS_BUFFER_TOO_SMALL, send(kind.code, nullptr, kind.recordSize));
    }
    expectUntouched();
}

// Addresses the calling process cannot read or write, and ranges the
// hardware does not have, are refused before anything is mapped.
TEST_F(DriverRequests, BadAddressesAndRangesAreRefusedUntouched)
{
    uint8_t buffer[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const uint32_t named = caller.add(buffer, sizeof buffer);
    const uint32_t readOnly = caller.add(buffer, sizeof buffer, false);
    uint8_t small[3] = {};
    const uint32_t threeBytes = caller.add(small, sizeof small);
    const uint32_t nobodys = named + 0x1000;
    uint32_t capacity = 1;
    const uint32_t countCell = caller.add(&capacity, sizeof capacity);
    // Arrays of 0x120000000 bytes, and of 0x100000005, which is 5 in 32 bits.
    uint32_t beyond4GB = 0x20000000, wrapsTo5 = 0x1C71C71D;
    const uint32_t beyond4GBCell = caller.add(&beyond4GB, sizeof beyond4GB);
    const uint32_t wrapsTo5Cell = caller.add(&wrapsTo5, sizeof wrapsTo5);

    struct Case {
        const char* what;
        uint32_t code;
        std::string record;
        int32_t status;
        bool fromKernel = false;
    };
    auto bytes = [](const auto& record) { return std::string(reinterpret_cast<const char*>(&record), sizeof record); };
    const Case cases[] = {
        {"read into nobody's memory", IOCTL_READ_MEMORY, bytes(MEMORY_REQUEST{FIRMWARE, 4, nobodys}),
         QUILLON_STATUS_ACCESS_VIOLATION},
        {"read into address 0", IOCTL_READ_MEMORY, bytes(MEMORY_REQUEST{FIRMWARE, 4, 0}),
         QUILLON_STATUS_ACCESS_VIOLATION},
        {"read into read-only memory", IOCTL_READ_MEMORY, bytes(MEMORY_REQUEST{FIRMWARE, 4, readOnly}),
         QUILLON_STATUS_ACCESS_VIOLATION},
        {"read past the buffer", IOCTL_READ_MEMORY, bytes(MEMORY_REQUEST{FIRMWARE, 9, named}),
         QUILLON_STATUS_ACCESS_VIOLATION},
        {"read wrapping the address space", IOCTL_READ_MEMORY, bytes(MEMORY_REQUEST{FIRMWARE, 9, 0xFFFFFFF8}),
         QUILLON_STATUS_ACCESS_VIOLATION},
        {"write from nobody's memory", IOCTL_WRITE_MEMORY, bytes(MEMORY_REQUEST{SPI_DATA, 4, nobodys}),
         QUILLON_STATUS_ACCESS_VIOLATION},
        {"write of length 0", IOCTL_WRITE_MEMORY, bytes(MEMORY_REQUEST{SPI_DATA, 0, named}),
         QUILLON_STATUS_INVALID_PARAMETER},
        {"read past 0xFFFFFFFF", IOCTL_READ_MEMORY, bytes(MEMORY_REQUEST{0xFFFFFFFC, 8, named}),
         QUILLON_STATUS_INVALID_PARAMETER},
        {"port cell nobody's", IOCTL_READ_PORT, bytes(PORT_REQUEST{0x71, nobodys, 1, 0}),
         QUILLON_STATUS_ACCESS_VIOLATION},
        {"port cell of 3 bytes", IOCTL_READ_PORT, bytes(PORT_REQUEST{0x71, threeBytes, 1, 0}),
         QUILLON_STATUS_ACCESS_VIOLATION},
        {"port write from nobody's cell", IOCTL_WRITE_INDEXED_PORT, bytes(PORT_REQUEST{0x70, nobodys, 1, 0x0E}),
         QUILLON_STATUS_ACCESS_VIOLATION},
        {"indexed read into read-only cell", IOCTL_READ_INDEXED_PORT, bytes(PORT_REQUEST{0x70, readOnly, 1, 0x0E}),
         QUILLON_STATUS_ACCESS_VIOLATION},
        {"PCI read into nobody's memory", IOCTL_READ_PCI_CONFIG,
         bytes(PCI_CONFIG_REQUEST{LPC_SLOT, 0, 1, BIOS_CONTROL, nobodys}), QUILLON_STATUS_ACCESS_VIOLATION},
        {"PCI write from nobody's memory", IOCTL_WRITE_PCI_CONFIG,
         bytes(PCI_CONFIG_REQUEST{LPC_SLOT, 0, 1, BIOS_CONTROL, nobodys}), QUILLON_STATUS_ACCESS_VIOLATION},
        {"PCI past byte 255", IOCTL_READ_PCI_CONFIG, bytes(PCI_CONFIG_REQUEST{LPC_SLOT, 0, 8, 0xFC, named}),
         QUILLON_STATUS_INVALID_PARAMETER},
        {"enumeration count nobody's", IOCTL_ENUMERATE_PCI, bytes(PCI_ENUM_REQUEST{nobodys, named}),
         QUILLON_STATUS_ACCESS_VIOLATION},
        {"enumeration array too small", IOCTL_ENUMERATE_PCI, bytes(PCI_ENUM_REQUEST{countCell, threeBytes}),
         QUILLON_STATUS_ACCESS_VIOLATION},
        {"enumeration array beyond 4 GB", IOCTL_ENUMERATE_PCI, bytes(PCI_ENUM_REQUEST{beyond4GBCell, named}),
         QUILLON_STATUS_INVALID_PARAMETER},
        {"enumeration array whose size wraps", IOCTL_ENUMERATE_PCI, bytes(PCI_ENUM_REQUEST{wrapsTo5Cell, named}),
         QUILLON_STATUS_INVALID_PARAMETER},
        {"kernel-mode read into address 0", IOCTL_READ_MEMORY, bytes(MEMORY_REQUEST{FIRMWARE, 4, 0}),
         QUILLON_STATUS_ACCESS_VIOLATION, true},
        {"kernel-mode read wrapping the address space", IOCTL_READ_MEMORY,
         bytes(MEMORY_REQUEST{FIRMWARE, 9, 0xFFFFFFF8}), QUILLON_STATUS_ACCESS_VIOLATION, true},
        {"kernel-mode port cell at address 0", IOCTL_READ_PORT, bytes(PORT_REQUEST{0x71, 0, 1, 0}),
         QUILLON_STATUS_ACCESS_VIOLATION, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t size = uint32_t(c.record.size());
        EXPECT_EQ(c.status, c.fromKernel ? sendFromKernel(c.code, c.record.data(), size)
                                         : send(c.code, c.record.data(), size));
    }
    expectUntouched();
    EXPECT_EQ(0x11, buffer[0]);
    EXPECT_EQ(0, small[0]);
    EXPECT_EQ(0x20000000u, beyond4GB);
    EXPECT_EQ(0x1C71C71Du, wrapsTo5);
}

} // namespace
