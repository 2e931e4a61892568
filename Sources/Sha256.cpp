#include "Sha256.h"

#include <string.h>

namespace {

const uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const uint32_t INITIAL_STATE[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

uint32_t rotateRight(uint32_t value, unsigned bits)
{
    return (value >> bits) | (value << (32 - bits));
}

void compressBlock(Sha256& hash)
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        const unsigned char* p = hash.block + 4 * i;
        w[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    }
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t v[8];
    memcpy(v, hash.state, sizeof v);
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = rotateRight(v[4], 6) ^ rotateRight(v[4], 11) ^ rotateRight(v[4], 25);
        const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const uint32_t t1 = v[7] + s1 + choice + ROUND_CONSTANTS[i] + w[i];
        const uint32_t s0 = rotateRight(v[0], 2) ^ rotateRight(v[0], 13) ^ rotateRight(v[0], 22);
        const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        memmove(v + 1, v, 7 * sizeof v[0]);
        v[4] += t1;
        v[0] = t1 + s0 + majority;
    }
    for (int i = 0; i < 8; ++i)
        hash.state[i] += v[i];
}

} // namespace

void sha256_start(Sha256& hash)
{
    memcpy(hash.state, INITIAL_STATE, sizeof hash.state);
    hash.blockUsed = 0;
    hash.totalBytes = 0;
}

void sha256_add(Sha256& hash, const void* data, size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    hash.totalBytes += size;
    while (size > 0) {
        size_t take = sizeof hash.block - hash.blockUsed;
        if (take > size)
            take = size;
        memcpy(hash.block + hash.blockUsed, bytes, take);
        hash.blockUsed += static_cast<unsigned>(take);
        bytes += take;
        size -= take;
        if (hash.blockUsed == sizeof hash.block) {
            compressBlock(hash);
            hash.blockUsed = 0;
        }
    }
}

void sha256_finish(Sha256& hash, char hex[SHA256_HEX_SIZE + 1])
{
    const uint64_t bits = hash.totalBytes * 8;
    const unsigned char one = 0x80;
    const unsigned char zero = 0;
    sha256_add(hash, &one, 1);
    while (hash.blockUsed != sizeof hash.block - 8)
        sha256_add(hash, &zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    sha256_add(hash, length, sizeof length);
    const char digits[] = "0123456789abcdef";
    for (int i = 0; i < SHA256_DIGEST_SIZE; ++i) {
        const unsigned byte = (hash.state[i / 4] >> (24 - 8 * (i % 4))) & 0xFF;
        hex[2 * i] = digits[byte >> 4];
        hex[2 * i + 1] = digits[byte & 0xF];
    }
    hex[SHA256_HEX_SIZE] = '\0';
}
