// One running game: the Machine followed by the state of the game adaptation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/profiles.h"
#include "machine/machine.h"
#include "machine/ppu.h"

constexpr uint32_t kPublishedPictureBytes = 0x50000;  // 320 rows of 256 pixels
constexpr uint32_t kPersistedSize = 1136;
constexpr int kErrorTextSize = 256;

// Frame numbers stay in 0 .. kFrameNumberEnd - 1, so that they never overflow and a state saved at
// any time loads again. The step that would reach the end moves the counter and every frame number
// stored from it back by kFrameNumberFold (about seven months of frames): their distances stay.
constexpr int32_t kFrameNumberEnd = 0x7FFFFFFF;
constexpr int32_t kFrameNumberFold = 0x40000000;

// Laid out like the game's palette buffer at 0xD200: saved BG, saved OBJ, working BG, working OBJ.
struct PaletteArea {
    uint8_t bytes[256];
};

// The adaptation's part of a save state, copied raw: every offset is a file format.
struct GamePersisted {
    uint8_t marker[4];  // "4KZG"
    uint8_t whole_active;
    uint8_t job_sets[256];  // VideoSet per job index
    uint8_t set_stack[16];
    uint8_t reserved_a[3];
    int32_t set_stack_depth;
    uint8_t other_sprites[160];
    uint8_t other_sprites_valid;
    PaletteArea palette_areas[2];  // in VideoSet order
    uint8_t watch_saved[2][64];    // lower half (0), upper half (1)
    uint8_t reserved_b[3];
    int32_t frame_number;
    int32_t half_refreshed[2];
    uint8_t half_dirty[2];
    uint8_t setup_pending;
    uint8_t setup_stage;
    uint64_t setup_frame;  // a Ppu frame_counter value
    // Counted, never read by the game: changes of half by on_half_check, redraw refreshes by
    // on_sprite_build, host calls that did not return, frame steps in the whole-table view, copies
    // of 0xC000-0xC1FF after lower-half refreshes.
    uint32_t stat_half_changes;
    uint32_t stat_sprite_redraws;
    uint32_t stat_lost_calls;
    uint32_t stat_whole_frames;
    uint32_t stat_low_ram_copies;
    uint8_t speed_suspended;
    uint8_t reserved_c[3];
};

static_assert(offsetof(GamePersisted, whole_active) == 4);
static_assert(offsetof(GamePersisted, job_sets) == 5);
static_assert(offsetof(GamePersisted, set_stack) == 261);
static_assert(offsetof(GamePersisted, reserved_a) == 277);
static_assert(offsetof(GamePersisted, set_stack_depth) == 280);
static_assert(offsetof(GamePersisted, other_sprites) == 284);
static_assert(offsetof(GamePersisted, other_sprites_valid) == 444);
static_assert(offsetof(GamePersisted, palette_areas) == 445);
static_assert(offsetof(GamePersisted, watch_saved) == 957);
static_assert(offsetof(GamePersisted, reserved_b) == 1085);
static_assert(offsetof(GamePersisted, frame_number) == 1088);
static_assert(offsetof(GamePersisted, half_refreshed) == 1092);
static_assert(offsetof(GamePersisted, half_dirty) == 1100);
static_assert(offsetof(GamePersisted, setup_pending) == 1102);
static_assert(offsetof(GamePersisted, setup_stage) == 1103);
static_assert(offsetof(GamePersisted, setup_frame) == 1104);
static_assert(offsetof(GamePersisted, stat_half_changes) == 1112);
static_assert(offsetof(GamePersisted, stat_low_ram_copies) == 1128);
static_assert(offsetof(GamePersisted, speed_suspended) == 1132);
static_assert(offsetof(GamePersisted, reserved_c) == 1133);
static_assert(sizeof(GamePersisted) == kPersistedSize);

struct GameStatus {
    int32_t mode;
    int32_t stage;  // -1 outside play
    int32_t table;  // -1 outside play or off the whole-table stages
    uint8_t in_play;
    uint8_t play_live;
    uint8_t lcd_on;
};

struct GameContext {
    Machine machine;  // first: hooks receive the Machine, their user value is the context

    // Identification.
    const GameProfile* profile;

    // Saved in states.
    GamePersisted persist;

    // Sandbox buffers (kSnapshotSize bytes each) and the last failure of game_open.
    uint8_t* hook_snapshot;
    uint8_t* live_snapshot;
    uint8_t* call_snapshot;
    uint8_t* setup_snapshot;
    char error_text[kErrorTextSize];

    // Settings, set by the host right after game_open.
    uint8_t narrow_table;
    uint8_t speed_boost;
    uint8_t run_ahead_enabled;
    // Sandbox saves copy all banked RAM at once (no journal): the reference the journal is checked against.
    uint8_t sandbox_full_copies;

    // Run-ahead.
    uint16_t wait_sp;       // 0 = not seen yet
    int64_t* slice_budget;  // budget of the slice in progress, or null

    int32_t refresh_kind;  // 0 none, else the refresh's kind + 1

    // Effect calls lost inside sandboxed runs, replayed after the frame.
    uint16_t replay_queue[8];
    int32_t replay_count;
    int32_t effect_stamps[256];  // frame number of the game's last call, by E

    // Picture hold.
    uint8_t picture_hold;
    uint32_t* published_picture;  // kPublishedPictureBytes, stride 256 pixels
    int32_t published_width;
    int32_t published_height;
    uint8_t published_flat;
    uint8_t publish_skip;
    int32_t held_level;
    int32_t hold_counter;
    int32_t published_count;

    GameStatus status;

    // Sprite bookkeeping.
    uint16_t sprite_stage;  // low byte the stage; 0xFFFF none
    uint8_t other_sprites_stage;
    uint8_t sprite_routine_running;

    uint8_t watch_seen[64];
    int32_t watch_seen_half;  // -1 none
};

// --- Game RAM and stage helpers ---

// The game's RAM address A (0xC000-0xDFFF) is work-RAM offset A - 0xC000 whatever bank is selected.
inline uint8_t* game_wram(GameContext* ctx) { return reinterpret_cast<uint8_t*>(ctx->machine.s.wram); }
inline uint8_t& game_byte(GameContext* ctx, uint16_t address) {
    return game_wram(ctx)[static_cast<uint16_t>(address - 0xC000u) & 0x1FFFu];
}
inline uint8_t game_stage(GameContext* ctx) { return game_byte(ctx, ctx->profile->stage_addr); }
inline bool is_table_stage(const GameContext* ctx, uint32_t s) {
    return s < static_cast<uint32_t>(kStageCount) && ctx->profile->stage_tables[s] >= 0;
}
// Upper(s): the view is active and s is the even stage of a table.
inline bool is_upper(const GameContext* ctx, uint32_t s) {
    return ctx->persist.whole_active && is_table_stage(ctx, s) && (s & 1) == 0;
}

// --- Driving ---

// One emulated frame with the run-ahead, replays, tile repair and publication.
void game_frame_step(GameContext* ctx, uint8_t buttons);
// Double speed exactly when want, with the timer modulo rescaled so that the timer keeps its rate.
void set_play_speed(GameContext* ctx, bool want);
// Whether the game sits where it waits or must not be run ahead.
bool idle_point(GameContext* ctx);
// Runs the game on to its frame wait with time standing still, in slices of 512 instructions, at
// most 79 of them. The frame step calls it when the frame left the game busy.
void run_ahead(GameContext* ctx);
// Refreshes the GameStatus block.
void update_status(GameContext* ctx);
// frame_number += 1, folded back by kFrameNumberFold when it would reach kFrameNumberEnd.
void count_frame(GameContext* ctx);
// Frames from an earlier frame number to the current one; 0 for one not in the past.
int32_t frames_since(const GameContext* ctx, int32_t then);
// Publishes the Ppu's picture unless a flash is being held back or a flat frame is skipped.
void publish_picture(GameContext* ctx);

// --- Queries ---

PictureView game_picture(const GameContext* ctx);
int32_t picture_serial(const GameContext* ctx);
bool in_play(GameContext* ctx);
bool play_live(GameContext* ctx);
int32_t current_table(GameContext* ctx);
int32_t stage_table_of(const GameContext* ctx, int32_t s);
int32_t stage_group_of(const GameContext* ctx, int32_t s);
GameStatus game_status(const GameContext* ctx);
// The block update_status would store now: the state of the last frame step, which the status of
// a held-back picture lags behind.
GameStatus status_now(GameContext* ctx);
bool rumble_on(const GameContext* ctx);
// The cartridge RAM; size in bytes (0 to 32768) into *size.
uint8_t* game_battery_ram(GameContext* ctx, uint32_t* size);
// The size of a save state, 166376 bytes (game/save_state.h).
uint32_t game_state_size();
// The ROM's graphics for the handheld icons, or null when the image is too short (game/rom_icons.h).
const uint8_t* rom_icon_source(const GameContext* ctx);

// --- Changing ---

void game_load_battery_ram(GameContext* ctx, const uint8_t* bytes, size_t n);
void set_narrow_table(GameContext* ctx, bool on);
void set_run_ahead(GameContext* ctx, bool on);
void set_speed_boost(GameContext* ctx, bool on);
void set_picture_hold(GameContext* ctx, bool on);
void set_palette_latch(GameContext* ctx, bool on);
void set_audio_filter(GameContext* ctx, double hz);
void set_audio_rate(GameContext* ctx, double rate);
// What every newly opened game is played with, in the program and the command-line runs alike:
// the table's width, run-ahead, the speed boost, the palette latch, the held picture and the sound's
// high-pass filter.
void set_up_for_play(GameContext* ctx, bool narrow);
// Puts the game's default button configuration back when it was changed: 0 nothing done, 1 reset in
// play, 2 reset outside play (the host restarts the game).
int enforce_default_keys(GameContext* ctx);

// Identifies the image by its digest and sets the context up for that edition. Returns 0, or -1
// with error_text set. The image must outlive the context. The caller passes a zero-filled
// context; it is zeroed again.
int game_open(GameContext* ctx, const uint8_t* image, size_t size, int sample_rate);
// The set-up part of game_open for a profile already chosen (a test may pass its own profile).
int game_open_with_profile(GameContext* ctx, const GameProfile* profile, const uint8_t* image, size_t size,
                           int sample_rate);
// Frees the buffers and clears their references; allowed after a failed open. The record itself
// stays the caller's.
void game_close(GameContext* ctx);
