// SHA-1 known answers, streaming across block boundaries and the digest text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "game/sha1.h"

namespace {

// Checks a SHA-1 implementation against messages with known hex digests, then against itself. The
// same table drives two tests: one hashes each message in a single call and compares the text, the
// other feeds it in pieces through init, update and final and compares the 20 raw bytes with the
// one-call result. A last test checks the characters of the text form and where writing stops.
struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

// Lengths around 55/56 and 64 bytes move the length field into a second padding block.
const Vector kVectors[] = {
    {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"448-bit two-block", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"55 a", std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {"56 a", std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {"63 a", std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
    {"64 a, digest with a leading zero", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {"119 a", std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
    {"a million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Sha1, KnownAnswers) {
    for (const Vector& v : kVectors) {
        // 40 hex digits plus the terminating zero that EXPECT_STREQ relies on.
        char text[41];
        sha1_text(bytes_of(v.message), v.message.size(), text);
        EXPECT_STREQ(text, v.digest) << v.name;
    }
}

TEST(Sha1, StreamingMatchesOneShotForAnyChunking) {
    // Sizes below, at and above the 64-byte block end an update inside a block, on its edge or
    // past it. With 63, the second update of a long message completes the first block with one
    // byte and carries 62 over.
    const size_t chunks[] = {1, 3, 55, 63, 64, 65, 1000};
    for (const Vector& v : kVectors) {
        uint8_t whole[20];
        sha1(v.message.data(), v.message.size(), whole);
        for (size_t chunk : chunks) {
            Sha1 s;
            sha1_init(&s);
            for (size_t at = 0; at < v.message.size(); at += chunk) {
                // The last piece is cut to what remains: 119 bytes in chunks of 55 go in as 55, 55
                // and 9.
                const size_t n = v.message.size() - at < chunk ? v.message.size() - at : chunk;
                sha1_update(&s, v.message.data() + at, n);
            }
            sha1_update(&s, nullptr, 0);  // an empty update changes nothing
            uint8_t streamed[20];
            sha1_final(&s, streamed);
            EXPECT_EQ(std::memcmp(streamed, whole, 20), 0) << v.name << ", chunks of " << chunk;
        }
    }
}

TEST(Sha1, TextIsFortyLowercaseDigitsAndAZero) {
    char out[48];
    // Prefilled so that an untouched byte after the terminator can be recognised.
    std::memset(out, 'X', sizeof out);
    const std::string message = "Corvane";
    sha1_text(bytes_of(message), message.size(), out);
    for (int i = 0; i < 40; i++) {
        const char c = out[i];
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << "digit " << i << " is " << c;
    }
    EXPECT_EQ(out[40], '\0');
    EXPECT_EQ(out[41], 'X') << "wrote past the 41-byte buffer";
}

}  // namespace
