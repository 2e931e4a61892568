#include "Engine.h"

#include "DurableFile.h"
#include "FlashWrite.h"
#include "Messages.h"
#include "RunState.h"

// =====================================================================
// Block program, dump and clear engine
// =====================================================================

namespace {

// Part of the block done before chunk i.
uint8_t chunk_percentage(uint32_t i, uint32_t size)
{
    return static_cast<uint8_t>((i * 409600u) / (size - 1));
}

} // namespace

// Leaves the file positioned at its end.
bool file_length(FILE* fp, int64_t& length)
{
    if (seekFile(fp, 0, SEEK_END) != 0)
        return false;
    length = tellFile(fp);
    return length >= 0;
}

bool measure_file(FILE* fp, uint32_t& size)
{
    int64_t length = 0;
    if (!file_length(fp, length) || length > static_cast<int64_t>(0xFFFFFFFFu))
        return false;
    size = static_cast<uint32_t>(length);
    return true;
}

namespace {

// The file's next 16 chunks each differ from their sector (or -fw was
// given): one block erase then does the work of 16 sector erases, and no
// sector that already holds its bytes is erased; `readsErased`: every
// sector reads erased, so none needs an erase. The file is left where it was.
bool whole_block_differs(FILE* fp, uint32_t address, bool& readsErased)
{
    const int64_t at = tellFile(fp);
    bool differs = at >= 0;
    readsErased = true;
    for (uint32_t s = 0; s < SECTORS_PER_BLOCK && differs; ++s) {
        bool erased = false;
        differs = fread(buffer, 1, SECTOR_SIZE, fp) == SECTOR_SIZE && sectorNeedsWrite(address + s * SECTOR_SIZE, erased);
        readsErased = readsErased && erased;
    }
    return seekFile(fp, at, SEEK_SET) == 0 && differs;
}

// One programming run over a list of areas, in address order.
struct ProgramRun {
    const flash_block* list;
    uint32_t singleSize;     // a single area: the bytes its file holds
    bool blockErases;
    bool blockReadErased;    // the block at readErasedBlock read erased whole
    uint32_t readErasedBlock;
};

// By offsets: the top area ends at 0, past the 32-bit addresses.
bool sector_in(uint32_t start, uint32_t size, uint32_t sector)
{
    return sector >= start && sector - start + SECTOR_SIZE <= size;
}

bool sector_in_run(const ProgramRun& run, uint32_t sector)
{
    if (run.list->next == NULL)
        return sector_in(run.list->start, run.singleSize, sector);
    for (const flash_block* block = run.list; block != NULL; block = block->next)
        if (sector_in(block->start, blockSize(block), sector))
            return true;
    return false;
}

// A block may span two areas of one run, as long as the run writes every
// sector of it: an area a skip option left out is never erased.
bool block_in_run(const ProgramRun& run, uint32_t address)
{
    bool inside = address % BLOCK_SIZE == 0;
    for (uint32_t s = 0; s < SECTORS_PER_BLOCK && inside; ++s)
        inside = sector_in_run(run, address + s * SECTOR_SIZE);
    return inside;
}

void erase_block_if_whole(ProgramRun& run, FILE* fp, uint32_t address)
{
    bool readsErased = false;
    if (!run.blockErases || !block_in_run(run, address) || !whole_block_differs(fp, address, readsErased))
        return;
    run.blockReadErased = readsErased;
    run.readErasedBlock = address;
    // Refused, the sectors go one by one; either way each is read before
    // its write, since the chip may have left some of it written.
    if (!readsErased)
        erase64Kblock(address);
}

bool read_erased_in_block(const ProgramRun& run, uint32_t address)
{
    return run.blockReadErased && sector_in(run.readErasedBlock, BLOCK_SIZE, address);
}

int program_block(const flash_block* block, FILE* fp, ProgramRun& run)
{
    const bool singleBlock = run.list->next == NULL;
    const uint32_t size = singleBlock ? run.singleSize : blockSize(block);
    if (seekFile(fp, singleBlock ? 0 : image_offset(block), SEEK_SET) != 0)
        return STATUS_READ_ERROR;

    const uint32_t chunks = size / SECTOR_SIZE;
    const uint32_t tail = size % SECTOR_SIZE;
    // A short read ends the block: skipping the chunk would put every later
    // one in the wrong sector.
    for (uint32_t i = 0; i < chunks; ++i) {
        const uint32_t address = block->start + i * SECTOR_SIZE;
        erase_block_if_whole(run, fp, address);
        if (fread(buffer, 1, SECTOR_SIZE, fp) != SECTOR_SIZE)
            return STATUS_READ_ERROR;
        show_progress(GENERIC_PROGRAMMING, block->name, chunk_percentage(i, size));
        const bool written = read_erased_in_block(run, address) ? programSectorReadErased(address)
                                                                : erase4KBandWrite(address, SECTOR_SIZE);
        if (!written)
            return STATUS_PROGRAMMING_ERROR;
        bytesHandled += SECTOR_SIZE;
    }
    if (tail != 0) {
        if (fread(buffer, 1, tail, fp) != tail)
            return STATUS_READ_ERROR;
        if (!erase4KBandWrite(block->start + chunks * SECTOR_SIZE, static_cast<uint16_t>(tail)))
            return STATUS_PROGRAMMING_ERROR;
        bytesHandled += tail;
    }
    show_progress(GENERIC_PROGRAMMING, block->name, 100);
    return STATUS_OK;
}

// The list keeps the boot block first (its end wraps to 0); taken that way,
// the top 64 KB block would be partly written before its turn came.
const flash_block* next_by_address(const flash_block* list, const flash_block* after)
{
    const flash_block* next = NULL;
    for (const flash_block* block = list; block != NULL; block = block->next)
        if ((after == NULL || block->start > after->start) && (next == NULL || block->start < next->start))
            next = block;
    return next;
}

// A single area takes a file of any size up to its own.
int start_run(ProgramRun& run, flash_block* list, FILE* fp)
{
    run.list = list;
    run.singleSize = 0;
    run.blockErases = canEraseBlocks();
    run.blockReadErased = false;
    run.readErasedBlock = 0;
    if (list->next != NULL)
        return STATUS_OK;
    int64_t length = 0;
    if (!file_length(fp, length))
        return STATUS_READ_ERROR;
    // The file may have grown since its action checked it.
    if (length > static_cast<int64_t>(blockSize(list)))
        return STATUS_FILE_SIZE_ERROR;
    run.singleSize = static_cast<uint32_t>(length);
    return STATUS_OK;
}

} // namespace

// Flushing each chunk makes a full disk show at the chunk that did not fit.
bool write_chunk(FILE* fp, uint32_t length)
{
    return fwrite(buffer, 1, length, fp) == length && fflush(fp) == 0;
}

int program(flash_block* list, FILE* fp)
{
    if (list == NULL)
        return STATUS_NULL_BLOCK;
    int status = enableSPIWrite();
    if (status != STATUS_OK)
        return status;
    ProgramRun run;
    status = start_run(run, list, fp);
    for (const flash_block* block = next_by_address(list, NULL); block != NULL && status == STATUS_OK;
         block = next_by_address(list, block))
        status = program_block(block, fp, run);
    return status;
}

int dump(flash_block* block, FILE* fp)
{
    if (block == NULL)
        return STATUS_NULL_BLOCK;
    const uint32_t size = blockSize(block);
    const uint32_t chunks = size / SECTOR_SIZE;
    const uint32_t tail = size % SECTOR_SIZE;
    for (uint32_t i = 0; i < chunks; ++i) {
        show_progress(GENERIC_DUMPING, block->name, chunk_percentage(i, size));
        if (!readWindowAsTheChipHolds(block->start + i * SECTOR_SIZE, SECTOR_SIZE, buffer) ||
            !write_chunk(fp, SECTOR_SIZE))
            return STATUS_WRITE_ERROR;
        bytesHandled += SECTOR_SIZE;
    }
    if (tail != 0) {
        if (!readWindowAsTheChipHolds(block->start + chunks * SECTOR_SIZE, tail, buffer) || !write_chunk(fp, tail))
            return STATUS_WRITE_ERROR;
        bytesHandled += tail;
    }
    show_progress(GENERIC_DUMPING, block->name, 100);
    return STATUS_OK;
}

int clear(flash_block* list)
{
    if (list == NULL)
        return STATUS_NULL_BLOCK;
    int status = enableSPIWrite();
    if (status != STATUS_OK)
        return status;
    for (const flash_block* block = list; block != NULL; block = block->next) {
        const uint32_t size = blockSize(block);
        const uint32_t chunks = size / SECTOR_SIZE;
        const uint32_t tail = size % SECTOR_SIZE;
        for (uint32_t i = 0; i < chunks; ++i) {
            show_progress(GENERIC_ERASING, block->name, chunk_percentage(i, size));
            if (!erase4Kblock(block->start + i * SECTOR_SIZE))
                return STATUS_PROGRAMMING_ERROR;
            bytesHandled += SECTOR_SIZE;
        }
        if (tail != 0) {
            if (!erase4Kblock(block->start + chunks * SECTOR_SIZE))
                return STATUS_PROGRAMMING_ERROR;
            bytesHandled += tail;
        }
        show_progress(GENERIC_ERASING, block->name, 100);
    }
    return STATUS_OK;
}
