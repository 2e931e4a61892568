#include "CmosSetup.h"

#include <string.h>

#include "BiosImage.h"
#include "FileFormats.h"
#include "Messages.h"
#include "RunState.h"
#include "SystemAccess.h"

// =====================================================================
// CMOS setup image
// =====================================================================

namespace {

const uint16_t CMOS_INDEX_PORT = 0x70;
const uint16_t CMOS_DATA_PORT = 0x71;
// The setup image's first CMOS index with the NMI mask bit set.
const uint8_t CMOS_SETUP_FIRST_INDEX = 0x80 | CMOS_IMAGE_FIRST_INDEX;

bool select_cmos_byte(int i)
{
    return SystemAccess::ioWrite(CMOS_INDEX_PORT, CMOS_SETUP_FIRST_INDEX + i, WRITE_BYTE);
}

// A region is followed by its 16-bit byte sum, high byte first; an all-zero region does not count.
bool cmos_region_valid(const unsigned char* image, uint16_t from, uint16_t num_bytes)
{
    uint16_t sum = 0;
    for (uint32_t i = from; i < static_cast<uint32_t>(from + num_bytes); ++i)
        sum = static_cast<uint16_t>(sum + image[i]);
    return sum != 0 && image[from + num_bytes] == (sum >> 8) && image[from + num_bytes + 1] == (sum & 0xFF);
}

} // namespace

// Reads the live setup image into `destination`. A byte that cannot be read
// fails the whole image: a guessed byte would be stored as a setting.
bool read_cmos_image(unsigned char* destination)
{
    uint32_t value = 0;
    for (int i = 0; i < CMOS_IMAGE_SIZE; ++i) {
        // A failed index write would let the data access reach another CMOS byte.
        if (!select_cmos_byte(i) || !SystemAccess::ioRead(CMOS_DATA_PORT, value, READ_BYTE))
            return false;
        destination[i] = static_cast<unsigned char>(value);
    }
    return true;
}

bool cmos_image_valid(const unsigned char* image)
{
    return cmos_region_valid(image, CMOS_REGION_A, CMOS_REGION_A_SIZE) &&
           cmos_region_valid(image, CMOS_REGION_B, CMOS_REGION_B_SIZE);
}

// The settings are stored only when all 48 bytes read back as written.
bool program_cmos(const unsigned char* image)
{
    for (int i = 0; i < CMOS_IMAGE_SIZE; ++i) {
        if (!select_cmos_byte(i) || !SystemAccess::ioWrite(CMOS_DATA_PORT, image[i], WRITE_BYTE))
            return false;
    }
    unsigned char stored[CMOS_IMAGE_SIZE];
    return read_cmos_image(stored) && memcmp(stored, image, CMOS_IMAGE_SIZE) == 0;
}

bool loadCMOS()
{
    return read_cmos_image(buffer);
}

bool programCmosFromBuf()
{
    return program_cmos(buffer);
}

bool checksumCMOS(uint16_t from, uint16_t num_bytes)
{
    return from + num_bytes + 2u <= sizeof buffer && cmos_region_valid(buffer, from, num_bytes);
}

int check_setup_option(FILE* fp, uint32_t offset)
{
    if (!read_setup_image(fp, offset, buffer))
        return STATUS_READ_ERROR;
    return cmos_image_valid(buffer) ? STATUS_OK : STATUS_CHECKSUM_ERROR;
}
