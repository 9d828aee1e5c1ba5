/*
 * Encodes code points as UTF-8 and fills fixed buffers without overrunning them.
 */
#include "host/text.h"

#include <cstring>

// Writes no terminator. Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
size_t encode_utf8(uint32_t c, char* out) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    if (c < 0x80) {
        o[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | c >> 6);
        o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | c >> 12);
        o[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    if (c <= 0x10FFFF) {
        o[0] = static_cast<unsigned char>(0xF0 | c >> 18);
        o[1] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 4;
    }
    return 0;
}

void copy_text(char* out, size_t size, const char* text) {
    if (size == 0) return;
    size_t n = text ? std::strlen(text) : 0;
    // Keeps the last byte for the terminator; null text gives an empty string.
    if (n >= size) n = size - 1;
    // memmove allows text to lie within out itself.
    if (n) std::memmove(out, text, n);
    out[n] = 0;
}

size_t utf16le_to_utf8(const uint8_t* bytes, size_t length, char* out, size_t size) {
    if (size == 0) return 0;
    size_t used = 0;
    const size_t units = length / 2;
    for (size_t i = 0; i < units; i++) {
        uint32_t c = bytes[2 * i] | static_cast<uint32_t>(bytes[2 * i + 1]) << 8;
        if (c == 0) break;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            const uint32_t low = bytes[2 * i + 2] | static_cast<uint32_t>(bytes[2 * i + 3]) << 8;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                // The extra i++ skips the low half just used.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i++;
            }
        }
        // Joined pairs are 0x10000 or more by now, so only unpaired halves match.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        char utf8[4];
        const size_t n = encode_utf8(c, utf8);
        // The >= leaves room for the terminator: a 3-byte character needs size 4. The first one
        // that does not fit ends the conversion, so no shorter one follows a gap.
        if (used + n >= size) break;
        for (size_t k = 0; k < n; k++) out[used++] = utf8[k];
    }
    out[used] = 0;
    return used;
}
