// SHA-256 (FIPS 180-4), for checking that the files a job list names are
// the ones the user meant: the format sha256sum writes.
#ifndef PELLWICK_SHA256_H
#define PELLWICK_SHA256_H

#include <stddef.h>
#include <stdint.h>

enum { SHA256_DIGEST_SIZE = 32, SHA256_HEX_SIZE = 2 * SHA256_DIGEST_SIZE };

struct Sha256 {
    uint32_t state[8];
    unsigned char block[64];
    unsigned blockUsed;
    uint64_t totalBytes;
};

void sha256_start(Sha256& hash);
void sha256_add(Sha256& hash, const void* data, size_t size);
// The digest as 64 lower-case hexadecimal digits and a terminating NUL.
void sha256_finish(Sha256& hash, char hex[SHA256_HEX_SIZE + 1]);

#endif
