// The sandbox's journaled saves of the banked RAM against whole copies: two identical rigs, one
// journaling, one copying everything, run the same random sandboxed calls (work-RAM and video RAM
// bank switches, cartridge RAM switched on and off, OAM DMA, writes everywhere, calls that fail and
// calls that return, nested saves, refreshes of the other half) and must agree on every byte of the
// Machine after each.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "game/context.h"
#include "game/hooks.h"
#include "game/whole_table.h"
#include "machine/machine.h"
#include "machine/run.h"
#include "tests/support/game_rig.h"

namespace {

constexpr uint16_t kRoutineAt = 0xC600;  // 256 bytes the routines never write
constexpr int64_t kBudget = 20000;
constexpr uint16_t kStackTop = 0xC5FE;  // in bank 0, so that a routine that switches banks returns

// Encoded SM83 routines made of random steps.
struct RoutineMaker {
    std::mt19937& rng;
    std::vector<uint8_t> code;

    int pick(int first, int last) { return std::uniform_int_distribution<int>(first, last)(rng); }
    uint8_t byte() { return static_cast<uint8_t>(pick(0, 255)); }

    void ld_a(uint8_t v) { code.insert(code.end(), {0x3E, v}); }
    void ldh_a(uint8_t reg) { code.insert(code.end(), {0xE0, reg}); }
    void store(uint16_t a) {
        code.insert(code.end(), {0xEA, static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)});
    }

    // An address outside the routine and the stack, in one of the writable regions.
    uint16_t target() {
        switch (pick(0, 7)) {
        case 0: return static_cast<uint16_t>(pick(0xC000, 0xC5DF));
        case 1: return static_cast<uint16_t>(pick(0xD000, 0xDEFF));  // the switched bank
        case 2: return static_cast<uint16_t>(pick(0xA000, 0xBFFF));  // cartridge RAM
        case 3: return static_cast<uint16_t>(pick(0x8000, 0x9FFF));
        case 4: return static_cast<uint16_t>(pick(0xFE00, 0xFE9F));
        case 5: return static_cast<uint16_t>(pick(0xE000, 0xE5FF));   // echo of bank 0
        case 6: return static_cast<uint16_t>(pick(0x8810, 0x88FF));   // tiles both halves share
        default: return static_cast<uint16_t>(pick(0xF000, 0xFDFF));  // echo of the switched bank
        }
    }

    void step() {
        switch (pick(0, 7)) {
        case 0: ld_a(static_cast<uint8_t>(pick(0, 7))), ldh_a(0x70); break;    // work-RAM bank
        case 1: ld_a(pick(0, 2) != 0 ? 0x0A : 0x00), store(0x0000); break;     // cartridge RAM on/off
        case 2: ld_a(static_cast<uint8_t>(pick(0, 3))), store(0x4000); break;  // cartridge RAM bank
        case 3: ld_a(static_cast<uint8_t>(pick(0, 1))), ldh_a(0x4F); break;    // VRAM bank
        case 4: {  // OAM DMA from work RAM, VRAM or cartridge RAM
            static constexpr uint8_t kSources[] = {0xC0, 0xC3, 0xD0, 0xDE, 0x80, 0x9C, 0xA0, 0xB5};
            ld_a(kSources[pick(0, 7)]);
            ldh_a(0x46);
            break;
        }
        case 5: {  // a run of bytes: ld hl, a; ld a, v; ld b, n; loop: ld (hl+), a; dec b; jr nz, loop
            const uint16_t a = pick(0, 1) ? static_cast<uint16_t>(pick(0xC000, 0xC400))
                                          : static_cast<uint16_t>(pick(0xD000, 0xDE00));
            code.insert(code.end(), {0x21, static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)});
            ld_a(byte());
            code.insert(code.end(), {0x06, static_cast<uint8_t>(pick(1, 255)), 0x22, 0x05, 0x20, 0xFC});
            break;
        }
        default: ld_a(byte()), store(target()); break;
        }
    }

    // Ends in RET, or in a loop that uses up the budget.
    std::vector<uint8_t> make(bool returns) {
        code.clear();
        const int n = pick(1, 14);
        for (int i = 0; i < n; i++) step();
        if (returns) {
            code.push_back(0xC9);
        } else {
            code.insert(code.end(), {0x18, 0xFE});
        }
        return code;
    }
};

class JournalPair : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(rig_open(&rigs[i], kRigIdleMain)) << rigs[i].error;
            rig_frames(&rigs[i], 2);
        }
        rigs[1].ctx->sandbox_full_copies = 1;
    }
    void TearDown() override {
        for (GameRig& r : rigs) rig_close(&r);
    }

    // The same change to both rigs.
    template <typename F>
    void both(F f) {
        for (GameRig& r : rigs) f(r.ctx, &r.ctx->machine);
    }

    // Random contents and mapping, written from outside any call (the journals of earlier saves are
    // still open and must not mind).
    void shuffle(std::mt19937& rng) {
        std::uniform_int_distribution<int> any(0, 255);
        const uint8_t svbk = static_cast<uint8_t>(any(rng) & 7);
        const uint8_t enable = (any(rng) & 1) ? 0x0A : 0x00;
        const uint8_t ram_bank = static_cast<uint8_t>(any(rng) & 3);
        const uint8_t vbk = static_cast<uint8_t>(any(rng) & 1);
        struct Poke {
            int region;
            size_t at;
            uint8_t v;
        };
        std::vector<Poke> pokes;
        for (int i = 0; i < 24; i++) {
            pokes.push_back({any(rng) % 3,
                             static_cast<size_t>(std::uniform_int_distribution<int>(0, 32767)(rng)),
                             static_cast<uint8_t>(any(rng))});
        }
        both([&](GameContext*, Machine* m) {
            bus_write(m, 0xFF70, svbk);
            bus_write(m, 0x0000, enable);
            bus_write(m, 0x4000, ram_bank);
            bus_write(m, 0xFF4F, vbk);
            m->s.sp = kStackTop;
            for (const Poke& p : pokes) {
                if (p.region == 0) {
                    uint8_t* wram = &m->s.wram[0][0];
                    // Not the routine's page.
                    if ((p.at >> 8) != 0x06) wram[p.at] = p.v;
                } else if (p.region == 1) {
                    m->s.cart_ram[p.at] = p.v;
                } else {
                    m->s.sets[p.at & 1].vram[(p.at >> 1) & 1][p.at & 0x1FFF] = p.v;
                }
            }
            rebuild_pages(m);
        });
    }

    void load_routine(const std::vector<uint8_t>& code) {
        both([&](GameContext*, Machine* m) {
            std::memcpy(&m->s.wram[0][kRoutineAt - 0xC000], code.data(), code.size());
        });
    }

    std::vector<uint8_t> state(int i) const { return rig_state(&rigs[i]); }

    // Where the two rigs differ, and the first such offset.
    ::testing::AssertionResult same(const char* what) const {
        const std::vector<uint8_t> a = state(0);
        const std::vector<uint8_t> b = state(1);
        size_t n = 0;
        size_t first = 0;
        for (size_t i = 0; i < a.size(); i++) {
            if (a[i] != b[i] && n++ == 0) first = i;
        }
        if (rigs[0].ctx->persist.stat_lost_calls != rigs[1].ctx->persist.stat_lost_calls) {
            return ::testing::AssertionFailure() << what << ": lost calls differ";
        }
        if (n == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << what << ": " << n << " bytes differ, the first at " << first;
    }

    GameRig rigs[2];
};

// One save, one call, undone when it does not return.
int sandboxed(GameContext* ctx, uint8_t* buffer) {
    save_machine(ctx, buffer);
    const int r = call_routine_frozen(&ctx->machine, kRoutineAt, false, kBudget);
    if (r == 0) undo_call(ctx, buffer);
    end_save(ctx, buffer);
    return r;
}

TEST_F(JournalPair, RandomCallsUndoneAndKeptMatchWholeCopies) {
    std::mt19937 rng(20270101);
    RoutineMaker maker{rng, {}};
    int undone = 0;
    int kept = 0;
    for (int trial = 0; trial < 400; trial++) {
        shuffle(rng);
        const bool returns = maker.pick(0, 1) != 0;
        load_routine(maker.make(returns));
        const std::vector<uint8_t> before = state(0);
        int r[2];
        for (int i = 0; i < 2; i++) r[i] = sandboxed(rigs[i].ctx, rigs[i].ctx->call_snapshot);
        ASSERT_EQ(r[0], r[1]) << trial;
        ASSERT_TRUE(same("after the call")) << trial;
        if (r[0] == 0) {
            ASSERT_TRUE(state(0) == before) << trial << ": the undo did not give back every byte";
            undone++;
        } else {
            kept++;
        }
    }
    EXPECT_GT(undone, 100);
    EXPECT_GT(kept, 100);
}

// An outer save stays open around an inner call that is undone or kept; then the outer call fails
// or returns. The outer undo must give back the state from before both.
TEST_F(JournalPair, NestedSavesMatchWholeCopies) {
    std::mt19937 rng(7);
    RoutineMaker maker{rng, {}};
    for (int trial = 0; trial < 200; trial++) {
        shuffle(rng);
        const std::vector<uint8_t> inner = maker.make(maker.pick(0, 1) != 0);
        const bool outer_returns = maker.pick(0, 1) != 0;
        const std::vector<uint8_t> outer = maker.make(outer_returns);
        const std::vector<uint8_t> before = state(0);
        for (GameRig& rig : rigs) {
            GameContext* ctx = rig.ctx;
            Machine* m = &ctx->machine;
            save_machine(ctx, ctx->hook_snapshot);
            std::memcpy(&m->s.wram[0][kRoutineAt - 0xC000], inner.data(), inner.size());
            sandboxed(ctx, ctx->call_snapshot);
            std::memcpy(&m->s.wram[0][kRoutineAt - 0xC000], outer.data(), outer.size());
            if (call_routine_frozen(m, kRoutineAt, false, kBudget) == 0) undo_call(ctx, ctx->hook_snapshot);
            end_save(ctx, ctx->hook_snapshot);
        }
        ASSERT_TRUE(same("after the outer call")) << trial;
        if (!outer_returns) {
            ASSERT_TRUE(state(0) == before) << trial << ": the outer undo";
        }
    }
}

// Restores out of order: the older save first, a call, then the newer one, which must still give
// back the state of its own save (what the first restore and the call overwrote was saved for it).
TEST_F(JournalPair, OlderSaveRestoredFirstKeepsTheNewerOneExact) {
    std::mt19937 rng(31);
    RoutineMaker maker{rng, {}};
    for (int trial = 0; trial < 200; trial++) {
        shuffle(rng);
        const std::vector<uint8_t> first = maker.make(true);
        const std::vector<uint8_t> second = maker.make(true);
        std::vector<uint8_t> at_newer;
        for (GameRig& rig : rigs) {
            GameContext* ctx = rig.ctx;
            Machine* m = &ctx->machine;
            save_machine(ctx, ctx->hook_snapshot);
            std::memcpy(&m->s.wram[0][kRoutineAt - 0xC000], first.data(), first.size());
            call_routine_frozen(m, kRoutineAt, false, kBudget);
            save_machine(ctx, ctx->live_snapshot);
            if (&rig == &rigs[0]) at_newer = rig_state(&rig);
            std::memcpy(&m->s.wram[0][kRoutineAt - 0xC000], second.data(), second.size());
            call_routine_frozen(m, kRoutineAt, false, kBudget);
            restore_machine(ctx, ctx->hook_snapshot, true);
            // Writes into the bank that restore mapped again.
            call_routine_frozen(m, kRoutineAt, false, kBudget);
            restore_machine(ctx, ctx->live_snapshot, true);
            end_save(ctx, ctx->hook_snapshot);
            end_save(ctx, ctx->live_snapshot);
        }
        ASSERT_TRUE(same("after both restores")) << trial;
        ASSERT_TRUE(state(0) == at_newer) << trial << ": the newer save";
    }
}

// The game's own sandboxed paths: refreshes of the other half (their snapshot taken before a
// random routine that may switch banks, the stand-ins halting at random; the redraw runs a random
// routine itself) and the palette step run for both halves.
TEST_F(JournalPair, RefreshesAndPaletteStepsMatchWholeCopies) {
    std::mt19937 rng(99);
    RoutineMaker maker{rng, {}};
    // The redraw runs the random routine (through the bank call), so that it writes anywhere.
    for (GameRig& rig : rigs) rig.profile.stage_redraw = {0, kRoutineAt};
    both([](GameContext* ctx, Machine* m) {
        m->s.rom_bank = ctx->profile->sprite_build.bank;
        game_byte(ctx, ctx->profile->mode_addr) = 4;
        game_byte(ctx, ctx->profile->stage_addr) = 3;
        whole_table_reset(ctx, true);
    });
    int refreshed = 0;
    for (int trial = 0; trial < 240; trial++) {
        shuffle(rng);
        const int kind = maker.pick(0, 3);
        const bool halt = maker.pick(0, 3) == 0;
        load_routine(maker.make(true));
        both([&](GameContext* ctx, Machine* m) {
            m->s.rom_bank = ctx->profile->sprite_build.bank;
            game_byte(ctx, ctx->profile->stage_addr) = 3;
            game_byte(ctx, 0xC500) = 0;
            route_video(ctx);
            if (kind == 3) {
                run_both_halves(ctx, kRoutineAt);
                return;
            }
            if (kind == kRefreshSetup) {
                on_stage_setup(m, ctx);
            } else {
                save_machine(ctx, ctx->hook_snapshot);
            }
            // What the sprite routine changes before the hook refreshes from its snapshot.
            call_routine_frozen(m, kRoutineAt, false, kBudget);
            game_byte(ctx, ctx->profile->stage_addr) = 3;
            game_byte(ctx, 0xC500) = halt ? 1 : 0;
            m->s.if_ = 0;
            const uint8_t* snapshot = kind == kRefreshSetup ? ctx->setup_snapshot : ctx->hook_snapshot;
            refresh_other_half(ctx, snapshot, 3, 2, kind);
            end_save(ctx, ctx->hook_snapshot);
            ctx->replay_count = 0;
        });
        ASSERT_TRUE(same("after the refresh")) << trial << " kind " << kind;
        refreshed += kind != 3 && !halt;
    }
    EXPECT_GT(refreshed, 100);
}

// The journal copies only what the sandbox can reach: with the cartridge RAM off, work-RAM bank 1
// and video RAM bank 0 selected, work-RAM banks 0 and 1 and bank 0 of both VideoSets; a bank
// selected inside the call, or the cartridge RAM switched on, is brought in. A buffer saved again
// before its end (a run inside the run that saved it) is copied whole.
TEST_F(JournalPair, SavesOnlyWhatBecomesWritable) {
    GameContext* ctx = rigs[0].ctx;
    Machine* m = &ctx->machine;
    const uint16_t vram0 = journal_vram_bit(0, 0) | journal_vram_bit(1, 0);
    const uint16_t vram1 = journal_vram_bit(0, 1) | journal_vram_bit(1, 1);
    bus_write(m, 0x0000, 0x00);
    bus_write(m, 0xFF70, 1);
    bus_write(m, 0xFF4F, 0);
    rebuild_pages(m);
    save_machine(ctx, ctx->call_snapshot);
    EXPECT_EQ(ram_journal_saved(m, ctx->call_snapshot), 0x003 | vram0);
    bus_write(m, 0xFF70, 5);
    EXPECT_EQ(ram_journal_saved(m, ctx->call_snapshot), 0x023 | vram0);
    bus_write(m, 0x0000, 0x0A);
    EXPECT_EQ(ram_journal_saved(m, ctx->call_snapshot), 0x123 | vram0);
    bus_write(m, 0xFF4F, 1);
    EXPECT_EQ(ram_journal_saved(m, ctx->call_snapshot), 0x123 | vram0 | vram1);
    save_machine(ctx, ctx->call_snapshot);
    EXPECT_EQ(ram_journal_saved(m, ctx->call_snapshot), kJournalAll) << "saved again before its end: whole";
    end_save(ctx, ctx->call_snapshot);
    rebuild_pages(m);
    save_machine(ctx, ctx->call_snapshot);
    EXPECT_EQ(ram_journal_saved(m, ctx->call_snapshot), 0x123 | vram1)
        << "after its end: what is reachable now";
    end_save(ctx, ctx->call_snapshot);

    GameContext* full = rigs[1].ctx;
    save_machine(full, full->call_snapshot);
    EXPECT_EQ(ram_journal_saved(&full->machine, full->call_snapshot), kJournalAll);
}

}  // namespace
