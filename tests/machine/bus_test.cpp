// Address decoding, VRAM routing, watches, page tables and snapshots.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/machine.h"
#include "tests/support/rom_builder.h"

namespace {

// Loads an eight-bank ROM for each test. The page tables in bus are derived data, so tests that
// look at them call rebuild_pages after changing banks, routing or watches.
struct MachineFixture : ::testing::Test {
    std::vector<uint8_t> rom = make_rom(8);
    std::unique_ptr<Machine> m = std::make_unique<Machine>();

    void SetUp() override { ASSERT_EQ(machine_load(m.get(), rom.data(), rom.size(), 48000), 0); }
};

struct WatchLog {
    std::vector<std::pair<uint16_t, uint8_t>> calls;
};

// Casts user back to the WatchLog given at registration, so a watch that can fire needs a log that
// outlives it.
void record_watch(Machine*, uint16_t address, uint8_t value, void* user) {
    static_cast<WatchLog*>(user)->calls.emplace_back(address, value);
}

using BusTest = MachineFixture;

TEST_F(BusTest, EchoWritesLandInBankZeroWithoutFiringWatches) {
    WatchLog log;
    ASSERT_EQ(add_write_watch(m.get(), 0xC123, record_watch, &log), 0);
    // 0xE123 is the echo of 0xC123, 0x2000 higher. The watch goes by the address written, not by
    // the memory cell reached, so this write stores its byte without a call.
    bus_write(m.get(), 0xE123, 0x55);
    EXPECT_EQ(m->s.wram[0][0x123], 0x55);
    EXPECT_TRUE(log.calls.empty());
    bus_write(m.get(), 0xC123, 0x66);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0], std::make_pair(uint16_t{0xC123}, uint8_t{0x66}));
    EXPECT_EQ(bus_read(m.get(), 0xE123), 0x66);
}

// A watch is tied to the CPU address and knows nothing of banks: three writes to 0xD123 under
// banks 1, 3 and 7 give three calls, though each lands in different memory.
TEST_F(BusTest, WatchOnBankedAddressFiresWhateverBankIsMapped) {
    WatchLog log;
    ASSERT_EQ(add_write_watch(m.get(), 0xD123, record_watch, &log), 0);
    for (uint8_t bank : {uint8_t{1}, uint8_t{3}, uint8_t{7}}) {
        m->s.wram_bank = bank;
        bus_write(m.get(), 0xD123, bank);
        EXPECT_EQ(m->s.wram[bank][0x123], bank);
    }
    EXPECT_EQ(log.calls.size(), 3u);
    // Echo of the banked area is not watched either.
    bus_write(m.get(), 0xF123, 9);
    EXPECT_EQ(log.calls.size(), 3u);
    EXPECT_EQ(m->s.wram[7][0x123], 9);
}

TEST_F(BusTest, WatchesRunInRegistrationOrderAndOutsideRangeNeverFires) {
    std::vector<int> order;
    // Lambdas without captures convert to the plain function pointer that add_write_watch takes;
    // the shared vector travels through the user pointer instead.
    auto first = [](Machine*, uint16_t, uint8_t, void* u) { static_cast<std::vector<int>*>(u)->push_back(1); };
    auto second = [](Machine*, uint16_t, uint8_t, void* u) { static_cast<std::vector<int>*>(u)->push_back(2); };
    ASSERT_EQ(add_write_watch(m.get(), 0xC010, first, &order), 0);
    ASSERT_EQ(add_write_watch(m.get(), 0xC010, second, &order), 0);
    ASSERT_EQ(add_write_watch(m.get(), 0xFF80, first, &order), 0);  // stored, never fires
    bus_write(m.get(), 0xC010, 1);
    bus_write(m.get(), 0xFF80, 1);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // watch_flags is indexed by address minus 0xC000 and holds a flag, not a count: two watches on
    // 0xC010 still give 1.
    EXPECT_EQ(m->watch_flags[0x0010], 1);
}

// Writes from 0x9C00 up go to upper_map_set and lower ones to write_set. 0x9BFF and 0x9C00 are the
// two sides of that border, at VRAM offsets 0x1BFF and 0x1C00.
TEST_F(BusTest, UpperMapSetTakesTheHighTileMap) {
    m->upper_map_set = 0;
    m->s.write_set = 1;
    bus_write(m.get(), 0x9C00, 0xAA);
    bus_write(m.get(), 0x9BFF, 0xBB);
    EXPECT_EQ(m->s.sets[0].vram[0][0x1C00], 0xAA);
    EXPECT_EQ(m->s.sets[1].vram[0][0x1C00], 0x00);
    EXPECT_EQ(m->s.sets[1].vram[0][0x1BFF], 0xBB);
    EXPECT_EQ(m->s.sets[0].vram[0][0x1BFF], 0x00);
    // Reads always come from write_set.
    m->s.sets[1].vram[0][0x1C00] = 0x11;
    EXPECT_EQ(bus_read(m.get(), 0x9C00), 0x11);
}

TEST_F(BusTest, MirrorCopiesOnlyInsideRangeAndDepthLimit) {
    m->mirror_set = 0;
    m->s.write_set = 1;
    // The bounds are offsets into VRAM, not bus addresses: 0x8810 is offset 0x0810.
    m->mirror_lo = 0x0810;
    m->mirror_hi = 0x08FF;
    bus_write(m.get(), 0x8810, 1);
    EXPECT_EQ(m->s.sets[1].vram[0][0x0810], 1);
    EXPECT_EQ(m->s.sets[0].vram[0][0x0810], 1);
    bus_write(m.get(), 0x8900, 2);
    EXPECT_EQ(m->s.sets[1].vram[0][0x0900], 2);
    EXPECT_EQ(m->s.sets[0].vram[0][0x0900], 0);

    // Mirroring stops when synthetic_status_depth exceeds mirror_depth_limit. Depth 1 against
    // limit 0 writes just the target set; raising the limit to 1 brings the copy back.
    m->synthetic_status_depth = 1;
    m->mirror_depth_limit = 0;
    bus_write(m.get(), 0x8811, 3);
    EXPECT_EQ(m->s.sets[1].vram[0][0x0811], 3);
    EXPECT_EQ(m->s.sets[0].vram[0][0x0811], 0);
    m->mirror_depth_limit = 1;
    bus_write(m.get(), 0x8812, 4);
    EXPECT_EQ(m->s.sets[0].vram[0][0x0812], 4);
}

TEST_F(BusTest, VramBankFollowsVbk) {
    m->s.vbk = 1;
    bus_write(m.get(), 0x8000, 7);
    EXPECT_EQ(m->s.sets[0].vram[1][0], 7);
    EXPECT_EQ(m->s.sets[0].vram[0][0], 0);
    EXPECT_EQ(bus_read(m.get(), 0x8000), 7);
}

TEST_F(BusTest, FixedRegions) {
    m->s.hram[0] = 0x12;
    m->s.ie = 0xE5;
    // Index 0x9F is the last OAM byte, at 0xFE9F. The next address already belongs to the unusable
    // area, which reads 0.
    m->s.sets[0].oam[0x9F] = 0x34;
    EXPECT_EQ(bus_read(m.get(), 0xFF80), 0x12);
    EXPECT_EQ(bus_read(m.get(), 0xFFFF), 0xE5);
    EXPECT_EQ(bus_read(m.get(), 0xFE9F), 0x34);
    EXPECT_EQ(bus_read(m.get(), 0xFEA0), 0);
    EXPECT_EQ(bus_read(m.get(), 0xFEFF), 0);
    bus_write(m.get(), 0xFEA5, 0x99);  // unusable area swallows writes
    EXPECT_EQ(bus_read(m.get(), 0xFEA5), 0);
    bus_write(m.get(), 0xFFFF, 0xFF);
    EXPECT_EQ(m->s.ie, 0xFF);  // all 8 bits kept
    bus_write(m.get(), 0xFFFE, 0x77);
    // 0xFFFE - 0xFF80 = 126, the last HRAM byte; 0xFFFF right after it is the interrupt enable
    // register.
    EXPECT_EQ(m->s.hram[126], 0x77);
}

// The fine table has one entry per 256 bytes, so a watch on 0xD123 nulls entry 0xD1 and leaves
// 0xD2 direct. watch_table stays null until a rebuild finds a watch.
TEST_F(BusTest, WatchedPagesLeaveTheFastWritePath) {
    rebuild_pages(m.get());
    EXPECT_NE(m->bus.fine_write_pages[0xD1], nullptr);
    EXPECT_EQ(m->bus.watch_table, nullptr);
    WatchLog log;
    ASSERT_EQ(add_write_watch(m.get(), 0xD123, record_watch, &log), 0);
    rebuild_pages(m.get());
    EXPECT_EQ(m->bus.fine_write_pages[0xD1], nullptr);
    EXPECT_NE(m->bus.fine_write_pages[0xD2], nullptr);
    EXPECT_EQ(m->bus.watch_table, m->watch_flags);
    // The 4 KB page stays direct; the precise path checks watch_flags itself.
    EXPECT_NE(m->bus.write_pages[0xD], nullptr);
}

// Each page pointer has its start address already subtracted, so it is indexed with the full
// 16-bit address: read_pages[0xD][0xD456] reaches wram[3][0x456]. A null entry means the page has
// no direct access.
TEST_F(BusTest, PagesArePreBiased) {
    m->s.wram_bank = 3;
    m->s.wram[3][0x456] = 0x42;
    m->s.sets[0].vram[0][0x0123] = 0x24;
    rebuild_pages(m.get());
    EXPECT_EQ(m->bus.read_pages[0xD][0xD456], 0x42);
    EXPECT_EQ(m->bus.read_pages[0x8][0x8123], 0x24);
    // Pages 4 to 7 show one ROM bank, so the entry for page 5 can also be indexed with 0x4000, the
    // bank's first byte, where the test ROM has the bank number.
    EXPECT_EQ(m->bus.read_pages[0x5][0x4000], 1);  // bank 1 at reset
    EXPECT_EQ(m->bus.read_pages[0xA], nullptr);
    EXPECT_EQ(m->bus.write_pages[0x2], nullptr);
    EXPECT_EQ(m->bus.hram_base[0xFF80], m->s.hram[0]);
}

// Offsets 0x0810 up to 0x0A00 touch pages 0x88 and 0x89, which lose their direct pointer so that
// writes there can be copied. Page 0x8A begins exactly at mirror_hi and stays direct, so the upper
// bound is exclusive.
TEST_F(BusTest, VramFinePagesFollowRoutingAndMirror) {
    m->s.write_set = 1;
    m->upper_map_set = 0;
    m->mirror_set = 0;
    m->mirror_lo = 0x0810;
    m->mirror_hi = 0x0A00;
    rebuild_pages(m.get());
    EXPECT_EQ(m->bus.write_pages[0x8], nullptr);
    EXPECT_EQ(m->bus.fine_write_pages[0x87], m->bus.vram_write_low);
    EXPECT_EQ(m->bus.fine_write_pages[0x88], nullptr);  // overlaps the mirror range
    EXPECT_EQ(m->bus.fine_write_pages[0x89], nullptr);
    EXPECT_EQ(m->bus.fine_write_pages[0x8A], m->bus.vram_write_low);
    // Upper map goes to set 0, which is also the mirror: no mirror there.
    EXPECT_EQ(m->bus.mirror_write_high, nullptr);
    EXPECT_EQ(m->bus.fine_write_pages[0x9C], m->bus.vram_write_high);
    // Writes through the table instead of bus_write, to prove that the biased pointer lands in set
    // 0 at 0x9C05 - 0x8000 = 0x1C05.
    m->bus.fine_write_pages[0x9C][0x9C05] = 5;
    EXPECT_EQ(m->s.sets[0].vram[0][0x1C05], 5);
}

TEST_F(BusTest, SnapshotRoundTripAndLengthRefusal) {
    std::vector<uint8_t> block(kSnapshotSize);
    m->s.a = 0x42;
    m->s.wram[2][7] = 9;
    snapshot_save(m.get(), block.data());
    EXPECT_EQ(block[0], 0x42);
    // Checks the position inside the block, not just the round trip: bank 2, byte 7 lies 2 * 4096
    // + 7 bytes into the wram field.
    EXPECT_EQ(block[offsetof(MachineSnapshot, wram) + 2 * 4096 + 7], 9);

    m->s.a = 0;
    // A block one byte short or long is refused before anything is copied, so the register keeps
    // its 0.
    EXPECT_EQ(snapshot_load(m.get(), block.data(), kSnapshotSize - 1), -1);
    EXPECT_EQ(m->s.a, 0);
    EXPECT_EQ(snapshot_load(m.get(), block.data(), kSnapshotSize + 1), -1);
    EXPECT_EQ(snapshot_load(m.get(), block.data(), kSnapshotSize), 0);
    EXPECT_EQ(m->s.a, 0x42);
}

// The block covers the emulated state in m->s. Hooks, routing and the synthetic depth live outside
// it and must keep the values set after the save.
TEST_F(BusTest, SnapshotLoadLeavesHostTablesAlone) {
    std::vector<uint8_t> block(kSnapshotSize);
    snapshot_save(m.get(), block.data());
    auto hook = [](Machine*, void*) { return 0; };
    ASSERT_EQ(add_hook(m.get(), 1, 0x4100, hook, nullptr), 0);
    m->synthetic_status_depth = 2;
    m->upper_map_set = 1;
    ASSERT_EQ(snapshot_load(m.get(), block.data(), block.size()), 0);
    EXPECT_EQ(m->hook_count, 1);
    EXPECT_EQ(m->synthetic_status_depth, 2);
    EXPECT_EQ(m->upper_map_set, 1);
}

TEST_F(BusTest, RebuildAfterSnapshotWithOtherVbkReadsTheRightBank) {
    m->s.sets[0].vram[0][0] = 0xA0;
    m->s.sets[0].vram[1][0] = 0xB1;
    rebuild_pages(m.get());
    EXPECT_EQ(m->bus.read_pages[0x8][0x8000], 0xA0);
    std::vector<uint8_t> block(kSnapshotSize);
    snapshot_save(m.get(), block.data());
    // Patches the bank select inside the saved block, so the load changes the mapping without a
    // register write. The rebuild has to notice this, or page 8 would go on reading bank 0.
    block[offsetof(MachineSnapshot, vbk)] = 1;
    ASSERT_EQ(snapshot_load(m.get(), block.data(), block.size()), 0);
    rebuild_pages(m.get());
    EXPECT_EQ(m->bus.read_pages[0x8][0x8000], 0xB1);
}

// Copying a Machine also copies its page pointers, which still point into the original's memory.
// The rebuild must detect this even though no bank or routing value differs; otherwise the read
// would miss the 0x5A.
TEST_F(BusTest, RebuildNoticesACopiedRecord) {
    rebuild_pages(m.get());
    auto copy = std::make_unique<Machine>(*m);
    rebuild_pages(copy.get());
    copy->s.wram[0][5] = 0x5A;
    EXPECT_EQ(copy->bus.read_pages[0xC][0xC005], 0x5A);
}

TEST_F(BusTest, HookAndWatchTablesHaveLimits) {
    auto hook = [](Machine*, void*) { return 0; };
    EXPECT_EQ(add_hook(m.get(), 5, 0x8000, hook, nullptr), -1);
    EXPECT_EQ(add_hook(m.get(), 5, 0x0150, hook, nullptr), 0);
    EXPECT_EQ(m->hooks[0].bank, -1);  // bank 0 addresses match any bank
    EXPECT_EQ(m->address_flags[0x0150] & kAddrHook, kAddrHook);
    // Starts at 1 because the 0x0150 hook took the first slot. Repeated hooks on one address use a
    // slot each.
    for (int i = 1; i < kMaxHooks; i++) ASSERT_EQ(add_hook(m.get(), 2, 0x4000, hook, nullptr), 0);
    EXPECT_EQ(m->hooks[1].bank, 2);
    EXPECT_EQ(add_hook(m.get(), 2, 0x4001, hook, nullptr), -1);
    EXPECT_EQ(m->hook_count, kMaxHooks);
    // A refused hook must leave no flag behind, since its address would be marked with no table
    // entry to match.
    EXPECT_EQ(m->address_flags[0x4001], 0);

    // The null user pointer is never used here because the test makes no bus write.
    for (int i = 0; i < kMaxWatches; i++) ASSERT_EQ(add_write_watch(m.get(), 0xC000, record_watch, nullptr), 0);
    EXPECT_EQ(add_write_watch(m.get(), 0xC001, record_watch, nullptr), -1);
    EXPECT_EQ(m->watch_count, kMaxWatches);
    EXPECT_EQ(m->watch_flags[1], 0);
}

// A nonzero synthetic_status_depth freezes time: advance leaves the clock alone and the deadline
// becomes kNever. Back at depth 0, update_deadline restores the next event.
TEST_F(BusTest, FrozenTimeStopsAdvanceAndDeadline) {
    const uint64_t before = m->s.now;
    m->synthetic_status_depth = 1;
    advance(m.get(), 4);
    EXPECT_EQ(m->s.now, before);
    update_deadline(m.get());
    EXPECT_EQ(m->bus.event_deadline, kNever);
    EXPECT_EQ(m->bus.frozen, 1);
    m->synthetic_status_depth = 0;
    update_deadline(m.get());
    EXPECT_EQ(m->bus.event_deadline, m->s.next_event);
}

TEST_F(BusTest, TimerOverflowEntersTheDeadline) {
    struct Case {
        uint8_t tac;
        uint16_t div;
        uint8_t tima;
        uint64_t expected_after_now;
    };
    // The next tick, then one period for each count TIMA still has before it overflows.
    const Case cases[] = {
        {0x04, 0x0000, 0xFF, 1024}, {0x05, 0x0003, 0xFF, 13},          {0x06, 0x0040, 0xFF, 64},
        {0x07, 0x00FF, 0xFF, 1},    {0x05, 0x0003, 0xFE, 13 + 16},     {0x05, 0x0003, 0x00, 13 + 255 * 16},
        {0x04, 0x03FF, 0x00, 1 + 255 * 1024},                          {0x07, 0x0000, 0x80, 256 + 127 * 256},
    };
    m->s.now = 1000;
    for (const Case& c : cases) {
        m->s.tac = c.tac;
        m->s.div_counter = c.div;
        m->s.tima = c.tima;
        // With no other event pending, the deadline comes from the timer alone. For TAC 0x05 and
        // divider 3 the next tick is 16 - 3 = 13 clocks away, and TIMA 0xFE needs one more period
        // of 16.
        m->s.next_event = kNever;
        update_deadline(m.get());
        EXPECT_EQ(m->bus.event_deadline, m->s.now + c.expected_after_now) << int(c.tac) << " " << int(c.tima);
        EXPECT_EQ(m->bus.deadline_margin, m->bus.event_deadline - 24);
    }
    // A deadline closer than the longest instruction leaves no margin at all.
    m->s.now = 0;
    m->s.tac = 0x05;
    m->s.div_counter = 0x0003;
    m->s.tima = 0xFF;
    update_deadline(m.get());
    EXPECT_EQ(m->bus.event_deadline, 13u);
    // 13 - 24 would wrap around in unsigned arithmetic, so the margin is held at 0.
    EXPECT_EQ(m->bus.deadline_margin, 0u);
}

TEST_F(BusTest, AdvanceCountsTimerTicksAcrossTheDivider) {
    m->s.tac = 0x05;  // tap bit 3: one tick every 16 clocks
    m->s.div_counter = 0xFFF8;
    m->s.tima = 0xFE;
    m->s.tma = 0x80;
    m->s.if_ = 0;
    m->s.next_event = kNever;
    // The 16-bit divider wraps from 0xFFF8 to 0, which drops bit 3 and ticks TIMA to 0xFF. The
    // next falling edge is 16 clocks later, on the last of the four calls below, and overflows it.
    advance(m.get(), 8);  // crosses 0x10000: one falling edge
    EXPECT_EQ(m->s.div_counter, 0x0000);
    EXPECT_EQ(m->s.tima, 0xFF);
    for (int i = 0; i < 4; i++) advance(m.get(), 4);
    EXPECT_EQ(m->s.tima, 0x80);  // reload and request in the same tick
    EXPECT_EQ(m->s.if_ & 0x04, 0x04);
}

TEST_F(BusTest, NeedsPreciseConditions) {
    struct Case {
        const char* name;
        void (*setup)(Machine*);
        bool precise;
    };
    const Case cases[] = {
        {"plain", [](Machine*) {}, false},
        {"halted", [](Machine* x) { x->s.halted = 1; }, true},
        {"ei pending", [](Machine* x) { x->s.ei_pending = 1; }, true},
        {"halt repeat", [](Machine* x) { x->s.halt_repeat = 1; }, true},
        {"interrupt due",
         [](Machine* x) {
             x->s.ime = 1;
             x->s.ie = 1;
             x->s.if_ = 1;
         },
         true},
        {"interrupt masked",
         [](Machine* x) {
             x->s.ime = 1;
             // Bit 5 is outside the five interrupt sources, so it doesn't count as due even when
             // enabled and requested.
             x->s.ie = 0x20;
             x->s.if_ = 0x20;
         },
         false},
        {"frame complete in mode 0", [](Machine* x) { x->frame_complete = 1; }, true},
        {"frame complete in mode 1",
         [](Machine* x) {
             x->frame_complete = 1;
             x->bus.run_mode = 1;
         },
         false},
    };
    for (const Case& c : cases) {
        // Reloads the machine for each case so that flags set by the previous one don't carry
        // over.
        machine_load(m.get(), rom.data(), rom.size(), 48000);
        m->s.if_ = 0;
        c.setup(m.get());
        update_deadline(m.get());
        EXPECT_EQ(m->bus.needs_precise != 0, c.precise) << c.name;
        if (c.precise) {
            // A limit of 0 keeps the fast path from running at all, since no clock value lies
            // below it.
            EXPECT_EQ(m->bus.fast_limit, 0u) << c.name;
        }
    }
}

TEST_F(BusTest, LcdOffFrameEndBoundsTheFastLimit) {
    // Bit 7 of 0x11 is clear, so the LCD is off. No line events occur then, and the frame end is
    // counted from run_start: 154 lines of 456 clocks make 70224, doubled at double speed.
    m->s.io[kLCDC] = 0x11;
    m->bus.run_mode = 0;
    m->bus.run_start = 1000;
    m->s.next_event = kNever;
    m->s.if_ = 0;
    update_deadline(m.get());
    EXPECT_EQ(m->bus.lcd_off_frame_end, 1000u + 70224u);
    EXPECT_EQ(m->bus.fast_limit, 1000u + 70224u);
    EXPECT_EQ(m->bus.cached_ly, 0);
    EXPECT_EQ(m->bus.cached_stat & 0x07, 0);
    m->s.speed_shift = 1;
    update_deadline(m.get());
    EXPECT_EQ(m->bus.lcd_off_frame_end, 1000u + 140448u);
}

// Distances from now are rescaled, not the times themselves. Going to double speed, the 80 clocks
// left until next_event become 160, and the 100 already spent in the line become 200, which moves
// line_start back to 800.
TEST_F(BusTest, SpeedSwitchReexpressesPendingTimes) {
    m->s.now = 1000;
    m->s.line_start = 900;
    m->s.next_event = 1080;
    m->s.serial_pending = 1;
    m->s.serial_done = 1100;
    m->s.io[kKEY1] = 1;
    speed_switch(m.get());
    EXPECT_EQ(m->s.speed_shift, 1);
    EXPECT_EQ(m->s.next_event, 1160u);
    EXPECT_EQ(m->s.line_start, 800u);
    EXPECT_EQ(m->s.serial_done, 1200u);
    EXPECT_EQ(m->s.io[kKEY1] & 1, 0);
    EXPECT_EQ(m->s.sound_epoch_now, 1000u);
    EXPECT_EQ(m->s.sound_epoch_time, 1000u);

    m->s.now = 1400;
    // KEY1 bit 0 was cleared by the first switch and isn't set again, so speed_switch toggles
    // without checking it; that check is up to the caller.
    speed_switch(m.get());  // back to normal speed: durations halve
    EXPECT_EQ(m->s.speed_shift, 0);
    EXPECT_EQ(m->s.next_event, 1400u);  // it had passed: remaining 0
    EXPECT_EQ(m->s.sound_epoch_time, 1200u);  // 400 double-speed clocks = 200 normal
}

TEST_F(BusTest, SpeedSwitchNeverMovesLineStartBelowZero) {
    m->s.now = 100;
    m->s.line_start = 0;
    m->s.next_event = 150;
    speed_switch(m.get());
    EXPECT_EQ(m->s.line_start, 0u);  // 200 back from 100 would be negative
    EXPECT_EQ(m->s.next_event, 200u);
}

}  // namespace
