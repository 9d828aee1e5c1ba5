// The whole-table view: both halves of a table in one picture, each half in its own VideoSet, the
// inactive half refreshed by running the game's routines for it in a sandbox.
#pragma once

#include <cstdint>

struct GameContext;
struct Machine;

// Budgets of the game routines the adaptation calls, in instructions.
constexpr int64_t kRoutineBudget = 4000000;
constexpr int64_t kRedrawBudget = 16000000;

enum RefreshKind { kRefreshSetup = 0, kRefreshSprites = 1, kRefreshRedraw = 2 };

// Copies between the Machine's MachineSnapshot and a snapshot buffer (either direction): the
// registers, the cartridge RAM in use, work and high RAM, I/O, the VideoSets (only with full), the
// routes, the display timing and the sound unit's state, never its sample ring.
void copy_state(uint8_t* destination, const uint8_t* source, bool full);
// copy_state limited to some of the banked regions (bits as in RamJournal::saved); the rest of
// the destination's cartridge and work RAM is left alone.
void copy_state_regions(uint8_t* destination, const uint8_t* source, bool full, uint16_t regions);
// copy_state from the Machine into buffer, full. The banked RAM is journaled: only the regions the
// Machine can write are copied now, the others when they become writable (all at once with
// sandbox_full_copies, when no journal is free, or when the buffer is saved again before its
// end_save). Between the save and end_save the buffer is exact, as long as nothing but the
// Machine's bus, restore_machine and the writes that call ram_journal_save change banked RAM.
void save_machine(GameContext* ctx, uint8_t* buffer);
// copy_state from buffer into the Machine: of a journal, the regions it saved (the others never
// changed).
void restore_machine(GameContext* ctx, const uint8_t* buffer, bool full);
// The sandboxed run that saved buffer is over: its journal closes, and what it did not save is not
// in the buffer. Until then the buffer is an exact save.
void end_save(GameContext* ctx, const uint8_t* buffer);
// Restores after a game routine that did not return: the full snapshot, the display shown again,
// the routing recomputed.
void undo_call(GameContext* ctx, const uint8_t* buffer);

void route_video(GameContext* ctx);
void push_set(GameContext* ctx, int set);
void pop_set(GameContext* ctx);
void set_picture_layout(GameContext* ctx);
// Switches the view off (or resets it when it was off): stack emptied, sprite bookkeeping reset,
// layout and routing recomputed.
void whole_table_reset(GameContext* ctx, bool active);

// Renders half o while the game is in half s. snapshot: the state the refresh starts from (setup and
// sprites), null for a redraw.
void refresh_other_half(GameContext* ctx, const uint8_t* snapshot, uint32_t s, uint32_t o, int kind);
bool redraw_stage(GameContext* ctx);
bool run_new_jobs(GameContext* ctx, uint8_t first);
void run_both_halves(GameContext* ctx, uint16_t routine);

void split_oam_dma(Machine* m, uint8_t page, void* user);
void build_upper_sprites(GameContext* ctx);
void table_scroll(GameContext* ctx);
// h: 1 upper half, 0 lower half.
void save_watch(GameContext* ctx, int h);
