// UTF-8 text helpers shared by everything the host draws or stores.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the UTF-8 form of a code point (at most 4 bytes) and returns its length; 0 for a code
// point above 0x10FFFF.
size_t encode_utf8(uint32_t code_point, char* out);
// Copies text into a buffer of size bytes, cut on a byte boundary, always terminated.
void copy_text(char* out, size_t size, const char* text);
// Converts little-endian UTF-16 (length in bytes; an odd last byte is ignored) to UTF-8, stopping at a
// zero character. Unpaired surrogates become U+FFFD; the result is cut on a character boundary.
// Returns the length written.
size_t utf16le_to_utf8(const uint8_t* bytes, size_t length, char* out, size_t size);
