// Save states. A state file is outside input: besides the checksum, every field that the machine or
// the adaptation uses to index a buffer, to shift or to count time is checked, and a value that only
// damage can produce refuses the whole state rather than being clamped.
#include "game/save_state.h"

#include <cstring>
#include <initializer_list>

#include "game/whole_table.h"
#include "machine/apu_state.h"
#include "machine/machine.h"
#include "machine/ppu.h"

namespace {

// The numbers the layout hash is built from, in this order.
constexpr uint32_t kLayoutNumbers[18] = {
    kSnapshotSize,
    kPersistedSize,
    4,
    1,
    2,
    4,
    offsetof(MachineSnapshot, cart_ram),
    offsetof(MachineSnapshot, sets),
    offsetof(MachineSnapshot, routes),
    offsetof(MachineSnapshot, ppu_mode),
    offsetof(MachineSnapshot, apu),
    offsetof(MachineSnapshot, frame_counter),
    offsetof(ApuState, ring),
    offsetof(GamePersisted, set_stack),
    offsetof(GamePersisted, palette_areas),
    offsetof(GamePersisted, frame_number),
    offsetof(GamePersisted, setup_frame),
    offsetof(GamePersisted, stat_half_changes),
};

constexpr uint32_t layout_hash() {
    uint32_t h = kFnvBasis;
    for (uint32_t v : kLayoutNumbers) {
        for (int i = 0; i < 4; i++) h = fnv1a32_step(h, static_cast<uint8_t>(v >> (8 * i)));
    }
    return h;
}
static_assert(layout_hash() == kLayoutHash, "the state layout changed: the file format must change too");
static_assert(state_layout_check(0) == 0x42AC5F37u && state_layout_check(1) == 0xDC9B268Eu);

// MachineSnapshot offsets the checks read.
constexpr size_t kCartRamSizeAt = offsetof(MachineSnapshot, cart_ram_size);
constexpr size_t kWramBankAt = offsetof(MachineSnapshot, wram_bank);
constexpr size_t kWriteSetAt = offsetof(MachineSnapshot, write_set);
constexpr size_t kRoutesAt = offsetof(MachineSnapshot, routes);
constexpr size_t kRouteCountAt = offsetof(MachineSnapshot, route_count);
constexpr size_t kPictureWidthAt = offsetof(MachineSnapshot, picture_width);
constexpr size_t kPictureHeightAt = offsetof(MachineSnapshot, picture_height);
constexpr size_t kApuAt = offsetof(MachineSnapshot, apu);
constexpr size_t kSoundTimeAt = kApuAt + offsetof(ApuState, sound_time);
static_assert(kCartRamSizeAt == 32800 && kWramBankAt == 65572 && kWriteSetAt == 99196);
static_assert(kRoutesAt == 99200 && kRouteCountAt == 99232 && kPictureWidthAt == 99236);
static_assert(kPictureHeightAt == 99240 && kApuAt == 99280 && kSoundTimeAt == 99568);

// Machine time a genuine state can hold: centuries of double-speed play lie far below.
constexpr uint64_t kTimeLimit = uint64_t{1} << 60;
// How far the display's line start and next event may lie from now: a few frames either way. A
// genuine state keeps them within one line; far-off values would make the catch-up run for ages.
constexpr uint64_t kDisplaySlack = uint64_t{70224} << 3;
// How far the sound unit may lag behind the machine: the frame end catches it up, so a genuine
// state lags by at most a frame; two seconds of catch-up stay cheap.
constexpr uint64_t kSoundLagLimit = uint64_t{1} << 23;

void put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

template <typename T>
T field(const uint8_t* block, size_t at) {
    T v;
    std::memcpy(&v, block + at, sizeof v);
    return v;
}

// A MachineSnapshot field read out of a staged block.
#define SNAPSHOT_FIELD(block, name) \
    field<decltype(MachineSnapshot::name)>(block, offsetof(MachineSnapshot, name))

bool distance_within(uint64_t a, uint64_t b, uint64_t limit) { return (a > b ? a - b : b - a) <= limit; }

bool flag(uint8_t v) { return v <= 1; }

// The checks of the staged MachineSnapshot, against the running Machine where they must agree.
bool snapshot_acceptable(const uint8_t* snap) {
    // The fields the format itself names.
    const uint8_t wram_bank = SNAPSHOT_FIELD(snap, wram_bank);
    if (wram_bank < 1 || wram_bank > 7) return false;
    if (static_cast<uint32_t>(SNAPSHOT_FIELD(snap, write_set)) > 1) return false;
    const int32_t route_count = SNAPSHOT_FIELD(snap, route_count);
    const int32_t width = SNAPSHOT_FIELD(snap, picture_width);
    const int32_t height = SNAPSHOT_FIELD(snap, picture_height);
    if (route_count < 1 || route_count > 4 || width < 1 || width > 256 || height < 1 || height > 320) {
        return false;
    }
    for (int32_t i = 0; i < route_count; i++) {
        const LineRoute r = field<LineRoute>(snap, kRoutesAt + sizeof(LineRoute) * static_cast<size_t>(i));
        if (r.set > 1) return false;
        // Layouts never reach past the frame's lines or the picture, and use only the known flags.
        if (r.flags > 0x1F || r.first_line + r.line_count > 154 || r.dest_row + r.line_count > height) {
            return false;
        }
    }

    // Processor and cartridge: flags are 0 or 1, the bank registers keep the bits they have.
    if (!flag(SNAPSHOT_FIELD(snap, ime)) || !flag(SNAPSHOT_FIELD(snap, ei_pending)) ||
        !flag(SNAPSHOT_FIELD(snap, halted)) || !flag(SNAPSHOT_FIELD(snap, halt_repeat))) {
        return false;
    }
    if (SNAPSHOT_FIELD(snap, rom_bank) > 0x1FF || SNAPSHOT_FIELD(snap, ram_bank) > 0x0F ||
        !flag(SNAPSHOT_FIELD(snap, ram_enable)) || !flag(SNAPSHOT_FIELD(snap, rumble))) {
        return false;
    }
    if (!flag(SNAPSHOT_FIELD(snap, vbk)) || SNAPSHOT_FIELD(snap, tac) > 7 ||
        !flag(SNAPSHOT_FIELD(snap, serial_pending))) {
        return false;
    }

    // Time: speed_shift is a shift count, and every clock must lie near now.
    const uint8_t shift = SNAPSHOT_FIELD(snap, speed_shift);
    const uint64_t now = SNAPSHOT_FIELD(snap, now);
    if (shift > 1 || now >= kTimeLimit) return false;

    // The display: off means mode -1 at line 0 with no event; on means a mode, a line and the
    // vertical blank agreeing, with the line timing near now.
    const uint8_t lcdc = field<uint8_t>(snap, offsetof(MachineSnapshot, io) + kLCDC);
    const int32_t mode = SNAPSHOT_FIELD(snap, ppu_mode);
    const uint8_t ly = SNAPSHOT_FIELD(snap, ly);
    const uint64_t next_event = SNAPSHOT_FIELD(snap, next_event);
    if (!(lcdc & 0x80)) {
        if (mode != -1 || ly != 0 || next_event != kNever) return false;
    } else {
        if (mode < 0 || mode > 3 || ly > 153 || (mode == 1) != (ly >= 144)) return false;
        if (!distance_within(next_event, now, kDisplaySlack) ||
            !distance_within(SNAPSHOT_FIELD(snap, line_start), now, kDisplaySlack)) {
            return false;
        }
    }

    // The sound unit's clock follows the machine's through the speed-switch epoch.
    const uint64_t epoch_now = SNAPSHOT_FIELD(snap, sound_epoch_now);
    const uint64_t epoch_time = SNAPSHOT_FIELD(snap, sound_epoch_time);
    if (epoch_now > now || epoch_time >= kTimeLimit) return false;
    const uint64_t sound_target = ((now - epoch_now) >> shift) + epoch_time;
    const uint64_t sound_time = field<uint64_t>(snap, kSoundTimeAt);
    if (sound_time > sound_target + kDisplaySlack) return false;
    if (sound_time < sound_target && sound_target - sound_time > kSoundLagLimit) return false;
    return true;
}

bool persisted_acceptable(const GameContext* ctx, const GamePersisted& g) {
    if (std::memcmp(g.marker, "4KZG", 4) != 0) return false;
    const uint32_t depth = static_cast<uint32_t>(g.set_stack_depth);
    if (depth > 16) return false;
    for (uint32_t i = 0; i < depth; i++) {
        if (g.set_stack[i] > 1) return false;
    }
    // Job entries become write_set through push_set.
    for (uint8_t v : g.job_sets) {
        if (v > 1) return false;
    }
    if (!flag(g.whole_active) || !flag(g.other_sprites_valid) || !flag(g.half_dirty[0]) ||
        !flag(g.half_dirty[1]) || !flag(g.setup_pending) || !flag(g.speed_suspended)) {
        return false;
    }
    // A refresh lies in the past (the frame number itself is checked on its own).
    for (int32_t refreshed : g.half_refreshed) {
        if (refreshed < 0 || refreshed > g.frame_number) return false;
    }
    // The setup stage is only ever taken from a table stage.
    if (g.setup_stage >= kStageCount) return false;
    return !g.setup_pending || is_table_stage(ctx, g.setup_stage);
}

}  // namespace

uint32_t fnv1a32(const uint8_t* bytes, size_t n, uint32_t hash) {
    for (size_t i = 0; i < n; i++) hash = fnv1a32_step(hash, bytes[i]);
    return hash;
}

uint32_t game_state_size() { return kStateSize; }

void game_save_state(const GameContext* ctx, uint8_t* buffer) {
    std::memcpy(buffer + kStateSignatureAt, "QVRX", 4);
    put32(buffer + kStateVersionAt, kStateVersion);
    put32(buffer + kStateLayoutAt, state_layout_check(ctx->profile->edition));
    snapshot_save(&ctx->machine, buffer + kStateSnapshotAt);
    std::memcpy(buffer + kStatePersistedAt, &ctx->persist, kPersistedSize);
    put32(buffer + kStateChecksumAt, fnv1a32(buffer + kStateSnapshotAt, kStateSize - kStateSnapshotAt));
}

namespace {

// Everything of the running game that the state does not hold, set to what it is after a fresh
// open (or derived from the loaded state), so that the continuation never depends on what ran
// before the load.
void reset_unsaved(GameContext* ctx) {
    Machine* m = &ctx->machine;
    m->lcd_hidden = 0;
    m->hook_skip_once = -1;
    // The frozen LY and mode a polling loop sees inside host calls and the run-ahead.
    m->synthetic_ly = 0;
    m->synthetic_phase = 0;
    m->frame_complete = 0;
    ppu_set_palette_latch(m, m->palette_latch_on != 0);

    // A state saved at the frame wait, as the run-ahead leaves the game, gives the wait's stack
    // pointer; elsewhere the next wait outside host calls records it.
    const GameProfile* p = ctx->profile;
    const uint16_t pc = m->s.pc;
    ctx->wait_sp = (pc >= p->wait_loop && pc <= p->wait_loop + 4u) ? m->s.sp : 0;
    ctx->slice_budget = nullptr;
    ctx->refresh_kind = 0;
    std::memset(ctx->replay_queue, 0, sizeof ctx->replay_queue);
    ctx->replay_count = 0;
    std::memset(ctx->effect_stamps, 0, sizeof ctx->effect_stamps);

    // The picture hold starts over: the next finished frame is published as it is.
    ctx->publish_skip = 0;
    ctx->hold_counter = 0;
    ctx->held_level = 0;
    ctx->published_flat = 0;
    ctx->published_count = 0;

    // A refresh of the other half made its sprites for the other half of the current stage.
    ctx->sprite_stage = 0xFFFF;
    ctx->other_sprites_stage = static_cast<uint8_t>(game_stage(ctx) ^ 1u);
    ctx->sprite_routine_running = 0;
    std::memset(ctx->watch_seen, 0, sizeof ctx->watch_seen);
    ctx->watch_seen_half = -1;

    // The sandbox buffers are always written before they are read, except the work RAM of the
    // stage set-up, which a pending set-up refresh reads: the loaded state is the nearest to it.
    ram_journal_close_all(&ctx->machine);
    for (uint8_t* b : {ctx->hook_snapshot, ctx->live_snapshot, ctx->setup_snapshot}) {
        if (b) std::memcpy(b, ctx->call_snapshot, kSnapshotSize);
    }
}

int refuse(StateCheck check, StateCheck* why) {
    if (why) *why = check;
    return -1;
}

}  // namespace

const char* state_check_text(StateCheck check) {
    switch (check) {
    case kStateLoaded: return "loaded";
    case kStateNoScratch: return "no memory to check it";
    case kStateWrongSize: return "not a save state (wrong size)";
    case kStateNoSignature: return "not a save state";
    case kStateOtherVersion: return "saved by another version of the program";
    case kStateOtherEdition: return "saved in another edition of the game";
    case kStateBadChecksum: return "damaged (checksum)";
    case kStateOtherCartRam: return "saved with another cartridge RAM size";
    case kStateBadMachine: return "damaged (machine state)";
    case kStateBadGame: return "damaged (game state)";
    case kStateFrameCounter: return "frame counter beyond what can continue";
    }
    return "refused";
}

int game_load_state(GameContext* ctx, const uint8_t* bytes, size_t length, StateCheck* why) {
    if (!ctx->call_snapshot) return refuse(kStateNoScratch, why);
    if (length != kStateSize || !bytes) return refuse(kStateWrongSize, why);
    if (std::memcmp(bytes + kStateSignatureAt, "QVRX", 4) != 0) return refuse(kStateNoSignature, why);
    if (get32(bytes + kStateVersionAt) != kStateVersion) return refuse(kStateOtherVersion, why);
    if (get32(bytes + kStateLayoutAt) != state_layout_check(ctx->profile->edition)) {
        return refuse(kStateOtherEdition, why);
    }
    if (get32(bytes + kStateChecksumAt) != fnv1a32(bytes + kStateSnapshotAt, kStateSize - kStateSnapshotAt)) {
        return refuse(kStateBadChecksum, why);
    }

    uint8_t* staged = ctx->call_snapshot;
    std::memcpy(staged, bytes + kStateSnapshotAt, kSnapshotSize);
    ram_journal_forget(&ctx->machine, staged);
    GamePersisted block;
    std::memcpy(&block, bytes + kStatePersistedAt, kPersistedSize);
    Machine* m = &ctx->machine;
    if (SNAPSHOT_FIELD(staged, cart_ram_size) != m->s.cart_ram_size) return refuse(kStateOtherCartRam, why);
    if (!snapshot_acceptable(staged)) return refuse(kStateBadMachine, why);
    // The counter must be able to count on; a negative one no running game holds.
    if (block.frame_number < 0 || block.frame_number >= kFrameNumberEnd) {
        return refuse(kStateFrameCounter, why);
    }
    if (!persisted_acceptable(ctx, block)) return refuse(kStateBadGame, why);

    // The output side of the sound unit belongs to the running program, not to the state.
    ApuState& a = m->s.apu;
    const int32_t output_rate = a.output_rate;
    const double clocks_per_frame = a.clocks_per_frame;
    const double charge_factor = a.charge_factor;
    snapshot_load(m, staged, kSnapshotSize);
    std::memcpy(&ctx->persist, &block, kPersistedSize);
    a.ring_write = a.ring_read;
    a.output_rate = output_rate;
    a.clocks_per_frame = clocks_per_frame;
    a.charge_factor = charge_factor;
    a.accumulated = 0.0;
    a.left_sum = 0.0;
    a.right_sum = 0.0;
    reset_unsaved(ctx);

    set_picture_layout(ctx);
    route_video(ctx);
    update_status(ctx);
    if (why) *why = kStateLoaded;
    return 0;
}
