// Host routines attached to known places of the game's code, the write watch on the stage byte and
// the three machine observers. Each hook takes the Machine and the GameContext as its user value and
// returns non-zero when it handled the instruction at its place.
#pragma once

#include <cstdint>

struct GameContext;
struct Machine;

// Registers every hook, the write watch and the observers on the context's Machine, in their fixed
// order. Cannot fail with the profile's addresses.
void install_hooks(GameContext* ctx);

int on_stage_setup(Machine* m, void* user);
int on_setup_follow(Machine* m, void* user);
int on_sprite_build(Machine* m, void* user);
int on_half_check(Machine* m, void* user);
int on_wait_entry(Machine* m, void* user);
int on_slice_stop(Machine* m, void* user);
int on_skip_from(Machine* m, void* user);
int on_effect_call(Machine* m, void* user);
int on_scroll_update(Machine* m, void* user);
int on_stage_redraw(Machine* m, void* user);
int on_upper_only(Machine* m, void* user);
int on_job_queued(Machine* m, void* user);
int on_job_begin(Machine* m, void* user);
int on_job_end(Machine* m, void* user);
int on_pal_whiten(Machine* m, void* user);
int on_pal_save(Machine* m, void* user);
int on_pal_step_a(Machine* m, void* user);
int on_pal_step_b(Machine* m, void* user);
int on_pal_load(Machine* m, void* user);
int on_lower_draw(Machine* m, void* user);
// The repairs at double speed, where the profile places them (the US edition only).
int on_timer_load(Machine* m, void* user);
int on_delay_count(Machine* m, void* user);
int on_speed_suspend(Machine* m, void* user);
int on_speed_resume(Machine* m, void* user);

void on_stage_write(Machine* m, uint16_t address, uint8_t value, void* user);
void on_interrupt(Machine* m, int interrupt, void* user);
void on_reti(Machine* m, void* user);
