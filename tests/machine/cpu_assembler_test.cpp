// The test assembler itself: labels, forward references, banks and its errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/asm.h"

namespace {

// Assembles short sources and compares the ROM bytes, label addresses and error texts with values
// worked out by hand. One program covers references in both directions and across banks, with
// bytes_at cutting out the encoding at a file offset, which equals the address only in bank 0. The
// parameterized test then feeds in one faulty source at a time and looks for a fragment of the
// message.
std::vector<uint8_t> bytes_at(const Assembler& as, uint32_t offset, size_t n) {
    return std::vector<uint8_t>(as.rom.begin() + offset, as.rom.begin() + offset + n);
}

constexpr const char* kProgram = R"(
        start:  jr forward          ; 0x150
                jp nz, forward      ; 0x152
                call far            ; 0x155
        forward: jr start           ; 0x158
                ld hl, table + 2    ; 0x15A
                ldh a, (0xFF44)     ; 0x15D
                ld (0xC000), a      ; 0x15F
                ld hl, sp - 2       ; 0x162
        table:  db 1, 0x02, $03, -1 ; 0x164
                dw far, $
        bank 2
        far:    rst 0x38
    )";

TEST(CpuAssemblerTest, ResolvesForwardAndBackwardReferences) {
    Assembler as;
    ASSERT_TRUE(assemble(&as, kProgram, 4)) << as.error;
    EXPECT_EQ(asm_label_address(&as, "forward"), 0x158);
    // Lookup ignores case: the source spells this label in lower case.
    EXPECT_EQ(asm_label_address(&as, "FAR"), 0x4000);
    EXPECT_EQ(asm_label_address(&as, "missing"), -1);
    // A JR displacement counts from the end of the instruction: 0x158 - 0x152 = 6.
    EXPECT_EQ(bytes_at(as, 0x150, 2), (std::vector<uint8_t>{0x18, 0x06}));
    EXPECT_EQ(bytes_at(as, 0x152, 3), (std::vector<uint8_t>{0xC2, 0x58, 0x01}));
    EXPECT_EQ(bytes_at(as, 0x155, 3), (std::vector<uint8_t>{0xCD, 0x00, 0x40}));
    // Backwards from 0x15A to 0x150 is -10, stored as 0xF6.
    EXPECT_EQ(bytes_at(as, 0x158, 2), (std::vector<uint8_t>{0x18, 0xF6}));
    EXPECT_EQ(bytes_at(as, 0x15A, 3), (std::vector<uint8_t>{0x21, 0x66, 0x01}));
    EXPECT_EQ(bytes_at(as, 0x15D, 2), (std::vector<uint8_t>{0xF0, 0x44}));
    EXPECT_EQ(bytes_at(as, 0x15F, 3), (std::vector<uint8_t>{0xEA, 0x00, 0xC0}));
    EXPECT_EQ(bytes_at(as, 0x162, 2), (std::vector<uint8_t>{0xF8, 0xFE}));
    // The $ in the DW is the address of that statement, 0x164 + 4 = 0x168, stored low byte first.
    EXPECT_EQ(bytes_at(as, 0x164, 8), (std::vector<uint8_t>{1, 2, 3, 0xFF, 0x00, 0x40, 0x68, 0x01}));
    // The label is at address 0x4000, but bank 2 starts at offset 2 * 16384 in the ROM.
    EXPECT_EQ(as.rom[2 * 16384], 0xFF);
    // The entry jumps to the default origin.
    EXPECT_EQ(bytes_at(as, 0x100, 4), (std::vector<uint8_t>{0x00, 0xC3, 0x50, 0x01}));
}

struct AsmErrorCase {
    const char* source;
    const char* message;  // part of the expected error text
};

class CpuAssemblerErrorTest : public ::testing::TestWithParam<AsmErrorCase> {};

TEST_P(CpuAssemblerErrorTest, RejectsWithALineNumber) {
    Assembler as;
    EXPECT_FALSE(assemble(&as, GetParam().source));
    EXPECT_NE(as.error.find(GetParam().message), std::string::npos) << as.error;
    // rfind with position 0 matches only at the start, so the message must begin with "line ".
    EXPECT_EQ(as.error.rfind("line ", 0), 0u) << as.error;
}

// In the JR row the displacement is 200 - 2 = 198, beyond the limit of 127.
INSTANTIATE_TEST_SUITE_P(Cases, CpuAssemblerErrorTest,
                         ::testing::Values(AsmErrorCase{"nop\n jp nowhere\n", "undefined label"},
                                           AsmErrorCase{"here: jr here + 200\n", "out of reach"},
                                           AsmErrorCase{"ld a, 300\n", "out of range"},
                                           AsmErrorCase{"ld b, (hl+)\n", "no such instruction"},
                                           AsmErrorCase{"x: nop\n x: nop\n", "defined twice"},
                                           AsmErrorCase{"org 0x140\n nop\n", "cartridge header"},
                                           AsmErrorCase{"org 0x9000\n", "below 0x8000"},
                                           AsmErrorCase{"ldh a, (0x1234)\n", "0xFFxx"},
                                           AsmErrorCase{"rst 0x39\n", "rst"},
                                           AsmErrorCase{"bank 9\n", "no such bank"}));

}  // namespace
