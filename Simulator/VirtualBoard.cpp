#include "VirtualBoard.h"

#include "LittleEndian.h"
#include "SimPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

const PciFunction pciFunctions[PCI_FUNCTION_COUNT] = {
    {0, 0, 0, 0x8086, 0x4115, 0x06, 0x00, 0x00, false, "host bridge"},
    {0, 31, 0, 0x8086, 0x8186, 0x06, 0x01, 0x00, true, "LPC bridge"},
};

const VirtualBoard::MemoryRegion VirtualBoard::memoryRegions[] = {
    {FIRMWARE_BASE, FIRMWARE_BASE + FIRMWARE_SIZE - 1, REGION_FIRMWARE},
    {BIOS_WINDOW_BASE, 0xFFFFFFFF, REGION_WINDOW},
};

uint64_t SimCounters::spiCycleTotal() const
{
    uint64_t total = 0;
    for (uint64_t count : spiCycles)
        total += count;
    return total;
}

uint64_t SimCounters::sectorsLeftAlone() const
{
    uint64_t count = 0;
    for (uint8_t marks : windowSectors)
        if ((marks & SECTOR_COMPARED) && !(marks & (SECTOR_ERASED | SECTOR_WRITTEN)))
            ++count;
    return count;
}

bool VirtualBoard::open(const std::string& dir, const SimFaults& faults, std::string& error)
{
    close();
    m_counters = SimCounters();
    m_trace.clear();
    m_commandLog.clear();
    if (!m_files.open(dir, error))
        return false;
    m_dir = dir;
    m_faults = faults;
    m_chipModel = flashChipModelOfSize(m_files.flashSize());

    FlashChipFaults chipFaults;
    chipFaults.noId = faults.noChip;
    chipFaults.stuckBusy = faults.busy;
    chipFaults.ignoresBlockErase = faults.noBlockErase;
    chipFaults.stuck = faults.stuck;
    chipFaults.stuckOffset = faults.stuckAddress & (m_chipModel->size - 1);
    m_chip.attach(m_chipModel, m_files.flash(), chipFaults, this);
    m_spi.attach(&m_chip);
    SpiFirmwareSetup firmware;
    if (!readSpiFirmwareSetup(dir, firmware, error)) {
        m_files.close();
        return false;
    }
    m_spi.powerUp(firmware);
    if (!readBiosWindowSetup(dir, m_windowSetup, error)) {
        m_files.close();
        return false;
    }
    m_cache.invalidateAll();
    m_prefetch.clear();

    buildConfigSpaces();
    m_cmosIndex = 0;
    memcpy(m_cmosAtPowerUp, m_files.cmos(), CMOS_SIZE);
    m_resetControl = 0;
    m_pciReads = 0;
    m_commandsReceived = 0;
    m_chipIdentified = false;
    m_programmedSinceErase.assign(m_chipModel->size / FLASH_SECTOR_SIZE, 0);
    return true;
}

void VirtualBoard::close()
{
    m_files.close();
}

void VirtualBoard::buildConfigSpaces()
{
    for (int i = 0; i < PCI_FUNCTION_COUNT; ++i) {
        const PciFunction& f = pciFunctions[i];
        uint8_t* config = m_config[i];
        memset(config, 0, PCI_CONFIG_SIZE);
        storeLittleEndian(config + 0x00, 2, f.vendorId);
        storeLittleEndian(config + 0x02, 2, f.deviceId);
        config[0x09] = f.progIf;
        config[0x0A] = f.subClass;
        config[0x0B] = f.baseClass;
        if (f.hasBiosControl && m_windowSetup.prefetch)
            config[BIOS_CONTROL_HIGH_OFFSET] = BC_HIGH_PREFETCH_ENABLE;
    }
}

void VirtualBoard::setTrace(bool on)
{
    m_tracing = on;
    m_trace.clear();
}

void VirtualBoard::setCommandLog(bool on)
{
    m_loggingCommands = on;
    m_commandLog.clear();
}

void VirtualBoard::commandReceived(uint8_t opcode, const uint8_t* args, uint32_t argBytes, SimNanos now)
{
    ++m_counters.spiCycles[opcode];
    ++m_commandsReceived;
    cutPowerIfDue(now);
    if (!isKnownCommand(opcode))   // the chip ignores it; a test should not
        stray();
    if (isIdCommand(opcode))
        m_chipIdentified = true;
    if (opcode == CMD_READ && argBytes >= 3)
        markChipRead((uint32_t(args[0]) << 16) | (uint32_t(args[1]) << 8) | args[2]);
    if (m_digest != nullptr)
        m_digest->command(opcode, (uint32_t(args[0]) << 16) | (uint32_t(args[1]) << 8) | args[2], argBytes + 1);
    if (!m_loggingCommands)
        return;
    ChipCommand command = {opcode, static_cast<uint8_t>(argBytes), {}};
    memcpy(command.args, args, argBytes);
    m_commandLog.push_back(command);
}

void VirtualBoard::tick()
{
    ++m_counters.accesses;
    m_counters.time += ACCESS_COST_NS;
}

void VirtualBoard::recordMemory(bool write, uint32_t address, uint32_t size, const uint8_t* data)
{
    if (m_tracing || m_digest != nullptr)
        record(SimAccess::MEMORY, write, address, size, loadLittleEndian(data, size));
}

void VirtualBoard::record(SimAccess::Kind kind, bool write, uint32_t address, uint32_t width, uint32_t value)
{
    if (m_tracing)
        m_trace.push_back(SimAccess{kind, write, width, address, value});
    if (m_digest != nullptr)
        m_digest->access(SimAccess{kind, write, width, address, value});
}

bool VirtualBoard::stray()
{
    ++m_counters.strayAccesses;
    return false;
}

void VirtualBoard::countStray()
{
    ++m_counters.strayAccesses;
}

const VirtualBoard::MemoryRegion* VirtualBoard::findRegion(uint32_t address, uint32_t size) const
{
    uint64_t last = uint64_t(address) + (size != 0 ? size - 1 : 0);
    for (const MemoryRegion& region : memoryRegions)
        if (address >= region.first && last <= region.last)
            return &region;
    return nullptr;
}

// ---- memory ----

bool VirtualBoard::memoryReadFails(uint32_t address, uint32_t size) const
{
    return m_faults.unreadable && size != 0 && m_faults.unreadableAddress >= address &&
           m_faults.unreadableAddress - address < size;
}

// The SPI controller's registers take nearly every access of a run: they
// are found by offset before the other regions are looked at.
bool VirtualBoard::readMemory(uint32_t address, uint32_t size, uint8_t* data)
{
    tick();
    const uint32_t spiOffset = address - SPI_BLOCK_BASE;
    if (spiOffset < SPI_BLOCK_SIZE)
        return readSpi(address, spiOffset, size, data);
    const MemoryRegion* region = findRegion(address, size);
    if (region == nullptr)
        return stray();
    if (memoryReadFails(address, size))
        return false;
    switch (region->kind) {
    case REGION_FIRMWARE:
        memcpy(data, m_files.firmware() + (address - FIRMWARE_BASE), size);
        break;
    case REGION_WINDOW:
        readWindow(address, size, data);
        break;
    }
    recordMemory(false, address, size, data);
    return true;
}

bool VirtualBoard::readSpi(uint32_t address, uint32_t offset, uint32_t size, uint8_t* data)
{
    if (uint64_t(offset) + size > SPI_BLOCK_SIZE)   // runs out of the block
        return stray();
    if (memoryReadFails(address, size))
        return false;
    if (!SpiController::isRegisterAccess(offset, size))
        return stray();
    storeLittleEndian(data, size, m_spi.read(offset, size, m_counters.time));
    if (offset == SPIR_STATUS)
        ++m_counters.statusReads;
    recordMemory(false, address, size, data);
    return true;
}

bool VirtualBoard::writeMemory(uint32_t address, uint32_t size, const uint8_t* data)
{
    tick();
    const uint32_t spiOffset = address - SPI_BLOCK_BASE;
    if (spiOffset < SPI_BLOCK_SIZE)
        return writeSpi(address, spiOffset, size, data);
    const MemoryRegion* region = findRegion(address, size);
    if (region == nullptr)
        return stray();
    recordMemory(true, address, size, data);
    // Write-protect type: the write goes to the bus, and the lines it touches leave the cache.
    if (region->kind == REGION_WINDOW)
        m_cache.invalidate(address - BIOS_WINDOW_BASE, size);
    stray();   // read-only memory: the write changes nothing
    return true;
}

bool VirtualBoard::writeSpi(uint32_t address, uint32_t offset, uint32_t size, const uint8_t* data)
{
    if (uint64_t(offset) + size > SPI_BLOCK_SIZE)   // runs out of the block
        return stray();
    recordMemory(true, address, size, data);
    if (!SpiController::isRegisterAccess(offset, size))
        return stray();
    if (m_spi.write(offset, size, loadLittleEndian(data, size)))
        runSpiCycle();
    return true;
}

void VirtualBoard::readWindow(uint32_t address, uint32_t size, uint8_t* data)
{
    if (windowCached())
        readCachedWindow(address, size, data);
    else
        readUncachedWindow(address, size, data);
    markWindowRead(address, size);
}

bool VirtualBoard::windowCached() const
{
    return m_windowSetup.writeProtectType && m_mapping == MAPPING_KEEPS_FIRMWARE_TYPE;
}

bool VirtualBoard::prefetchEnabled() const
{
    for (int i = 0; i < PCI_FUNCTION_COUNT; ++i)
        if (pciFunctions[i].hasBiosControl)
            return (m_config[i][BIOS_CONTROL_HIGH_OFFSET] & BC_HIGH_PREFETCH_ENABLE) != 0;
    return false;
}

// A read that misses fills the whole line, one 64-byte read on the bus.
void VirtualBoard::readCachedWindow(uint32_t address, uint32_t size, uint8_t* data)
{
    for (uint32_t at = 0; at < size;) {
        const uint32_t offset = address + at - BIOS_WINDOW_BASE;
        const uint32_t lineOffset = offset - offset % CACHE_LINE_SIZE;
        const uint32_t length = std::min(lineOffset + CACHE_LINE_SIZE - offset, size - at);
        if (m_cache.line(lineOffset) != nullptr) {
            ++m_counters.cacheLineReads;
        } else {
            uint8_t line[CACHE_LINE_SIZE];
            busRead(BIOS_WINDOW_BASE + lineOffset, CACHE_LINE_SIZE, line);
            m_cache.fill(lineOffset, line);
        }
        memcpy(data + at, m_cache.line(lineOffset) + (offset - lineOffset), length);
        at += length;
    }
}

// Uncached, every load of the CPU's copy is a read request of its own, and
// each one after the first costs an access more.
void VirtualBoard::readUncachedWindow(uint32_t address, uint32_t size, uint8_t* data)
{
    for (uint32_t at = 0; at < size;) {
        const uint32_t length = std::min(CPU_LOAD_SIZE - (address + at) % CPU_LOAD_SIZE, size - at);
        if (at != 0)
            m_counters.time += ACCESS_COST_NS;
        busRead(address + at, length, data + at);
        at += length;
    }
}

// One read request at the chipset: a read command on the SPI bus for the
// request's length, or a 64-byte burst kept in the prefetch buffer; a busy
// chip ignores the command and the bus floats high.
void VirtualBoard::busRead(uint32_t address, uint32_t size, uint8_t* data)
{
    const uint32_t chipAddress = address & (m_chipModel->size - 1);
    if (m_prefetch.holds(chipAddress, size)) {
        memcpy(data, m_prefetch.at(chipAddress), size);
        ++m_counters.prefetchReads;
        return;
    }
    const bool burst = prefetchEnabled() && chipAddress % PREFETCH_BURST_SIZE == 0 && size <= PREFETCH_BURST_SIZE;
    uint8_t bytes[PREFETCH_BURST_SIZE];
    const uint32_t length = burst ? PREFETCH_BURST_SIZE : size;
    if (m_chip.statusRegister(m_counters.time) & SR_BUSY)
        memset(bytes, 0xFF, length);
    else
        memcpy(bytes, m_files.flash() + chipAddress, length);
    m_counters.time += (SPI_READ_HEADER_BYTES + SimNanos(length)) * SPI_BYTE_NS;
    if (burst)
        m_prefetch.keep(chipAddress, bytes);
    memcpy(data, bytes, size);
}

void VirtualBoard::flushCacheLine(uint32_t address)
{
    ++m_counters.cacheLineFlushes;
    if (address >= BIOS_WINDOW_BASE)
        m_cache.invalidate(address - BIOS_WINDOW_BASE, 1);
}

void VirtualBoard::markWindowRead(uint32_t address, uint32_t size)
{
    if (size == 0)
        return;
    uint32_t first = (address - BIOS_WINDOW_BASE) / FLASH_SECTOR_SIZE;
    uint32_t last = (address + (size - 1) - BIOS_WINDOW_BASE) / FLASH_SECTOR_SIZE;
    for (uint32_t sector = first; sector <= last; ++sector)
        m_counters.windowSectors[sector] |= SECTOR_READ;
    // The tool compares a sector with what it wants before it writes; a read
    // like that after identifying the chip, never followed by an erase, is
    // a sector that already held the wanted bytes.
    if (m_chipIdentified && address % FLASH_SECTOR_SIZE == 0 && size <= FLASH_SECTOR_SIZE)
        m_counters.windowSectors[first] |= SECTOR_COMPARED;
}

// A read command of the tool's: from a sector's start, the sector's compare.
void VirtualBoard::markChipRead(uint32_t chipOffset)
{
    const int sector = windowSector(chipOffset & (m_chipModel->size - 1));
    if (sector < 0)
        return;
    m_counters.windowSectors[sector] |= SECTOR_READ;
    if (m_chipIdentified && chipOffset % FLASH_SECTOR_SIZE == 0)
        m_counters.windowSectors[sector] |= SECTOR_COMPARED;
}

int VirtualBoard::windowSector(uint32_t chipOffset) const
{
    uint32_t windowStart = m_chipModel->size - BIOS_IMAGE_SIZE;
    if (chipOffset < windowStart)
        return -1;
    return static_cast<int>((chipOffset - windowStart) / FLASH_SECTOR_SIZE);
}

// ---- SPI cycles ----

bool VirtualBoard::biosWritesAllowed() const
{
    for (int i = 0; i < PCI_FUNCTION_COUNT; ++i)
        if (pciFunctions[i].hasBiosControl)
            return (m_config[i][BIOS_CONTROL_OFFSET] & BC_WRITE_ENABLE) != 0;
    return false;
}

// The firmware (an SMI handler, say) takes write access back mid-run.
void VirtualBoard::dropWriteProtectIfDue()
{
    if (!m_faults.writeProtectDropped || m_commandsReceived < m_faults.writeProtectDroppedAfter)
        return;
    for (int i = 0; i < PCI_FUNCTION_COUNT; ++i)
        if (pciFunctions[i].hasBiosControl)
            m_config[i][BIOS_CONTROL_OFFSET] &= static_cast<uint8_t>(~BC_WRITE_ENABLE);
}

void VirtualBoard::runSpiCycle()
{
    dropWriteProtectIfDue();
    SpiCycle cycle = m_spi.runCycle(m_counters.time, biosWritesAllowed(), m_faults.spiHang);
    if (cycle.unmodelled)
        stray();
    if (cycle.blocked)
        ++m_counters.blockedCycles;
    else if (cycle.hung)
        ++m_counters.hungCycles;
    else if (cycle.opcode == CMD_READ_STATUS && !cycle.atomic)
        ++m_counters.hostStatusCommands;
}

// The files hold every change already, and an erase under way is left as
// far as it got; the process ends as a board without power would: at once,
// nothing flushed, nothing cleaned up. The cut may fall inside the
// controller's atomic sequence, between its status reads of an erase.
void VirtualBoard::cutPowerIfDue(SimNanos now)
{
    if (!m_faults.powerCut || m_commandsReceived < m_faults.powerCutAfter)
        return;
    m_chip.powerLost(now);
    if (m_digest != nullptr)
        m_digest->save();
    fprintf(stderr, "pellwick-sim: power cut after %llu SPI cycles\n",
            static_cast<unsigned long long>(m_commandsReceived));
    endAsPowerCut();
}

void VirtualBoard::sectorErased(uint32_t offset)
{
    ++m_counters.sectorsErased;
    m_programmedSinceErase[offset / FLASH_SECTOR_SIZE] = 0;
    int sector = windowSector(offset);
    if (sector >= 0)
        m_counters.windowSectors[sector] |= SECTOR_ERASED;
}

void VirtualBoard::byteProgrammed(uint32_t offset)
{
    ++m_counters.bytesProgrammed;
    uint8_t& programmed = m_programmedSinceErase[offset / FLASH_SECTOR_SIZE];
    if (!programmed) {
        programmed = 1;
        ++m_counters.sectorsProgrammed;
    }
    int sector = windowSector(offset);
    if (sector >= 0)
        m_counters.windowSectors[sector] |= SECTOR_WRITTEN;
}

// ---- ports: wider accesses are byte accesses at consecutive ports, low byte first ----

bool VirtualBoard::cmosReadFails(uint16_t port, uint32_t width) const
{
    return m_faults.cmosUnreadable && m_cmosIndex == m_faults.cmosUnreadableIndex && port <= PORT_CMOS_DATA &&
           PORT_CMOS_DATA - port < int(width);
}

bool VirtualBoard::readPort(uint16_t port, uint32_t width, uint32_t& value)
{
    tick();
    if (cmosReadFails(port, width))
        return false;
    value = 0;
    for (uint32_t i = 0; i < width; ++i) {
        uint8_t byte = 0xFF;
        if (!portRead(static_cast<uint16_t>(port + i), byte)) {
            byte = 0xFF;
            stray();
        }
        value |= uint32_t(byte) << (8 * i);
    }
    record(SimAccess::PORT, false, port, width, value);
    return true;
}

bool VirtualBoard::writePort(uint16_t port, uint32_t width, uint32_t value)
{
    tick();
    record(SimAccess::PORT, true, port, width, value);
    for (uint32_t i = 0; i < width; ++i)
        if (!portWrite(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i))))
            stray();
    return true;
}

bool VirtualBoard::portRead(uint16_t port, uint8_t& value)
{
    switch (port) {
    case PORT_CMOS_DATA:
        value = m_files.cmos()[m_cmosIndex];
        return true;
    case PORT_RESET_CONTROL:
        value = m_resetControl;
        return true;
    default:
        return false;
    }
}

bool VirtualBoard::portWrite(uint16_t port, uint8_t value)
{
    switch (port) {
    case PORT_CMOS_INDEX:   // bit 7 is the NMI mask
        m_cmosIndex = value & 0x7F;
        return true;
    case PORT_CMOS_DATA:
        writeCmos(value);
        return true;
    case PORT_RESET_CONTROL:
        m_resetControl = value;
        if (value & RESET_CONTROL_RESET)
            requestRestart();
        return true;
    default:
        return false;
    }
}

void VirtualBoard::writeCmos(uint8_t value)
{
    if (m_faults.cmosReadOnly)
        return;
    uint8_t& cell = m_files.cmos()[m_cmosIndex];
    uint8_t original = m_cmosAtPowerUp[m_cmosIndex];
    if (cell == original && value != original)
        ++m_counters.cmosBytesChanged;
    else if (cell != original && value == original)
        --m_counters.cmosBytesChanged;
    cell = value;
}

void VirtualBoard::requestRestart()
{
    ++m_counters.restartRequests;
    if (!m_dir.empty())
        addRestartRequest(m_dir);
}

void VirtualBoard::requestShutdown()
{
    ++m_counters.shutdownRequests;
}

// ---- PCI configuration space ----

int VirtualBoard::findPciFunction(uint8_t bus, uint8_t devFunc) const
{
    for (int i = 0; i < PCI_FUNCTION_COUNT; ++i) {
        const PciFunction& f = pciFunctions[i];
        if (f.bus == bus && f.device == (devFunc >> 3) && f.function == (devFunc & 7))
            return i;
    }
    return -1;
}

// Identification (offsets 0x00-0x0B) and the BIOS control register, byte by byte.
bool VirtualBoard::holdsPciRegister(int function, uint32_t offset, uint32_t size) const
{
    return uint64_t(offset) + size <= PCI_ID_BYTES || isBiosControl(function, offset, size);
}

bool VirtualBoard::isBiosControl(int function, uint32_t offset, uint32_t size) const
{
    return pciFunctions[function].hasBiosControl && (offset == BIOS_CONTROL_OFFSET || offset == BIOS_CONTROL_HIGH_OFFSET) &&
           size == 1;
}

bool VirtualBoard::readPci(uint8_t bus, uint8_t devFunc, uint32_t offset, uint8_t* data, uint32_t size)
{
    tick();
    if (m_faults.pciReadsFail && ++m_pciReads >= m_faults.pciReadsFailFrom)
        return false;
    if (uint64_t(offset) + size > PCI_CONFIG_SIZE)
        return stray();
    int function = findPciFunction(bus, devFunc);
    if (function < 0)
        memset(data, 0xFF, size);   // nobody answers: the bus reads all ones
    else if (holdsPciRegister(function, offset, size))
        memcpy(data, m_config[function] + offset, size);
    else
        return stray();
    record(SimAccess::PCI, false, (uint32_t(bus) << 16) | (uint32_t(devFunc) << 8) | offset, size,
           loadLittleEndian(data, size));
    return true;
}

bool VirtualBoard::writePci(uint8_t bus, uint8_t devFunc, uint32_t offset, const uint8_t* data, uint32_t size)
{
    tick();
    record(SimAccess::PCI, true, (uint32_t(bus) << 16) | (uint32_t(devFunc) << 8) | offset, size,
           loadLittleEndian(data, size));
    int function = findPciFunction(bus, devFunc);
    // The only register the model lets software change is BIOS control.
    if (function < 0 || !isBiosControl(function, offset, size))
        return stray();
    if (offset == BIOS_CONTROL_HIGH_OFFSET)
        m_config[function][offset] = data[0] & BC_HIGH_PREFETCH_ENABLE;
    else
        writeBiosControl(m_config[function][BIOS_CONTROL_OFFSET], data[0]);
    return true;
}

// Bit 0 lets write cycles reach the flash; bit 1 (lock enable) can be set
// once and stays set until power-up; the other bits keep what is written.
void VirtualBoard::writeBiosControl(uint8_t& reg, uint8_t value)
{
    const bool dropped = m_faults.writeProtectDropped && m_commandsReceived >= m_faults.writeProtectDroppedAfter;
    if ((m_faults.locked || dropped) && (value & BC_WRITE_ENABLE)) {
        ++m_counters.refusedWriteEnables;
        value &= static_cast<uint8_t>(~BC_WRITE_ENABLE);
    }
    reg = static_cast<uint8_t>(value | (reg & BC_LOCK_ENABLE));
}
