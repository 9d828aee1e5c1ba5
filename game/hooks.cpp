// What the adaptation does at each hooked place of the game's code.
#include "game/hooks.h"

#include <cstring>

#include "game/context.h"
#include "game/whole_table.h"
#include "machine/machine.h"
#include "machine/run.h"

namespace {

// Every kHandled in this file follows a change to where the game goes on: either the return
// address was popped or pc was set. After kNotHandled the game's own instruction at that place
// still runs.
constexpr int kNotHandled = 0;
constexpr int kHandled = 1;
constexpr uint16_t kSavedA = 0x0A;  // 0xFF8A in high RAM: A kept by the bank-call routine

GameContext* context_of(void* user) { return static_cast<GameContext*>(user); }

// The inactive half's VideoSet: 0 while an upper half is current, else 1.
int inactive_set(GameContext* ctx) { return is_upper(ctx, game_stage(ctx)) ? 0 : 1; }

// Replaces the game routine the hook sits on: back to its caller.
int skip_routine(Machine* m) {
    pop_return(m);
    return kHandled;
}

// Sets up the game's own bank-call routine for a banked routine.
void prepare_bank_call(Machine* m, BankedAddress target) {
    m->s.hram[kSavedA] = m->s.a;
    // The bank goes in A and the address in HL, so the old A has to be stored first. An address of
    // 0x4123 gives H 0x41 and L 0x23.
    m->s.a = static_cast<uint8_t>(target.bank);
    m->s.h = static_cast<uint8_t>(target.address >> 8);
    m->s.l = static_cast<uint8_t>(target.address);
}

// Marks the other half dirty when its watched values moved, and redraws it when due.
void watch_step(GameContext* ctx, int h, uint32_t s, uint32_t o) {
    const GameProfile* p = ctx->profile;
    const WatchList& list = h ? p->watch_upper : p->watch_lower;
    // The clamp bounds i, the index that the list, watch_seen and watch_saved share.
    const int n = list.count < kWatchListMax ? list.count : kWatchListMax;
    GamePersisted& g = ctx->persist;

    for (int i = 0; i < n; i++) {
        const uint8_t v = game_byte(ctx, list.addresses[i]);
        // Seen values are compared only when the last pass was for the same half. After a change
        // of half they belong to the other list, so that pass only records them.
        if (ctx->watch_seen_half == h && v != ctx->watch_seen[i]) g.half_dirty[h] = 1;
        ctx->watch_seen[i] = v;
    }
    ctx->watch_seen_half = h;

    bool changed = false;
    bool urgent = false;
    for (int i = 0; i < n; i++) {
        const uint16_t a = list.addresses[i];
        // This compares with the values kept at the last redraw, not at the last pass. A value
        // that moved and came back is not a change here, but half_dirty still remembers it.
        if (game_byte(ctx, a) == g.watch_saved[h][i]) continue;
        changed = true;
        if (a == p->urgent_a_addr || a == p->urgent_b_addr || a == p->urgent_c_addr) urgent = true;
    }

    // Ordinary changes are held back to one redraw per 20 frames, while a change at an urgent
    // address goes at once. With the last refresh at frame 100, a plain change at 105 waits until
    // 120. The dirty flag alone is enough once the wait is over.
    if ((changed || g.half_dirty[h]) && (frames_since(ctx, g.half_refreshed[h]) >= 20 || urgent)) {
        refresh_other_half(ctx, nullptr, s, o, kRefreshRedraw);
        save_watch(ctx, h);
        g.half_dirty[h] = 0;
        g.half_refreshed[h] = g.frame_number;
        g.stat_sprite_redraws++;
    }
}

// An area block is 64 background bytes, then 64 object bytes. copy_area_to_palettes reads the same
// layout, so the two must change together.
void copy_palettes_to_area(const VideoSet& set, uint8_t* area) {
    std::memcpy(area, set.bg_palette, 64);
    std::memcpy(area + 64, set.obj_palette, 64);
}

void copy_area_to_palettes(const uint8_t* area, VideoSet* set) {
    std::memcpy(set->bg_palette, area, 64);
    std::memcpy(set->obj_palette, area + 64, 64);
}

int pal_step(Machine* m, void* user, uint16_t routine) {
    GameContext* ctx = context_of(user);
    if (!ctx->persist.whole_active) return kNotHandled;
    // run_both_halves has already run the routine, so the game's own call is skipped or it would
    // step once more.
    run_both_halves(ctx, routine);
    return skip_routine(m);
}

}  // namespace

// First of two steps: it keeps the RAM from before the set-up, and on_setup_follow uses that copy
// to set up the other half. The pending flag is cleared first, so a set-up that doesn't qualify
// cannot leave an older copy in force.
int on_stage_setup(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    GamePersisted& g = ctx->persist;
    g.setup_pending = 0;
    const uint8_t s = game_stage(ctx);
    if (g.whole_active && is_table_stage(ctx, s)) {
        uint8_t* snap = ctx->setup_snapshot;
        const uint8_t* live = reinterpret_cast<const uint8_t*>(&m->s);
        ram_journal_forget(m, snap);
        // Only work RAM and high RAM are refreshed in the copy. The look-ahead saves and restores
        // just this span, so copying a further region here means widening kSetupAt and kSetupBytes
        // there.
        std::memcpy(snap + offsetof(MachineSnapshot, wram), live + offsetof(MachineSnapshot, wram),
                    sizeof m->s.wram);
        std::memcpy(snap + offsetof(MachineSnapshot, hram), live + offsetof(MachineSnapshot, hram), 128);
        g.setup_pending = 1;
        g.setup_stage = s;
        g.setup_frame = m->s.frame_counter;
    }
    return kNotHandled;
}

int on_setup_follow(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    GamePersisted& g = ctx->persist;
    if (!g.setup_pending) return kNotHandled;
    // The copy is used once at most: the flag drops before the checks, so a copy rejected for its
    // stage or its age is not tried again.
    g.setup_pending = 0;
    const uint8_t s = game_stage(ctx);
    if (!g.whole_active || s != g.setup_stage) return kNotHandled;
    // A copy taken at frame 500 serves at 500 or 501 but not at 502. Stages of a table are paired
    // by their lowest bit, so s ^ 1 turns 4 into 5 and 5 into 4.
    if (m->s.frame_counter - g.setup_frame <= 1) {
        refresh_other_half(ctx, ctx->setup_snapshot, s, s ^ 1u, kRefreshSetup);
    }
    if (is_upper(ctx, s)) {
        save_machine(ctx, ctx->call_snapshot);
        m->split_calls = ctx->run_ahead_enabled;
        const BankedAddress target = ctx->profile->upper_setup;
        const int r =
            call_banked(m, ctx->profile->bank_call, static_cast<uint8_t>(target.bank), target.address);
        m->split_calls = 0;
        // Each save_machine in this file is matched by one end_save, on failing paths too. An
        // early return added between them would break the pairing.
        if (r == 0) undo_call(ctx, ctx->call_snapshot);
        end_save(ctx, ctx->call_snapshot);
    }
    return kNotHandled;
}

// Runs the game's routine from inside the hook, so that work can follow it: the other half's
// sprites are refreshed with the state from before the call, then its watched values are checked.
// The game's own call is skipped on both outcomes.
int on_sprite_build(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    const GameProfile* p = ctx->profile;
    const uint8_t s = game_stage(ctx);
    if (!ctx->persist.whole_active || !is_table_stage(ctx, s)) return kNotHandled;

    save_machine(ctx, ctx->hook_snapshot);
    ctx->sprite_routine_running = 1;
    m->split_calls = ctx->run_ahead_enabled;
    const int r = call_routine_hooked(m, p->sprite_build.address);
    // The flag and split_calls cover this one call only, and are cleared before the result is
    // looked at so that both paths leave them off.
    ctx->sprite_routine_running = 0;
    m->split_calls = 0;
    if (r == 0) {
        undo_call(ctx, ctx->hook_snapshot);
        end_save(ctx, ctx->hook_snapshot);
        return skip_routine(m);
    }

    ctx->sprite_stage = s;
    // The routine may have changed the stage or ended the whole-table mode. Then s ^ 1 would no
    // longer name the half that is not current, so the refresh is left out.
    if (ctx->persist.whole_active && game_stage(ctx) == s) {
        const uint32_t o = s ^ 1u;
        const int h = is_upper(ctx, o) ? 1 : 0;
        refresh_other_half(ctx, ctx->hook_snapshot, s, o, kRefreshSprites);
        watch_step(ctx, h, s, o);
    }
    end_save(ctx, ctx->hook_snapshot);
    return skip_routine(m);
}

// Moves play to the other half when the position crosses an edge: the stage byte is switched, the
// game's own entry routine is run and the stage redrawn with the screen hidden, and only then is
// the position shifted.
int on_half_check(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    const GameProfile* p = ctx->profile;
    GamePersisted& g = ctx->persist;
    const uint8_t s = game_stage(ctx);
    if (!g.whole_active || !is_table_stage(ctx, s)) return kNotHandled;

    table_scroll(ctx);
    uint8_t& pos_y = game_byte(ctx, static_cast<uint16_t>(p->pos_y_addr + 1));
    // The sum wraps in 8 bits, so positions just above zero and just below it land in one range:
    // 248 + 16 gives 8, which counts as the low edge like position 0, which gives 16. Positions 8
    // to 167 lie between the edges.
    const uint8_t y = static_cast<uint8_t>(pos_y + 16);
    int target;
    uint8_t d;
    if (y < 24) {
        // Stage 5 leads to 4 at the low edge and nowhere at the high one; stage 4 leads to 5 at
        // the high edge and nowhere at the low one.
        target = (s & 1) ? s - 1 : -1;
        d = 136;
    } else if (y >= 184) {
        target = (s & 1) ? -1 : s + 1;
        // In a byte, adding 120 is the same as subtracting 136, so the two shifts are opposite
        // moves. Position 4 becomes 140 on the way to the even stage, and 170 becomes 34 on the
        // way to the odd one.
        d = 120;
    } else {
        return skip_routine(m);
    }

    if (target < 0) {
        // No half beyond this edge: the game's edge routine, through its bank call, returns to the caller.
        game_byte(ctx, p->edge_flag_addr) = 1;
        prepare_bank_call(m, p->edge_exit);
        m->s.pc = p->bank_call;
        return kHandled;
    }

    const uint8_t old = s;
    save_machine(ctx, ctx->call_snapshot);
    game_byte(ctx, p->stage_addr) = static_cast<uint8_t>(target);
    // The store through game_byte is a plain memory write that the write watch does not see, so
    // the video routing has to be updated by hand.
    route_video(ctx);
    m->lcd_hidden = 1;
    prepare_bank_call(m, p->half_enter);
    bool ok = call_routine_frozen(m, p->bank_call, false, kRoutineBudget) == 1;
    if (ok) ok = redraw_stage(ctx);
    m->lcd_hidden = 0;
    if (!ok) undo_call(ctx, ctx->call_snapshot);
    end_save(ctx, ctx->call_snapshot);
    if (ok) {
        // The byte is looked up and read again after the calls, so the shift applies to whatever
        // the entry routine left there. After a failure it is not shifted.
        uint8_t& moved_y = game_byte(ctx, static_cast<uint16_t>(p->pos_y_addr + 1));
        moved_y = static_cast<uint8_t>(moved_y + d);
        const int h = is_upper(ctx, old) ? 1 : 0;
        save_watch(ctx, h);
        g.half_refreshed[h] = g.frame_number;
        // The half just left is now the other one. Marked dirty with a fresh stamp, it is redrawn
        // by watch_step after 20 frames, or sooner on an urgent change.
        g.half_dirty[h] = 1;
        g.stat_half_changes++;
    }
    return skip_routine(m);
}

int on_wait_entry(Machine* m, void* user) {
    // Only an entry at depth 0 is recorded; a deeper one leaves the stored stack pointer as it
    // was.
    if (m->synthetic_status_depth == 0) context_of(user)->wait_sp = m->s.sp;
    return kNotHandled;
}

int on_slice_stop(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    // The budget belongs to whoever set the pointer, which may be null. Zeroing it through the
    // pointer changes the owner's own count.
    if (m->mirror_depth_limit > 0 && ctx->slice_budget) *ctx->slice_budget = 0;
    return kNotHandled;
}

int on_skip_from(Machine* m, void* user) {
    if (m->mirror_depth_limit <= 0) return kNotHandled;
    // A plain jump within the routine: the stack is untouched, so nothing is popped as in
    // skip_routine.
    m->s.pc = context_of(user)->profile->skip_to;
    return kHandled;
}

int on_effect_call(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    const uint16_t de = static_cast<uint16_t>(m->s.d << 8 | m->s.e);
    // refresh_kind holds the kind plus one, which leaves 0 for no refresh. In set-up and sprite
    // refreshes up to 8 nonzero DE values are queued and further ones dropped. Outside a refresh
    // the call is stamped with its frame under E; other kinds do neither.
    if (ctx->refresh_kind == kRefreshSetup + 1 || ctx->refresh_kind == kRefreshSprites + 1) {
        if (de != 0 && ctx->replay_count < 8) ctx->replay_queue[ctx->replay_count++] = de;
    } else if (ctx->refresh_kind == 0) {
        ctx->effect_stamps[m->s.e] = ctx->persist.frame_number;
    }
    return kNotHandled;
}

int on_scroll_update(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    if (!ctx->persist.whole_active || !is_table_stage(ctx, game_stage(ctx))) return kNotHandled;
    table_scroll(ctx);
    return skip_routine(m);
}

// Draws the other half ahead of the game's own redraw. The stage byte is switched and the game's
// routine run to its end with its new jobs, then the state is put back, and kNotHandled lets the
// game redraw the current half itself.
int on_stage_redraw(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    const GameProfile* p = ctx->profile;
    GamePersisted& g = ctx->persist;
    const uint8_t s = game_stage(ctx);

    if (!is_table_stage(ctx, s) || !in_play(ctx)) {
        if (g.whole_active) whole_table_reset(ctx, false);
        return kNotHandled;
    }

    if (g.whole_active != 1) whole_table_reset(ctx, true);
    // The snapshot must come after the reset and before the stage byte is changed, since restoring
    // it is what brings the stage back to s.
    save_machine(ctx, ctx->hook_snapshot);
    const uint32_t o = s ^ 1u;
    game_byte(ctx, p->stage_addr) = static_cast<uint8_t>(o);
    route_video(ctx);
    if (is_upper(ctx, o)) {
        const int8_t table = p->stage_tables[o];
        const uint8_t v = game_byte(ctx, p->half_state_src_addr);
        if ((table == 0 || table == 2 || table == 4) && v < 0x80) {
            uint8_t& state = game_byte(ctx, p->half_state_addr);
            // Bit 0 of the present state survives and the rest comes from the source byte: 0x42
            // over a state of 0x07 gives 0x43. A source of 0x80 or more leaves the state alone.
            state = static_cast<uint8_t>(v | (state & 1));
        }
    }
    // The job write position is read before the redraw, so that run_new_jobs can tell the jobs
    // queued by it from older ones.
    const uint8_t e = game_byte(ctx, p->job_write_addr);
    bool ok = call_routine_frozen(m, p->stage_redraw.address, true, kRedrawBudget) == 1;
    if (ok) ok = run_new_jobs(ctx, e);

    // Keep the other half's drawing (the VideoSets, which a partial restore leaves alone), give the
    // game back its state from before.
    restore_machine(ctx, ctx->hook_snapshot, !ok);
    end_save(ctx, ctx->hook_snapshot);
    if (!ok) g.stat_lost_calls++;

    // The restore brought back the old stage byte without passing the write watch, so the routing
    // must follow it here.
    route_video(ctx);
    const int h = is_upper(ctx, o) ? 1 : 0;
    save_watch(ctx, h);
    g.half_refreshed[h] = g.frame_number;
    g.half_dirty[0] = g.half_dirty[1] = 0;
    g.other_sprites_valid = 0;
    // The stage is a byte, so 0xFFFF matches no stage.
    ctx->sprite_stage = 0xFFFF;
    return kNotHandled;
}

int on_upper_only(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    if (ctx->persist.whole_active && !is_upper(ctx, game_stage(ctx))) return skip_routine(m);
    return kNotHandled;
}

int on_job_queued(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    // The video set being written is noted under the job's queue slot. on_job_begin looks it up by
    // L, so the job writes to the set it was queued for even if the stage has changed since.
    ctx->persist.job_sets[game_byte(ctx, ctx->profile->job_write_addr)] =
        static_cast<uint8_t>(m->s.write_set);
    return kNotHandled;
}

int on_job_begin(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    // Something is pushed even when the whole table is off, because on_job_end pops without a
    // check.
    push_set(ctx, ctx->persist.whole_active ? ctx->persist.job_sets[m->s.l] : 0);
    return kNotHandled;
}

int on_job_end(Machine*, void* user) {
    pop_set(context_of(user));
    return kNotHandled;
}

int on_pal_whiten(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    if (!ctx->persist.whole_active) return kNotHandled;
    const int i = inactive_set(ctx);
    uint8_t* area = ctx->persist.palette_areas[i].bytes;
    VideoSet& set = m->s.sets[i];
    copy_palettes_to_area(set, area);
    // The first 128 bytes keep the present palettes and the last 128 become white: FF 7F is 0x7FFF
    // in little-endian order, with all three 5-bit channels at 31. That white half is then put in
    // the set.
    for (int k = 128; k < 256; k += 2) {
        area[k] = 0xFF;
        area[k + 1] = 0x7F;
    }
    copy_area_to_palettes(area + 128, &set);
    return kNotHandled;
}

int on_pal_save(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    if (!ctx->persist.whole_active) return kNotHandled;
    const int i = inactive_set(ctx);
    // Saved to the last 128 bytes, the half that on_pal_load reads and on_pal_whiten overwrites.
    copy_palettes_to_area(m->s.sets[i], ctx->persist.palette_areas[i].bytes + 128);
    return kNotHandled;
}

int on_pal_load(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    if (!ctx->persist.whole_active) return kNotHandled;
    const int i = inactive_set(ctx);
    copy_area_to_palettes(ctx->persist.palette_areas[i].bytes + 128, &m->s.sets[i]);
    return kNotHandled;
}

int on_pal_step_a(Machine* m, void* user) { return pal_step(m, user, context_of(user)->profile->pal_step_a); }

int on_pal_step_b(Machine* m, void* user) { return pal_step(m, user, context_of(user)->profile->pal_step_b); }

int on_lower_draw(Machine* m, void* user) {
    GameContext* ctx = context_of(user);
    if (!ctx->persist.whole_active || !is_upper(ctx, game_stage(ctx))) return kNotHandled;
    if (ctx->refresh_kind == 0) {
        save_machine(ctx, ctx->call_snapshot);
        // The lower half's drawing is sent to set 0, which is the inactive one while an upper half
        // is current. The set is popped before any undo. During a refresh the routine is skipped
        // with nothing drawn.
        push_set(ctx, 0);
        m->split_calls = ctx->run_ahead_enabled;
        const int r = call_routine_hooked(m, ctx->profile->lower_draw.address);
        m->split_calls = 0;
        pop_set(ctx);
        if (r == 0) undo_call(ctx, ctx->call_snapshot);
        end_save(ctx, ctx->call_snapshot);
    }
    return skip_routine(m);
}

int on_timer_load(Machine* m, void*) {
    // The timer counts up from its reload value to 256: 0xBC leaves 68 counts and 0x78 leaves 136.
    // Twice the counts at double speed keep the period the same. Other values pass unchanged.
    if (m->s.speed_shift == 1 && m->s.a == 0xBC) m->s.a = 0x78;
    return kNotHandled;
}

int on_delay_count(Machine* m, void* user) {
    if (m->s.speed_shift != 1) return kNotHandled;
    // BC is loaded with 0x0400, a count of 1024, and the game goes on at the resume address, past
    // its own load.
    m->s.b = 0x04;
    m->s.c = 0x00;
    m->s.pc = context_of(user)->profile->speed_hooks.delay_count_resume;
    return kHandled;
}

int on_speed_suspend(Machine* m, void* user) {
    if (m->s.speed_shift != 1) return kNotHandled;
    speed_switch(m);
    // Undoes the reload value of on_timer_load for single speed. The flag makes on_speed_resume
    // act only after a suspension made here.
    if (m->s.tma == 0x78) m->s.tma = 0xBC;
    context_of(user)->persist.speed_suspended = 1;
    return kNotHandled;
}

int on_speed_resume(Machine*, void* user) {
    GameContext* ctx = context_of(user);
    if (ctx->persist.speed_suspended) {
        ctx->persist.speed_suspended = 0;
        // The speed is worked out afresh, so a boost turned off or a game ended in between is not
        // brought back.
        set_play_speed(ctx, ctx->speed_boost && in_play(ctx));
    }
    return kNotHandled;
}

void on_stage_write(Machine*, uint16_t, uint8_t, void* user) { route_video(context_of(user)); }

void on_interrupt(Machine* m, int interrupt, void* user) {
    // Interrupt 0 writes to set 0 and the others keep the set in force. A set is pushed in either
    // case, because on_reti pops one for each return.
    push_set(context_of(user), interrupt == 0 ? 0 : m->s.write_set);
}

void on_reti(Machine*, void* user) { pop_set(context_of(user)); }

void install_hooks(GameContext* ctx) {
    Machine* m = &ctx->machine;
    const GameProfile* p = ctx->profile;
    auto bank0 = [&](uint16_t address, HookFn routine) { add_hook(m, 0, address, routine, ctx); };
    auto banked = [&](BankedAddress at, HookFn routine) { add_hook(m, at.bank, at.address, routine, ctx); };

    bank0(p->stage_setup, on_stage_setup);
    banked(p->setup_follow, on_setup_follow);
    banked(p->sprite_build, on_sprite_build);
    banked(p->half_check, on_half_check);
    bank0(p->wait_entry, on_wait_entry);
    banked(p->slice_stop, on_slice_stop);
    bank0(p->skip_from, on_skip_from);
    bank0(p->effect_call, on_effect_call);
    banked(p->scroll_update, on_scroll_update);
    banked(p->stage_redraw, on_stage_redraw);
    banked(p->upper_only, on_upper_only);
    bank0(p->job_queued, on_job_queued);
    bank0(p->job_begin, on_job_begin);
    bank0(p->job_end, on_job_end);
    bank0(p->pal_whiten, on_pal_whiten);
    bank0(p->pal_save, on_pal_save);
    bank0(p->pal_step_a, on_pal_step_a);
    bank0(p->pal_step_b, on_pal_step_b);
    bank0(p->pal_load, on_pal_load);
    banked(p->lower_draw, on_lower_draw);
    const SpeedHooks& speed = p->speed_hooks;
    // A timer_load address of 0 marks a profile without the speed repairs, and then none of the
    // four is registered.
    if (speed.timer_load != 0) {
        bank0(speed.timer_load, on_timer_load);
        banked(speed.delay_count, on_delay_count);
        banked(speed.speed_suspend, on_speed_suspend);
        banked(speed.speed_resume, on_speed_resume);
    }

    add_write_watch(m, p->stage_addr, on_stage_write, ctx);
    m->interrupt_observer = on_interrupt;
    m->reti_observer = on_reti;
    m->observer_user = ctx;
    m->dma_observer = split_oam_dma;
    m->dma_observer_user = ctx;
}
