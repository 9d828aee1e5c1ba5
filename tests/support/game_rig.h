// A game context on a synthetic ROM: a small library of stand-in game routines at known labels, a
// profile of the tests' own that points at them, and a main program each test writes.
//
// Interrupt handlers: VBlank sets the frame flag at 0xC0F0 and writes 0x99 to VRAM 0x8100; the timer
// handler writes 0x98 to VRAM 0x8101.
// The stand-ins (all ending in RET unless told):
//   bank_call     switches ROM bank A and jumps to HL (the routine's RET returns to the caller)
//   wait_entry    clears the frame flag at 0xC0F0; wait_loop spins until the VBlank handler sets it
//   effect_call   stores E at 0xC400 and counts calls at 0xC401
//   stage_setup   halts when 0xC500 is set; else 0x5A into 0xD100, then effect calls with DE 0x0107 and DE 0
//   queue_job     queues the job routine in HL (job_queued is the hook point inside it)
//   job_run       runs queued jobs; job_begin/job_end are the points around each; job_noop just returns
//   job_tile      0x77 into VRAM 0x8020
//   pal_step_a/b  increment 0xD200 / 0xD201 (the palette buffer)
//   sprite_build  (bank 2) halts when 0xC500 is set; else the stage into 0xD000, the position byte
//                 0xD4B6 into 0xD001, 0xD548 into 0xD002, 0x11 into 0xD100,
//                 0x22 into 0xD110, 0x33 into 0xD200, the stage into VRAM 0x8000, 0x44 into 0x9C00,
//                 0x55 into 0x8810, 0x77 into 0xC100, an effect call with DE 0x0203, length 4
//   stage_redraw  (bank 3) halts when 0xC500 is set; else stage | 0x80 into VRAM 0x9800, 0x44 into
//                 0x9C00 and queues job_tile
//   half_enter, edge_exit, upper_setup (bank 3): 0xAB, 0xCD, 0x01 into 0xD120, 0xD121, 0xD122
//   lower_draw    (bank 4) 0x66 into VRAM 0x8040; upper_only (bank 5) 1 into 0xD123
//   slice_stop    (bank 20) a few NOPs, then spins
// RAM addresses are those of the modified edition's profile (stage 0xD4AC, mode 0xD8F4, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game/context.h"
#include "game/profiles.h"
#include "tests/support/asm.h"

struct GameRig {
    Assembler as;
    GameProfile profile;
    GameContext* ctx = nullptr;
    std::string error;
};

// The default main program: stack at 0xDFF0, VBlank interrupt on, then a plain loop (never halted).
extern const char* const kRigIdleMain;
// Counts frames in 0xC050-0xC051; every 1024 frames it adds one to the first byte of cartridge RAM
// (a battery save) and switches the whole-table view: on by entering play on table stage 3 and
// calling stage_redraw (picture 192 by 290), off by leaving play (160 by 144). The view starts off.
extern const char* const kRigViewSwitchingMain;

// Assembles the library with main_source (which must define "main"; it is placed from 0x2000 of
// bank 0) and opens the context. edition 0 copies the US profile (its four speed hooks included),
// 1 the modified edition's. False with rig->error set on failure.
bool rig_open(GameRig* rig, const char* main_source, int edition = 1);
void rig_close(GameRig* rig);
// The host's game opener (a GameOpenFn) for a rig's ROM: opens the image with the profile of the
// GameRig given as the user pointer.
int rig_open_image(void* rig, GameContext* ctx, const uint8_t* image, size_t size, int rate);
// A label's address; aborts the test program when it is missing.
uint16_t rig_label(const GameRig* rig, const char* name);
// The whole MachineSnapshot block of the context's Machine.
std::vector<uint8_t> rig_state(const GameRig* rig);
// Runs plain frames (no frame step).
void rig_frames(GameRig* rig, int n);
