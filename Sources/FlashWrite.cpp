#include "FlashWrite.h"

#include <stdio.h>
#include <string.h>

#include "Messages.h"
#include "Options.h"
#include "Rescue.h"
#include "RunState.h"
#include "SystemAccess.h"

// =====================================================================
// Flash write primitives
// =====================================================================

SpiDevice* spi;

namespace {

const uint8_t BIOS_CONTROL_BUS = 0;
const uint8_t BIOS_CONTROL_DEVICE = 31;
const uint8_t BIOS_CONTROL_FUNCTION = 0;
const uint16_t BIOS_CONTROL_REGISTER = 0xD8;
const uint8_t BIOS_WRITE_ENABLE = 0x01;

// A 64-byte block of the window outside [address, address + length).
uint32_t block_elsewhere(uint32_t address, uint32_t length)
{
    const uint32_t block = 64;
    if (address - allBios.start >= block)
        return (address - block) & ~(block - 1);
    return (address + length + block - 1) & ~(block - 1);
}

// A window that cannot be read never counts as holding the wanted bytes.
bool read_window(uint32_t address, uint16_t num_bytes, unsigned char* copy)
{
    return readFlash(address, num_bytes, copy);
}

uint32_t window_address(uint32_t chipAddress)
{
    return chipAddress + (0u - spi->getSize());
}

// The user cannot tell a firmware's protected range from its write
// protection otherwise, and the two call for different remedies.
void report_blocked(const char* command, uint32_t chipAddress)
{
    SpiProtectedRange range;
    if (spiProtectedRangeIn(chipAddress, chipAddress, range))
        fprintf(stderr, "\nThe chipset blocked the %s at 0x%08X: the firmware protects 0x%08X-0x%08X (protected BIOS range %d).\n",
                command, static_cast<unsigned>(window_address(chipAddress)),
                static_cast<unsigned>(window_address(range.first)), static_cast<unsigned>(window_address(range.last)),
                range.index);
    else
        fprintf(stderr, "\nThe chipset blocked the %s at 0x%08X: BIOS write protection is on (the write enable bit of the BIOS control register is clear).\n",
                command, static_cast<unsigned>(window_address(chipAddress)));
}

SpiStatus run_command(FlashOperation operation, uint8_t dataLength, uint32_t address, const char* name,
                      uint32_t reportedAddress)
{
    const SpiStatus status = spi->executeOperation(operation, dataLength, address);
    if (status == ERR_SPI_BLOCKED)
        report_blocked(name, reportedAddress);
    return status;
}

// The chip's block protection goes before any erase; it comes back only at power-up.
SpiStatus unprotect_chip(uint32_t chipAddress)
{
    uint8_t unprotectAll = 0x00;
    SystemAccess::mem(SPI_REG_DATA, 1, &unprotectAll, WRITE_ACCESS);
    return run_command(FoWriteFlashStatusRegister, 1, chipAddress, "status register write for the sector", chipAddress);
}

// The chain of commands stops at the first SPI failure; the read-back decides,
// unless the chipset blocked a command. Each command is one atomic sequence of
// the controller, write enable included; a sector that reads erased is only
// programmed, but the chip protects it from programs as from erases.
SpiStatus erase_and_program_sector(uint32_t chipAddress, uint16_t num_bytes, bool eraseFirst)
{
    SpiStatus status = unprotect_chip(chipAddress);
    if (status == SPI_SUCCESS && eraseFirst)
        status = run_command(FoEraseFlash4kBlock, 0, chipAddress, "erase", chipAddress);
    if (status != SPI_SUCCESS)
        return status;
    // With no bytes to program, this still ends with write disable.
    uint32_t failedAt = chipAddress;
    status = spi->programBytes(chipAddress, buffer, num_bytes, failedAt);
    if (status == ERR_SPI_BLOCKED)
        report_blocked("program", failedAt);
    return status;
}

bool reads_erased(const unsigned char* copy, uint16_t num_bytes)
{
    for (uint16_t i = 0; i < num_bytes; ++i)
        if (copy[i] != ERASED_BYTE)
            return false;
    return true;
}

} // namespace

// Neither a cache line of an earlier read (flushed) nor an earlier burst in
// the controller's prefetch buffer (replaced by a read of another block,
// itself flushed so that it reaches the controller).
bool readWindowAsTheChipHolds(uint32_t address, uint32_t length, unsigned char* data)
{
    unsigned char other = 0;
    const uint32_t elsewhere = block_elsewhere(address, length);
    return SystemAccess::flushCache(elsewhere, 1) && SystemAccess::mem(elsewhere, 1, &other, READ_ACCESS) &&
           SystemAccess::flushCache(address, length) && SystemAccess::mem(address, length, data, READ_ACCESS);
}

bool readFlash(uint32_t address, uint32_t length, unsigned char* data)
{
    if (spi != NULL && spiOfferRead(*spi))
        return spi->readBytes(address & (spi->getSize() - 1), data, length) == SPI_SUCCESS;
    return readWindowAsTheChipHolds(address, length, data);
}

bool fillBuffer(uint32_t start_add, uint16_t num_bytes)
{
    return readFlash(start_add, num_bytes, buffer);
}

int lastBiosControl = -1;

namespace {

// Else a run that the firmware's write protection ends says nothing of why.
bool lift_write_protection(const char* command, uint32_t chipAddress)
{
    if (setWriteProtect(true))
        return true;
    fprintf(stderr, "\nThe chipset kept BIOS write protection on for the %s at 0x%08X: the write enable bit of the BIOS control register does not stay set.\n",
            command, static_cast<unsigned>(window_address(chipAddress)));
    setWriteProtect(false);
    return false;
}

bool read_bios_control(uint8_t& value)
{
    if (!SystemAccess::pci(BIOS_CONTROL_BUS, BIOS_CONTROL_DEVICE, BIOS_CONTROL_FUNCTION, BIOS_CONTROL_REGISTER,
                           &value, READ_BYTE))
        return false;
    lastBiosControl = value;
    return true;
}

} // namespace

// Writing back a guess would change the register's other bits, so an unreadable
// register is changed only to shut writes out again, from the value it last had.
// Only the read-back tells whether the chipset took the change.
bool setWriteProtect(bool status)
{
    uint8_t value = 0;
    if (!read_bios_control(value)) {
        if (status || lastBiosControl < 0)
            return false;
        value = static_cast<uint8_t>(lastBiosControl);
    }
    if (status)
        value = static_cast<uint8_t>(value | BIOS_WRITE_ENABLE);
    else
        value = static_cast<uint8_t>(value & ~BIOS_WRITE_ENABLE);
    SystemAccess::pci(BIOS_CONTROL_BUS, BIOS_CONTROL_DEVICE, BIOS_CONTROL_FUNCTION, BIOS_CONTROL_REGISTER, &value,
                      WRITE_BYTE);
    uint8_t now = 0;
    return read_bios_control(now) && (now & BIOS_WRITE_ENABLE) == (value & BIOS_WRITE_ENABLE);
}

namespace {

bool sector_left_alone(const unsigned char* current, uint16_t num_bytes)
{
    return !force_write.do_action && num_bytes != 0 && memcmp(current, buffer, num_bytes) == 0;
}

// A sector that reads erased whole is only programmed: no erase, and no
// erase of the bytes a shorter write leaves alone.
bool erase_needed(const unsigned char* current, uint16_t num_bytes)
{
    return num_bytes != SECTOR_SIZE || !reads_erased(current, num_bytes);
}

bool change_sector(uint32_t address, uint16_t num_bytes, bool eraseFirst)
{
    const uint32_t chipAddress = address & (spi->getSize() - 1);
    // A chipset that refuses write access would only block every command that followed.
    if (!lift_write_protection(eraseFirst ? "erase" : "program", chipAddress))
        return false;
    needRestart = true;
    // A blocked command ends the action even where the sector happens to read back right.
    const bool blocked = erase_and_program_sector(chipAddress, num_bytes, eraseFirst) == ERR_SPI_BLOCKED;
    const bool protectedAgain = setWriteProtect(false);
    unsigned char copy[SECTOR_SIZE];
    const bool verified = read_window(address, num_bytes, copy) && memcmp(copy, buffer, num_bytes) == 0;
    if (verified)
        rescue_discard(address);
    return protectedAgain && verified && !blocked;
}

// What a sector holds, read only as far as it takes to tell whether it
// holds the work buffer's bytes and whether it reads erased.
struct SectorReading {
    bool readable;
    bool holdsBuffer;
    bool readsErased;
};

SectorReading read_sector(uint32_t address)
{
    // Small enough that a sector which differs early costs little, large
    // enough that a read through the window is not mostly its flush.
    const uint16_t PIECE = 512;
    SectorReading reading = {true, true, true};
    unsigned char piece[PIECE];
    for (uint16_t at = 0; at < SECTOR_SIZE && (reading.holdsBuffer || reading.readsErased); at += PIECE) {
        if (!read_window(address + at, PIECE, piece)) {
            reading.readable = false;
            return reading;
        }
        reading.holdsBuffer = reading.holdsBuffer && memcmp(piece, buffer + at, PIECE) == 0;
        reading.readsErased = reading.readsErased && reads_erased(piece, PIECE);
    }
    return reading;
}

} // namespace

bool erase4KBandWrite(uint32_t address, uint16_t num_bytes)
{
    unsigned char copy[SECTOR_SIZE];
    if (num_bytes > SECTOR_SIZE || spi == NULL)
        return false;
    // Erasing a sector whose contents cannot even be read would only make things worse.
    if (!read_window(address, num_bytes, copy))
        return false;
    if (sector_left_alone(copy, num_bytes)) {
        rescue_discard(address);
        return true;
    }
    return change_sector(address, num_bytes, erase_needed(copy, num_bytes));
}

bool programSectorReadErased(uint32_t address)
{
    return spi != NULL && change_sector(address, SECTOR_SIZE, false);
}

bool sectorNeedsWrite(uint32_t address, bool& readsErased)
{
    const SectorReading reading = read_sector(address);
    readsErased = reading.readable && reading.readsErased;
    return !reading.readable || force_write.do_action || !reading.holdsBuffer;
}

bool canEraseBlocks()
{
    return spi != NULL && spi->canSend(FoEraseFlash64kBlock);
}

// Not where the firmware protects any part of the block: its sectors then
// go one by one, and the first one the chipset refuses is reported.
bool erase64Kblock(uint32_t address)
{
    if (!canEraseBlocks())
        return false;
    const uint32_t chipAddress = address & (spi->getSize() - 1);
    SpiProtectedRange range;
    if (spiProtectedRangeIn(chipAddress, chipAddress + BLOCK_SIZE - 1, range))
        return false;
    // Refused, the sector writes that follow report it.
    if (!setWriteProtect(true)) {
        setWriteProtect(false);
        return false;
    }
    needRestart = true;
    SpiStatus status = unprotect_chip(chipAddress);
    if (status == SPI_SUCCESS)
        status = run_command(FoEraseFlash64kBlock, 0, chipAddress, "block erase", chipAddress);
    const bool protectedAgain = setWriteProtect(false);
    return protectedAgain && status == SPI_SUCCESS;
}

// The controller reports a blocked cycle as done, so only the sector itself
// can show that it was erased.
bool erase4Kblock(uint32_t address)
{
    unsigned char copy[SECTOR_SIZE];
    if (!erase4KBandWrite(address, 0) || !read_window(address, SECTOR_SIZE, copy))
        return false;
    for (size_t i = 0; i < count_of(copy); ++i)
        if (copy[i] != ERASED_BYTE)
            return false;
    return true;
}

int enableSPIWrite()
{
    if (spi == NULL)
        spi = SpiFactory::getOnBoardSpi();
    return spi != NULL ? STATUS_OK : STATUS_FLASH_NOT_SUPPORTED;
}

namespace {

// As the chip sends it: manufacturer first.
void print_chip_id(FILE* out, uint32_t id)
{
    fprintf(out, "%02X %02X %02X", static_cast<unsigned>(id & 0xFF), static_cast<unsigned>((id >> 8) & 0xFF),
            static_cast<unsigned>((id >> 16) & 0xFF));
}

// A chip's data sheet gives its three-byte JEDEC ID; the two bytes read ID
// 90h answers name the same chip again.
bool named_by_jedec_id(const SpiDevice& device)
{
    return device.getIdByteSize() == 3;
}

} // namespace

void print_unsupported_chip(FILE* out)
{
    if (spiIdAnswered) {
        fprintf(out, "The flash chip answered the identification with ");
        print_chip_id(out, spiIdRead);
    } else {
        fprintf(out, "No flash chip answered the identification");
    }
    fprintf(out, "; the tool supports the chips that answer");
    const char* separator = " ";
    for (int i = 0; i < SUPPORTED_SPI_DEVICE_COUNT; ++i) {
        if (!named_by_jedec_id(SupportedSpiDevices[i]))
            continue;
        fputs(separator, out);
        print_chip_id(out, SupportedSpiDevices[i].getId());
        fprintf(out, " (%u MiB)", static_cast<unsigned>(SupportedSpiDevices[i].getSize() >> 20));
        separator = ", ";
    }
    fprintf(out, ".\n");
}

namespace {

// A sector cut short by a power loss gets the contents saved in its rescue
// file back before anything else reads it; `base` is the sector as it then is.
int recover_sector(uint32_t sector, unsigned char* base)
{
    if (!readFlash(sector, SECTOR_SIZE, base))
        return STATUS_PROGRAMMING_ERROR;
    if (!rescue_cut_short(sector, base, buffer))
        return STATUS_OK;
    // The rescue file keeps guarding the sector until this write has been read back.
    if (enableSPIWrite() != STATUS_OK || !erase4KBandWrite(sector, SECTOR_SIZE))
        return STATUS_PROGRAMMING_ERROR;
    memcpy(base, buffer, SECTOR_SIZE);
    return STATUS_OK;
}

// The rescue copy is on disk before the erase, so a power loss cannot lose
// the sector; erase4KBandWrite discards it once the write reads back.
int rewrite_sector(const flash_block* area, const unsigned char* base, uint16_t length)
{
    if (enableSPIWrite() != STATUS_OK)
        return STATUS_PROGRAMMING_ERROR;
    if (!sector_left_alone(base, length) && !rescue_save(area->start, base, buffer, length))
        return STATUS_WRITE_ERROR;
    show_progress(GENERIC_PROGRAMMING, area->name, 0);
    if (!erase4KBandWrite(area->start, length))
        return STATUS_PROGRAMMING_ERROR;
    bytesHandled += blockSize(area);
    show_progress(GENERIC_PROGRAMMING, area->name, 100);
    return STATUS_OK;
}

} // namespace

// The one way -u, -cu, -f and -cf change a sector of their own contents:
// recover it, read and edit it, save its rescue copy, rewrite it.
int edit_sector(const flash_block* area, SectorEdit edit, FILE* input)
{
    unsigned char base[SECTOR_SIZE];
    int status = recover_sector(area->start, base);
    uint16_t length = 0;
    if (status == STATUS_OK)
        status = edit(input, length);
    if (status != STATUS_OK || length == 0)
        return status;
    return rewrite_sector(area, base, length);
}

