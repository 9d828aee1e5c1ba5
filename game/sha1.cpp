/*
 * Hashes bytes into a 20-byte SHA-1 digest, either in one call or piece by piece. A record must go
 * through sha1_init, then sha1_update as often as needed, then sha1_final. Full 64-byte blocks go
 * to compress, straight from the caller's memory when nothing is waiting, and what is left over
 * waits in the record for the next call. sha1 and sha1_text run that sequence on a record of their
 * own.
 */
#include "game/sha1.h"

#include <bit>
#include <cstring>

namespace {

uint32_t load_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void compress(uint32_t h[5], const uint8_t* block) {
    uint32_t w[80];
    for (int t = 0; t < 16; t++) w[t] = load_be32(block + 4 * t);
    for (int t = 16; t < 80; t++) w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; t++) {
        uint32_t f;
        uint32_t k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t temp = std::rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = temp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

void sha1_init(Sha1* s) {
    s->h[0] = 0x67452301;
    s->h[1] = 0xEFCDAB89;
    s->h[2] = 0x98BADCFE;
    s->h[3] = 0x10325476;
    s->h[4] = 0xC3D2E1F0;
    s->length = 0;
    s->used = 0;
}

void sha1_update(Sha1* s, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Returns before any memcpy, so an empty input may come with a null pointer.
    if (size == 0) return;
    s->length += size;
    if (s->used > 0) {
        // Tops up the waiting block first. With 60 bytes waiting and 10 given, 4 complete the
        // block and the other 6 start the next one.
        const size_t take = size < 64 - s->used ? size : 64 - s->used;
        std::memcpy(s->block + s->used, p, take);
        s->used += static_cast<uint32_t>(take);
        p += take;
        size -= take;
        if (s->used < 64) return;
        compress(s->h, s->block);
        s->used = 0;
    }
    for (; size >= 64; p += 64, size -= 64) compress(s->h, p);
    if (size > 0) {
        std::memcpy(s->block, p, size);
        s->used = static_cast<uint32_t>(size);
    }
}

void sha1_final(Sha1* s, uint8_t digest[20]) {
    const uint64_t bits = s->length * 8;
    // sha1_update never leaves a full block waiting, so there is room for this byte.
    s->block[s->used++] = 0x80;
    // The last 8 bytes must hold the bit length. A 55-byte message ends at 56 and fits; a 56-byte
    // one ends at 57 and needs a second block.
    if (s->used > 56) {
        std::memset(s->block + s->used, 0, 64 - s->used);
        compress(s->h, s->block);
        s->used = 0;
    }
    std::memset(s->block + s->used, 0, 56 - s->used);
    for (int i = 0; i < 8; i++) s->block[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    compress(s->h, s->block);
    for (int i = 0; i < 5; i++) {
        digest[4 * i + 0] = static_cast<uint8_t>(s->h[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(s->h[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(s->h[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(s->h[i]);
    }
}

void sha1(const void* data, size_t size, uint8_t digest[20]) {
    Sha1 s;
    sha1_init(&s);
    sha1_update(&s, data, size);
    sha1_final(&s, digest);
}

void sha1_text(const uint8_t* image, size_t size, char out[41]) {
    static const char kHex[] = "0123456789abcdef";
    uint8_t digest[20];
    sha1(image, size, digest);
    for (int i = 0; i < 20; i++) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[40] = '\0';
}
