// The I/O page: joypad, read masks, bank registers, KEY1, OAM DMA and the undefined registers.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/io.h"
#include "machine/machine.h"
#include "tests/support/rom_builder.h"

namespace {

// JoypadBits.
constexpr uint8_t kA = 0x01, kB = 0x02, kSelect = 0x04, kStart = 0x08;
// Directions fill the high nibble in the order of the P1 lines, so shifting right by four gives
// the line number: kDown, 0x80, becomes 0x08, which is bit 3.
constexpr uint8_t kRight = 0x10, kLeft = 0x20, kUp = 0x40, kDown = 0x80;

// Members are destroyed in reverse order, so the ROM bytes outlive the machine that was loaded
// from them. Keep rom declared before m.
struct IoFixture : ::testing::Test {
    std::vector<uint8_t> rom = make_rom(8);
    std::unique_ptr<Machine> m = std::make_unique<Machine>();

    // A fatal failure here keeps the test body from running, so no test works on a machine that
    // did not load.
    void SetUp() override { ASSERT_EQ(machine_load(m.get(), rom.data(), rom.size(), 48000), 0); }
    uint8_t read(uint16_t address) { return bus_read(m.get(), address); }
    void write(uint16_t address, uint8_t value) { bus_write(m.get(), address, value); }
};

struct JoypadCase {
    uint8_t select;  // byte written to P1
    uint8_t keys;    // JoypadBits held
    uint8_t expected;
};

class JoypadRead : public IoFixture, public ::testing::WithParamInterface<JoypadCase> {};

// Bits 6 and 7 read 1, bits 4 and 5 come back as written, and held keys pull their line to 0. With
// select 0x20 and Down held that is 0xC0 | 0x20 | 0x07 = 0xE7.
TEST_P(JoypadRead, ShowsTheSelectedLinesInverted) {
    const JoypadCase c = GetParam();
    set_buttons(m.get(), c.keys);
    write(0xFF00, c.select);
    EXPECT_EQ(read(0xFF00), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, JoypadRead,
                         ::testing::Values(
                             // Directions selected: Down clears bit 3, A is not visible.
                             JoypadCase{0x20, kDown | kA, 0xE7},
                             // Both selected: a line reads 0 when either of its keys is down.
                             JoypadCase{0x00, kA | kRight, 0xCE}, JoypadCase{0x00, kStart | kDown, 0xC7},
                             JoypadCase{0x00, kB | kUp | kSelect, 0xC9},
                             // Buttons selected: directions are not visible.
                             JoypadCase{0x10, kA | kStart | kLeft, 0xD6}, JoypadCase{0x20, kLeft | kUp, 0xE9},
                             // Neither selected: low nibble reads 0xF whatever is held.
                             JoypadCase{0x30, 0xFF, 0xFF},
                             // Only bits 4 and 5 of the write are kept.
                             JoypadCase{0xEF, kRight, 0xEE}, JoypadCase{0x00, 0x00, 0xCF}));

struct ButtonsCase {
    uint8_t before;
    uint8_t after;
    bool interrupt;
};

class SetButtons : public IoFixture, public ::testing::WithParamInterface<ButtonsCase> {};

// A request needs a key in after that is missing from before. Going from kA to kDown releases one
// key and presses another, and still requests. No select byte is written, so the request does not
// depend on which lines are selected.
TEST_P(SetButtons, RequestsTheJoypadInterruptOnlyForNewlyPressedKeys) {
    const ButtonsCase c = GetParam();
    set_buttons(m.get(), c.before);
    // Pressing the before keys may itself have requested the interrupt, and a VBlank request is
    // pending from start-up. Both must be gone before the edge under test.
    m->s.if_ = 0;
    set_buttons(m.get(), c.after);
    EXPECT_EQ(m->s.joypad, c.after);
    EXPECT_EQ((m->s.if_ & 0x10) != 0, c.interrupt);
    EXPECT_EQ(m->s.if_ & 0x0F, 0);
}

INSTANTIATE_TEST_SUITE_P(Edges, SetButtons,
                         ::testing::Values(ButtonsCase{0, 0, false}, ButtonsCase{kA, kA, false},
                                           ButtonsCase{kA, kA | kB, true}, ButtonsCase{kA | kB, kA, false},
                                           ButtonsCase{kA, kDown, true}, ButtonsCase{0, kStart, true}));

// The expected byte is the kept bits of the written one with the fixed bits set to 1. For RP the
// fixed bits are 0x3E, so 0xC0 reads 0xFE and 0x01 reads 0x3F.
struct MaskCase {
    uint16_t address;
    uint8_t written;
    uint8_t expected;
};

class RegisterReadback : public IoFixture, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(RegisterReadback, ReadsBackWithItsFixedBits) {
    const MaskCase c = GetParam();
    write(c.address, c.written);
    EXPECT_EQ(read(c.address), c.expected) << std::hex << "register 0x" << c.address;
}

INSTANTIATE_TEST_SUITE_P(
    Masks, RegisterReadback,
    ::testing::Values(
        MaskCase{0xFF01, 0x5A, 0x5A},                                // SB
        MaskCase{0xFF02, 0x01, 0x7D},                                // SC, external clock: nothing starts
        MaskCase{0xFF07, 0xFD, 0xFD}, MaskCase{0xFF07, 0x02, 0xFA},  // TAC keeps 3 bits
        MaskCase{0xFF0F, 0xFF, 0xFF}, MaskCase{0xFF0F, 0x04, 0xE4},  // IF keeps 5 bits
        MaskCase{0xFF4F, 0xFF, 0xFF}, MaskCase{0xFF4F, 0x00, 0xFE},  // VBK
        MaskCase{0xFF56, 0x01, 0x3F}, MaskCase{0xFF56, 0xC0, 0xFE},  // RP
        MaskCase{0xFF42, 0x12, 0x12}, MaskCase{0xFF43, 0x34, 0x34}, MaskCase{0xFF4A, 0x56, 0x56},
        MaskCase{0xFF4B, 0x78, 0x78}, MaskCase{0xFF47, 0x1B, 0x1B}, MaskCase{0xFF48, 0xE4, 0xE4},
        MaskCase{0xFF49, 0x27, 0x27},
        // SVBK: bank 0 and 8 both select bank 1.
        MaskCase{0xFF70, 0x00, 0xF8}, MaskCase{0xFF70, 0x08, 0xF8}, MaskCase{0xFF70, 0x03, 0xFB},
        MaskCase{0xFF70, 0xFF, 0xFF},
        // No VRAM DMA; undefined registers read 0xFF.
        MaskCase{0xFF55, 0x00, 0xFF}, MaskCase{0xFF55, 0x7F, 0xFF}, MaskCase{0xFF51, 0x12, 0xFF},
        MaskCase{0xFF03, 0x00, 0xFF}, MaskCase{0xFF08, 0x00, 0xFF}, MaskCase{0xFF4C, 0x00, 0xFF},
        MaskCase{0xFF4E, 0x00, 0xFF}, MaskCase{0xFF50, 0x01, 0xFF}, MaskCase{0xFF57, 0x00, 0xFF},
        MaskCase{0xFF6C, 0x00, 0xFF}, MaskCase{0xFF71, 0x00, 0xFF}, MaskCase{0xFF7F, 0x00, 0xFF}));

// Nothing is written first, so these are the values machine_load leaves behind, seen through the
// read masks. TAC shows 0xF8 because its three kept bits are 0.
TEST_F(IoFixture, ResetValuesReadAsAfterStartUp) {
    EXPECT_EQ(read(0xFF00), 0xFF);  // nothing selected
    EXPECT_EQ(read(0xFF02), 0x7C);
    EXPECT_EQ(read(0xFF04), 0x26);
    EXPECT_EQ(read(0xFF07), 0xF8);
    EXPECT_EQ(read(0xFF0F), 0xE1);  // a VBlank request is pending at start
    EXPECT_EQ(read(0xFF40), 0x91);
    EXPECT_EQ(read(0xFF47), 0xFC);
    EXPECT_EQ(read(0xFF4D), 0x7E);
    EXPECT_EQ(read(0xFF4F), 0xFE);
    EXPECT_EQ(read(0xFF70), 0xF8);
    EXPECT_EQ(m->s.wram_bank, 1);
}

TEST_F(IoFixture, SvbkSelectsTheWorkRamBankAtD000) {
    struct Case {
        uint8_t written;
        uint8_t bank;
    };
    // Three bits of the value count, and a result of 0 is turned into 1: 0x0E & 7 is 6, while 8 &
    // 7 is 0 and so gives bank 1.
    for (const Case c : {Case{0, 1}, Case{8, 1}, Case{1, 1}, Case{2, 2}, Case{7, 7}, Case{0x0E, 6}}) {
        write(0xFF70, c.written);
        EXPECT_EQ(m->s.wram_bank, c.bank) << "SVBK written " << int{c.written};
        // The marker goes straight into the bank's storage and differs per bank, so the bus read
        // at 0xD123 returns it only if that bank is the one mapped.
        m->s.wram[c.bank][0x123] = static_cast<uint8_t>(0xA0 + c.bank);
        EXPECT_EQ(read(0xD123), 0xA0 + c.bank);
    }
}

// Bit 0 is the request, bit 7 the current speed, and the bits between read 1 (0x7E). A request at
// normal speed gives 0x7F, and after the switch double speed without a request gives 0xFE.
TEST_F(IoFixture, Key1ShowsTheRequestAndTheCurrentSpeed) {
    EXPECT_EQ(read(0xFF4D), 0x7E);
    write(0xFF4D, 0xFF);  // only bit 0 is kept
    EXPECT_EQ(read(0xFF4D), 0x7F);
    speed_switch(m.get());
    EXPECT_EQ(read(0xFF4D), 0xFE);  // the switch consumes the request
    write(0xFF4D, 0x01);
    EXPECT_EQ(read(0xFF4D), 0xFF);
    speed_switch(m.get());
    EXPECT_EQ(read(0xFF4D), 0x7E);
}

TEST_F(IoFixture, OamDmaCopiesAPageIntoTheWriteSetAtOnce) {
    // Multiplying by 3 modulo 256 gives 160 different bytes, so a copy that is shifted or repeats
    // a byte cannot pass.
    for (int i = 0; i < 160; i++) write(static_cast<uint16_t>(0xC100 + i), static_cast<uint8_t>(i * 3 + 1));
    const uint64_t before = m->s.now;
    write(0xFF46, 0xC1);
    for (int i = 0; i < 160; i++) ASSERT_EQ(m->s.sets[0].oam[i], static_cast<uint8_t>(i * 3 + 1)) << i;
    // The copy takes no machine time: the clock stands where it was before the write.
    EXPECT_EQ(m->s.now, before);
    EXPECT_EQ(read(0xFF46), 0xC1);
    EXPECT_EQ(read(0xFE05), 16);  // OAM stays readable

    // The source is read through the bus: ROM bank 3 mapped at 0x4000.
    m->s.write_set = 1;
    write(0x2000, 3);
    write(0xFF46, 0x40);
    // The first byte of ROM bank 3 is expected to be 3, so this fails if the copy ignores the bank
    // mapping.
    EXPECT_EQ(m->s.sets[1].oam[0], 3);
    // Set 0 still holds 0 * 3 + 1 from the first copy, which shows that a DMA touches just the set
    // chosen by write_set.
    EXPECT_EQ(m->s.sets[0].oam[0], 1);
}

TEST_F(IoFixture, DmaObserverReplacesTheCopy) {
    struct Seen {
        int calls = 0;
        uint8_t page = 0;
    } seen;
    // The lambda captures nothing; its state travels through the user pointer, so seen has to stay
    // alive until the DMA write is done.
    m->dma_observer = [](Machine*, uint8_t page, void* user) {
        Seen* s = static_cast<Seen*>(user);
        s->calls++;
        s->page = page;
    };
    m->dma_observer_user = &seen;
    write(0xC100, 0x77);
    write(0xFF46, 0xC1);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.page, 0xC1);
    // The source byte is 0x77, so a 0 here means no copy took place. The register itself still
    // keeps the page.
    EXPECT_EQ(m->s.sets[0].oam[0], 0);
    EXPECT_EQ(read(0xFF46), 0xC1);
}

// Storing and reading are separate: the byte lands in the io array, but a bus read does not show
// it.
TEST_F(IoFixture, UnlistedRegistersKeepTheByteButReadFF) {
    write(0xFF53, 0x42);
    EXPECT_EQ(m->s.io[0x53], 0x42);
    EXPECT_EQ(read(0xFF53), 0xFF);
}

}  // namespace
