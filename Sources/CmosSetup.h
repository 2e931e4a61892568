// The CMOS setup image: 48 bytes of CMOS RAM with the sums of its two regions.
#ifndef PELLWICK_CMOSSETUP_H
#define PELLWICK_CMOSSETUP_H

#include <stdint.h>
#include <stdio.h>

// Both regions carry their sums (FileFormats.h).
bool cmos_image_valid(const unsigned char* image);
// The settings are stored only when all 48 bytes read back as written.
bool program_cmos(const unsigned char* image);
bool loadCMOS();
bool programCmosFromBuf();
bool checksumCMOS(uint16_t from, uint16_t num_bytes);
int check_setup_option(FILE* fp, uint32_t offset);
// Reads the live setup image; a byte that cannot be read fails the whole image.
bool read_cmos_image(unsigned char* destination);

#endif
