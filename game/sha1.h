// SHA-1 (FIPS 180-4): identifies ROM images by their digest.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha1 {
    uint32_t h[5];
    uint64_t length;  // bytes hashed so far
    uint8_t block[64];
    uint32_t used;  // bytes waiting in block
};

void sha1_init(Sha1* s);
void sha1_update(Sha1* s, const void* data, size_t size);
// Pads, finishes and writes the 20-byte digest; the record must be initialised again before reuse.
void sha1_final(Sha1* s, uint8_t digest[20]);
void sha1(const void* data, size_t size, uint8_t digest[20]);
// Writes the digest as 40 lowercase hexadecimal digits and a terminating zero.
void sha1_text(const uint8_t* image, size_t size, char out[41]);
