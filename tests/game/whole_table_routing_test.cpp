// Video routing, the set stack with the interrupt and job paths, picture layouts and copy_state.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game/context.h"
#include "game/hooks.h"
#include "game/whole_table.h"
#include "machine/machine.h"
#include "machine/run.h"
#include "tests/support/game_rig.h"

namespace {

// Checks where video writes go and how the picture is put together from the two VideoSets. The
// stage and the active flag choose a set for the current half, and a stack of sets overrides that
// choice while an interrupt handler or queued job runs, until a pop restores it. The tests drive
// this through direct calls, bus writes, real interrupts and the job queue. The rest compare
// picture layouts with expected line routes and probe which bytes of a snapshot copy_state takes.
class WholeTableRig : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_open(&rig, kRigIdleMain)) << rig.error;
        ctx = rig.ctx;
        m = &ctx->machine;
        rig_frames(&rig, 2);
    }
    void TearDown() override { rig_close(&rig); }

    void play_stage(uint8_t stage, bool active) {
        game_byte(ctx, ctx->profile->mode_addr) = 4;
        game_byte(ctx, ctx->profile->stage_addr) = stage;
        whole_table_reset(ctx, active);
    }

    GameRig rig;
    GameContext* ctx = nullptr;
    Machine* m = nullptr;
};

// stack lists the sets pushed in order after the stage is entered. In upper_map_set and
// mirror_set, -1 means that none is in use.
struct RouteCase {
    const char* name;
    bool active;
    uint8_t stage;
    std::vector<int> stack;
    int write_set;
    int upper_map_set;
    int mirror_set;
};

TEST_F(WholeTableRig, RouteVideoFollowsHalfAndStack) {
    const RouteCase cases[] = {
        {"inactive upper stage", false, 2, {}, 0, -1, -1},
        {"active upper half", true, 2, {}, 1, 0, 0},
        {"active lower half", true, 3, {}, 0, 0, -1},
        {"timer interrupt in upper half", true, 2, {1}, 1, 0, -1},
        {"vblank in upper half", true, 2, {0}, 0, 0, -1},
        {"job of lower half queued in upper", true, 2, {1, 0}, 0, 0, -1},
        {"stage without a table", true, 12, {}, 0, 0, -1},
        {"stage beyond the tables", true, 40, {}, 0, 0, -1},
    };
    for (const RouteCase& c : cases) {
        play_stage(c.stage, c.active);
        // The last push decides the write set: {1, 0} in the upper half ends on set 0. Each pushed
        // case also expects the mirror off, although the upper half alone mirrors into set 0.
        for (int v : c.stack) push_set(ctx, v);
        EXPECT_EQ(m->s.write_set, c.write_set) << c.name;
        EXPECT_EQ(m->upper_map_set, c.upper_map_set) << c.name;
        EXPECT_EQ(m->mirror_set, c.mirror_set) << c.name;
        // The mirrored range is the same in every case, even when mirror_set is -1.
        EXPECT_EQ(m->mirror_lo, 0x0810) << c.name;
        EXPECT_EQ(m->mirror_hi, 0x0900) << c.name;
    }
}

TEST_F(WholeTableRig, SetStackWrapsAtSixteenAndNeverGoesBelowZero) {
    play_stage(2, true);
    for (int i = 0; i < 16; i++) push_set(ctx, 0);
    EXPECT_EQ(ctx->persist.set_stack_depth, 16);
    // The seventeenth push finds all 16 slots taken and starts again at slot 0, so the depth
    // becomes 1 rather than 17.
    push_set(ctx, 1);
    EXPECT_EQ(ctx->persist.set_stack_depth, 1);
    EXPECT_EQ(ctx->persist.set_stack[0], 1);
    EXPECT_EQ(m->s.write_set, 1);
    pop_set(ctx);
    // The first pop empties the stack; this one finds it empty and must leave the depth at 0.
    pop_set(ctx);
    EXPECT_EQ(ctx->persist.set_stack_depth, 0);
    EXPECT_EQ(m->mirror_set, 0) << "back to the upper half's own routing";
}

TEST_F(WholeTableRig, StageWriteByTheGameReroutes) {
    play_stage(3, true);
    ASSERT_EQ(m->s.write_set, 0);
    // A write through the bus reroutes by itself. Assigning through game_byte only changes the
    // byte, which is why the job test calls route_video afterwards.
    bus_write(m, ctx->profile->stage_addr, 2);  // as the CPU would
    EXPECT_EQ(m->s.write_set, 1);
    EXPECT_EQ(m->mirror_set, 0);
}

// The interrupt observer puts VBlank on VideoSet 0 and leaves other handlers on the current set.
TEST_F(WholeTableRig, InterruptHandlersWriteIntoTheirSets) {
    play_stage(2, true);
    // Both cells are cleared in both sets, so a handler that wrote into the wrong one would show
    // up.
    m->s.sets[0].vram[0][0x100] = m->s.sets[1].vram[0][0x100] = 0;
    m->s.sets[0].vram[0][0x101] = m->s.sets[1].vram[0][0x101] = 0;
    // Bit 0 enables the VBlank interrupt and bit 2 the timer interrupt.
    m->s.ie = 0x05;
    m->s.if_ = 0x04;  // the timer handler now, the VBlank handler early in the next frame
    rig_frames(&rig, 2);
    // The timer handler's 0x98 belongs in set 1, the current set of the upper half, while the
    // VBlank handler's 0x99 belongs in set 0.
    EXPECT_EQ(m->s.sets[1].vram[0][0x101], 0x98);
    EXPECT_EQ(m->s.sets[0].vram[0][0x101], 0);
    EXPECT_EQ(m->s.sets[0].vram[0][0x100], 0x99);
    EXPECT_EQ(m->s.sets[1].vram[0][0x100], 0);
    EXPECT_EQ(ctx->persist.set_stack_depth, 0) << "each RETI pops";
    EXPECT_EQ(m->s.write_set, 1);
}

// A job writes into the set that was current when it was queued, whatever half is current now.
TEST_F(WholeTableRig, JobsRunIntoTheSetTheyWereQueuedIn) {
    const GameProfile* p = ctx->profile;
    for (bool active : {true, false}) {
        play_stage(2, active);
        // Read before queuing, because this is the slot the job will take and job_sets is indexed
        // the same way.
        const uint8_t index = game_byte(ctx, p->job_write_addr);
        ASSERT_EQ(call_banked(m, rig_label(&rig, "queue_job"), 0, rig_label(&rig, "job_tile")), 1);
        EXPECT_EQ(ctx->persist.job_sets[index], active ? 1 : 0);

        // Moving to the lower half makes set 0 current. In the active pass the job must therefore
        // get set 1 from its queue entry, as the current routing would send it to set 0.
        game_byte(ctx, p->stage_addr) = 3;
        route_video(ctx);
        m->s.sets[0].vram[0][0x20] = m->s.sets[1].vram[0][0x20] = 0;
        ASSERT_EQ(call_routine(m, p->job_run), 1);
        EXPECT_EQ(m->s.sets[active ? 1 : 0].vram[0][0x20], 0x77) << active;
        EXPECT_EQ(m->s.sets[active ? 0 : 1].vram[0][0x20], 0) << active;
        EXPECT_EQ(ctx->persist.set_stack_depth, 0);
        // Once the job's set is popped, writes go to the lower half's set again.
        EXPECT_EQ(m->s.write_set, 0);
    }
}

struct LayoutCase {
    const char* name;
    bool active;
    uint8_t mode;
    uint8_t stage;
    bool narrow;
    int width;
    int height;
    std::vector<LineRoute> routes;
};

TEST_F(WholeTableRig, PictureLayouts) {
    // Set 1 gives 136 lines from row 0, set 0 gives 144 from row 136, and the last route fills 10
    // rows from row 280, which adds up to the height of 290.
    const std::vector<LineRoute> whole = {
        {1, 0, 136, 0, 0x03, 0}, {0, 0, 144, 136, 0x0C, 134}, {0, 143, 10, 280, 0x10, 134}};
    // The same 10-row strip follows a single full screen here: 144 + 10 = 154 rows.
    const std::vector<LineRoute> band = {{0, 0, 144, 0, 0x08, 134}, {0, 143, 10, 144, 0x10, 134}};
    const std::vector<LineRoute> plain = {{0, 0, 144, 0, 0x00, 0}};
    // With the view off, the band belongs to stages 12 to 21 in mode 4. Both ends are tried, then
    // stage 22 and mode 5, which fall back to the plain 160 by 144 picture. The narrow setting
    // changes only the width, not the routes.
    const LayoutCase cases[] = {
        {"whole table", true, 4, 2, false, 192, 290, whole},
        {"whole table narrow", true, 4, 3, true, 160, 290, whole},
        {"band first stage", false, 4, 12, false, 160, 154, band},
        {"band last stage", false, 4, 21, false, 160, 154, band},
        {"after the band", false, 4, 22, false, 160, 144, plain},
        {"band stage outside play", false, 5, 12, false, 160, 144, plain},
        {"table stage, view off", false, 4, 2, false, 160, 144, plain},
    };
    for (const LayoutCase& c : cases) {
        game_byte(ctx, ctx->profile->mode_addr) = c.mode;
        game_byte(ctx, ctx->profile->stage_addr) = c.stage;
        ctx->narrow_table = c.narrow ? 1 : 0;
        // Set directly, without a reset, so that the layout comes from set_picture_layout alone.
        ctx->persist.whole_active = c.active ? 1 : 0;
        set_picture_layout(ctx);
        EXPECT_EQ(m->s.picture_width, c.width) << c.name;
        EXPECT_EQ(m->s.picture_height, c.height) << c.name;
        // Must stop the test on a mismatch, because the loop below reads as many routes as are
        // expected.
        ASSERT_EQ(m->s.route_count, static_cast<int>(c.routes.size())) << c.name;
        for (size_t i = 0; i < c.routes.size(); i++) {
            const LineRoute& r = m->s.routes[i];
            const LineRoute& e = c.routes[i];
            EXPECT_TRUE(r.set == e.set && r.first_line == e.first_line && r.line_count == e.line_count &&
                        r.dest_row == e.dest_row && r.flags == e.flags && r.param == e.param)
                << c.name << " route " << i;
        }
    }
}

TEST_F(WholeTableRig, NarrowSettingChangesTheActiveLayoutAtOnce) {
    play_stage(2, true);
    EXPECT_EQ(m->s.picture_width, 192);
    // No reset or frame comes between the setting and the checks, so this call has to apply the
    // new layout itself.
    set_narrow_table(ctx, true);
    EXPECT_EQ(m->s.picture_width, 160);
    EXPECT_EQ(m->s.picture_height, 290);
    set_narrow_table(ctx, false);
    EXPECT_EQ(m->s.picture_width, 192);
}

TEST_F(WholeTableRig, OpenGivesThePlainViewOnVideoSetZero) {
    // No stage has been entered here, so these are the values left by opening the rig and running
    // two frames.
    EXPECT_EQ(m->s.picture_width, 160);
    EXPECT_EQ(m->s.picture_height, 144);
    EXPECT_EQ(m->s.write_set, 0);
    EXPECT_EQ(m->upper_map_set, -1);
    EXPECT_EQ(m->mirror_set, -1);
    EXPECT_EQ(m->hook_count, 20) << "the modified edition has no speed hooks";
    EXPECT_EQ(m->watch_count, 1);
    EXPECT_EQ(m->dma_observer_user, ctx);
    EXPECT_EQ(m->observer_user, ctx);
}

// One byte of the snapshot block, by offset, with whether the full and the partial copy should
// take it. Probes on neighbouring offsets pin an edge: 99639/99640 and 165175/165176 enclose the
// sample ring, 65536 bytes that neither copy takes.
struct CopyProbe {
    const char* what;
    size_t offset;
    bool copied_full;
    bool copied_partial;
};

// Which parts of the snapshot block each copy takes, for cartridge RAM sizes 0, 8 KB and 32 KB.
TEST(WholeTableCopyState, CopiesExactlyItsRanges) {
    for (uint32_t ram_size : {0u, 8192u, 32768u}) {
        std::vector<CopyProbe> probes = {
            {"registers", 0, true, true},
            {"rumble", 28, true, true},
            {"work RAM", 32804, true, true},
            {"joypad", 65848, true, true},
            {"VideoSet 0", 65849, true, false},
            {"VideoSet 1 palettes", 99192, true, false},
            {"write_set", 99196, true, true},
            {"sound state, first 360 bytes", 99639, true, true},
            {"sample ring", 99640, false, false},
            {"sample ring end", 165175, false, false},
            {"sound unit's last bytes", 165176, true, true},
            {"speed switch time", 165223, true, true},
        };
        // Cartridge RAM starts at offset 29. With 8192 bytes, offset 8220 is the last one copied
        // and 8221 the first left out. Size 0 has no last byte, and the maximum size has nothing
        // beyond it.
        if (ram_size < kCartRamMax)
            probes.push_back({"cartridge RAM beyond its size", 29 + ram_size, false, false});
        if (ram_size > 0) probes.push_back({"last cartridge RAM byte in use", 28 + ram_size, true, true});
        for (bool full : {true, false}) {
            std::vector<uint8_t> source(kSnapshotSize, 0x11);
            // Different fills on the two sides let a single byte tell whether its offset was
            // copied.
            std::vector<uint8_t> destination(kSnapshotSize, 0xEE);
            // copy_state learns the cartridge RAM size from the source block, so it is stored
            // there after the fill, which would otherwise leave 0x11111111 as the size. No probe
            // uses these four bytes, since they no longer hold 0x11.
            std::memcpy(source.data() + 32800, &ram_size, 4);
            copy_state(destination.data(), source.data(), full);
            for (const CopyProbe& p : probes) {
                const bool copied = full ? p.copied_full : p.copied_partial;
                EXPECT_EQ(destination[p.offset], copied ? 0x11 : 0xEE)
                    << p.what << " full=" << full << " ram=" << ram_size;
            }
        }
    }
}

}  // namespace
