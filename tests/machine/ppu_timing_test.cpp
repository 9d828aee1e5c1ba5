// Display timing: the mode sequence, VBlank, STAT interrupt edges, switching the display on and
// off, the window-reached flag, synthetic status while time is frozen, and double speed.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/io.h"
#include "machine/machine.h"
#include "machine/ppu.h"
#include "tests/support/rom_builder.h"

namespace {

constexpr uint64_t kLine = 456;
constexpr uint64_t kFrame = 70224;

struct PpuFixture : ::testing::Test {
    std::vector<uint8_t> rom = make_rom(2);
    std::unique_ptr<Machine> m = std::make_unique<Machine>();

    void SetUp() override {
        ASSERT_EQ(machine_load(m.get(), rom.data(), rom.size(), 48000), 0);
        m->s.if_ = 0;
    }
    // Sets the clock and lets the display catch up, as advance does when an event falls due.
    void go_to(uint64_t t) {
        m->s.now = t;
        if (m->s.now >= m->s.next_event) ppu_catch_up(m.get());
    }
    // Steps one machine cycle at a time and counts STAT interrupt requests up to time end.
    int count_stat_irqs(uint64_t end) {
        int count = 0;
        while (m->s.now + 4 <= end) {
            advance(m.get(), 4);
            if (m->s.if_ & 0x02) {
                count++;
                m->s.if_ &= static_cast<uint8_t>(~0x02u);
            }
        }
        return count;
    }
    uint8_t read(uint16_t address) { return bus_read(m.get(), address); }
    void write(uint16_t address, uint8_t value) { bus_write(m.get(), address, value); }
};

struct Checkpoint {
    uint64_t time;  // normal-speed clocks since the display was switched on
    int mode;
    uint8_t ly;
};

class ModeSequence : public PpuFixture, public ::testing::WithParamInterface<int> {};

TEST_P(ModeSequence, FollowsTheLineAndFrameDurations) {
    const int shift = GetParam();
    if (shift) speed_switch(m.get());  // at time 0, right after the display started
    ASSERT_EQ(m->s.speed_shift, shift);
    static constexpr Checkpoint kPoints[] = {
        {0, 2, 0},
        {79, 2, 0},
        {80, 3, 0},
        {251, 3, 0},
        {252, 0, 0},
        {455, 0, 0},
        {kLine, 2, 1},
        {kLine + 80, 3, 1},
        {kLine + 252, 0, 1},
        {143 * kLine + 252, 0, 143},
        {144 * kLine - 1, 0, 143},
        {144 * kLine, 1, 144},
        {145 * kLine + 300, 1, 145},
        {153 * kLine, 1, 153},
        {kFrame - 1, 1, 153},
        {kFrame, 2, 0},
        {kFrame + 80, 3, 0},
        {2 * kFrame + 144 * kLine, 1, 144},
    };
    for (const Checkpoint& p : kPoints) {
        go_to(p.time << shift);
        EXPECT_EQ(m->s.ppu_mode, p.mode) << "at " << p.time;
        EXPECT_EQ(m->s.ly, p.ly) << "at " << p.time;
        EXPECT_EQ(read(0xFF44), p.ly) << "at " << p.time;
        EXPECT_EQ(read(0xFF41) & 3, p.mode) << "at " << p.time;
    }
    EXPECT_EQ(m->s.frame_counter, 3u);
}

INSTANTIATE_TEST_SUITE_P(Speeds, ModeSequence, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return p.param ? std::string("Double") : std::string("Normal");
                         });

TEST_F(PpuFixture, SpeedSwitchMidLineKeepsTheRealTimeOfTheNextEvents) {
    const uint64_t t = 10 * kLine + 100;  // mode 3 of line 10, 152 clocks left of it
    go_to(t);
    ASSERT_EQ(m->s.ppu_mode, 3);
    speed_switch(m.get());
    EXPECT_EQ(m->s.next_event, t + 2 * 152);
    EXPECT_EQ(m->s.line_start, t - 2 * 100);
    go_to(t + 2 * 152 - 1);
    EXPECT_EQ(m->s.ppu_mode, 3);
    go_to(t + 2 * 152);
    EXPECT_EQ(m->s.ppu_mode, 0);
    // The line began 100 normal clocks before the switch: 356 normal, 712 double clocks remain.
    go_to(t + 2 * 356 - 1);
    EXPECT_EQ(m->s.ly, 10);
    go_to(t + 2 * 356);
    EXPECT_EQ(m->s.ly, 11);
    EXPECT_EQ(m->s.ppu_mode, 2);
    // And back: the remaining time halves again.
    speed_switch(m.get());
    EXPECT_EQ(m->s.next_event, t + 2 * 356 + 80);
}

TEST_F(PpuFixture, VBlankRequestAndFrameCompleteComeExactlyAtLine144) {
    go_to(144 * kLine - 1);
    EXPECT_EQ(m->s.if_ & 0x01, 0);
    EXPECT_EQ(m->frame_complete, 0);
    EXPECT_EQ(m->s.frame_counter, 0u);
    go_to(144 * kLine);
    EXPECT_EQ(m->s.if_ & 0x01, 0x01);
    EXPECT_EQ(m->frame_complete, 1);
    EXPECT_EQ(m->s.frame_counter, 1u);
    // No further requests in the rest of VBlank.
    m->s.if_ = 0;
    go_to(kFrame + 143 * kLine);
    EXPECT_EQ(m->s.if_ & 0x01, 0);
    EXPECT_EQ(m->s.frame_counter, 1u);
}

struct StatCase {
    const char* name;
    uint8_t stat;
    uint8_t lyc;
    int irqs;  // over one frame from the STAT write at the start of line 0
};

class StatInterrupt : public PpuFixture, public ::testing::WithParamInterface<StatCase> {};

TEST_P(StatInterrupt, IsRequestedOnlyOnRisingEdgesOfTheCombinedLine) {
    const StatCase c = GetParam();
    write(0xFF45, c.lyc);
    m->s.if_ = 0;
    write(0xFF41, c.stat);
    int irqs = (m->s.if_ & 0x02) ? 1 : 0;
    m->s.if_ = 0;
    irqs += count_stat_irqs(kFrame - 4);  // the next frame's line 0 is not counted
    EXPECT_EQ(irqs, c.irqs);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, StatInterrupt,
    ::testing::Values(StatCase{"None", 0x00, 0, 0}, StatCase{"HBlank", 0x08, 200, 144},
                      StatCase{"VBlank", 0x10, 200, 1}, StatCase{"OamSearch", 0x20, 200, 144},
                      // The mode-2 level is held through mode 3 into HBlank and on into the next line.
                      StatCase{"OamSearchAndHBlank", 0x28, 200, 1},
                      // HBlank of line 143 stays true into VBlank.
                      StatCase{"HBlankAndVBlank", 0x18, 200, 144},
                      StatCase{"OamSearchAndVBlank", 0x30, 200, 145}, StatCase{"LycLine5", 0x40, 5, 1},
                      StatCase{"LycLine0AtTheWrite", 0x40, 0, 1}, StatCase{"LycLine153", 0x40, 153, 1},
                      // Line 5 starts while the HBlank level of line 4 is still held, and the
                      // coincidence then holds the line up through line 5's own HBlank.
                      StatCase{"LycAndHBlank", 0x48, 5, 143}, StatCase{"LycInVBlankAndVBlank", 0x50, 150, 1},
                      // Bits 0-2 and 7 of the write are not stored.
                      StatCase{"ReadOnlyBitsIgnored", 0x87, 0, 0}),
    [](const ::testing::TestParamInfo<StatCase>& p) { return std::string(p.param.name); });

TEST_F(PpuFixture, WritingLycOrStatRaisesTheRequestWhenTheConditionBecomesTrue) {
    go_to(10 * kLine + 300);  // line 10, HBlank
    write(0xFF41, 0x40);
    EXPECT_EQ(m->s.if_ & 0x02, 0);
    write(0xFF45, 10);
    EXPECT_EQ(m->s.if_ & 0x02, 0x02);
    EXPECT_EQ(read(0xFF41), 0x80 | 0x40 | 0x04 | 0x00);
    m->s.if_ = 0;
    write(0xFF41, 0x48);  // still true: no new edge
    EXPECT_EQ(m->s.if_ & 0x02, 0);
    write(0xFF45, 11);  // now only HBlank holds the line up
    EXPECT_EQ(m->s.if_ & 0x02, 0);
    write(0xFF41, 0x00);
    write(0xFF41, 0x08);
    EXPECT_EQ(m->s.if_ & 0x02, 0x02);
}

TEST_F(PpuFixture, LcdcWriteWithTheDisplayOnDoesNotRestart) {
    go_to(10 * kLine + 300);
    const uint64_t next = m->s.next_event;
    const uint64_t start = m->s.line_start;
    write(0xFF40, 0x93);
    EXPECT_EQ(m->s.ly, 10);
    EXPECT_EQ(m->s.ppu_mode, 0);
    EXPECT_EQ(m->s.next_event, next);
    EXPECT_EQ(m->s.line_start, start);
    EXPECT_EQ(read(0xFF40), 0x93);
}

TEST_F(PpuFixture, DisplayOffStopsTimingAndInterruptsAndOnRestartsAtLineZero) {
    go_to(20 * kLine + 100);
    write(0xFF45, 0);
    write(0xFF41, 0x78);  // every source
    write(0xFF40, 0x11);
    EXPECT_EQ(m->s.ppu_mode, -1);
    EXPECT_EQ(m->s.ly, 0);
    EXPECT_EQ(m->s.next_event, kNever);
    EXPECT_EQ(m->s.stat_line, 0);
    m->s.if_ = 0;
    EXPECT_EQ(count_stat_irqs(m->s.now + 2 * kFrame), 0);
    EXPECT_EQ(m->s.if_, 0);
    EXPECT_EQ(m->frame_complete, 0);
    EXPECT_EQ(read(0xFF44), 0);
    EXPECT_EQ(read(0xFF41), 0xF8);  // no mode and no coincidence although LY and LYC are both 0
    update_deadline(m.get());
    EXPECT_EQ(m->bus.cached_ly, 0);
    EXPECT_EQ(m->bus.cached_stat, 0xF8);

    const uint64_t on = m->s.now;
    write(0xFF41, 0x00);
    write(0xFF40, 0x91);
    EXPECT_EQ(m->s.ppu_mode, 2);
    EXPECT_EQ(m->s.ly, 0);
    EXPECT_EQ(m->s.line_start, on);
    EXPECT_EQ(m->s.next_event, on + 80);
    EXPECT_EQ(m->s.frame_lcdc, 0x91);
    go_to(on + 144 * kLine);
    EXPECT_EQ(m->frame_complete, 1);
}

TEST_F(PpuFixture, SwitchingOnEvaluatesTheStatCondition) {
    write(0xFF40, 0x11);
    write(0xFF41, 0x20);  // mode-2 source, but the display is off
    EXPECT_EQ(m->s.if_ & 0x02, 0);
    write(0xFF40, 0x91);
    EXPECT_EQ(m->s.if_ & 0x02, 0x02);
}

struct WindowCase {
    uint8_t wy;
    uint8_t line;  // the line reached
    bool reached;
};

class WindowReached : public PpuFixture, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowReached, IsSetWhenWyMatchesLyAtALineStart) {
    const WindowCase c = GetParam();
    write(0xFF40, 0x11);
    write(0xFF4A, c.wy);
    write(0xFF40, 0x91);
    const uint64_t on = m->s.now;
    go_to(on + c.line * kLine + 100);
    EXPECT_EQ(m->s.ly, c.line);
    EXPECT_EQ(m->s.window_reached, c.reached ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, WindowReached,
                         ::testing::Values(WindowCase{0, 0, true}, WindowCase{0, 100, true},
                                           WindowCase{5, 4, false}, WindowCase{5, 5, true},
                                           WindowCase{143, 143, true}, WindowCase{144, 150, false},
                                           WindowCase{200, 153, false}));

TEST_F(PpuFixture, WindowReachedIsClearedAtTheNextFrameUnlessWyIsZero) {
    write(0xFF4A, 5);
    go_to(10 * kLine);
    ASSERT_EQ(m->s.window_reached, 1);
    go_to(kFrame + 100);
    EXPECT_EQ(m->s.window_reached, 0);
    write(0xFF4A, 0);
    go_to(2 * kFrame + 100);
    EXPECT_EQ(m->s.window_reached, 1);
    // WY changed after the line start is not seen until a line starts with LY = WY.
    write(0xFF4A, 2);
    go_to(3 * kFrame + 1 * kLine + 100);
    EXPECT_EQ(m->s.window_reached, 0);
    go_to(3 * kFrame + 2 * kLine);
    EXPECT_EQ(m->s.window_reached, 1);
}

TEST_F(PpuFixture, SyntheticStatusCyclesModesAndLinesWhileTimeIsFrozen) {
    go_to(50 * kLine + 10);
    const uint64_t now = m->s.now;
    write(0xFF45, 2);
    m->synthetic_status_depth = 1;
    m->synthetic_ly = 0;
    m->synthetic_phase = 0;
    struct Read {
        uint16_t address;
        uint8_t expected;
    };
    // Sub-phase 0, 1, 2 show modes 2, 3, 0; an LY read moves one line on; coincidence with LYC = 2.
    static constexpr Read kReads[] = {
        {0xFF41, 0x83},        {0xFF41, 0x80}, {0xFF41, 0x82}, {0xFF41, 0x83}, {0xFF44, 2},
        {0xFF41, 0x80 | 0x04}, {0xFF44, 3},    {0xFF41, 0x82}, {0xFF41, 0x83},
    };
    for (const Read& r : kReads) {
        EXPECT_EQ(read(r.address), r.expected) << std::hex << r.address;
    }
    // A loop waiting for line 144 gets there, and VBlank shows mode 1 in every sub-phase.
    int reads = 0;
    while (read(0xFF44) != 144 && reads < 200) reads++;
    EXPECT_EQ(reads, 144 - 4 - 1);
    for (int i = 0; i < 3; i++) EXPECT_EQ(read(0xFF41) & 3, 1);
    m->synthetic_ly = 153;
    EXPECT_EQ(read(0xFF44), 0);  // wraps after 153

    for (int i = 0; i < 1000; i++) advance(m.get(), 4);
    EXPECT_EQ(m->s.now, now);
    EXPECT_EQ(m->s.ly, 50);
    update_deadline(m.get());
    EXPECT_EQ(m->bus.event_deadline, kNever);

    m->synthetic_status_depth = 0;
    EXPECT_EQ(read(0xFF44), 50);
    EXPECT_EQ(read(0xFF41), 0x82);
}

TEST_F(PpuFixture, HiddenDisplayReadsAsOff) {
    go_to(30 * kLine + 100);
    m->lcd_hidden = 1;
    EXPECT_EQ(read(0xFF40), 0x11);
    EXPECT_EQ(read(0xFF44), 0);
    EXPECT_EQ(read(0xFF41) & 7, 0);
    update_deadline(m.get());
    EXPECT_EQ(m->bus.cached_ly, 0);
    m->lcd_hidden = 0;
    EXPECT_EQ(read(0xFF44), 30);
    // Timing went on underneath.
    go_to(31 * kLine);
    EXPECT_EQ(m->s.ly, 31);
}

TEST_F(PpuFixture, PaletteIndexAutoIncrementsAndWrapsWithinTheWriteSet) {
    m->s.write_set = 1;
    write(0xFF68, 0xBE);  // index 0x3E, auto-increment; bit 6 is not stored
    EXPECT_EQ(read(0xFF68), 0xFE);
    write(0xFF69, 0x11);
    write(0xFF69, 0x22);
    write(0xFF69, 0x33);
    EXPECT_EQ(m->s.sets[1].bg_palette[0x3E], 0x11);
    EXPECT_EQ(m->s.sets[1].bg_palette[0x3F], 0x22);
    EXPECT_EQ(m->s.sets[1].bg_palette[0x00], 0x33);
    EXPECT_EQ(m->s.sets[0].bg_palette[0x00], 0xFF);
    EXPECT_EQ(read(0xFF68), 0xC1);
    write(0xFF6A, 0x05);  // no auto-increment
    write(0xFF6B, 0x44);
    write(0xFF6B, 0x55);
    EXPECT_EQ(m->s.sets[1].obj_palette[0x05], 0x55);
    EXPECT_EQ(read(0xFF6B), 0x55);
    EXPECT_EQ(read(0xFF6A), 0x45);
}

}  // namespace
