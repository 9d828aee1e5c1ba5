/*
 * Builds a ROM from a fixed library of small routines plus a test's main program, and opens a game
 * context on it. rig_open assembles both texts, takes a stock profile and points its routine
 * addresses at the library's labels, which is why assembly comes first. The other functions work
 * on the rig it fills: they step frames, copy the state, look up labels and free the context.
 */
#include "tests/support/game_rig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/run.h"

namespace {

// The job queue is a ring of 256 slots: 0xD7FE is the next to fill, 0xD7FF the next to run. With
// 0xD7FE at 5, queue_job puts the routine's low byte at 0xCE05, its high byte at 0xCF05 and 1 at
// 0xCA05, then moves to 6. job_run goes on until the indexes match, so a job queued by a job runs
// in the same call. The stuck loops halt again after each interrupt, so handlers still run there.
// wait_entry clears the flag before it spins, so an earlier VBlank does not count.
const char* const kLibrary = R"(
        org 0x0040
        push af
        ld a, 1
        ld (0xC0F0), a
        ld a, 0x99
        ld (0x8100), a
        pop af
        reti

        org 0x0050
        push af
        ld a, 0x98
        ld (0x8101), a
        pop af
        reti

        org 0x0150
        jp main

        org 0x0400
bank_call:
        ld (0x2100), a
        jp hl
jump_hl:
        jp hl

wait_entry:
        xor a
        ld (0xC0F0), a
wait_loop:
        ld a, (0xC0F0)
        and a
        jr z, wait_loop
        ret

effect_call:
        ld a, e
        ld (0xC400), a
        ld hl, 0xC401
        inc (hl)
        ret

stage_setup:
        ld a, (0xC500)
        and a
        jr z, stage_setup_go
stage_setup_stuck:
        halt
        jr stage_setup_stuck
stage_setup_go:
        ld a, 0x5A
        ld (0xD100), a
        ld de, 0x0107
        call effect_call
        ld de, 0
        call effect_call
        ret

queue_job:
        ld a, (0xD7FE)
        ld c, l
        ld b, h
        ld l, a
        ld h, 0xCE
        ld (hl), c
        inc h
        ld (hl), b
        ld h, 0xCA
        ld (hl), 1
job_queued:
        ld a, (0xD7FE)
        inc a
        ld (0xD7FE), a
        ret

job_run:
        ld a, (0xD7FF)
        ld b, a
        ld a, (0xD7FE)
        cp b
        ret z
        ld l, b
job_begin:
        ld h, 0xCE
        ld e, (hl)
        inc h
        ld d, (hl)
        ld h, d
        ld l, e
        call jump_hl
job_end:
        ld a, (0xD7FF)
        inc a
        ld (0xD7FF), a
        jr job_run
job_noop:
        ret

job_tile:
        ld a, 0x77
        ld (0x8020), a
        ret

pal_step_a:
        ld hl, 0xD200
        inc (hl)
        ret
pal_step_b:
        ld hl, 0xD201
        inc (hl)
        ret
pal_whiten:
        ret
pal_save:
        ret
pal_load:
        ret

skip_from:
        ld a, 1
        ld (0xC410), a
        ret
skip_to:
        ld a, 2
        ld (0xC410), a
        ret

idle_a:
        nop
        nop
        nop
        nop
        nop
        nop
idle_b:
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        ret

        bank 2
        org 0x4100
sprite_build:
        ld a, (0xC500)
        and a
        jr z, sprite_build_go
sprite_build_stuck:
        halt
        jr sprite_build_stuck
sprite_build_go:
        ld a, (0xD4AC)
        ld (0xD000), a
        ld a, (0xD4B6)
        ld (0xD001), a
        ld a, (0xD548)
        ld (0xD002), a
        ld a, 0x11
        ld (0xD100), a
        ld a, 0x22
        ld (0xD110), a
        ld a, 0x33
        ld (0xD200), a
        ld a, (0xD4AC)
        ld (0x8000), a
        ld a, 0x44
        ld (0x9C00), a
        ld a, 0x55
        ld (0x8810), a
        ld a, 0x77
        ld (0xC100), a
        ld de, 0x0203
        call effect_call
        ld a, 4
        ld (0xD805), a
        ret

        bank 3
        org 0x4200
stage_redraw:
        ld a, (0xC500)
        and a
        jr z, stage_redraw_go
stage_redraw_stuck:
        halt
        jr stage_redraw_stuck
stage_redraw_go:
        ld a, (0xD4AC)
        or 0x80
        ld (0x9800), a
        ld a, 0x44
        ld (0x9C00), a
        ld hl, job_tile
        call queue_job
        ret
half_enter:
        ld a, 0xAB
        ld (0xD120), a
        ret
edge_exit:
        ld a, 0xCD
        ld (0xD121), a
        ret
upper_setup:
        ld a, 1
        ld (0xD122), a
        ret
setup_follow:
        ret
half_check:
        ld a, 0xEE
        ld (0xD124), a
        ret
scroll_update:
        ret

        bank 4
        org 0x4300
lower_draw:
        ld a, 0x66
        ld (0x8040), a
        ret

        bank 5
        org 0x4300
upper_only:
        ld a, 1
        ld (0xD123), a
        ret

        bank 20
        org 0x4010
slice_stop:
        nop
        nop
slice_spin:
        jr slice_spin
)";

// Every profile routine at its stand-in; the RAM addresses stay the modified edition's.
void point_profile(GameRig* rig) {
    GameProfile& p = rig->profile;
    auto at = [rig](const char* name) { return rig_label(rig, name); };
    // The bank is given by hand because rig_label yields an address alone; it must match the bank
    // line above the routine in kLibrary. lower_draw and upper_only both sit at 0x4300 and differ
    // only in their banks, 4 and 5.
    auto banked = [rig](uint16_t bank, const char* name) {
        return BankedAddress{bank, rig_label(rig, name)};
    };
    p.bank_call = at("bank_call");
    p.pal_whiten = at("pal_whiten");
    p.pal_step_a = at("pal_step_a");
    p.pal_save = at("pal_save");
    p.pal_step_b = at("pal_step_b");
    p.pal_load = at("pal_load");
    p.job_queued = at("job_queued");
    p.job_run = at("job_run");
    p.job_begin = at("job_begin");
    p.job_end = at("job_end");
    p.job_noop = at("job_noop");
    p.stage_setup = at("stage_setup");
    p.effect_call = at("effect_call");
    p.wait_entry = at("wait_entry");
    p.wait_loop = at("wait_loop");
    p.idle_a_first = at("idle_a");
    // Last addresses are inclusive: idle_a is six one-byte NOPs, so its last is 5 past the first,
    // and idle_b's eight give 7. A NOP added in kLibrary changes these offsets.
    p.idle_a_last = static_cast<uint16_t>(at("idle_a") + 5);
    p.idle_b_first = at("idle_b");
    p.idle_b_last = static_cast<uint16_t>(at("idle_b") + 7);
    p.skip_from = at("skip_from");
    p.skip_to = at("skip_to");
    p.setup_follow = banked(3, "setup_follow");
    p.sprite_build = banked(2, "sprite_build");
    p.edge_exit = banked(3, "edge_exit");
    p.upper_setup = banked(3, "upper_setup");
    p.half_enter = banked(3, "half_enter");
    p.stage_redraw = banked(3, "stage_redraw");
    p.half_check = banked(3, "half_check");
    p.scroll_update = banked(3, "scroll_update");
    p.upper_only = banked(5, "upper_only");
    p.lower_draw = banked(4, "lower_draw");
    p.slice_stop = banked(20, "slice_stop");
    // The second NOP after slice_stop, just before slice_spin.
    p.idle_c_last = static_cast<uint16_t>(at("slice_stop") + 1);
    p.idle_d_first = 0x5F59;
    p.idle_d_last = 0x5FAB;
}

}  // namespace

const char* const kRigIdleMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 1
        ld (0xFFFF), a
        ei
main_loop:
        jr main_loop
)";

// HALT wakes once a frame, as VBlank alone is enabled. 0xC050 wraps after 256 passes and the low
// two bits of 0xC051 must then be zero, which gives 4 x 256 = 1024 frames. The 3 stored as the
// stage is still in A when bank_call takes its bank number from there, and stage_redraw is in bank
// 3, so nothing may change A in between.
const char* const kRigViewSwitchingMain = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 1
        ld (0xFFFF), a
        ei
views_loop:
        halt
        ld hl, 0xC050
        inc (hl)
        jr nz, views_loop
        inc hl
        inc (hl)
        ld a, (hl)
        and 0x03
        jr nz, views_loop
        ld a, 0x0A
        ld (0x0000), a
        ld a, (0xA000)
        inc a
        ld (0xA000), a
        xor a
        ld (0x0000), a
        ld a, (0xD8F4)
        cp 4
        jr z, views_off
        ld a, 4
        ld (0xD8F4), a
        ld a, 3
        ld (0xD4AC), a
        ld hl, stage_redraw
        call bank_call
        jr views_loop
views_off:
        ld a, 5
        ld (0xD8F4), a
        jr views_loop
)";

bool rig_open(GameRig* rig, const char* main_source, int edition) {
    asm_init(&rig->as, 64, 0x1E, 3);
    if (!asm_text(&rig->as, kLibrary) || !asm_text(&rig->as, main_source) || !asm_finish(&rig->as)) {
        rig->error = rig->as.error;
        return false;
    }
    // The RAM addresses come from entry 1 for both editions, since the library uses those; the
    // argument changes only the edition field and the speed hooks. Any nonzero edition picks entry
    // 1.
    rig->profile = kGameProfiles[1];
    const GameProfile& base = kGameProfiles[edition == 0 ? 0 : 1];
    rig->profile.edition = base.edition;
    rig->profile.speed_hooks = base.speed_hooks;
    point_profile(rig);
    // Zeroed memory from calloc, so rig_close must release it with free, not delete.
    rig->ctx = static_cast<GameContext*>(std::calloc(1, sizeof(GameContext)));
    if (!rig->ctx) {
        rig->error = "no memory";
        return false;
    }
    const std::vector<uint8_t>& rom = rig->as.rom;
    // On refusal ctx stays allocated after its error text is copied, so rig_close must still be
    // called.
    if (game_open_with_profile(rig->ctx, &rig->profile, rom.data(), rom.size(), 48000) != 0) {
        rig->error = rig->ctx->error_text;
        return false;
    }
    return true;
}

// Does nothing for a rig without a context, and clears the pointer so that a second call returns
// at once.
void rig_close(GameRig* rig) {
    if (!rig->ctx) return;
    game_close(rig->ctx);
    std::free(rig->ctx);
    rig->ctx = nullptr;
}

// Opens the ctx it is given and leaves rig->ctx alone; it uses only the rig's profile, which
// rig_open must have filled before.
int rig_open_image(void* rig, GameContext* ctx, const uint8_t* image, size_t size, int rate) {
    return game_open_with_profile(ctx, &static_cast<GameRig*>(rig)->profile, image, size, rate);
}

uint16_t rig_label(const GameRig* rig, const char* name) {
    // Signed and wider than 16 bits, so a negative result for a missing label cannot be confused
    // with an address up to 0xFFFF.
    const int32_t a = asm_label_address(&rig->as, name);
    if (a < 0) {
        std::fprintf(stderr, "game rig: no label %s\n", name);
        std::abort();
    }
    return static_cast<uint16_t>(a);
}

std::vector<uint8_t> rig_state(const GameRig* rig) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(&rig->ctx->machine.s);
    return std::vector<uint8_t>(s, s + kSnapshotSize);
}

void rig_frames(GameRig* rig, int n) {
    for (int i = 0; i < n; i++) run_frame(&rig->ctx->machine);
}
