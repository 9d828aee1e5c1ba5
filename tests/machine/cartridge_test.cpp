// Bank controller rules, cartridge RAM and the reset done by machine_load.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "machine/machine.h"
#include "machine/ppu.h"
#include "tests/support/rom_builder.h"

namespace {

// Builds small ROM images, loads each into a fresh Machine and drives the bank controller with
// ordinary bus writes, then checks what bus reads return or what the machine record holds. Cart
// builds and loads in its constructor, so a test starts from the reset state with cartridge RAM
// off, and has to write 0x0A to the enable register before RAM accesses take effect. Cart keeps
// the ROM bytes beside the machine and destroys them after it. The last tests check machine_load
// itself, including the lengths it refuses, and the flag tables present after a load.
struct Cart {
    std::vector<uint8_t> rom;
    std::unique_ptr<Machine> m = std::make_unique<Machine>();

    Cart(uint32_t banks, uint8_t type, uint8_t ram_code) : rom(make_rom(banks, type, ram_code)) {
        EXPECT_EQ(machine_load(m.get(), rom.data(), rom.size(), 48000), 0);
    }
    // The byte at 0x4000 holds the number of the bank mapped there.
    uint8_t mapped_bank() { return bus_read(m.get(), 0x4000); }
};

TEST(Cartridge, RomBankSelection) {
    struct Write {
        uint16_t address;
        uint8_t value;
    };
    struct Case {
        const char* name;
        uint32_t banks;
        uint8_t type;
        std::vector<Write> writes;
        uint8_t expected_bank;
    };
    // The writes of a row run in order. With 64 banks the number is masked: 0x41 & 63 = 1. 48 is
    // not a power of two, so 50 wraps to 50 - 48 = 2, and bit 8 plus 4 gives 260 % 48 = 20.
    const Case cases[] = {
        {"64 banks: 0x41 masks to 1", 64, 0x1E, {{0x2000, 0x41}}, 1},
        {"64 banks: bit 8 then 0 gives bank 0", 64, 0x1E, {{0x3000, 1}, {0x2000, 0}}, 0},
        {"48 banks: register 50 wraps to 2", 48, 0x1E, {{0x2000, 50}}, 2},
        {"48 banks: bit 8 wraps modulo", 48, 0x1B, {{0x2000, 4}, {0x3000, 1}}, (256 + 4) % 48},
        {"MBC5 allows bank 0", 8, 0x19, {{0x2FFF, 0}}, 0},
        {"MBC1: 0 becomes 1", 8, 0x01, {{0x2000, 0}}, 1},
        {"MBC1: five bits only", 64, 0x03, {{0x2000, 0x25}}, 5},
        {"MBC1: 0x3000 is the same register", 8, 0x02, {{0x3000, 3}}, 3},
        {"MBC1: 0x6000 does nothing", 8, 0x01, {{0x2000, 2}, {0x6000, 1}}, 2},
        {"unknown type uses MBC5 rules", 8, 0x00, {{0x2000, 0}}, 0},
    };
    for (const Case& c : cases) {
        Cart cart(c.banks, c.type, 0);
        EXPECT_EQ(cart.mapped_bank(), 1) << c.name;  // reset state
        for (const Write& w : c.writes) bus_write(cart.m.get(), w.address, w.value);
        EXPECT_EQ(cart.mapped_bank(), c.expected_bank) << c.name;
        // The bank must also show up in the page table. The page is indexed with the whole address
        // 0x4000, not with an offset into the page.
        rebuild_pages(cart.m.get());
        EXPECT_EQ(cart.m->bus.read_pages[4][0x4000], c.expected_bank) << c.name;
    }
}

TEST(Cartridge, RamBankAndRumble) {
    struct Case {
        const char* name;
        uint8_t type;
        uint8_t value;
        uint8_t expected_ram_bank;
        uint8_t expected_rumble;
    };
    // On a rumble cart 0x0F splits into bank 0x0F & 7 = 7 and motor bit 3; on a plain MBC5 the
    // same value is bank 15.
    const Case cases[] = {
        {"rumble cart: bit 3 turns the motor on", 0x1E, 0x08, 0, 1},
        {"rumble cart: 0x03 selects bank 3, motor off", 0x1E, 0x03, 3, 0},
        {"rumble cart: bank is three bits", 0x1C, 0x0F, 7, 1},
        {"plain MBC5: four bits, never rumble", 0x1B, 0x0F, 15, 0},
        {"MBC1: two bits", 0x03, 0x0F, 3, 0},
    };
    for (const Case& c : cases) {
        Cart cart(8, c.type, 3);
        // Starts the motor flag from a known 0, so a 1 can come only from the write below.
        cart.m->s.rumble = 0;
        bus_write(cart.m.get(), 0x4000, c.value);
        EXPECT_EQ(cart.m->s.ram_bank, c.expected_ram_bank) << c.name;
        EXPECT_EQ(cart.m->s.rumble, c.expected_rumble) << c.name;
    }
    // The rows above start with the motor off; here a write without bit 3 has to stop a motor that
    // is running.
    Cart rumble(8, 0x1E, 3);
    bus_write(rumble.m.get(), 0x4000, 0x08);
    bus_write(rumble.m.get(), 0x4000, 0x03);
    EXPECT_EQ(rumble.m->s.rumble, 0);
}

TEST(Cartridge, RamEnableLooksAtTheLowNibbleOnly) {
    Cart cart(4, 0x1E, 2);
    // One cart goes through all the values, so 0x0B and 0x00 also prove that RAM is switched off
    // again after being on. 0xFA enables because 0xFA & 0x0F is 0x0A.
    const std::pair<uint8_t, uint8_t> cases[] = {{0x0A, 1}, {0x1A, 1}, {0x0B, 0}, {0xFA, 1}, {0x00, 0}};
    for (auto [value, enabled] : cases) {
        bus_write(cart.m.get(), 0x1000, value);
        EXPECT_EQ(cart.m->s.ram_enable, enabled) << int(value);
    }
}

TEST(Cartridge, RamSizeTable) {
    // Indexed by the RAM size code. Codes 3, 4 and 5 share 32768 bytes; 6 and 7 give no RAM, like
    // 0.
    const uint32_t expected[] = {0, 2048, 8192, 32768, 32768, 32768, 0, 0};
    for (uint8_t code = 0; code < 8; code++) {
        Cart cart(2, 0x1E, code);
        EXPECT_EQ(cart.m->s.cart_ram_size, expected[code]) << int(code);
        EXPECT_EQ(ram_size_for_code(code), expected[code]);
    }
    EXPECT_EQ(ram_size_for_code(0xFF), 0u);
}

TEST(Cartridge, RamAddressingWrapsAtItsSize) {
    Cart small(2, 0x1E, 1);  // 2048 bytes
    bus_write(small.m.get(), 0x0000, 0x0A);
    bus_write(small.m.get(), 0xA000, 0x5C);
    // 0xA800 is offset 2048, which wraps to 0; 0xB000 is offset 4096 and wraps there too.
    EXPECT_EQ(bus_read(small.m.get(), 0xA800), 0x5C);
    EXPECT_EQ(bus_read(small.m.get(), 0xB000), 0x5C);

    Cart eight(2, 0x1E, 2);  // 8192 bytes: RAM bank 1 maps onto bank 0
    bus_write(eight.m.get(), 0x0000, 0x0A);
    bus_write(eight.m.get(), 0xA000, 0x11);
    bus_write(eight.m.get(), 0x4000, 0x01);
    EXPECT_EQ(bus_read(eight.m.get(), 0xA000), 0x11);

    Cart big(2, 0x1E, 3);
    bus_write(big.m.get(), 0x0000, 0x0A);
    bus_write(big.m.get(), 0x4000, 0x02);
    bus_write(big.m.get(), 0xA001, 0x22);
    EXPECT_EQ(big.m->s.cart_ram[2 * 8192 + 1], 0x22);
    // Bank 6 gives offset 6 * 8192 + 1 = 49153; less the size of 32768 that is 16385, the byte
    // written through bank 2.
    bus_write(big.m.get(), 0x4000, 0x06);  // bank 6 wraps to bank 2
    EXPECT_EQ(bus_read(big.m.get(), 0xA001), 0x22);
}

TEST(Cartridge, DisabledOrAbsentRamReadsFFAndDropsWrites) {
    Cart cart(2, 0x1E, 3);
    EXPECT_EQ(bus_read(cart.m.get(), 0xA000), 0xFF);
    // RAM is still off. Had this write landed, the read after enabling would return 0x12.
    bus_write(cart.m.get(), 0xA000, 0x12);
    bus_write(cart.m.get(), 0x0000, 0x0A);
    EXPECT_EQ(bus_read(cart.m.get(), 0xA000), 0xFF);  // the dropped write left the fill

    // Codes 0 and 6 have size 0 and 9 lies past the eight codes of the size table; enabling RAM
    // makes no difference for them.
    for (uint8_t code : {uint8_t{0}, uint8_t{6}, uint8_t{9}}) {
        Cart none(2, 0x1E, code);
        bus_write(none.m.get(), 0x0000, 0x0A);
        bus_write(none.m.get(), 0xA000, 0x12);
        EXPECT_EQ(bus_read(none.m.get(), 0xA000), 0xFF) << int(code);
    }
}

TEST(Cartridge, BatteryRamLoadIsClampedToTheRamSize) {
    Cart cart(2, 0x1E, 1);
    std::vector<uint8_t> longer(4096, 0x33);
    load_cartridge_ram(cart.m.get(), longer.data(), longer.size());
    uint32_t size = 0;
    // The pointer shows the machine's own storage, so the second load below is visible through it
    // without another call.
    const uint8_t* ram = cartridge_ram(cart.m.get(), &size);
    EXPECT_EQ(size, 2048u);
    EXPECT_EQ(ram[2047], 0x33);
    EXPECT_EQ(ram[2048], 0xFF);  // beyond the RAM size untouched

    // A short image replaces only its own three bytes; byte 3 keeps the 0x33 of the first load.
    const uint8_t shorter[3] = {1, 2, 3};
    load_cartridge_ram(cart.m.get(), shorter, sizeof shorter);
    EXPECT_EQ(ram[2], 3);
    EXPECT_EQ(ram[3], 0x33);

    Cart none(2, 0x1E, 0);
    // With a RAM size of 0 the clamp leaves nothing to copy, so the fill stays.
    load_cartridge_ram(none.m.get(), shorter, sizeof shorter);
    EXPECT_EQ(none.m->s.cart_ram[0], 0xFF);
}

TEST(Cartridge, InlineRomBankFlag) {
    struct Case {
        uint32_t banks;
        uint8_t type;
        uint8_t expected;
    };
    // The flag needs a power-of-two bank count and a cart without the MBC1 rules: 48 banks clear
    // it, and so do types 0x01 and 0x03.
    const Case cases[] = {{64, 0x1E, 1}, {48, 0x1E, 0}, {64, 0x01, 0}, {64, 0x03, 0}, {64, 0x05, 1}};
    for (const Case& c : cases) {
        Cart cart(c.banks, c.type, 0);
        rebuild_pages(cart.m.get());
        EXPECT_EQ(cart.m->bus.inline_rom_bank, c.expected) << c.banks << " " << int(c.type);
    }
}

TEST(MachineLoad, RefusesBadLengths) {
    std::vector<uint8_t> rom(0x10000, 0);
    auto m = std::make_unique<Machine>();
    // Nothing, a single bank, and two lengths that are not a multiple of 0x4000.
    for (size_t length : {size_t{0}, size_t{16384}, size_t{0x8001}, size_t{0xC000 - 1}}) {
        // Garbage in the record makes the zero PC and null ROM below proof that a refused load
        // still clears it.
        std::memset(static_cast<void*>(m.get()), 0xAB, sizeof(Machine));
        EXPECT_EQ(machine_load(m.get(), rom.data(), length, 0), -1) << length;
        EXPECT_EQ(m->s.pc, 0);  // the record stays zero
        EXPECT_EQ(m->rom, nullptr);
    }
    EXPECT_EQ(machine_load(m.get(), rom.data(), 0xC000, 0), 0);  // 3 banks is fine
    EXPECT_EQ(m->bank_count, 3u);
    // 3 is not a power of two, so no mask can be used and it stays 0; 64 banks give 63.
    EXPECT_EQ(m->bank_mask, 0u);
}

TEST(MachineLoad, ResetState) {
    Cart cart(64, 0x1E, 3);
    const MachineSnapshot& s = cart.m->s;
    EXPECT_EQ(cart.m->bank_count, 64u);
    EXPECT_EQ(cart.m->bank_mask, 63u);
    // -1 means none in these fields, because 0 is itself a valid address or set index.
    EXPECT_EQ(cart.m->hook_skip_once, -1);
    EXPECT_EQ(cart.m->upper_map_set, -1);
    EXPECT_EQ(cart.m->mirror_set, -1);
    EXPECT_EQ(cart.m->extra_sprites[0].source_set, -1);
    EXPECT_EQ(cart.m->extra_sprites[1].source_set, -1);
    EXPECT_EQ(cart.m->bus.flag_tables_built, 1);
    EXPECT_EQ(s.a, 0x11);
    EXPECT_EQ(s.f, 0x80);
    EXPECT_EQ(s.b << 8 | s.c, 0x0000);
    EXPECT_EQ(s.d << 8 | s.e, 0xFF56);
    EXPECT_EQ(s.h << 8 | s.l, 0x000D);
    EXPECT_EQ(s.sp, 0xFFFE);
    EXPECT_EQ(s.pc, 0x0100);
    EXPECT_EQ(s.rom_bank, 1);
    EXPECT_EQ(s.wram_bank, 1);
    EXPECT_EQ(s.div_counter, 0x2678);
    EXPECT_EQ(s.if_, 0x01);
    EXPECT_EQ(s.io[kLCDC], 0x91);
    EXPECT_EQ(s.io[kBGP], 0xFC);
    EXPECT_EQ(s.io[kP1], 0x30);
    EXPECT_EQ(s.io[kSC], 0x7C);
    EXPECT_EQ(s.cart_ram[0], 0xFF);
    EXPECT_EQ(s.cart_ram[kCartRamMax - 1], 0xFF);
    for (const VideoSet& set : s.sets) {
        // A colour is two bytes, low byte first, so white, 0x7FFF, is 0xFF at an even index and
        // 0x7F at an odd one.
        EXPECT_EQ(set.bg_palette[62], 0xFF);
        EXPECT_EQ(set.obj_palette[63], 0x7F);
    }
    EXPECT_EQ(s.route_count, 1);
    EXPECT_EQ(s.routes[0].line_count, 144);
    EXPECT_EQ(s.picture_width, 160);
    EXPECT_EQ(s.picture_height, 144);
    EXPECT_EQ(s.ppu_mode, 2);
    EXPECT_EQ(s.ly, 0);
    // A line begins with 80 clocks of mode 2, so the first event is the end of that mode.
    EXPECT_EQ(s.next_event, 80u);
}

TEST(FlagTables, MatchTheirDefinitions) {
    Cart cart(2, 0x1E, 0);
    // Z is 0x80, N 0x40, H 0x20 and C 0x10. The INC and DEC tables are indexed by the result: INC
    // reaching 0x00 came from 0xFF and gives Z and H, 0xA0; DEC reaching 0x0F came from 0x10 and
    // gives N and H, 0x60.
    const auto& t = cart.m->bus.flag_tables;
    EXPECT_EQ(t[kFlagsAdd][0x41], 0x90);  // zero and carry
    EXPECT_EQ(t[kFlagsAdd][0x10], 0x20);
    EXPECT_EQ(t[kFlagsSub][0x00], 0x40);
    EXPECT_EQ(t[kFlagsInc][0x00], 0xA0);
    EXPECT_EQ(t[kFlagsInc][0x11], 0x00);
    EXPECT_EQ(t[kFlagsDec][0x0F], 0x60);
    EXPECT_EQ(t[kFlagsDec][0x00], 0xC0);
    EXPECT_EQ(t[kFlagsZero][0x00], 0x80);
    EXPECT_EQ(t[kFlagsZero][0x01], 0x00);
    EXPECT_EQ(t[kFlagsAnd][0x00], 0xA0);
    EXPECT_EQ(t[kFlagsAnd][0xFF], 0x20);
}

}  // namespace
