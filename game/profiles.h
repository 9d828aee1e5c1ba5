// The two editions of the game the adaptation knows: where their routines and
// variables lie, how stages map onto tables, and the work-RAM classes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kProfileCount = 2;
constexpr int kStageCount = 32;
constexpr int kWramClassCount = 24;
constexpr int kWatchListMax = 48;
constexpr int kSetupWordCount = 17;
constexpr uint32_t kWramClassMapSize = 8192;  // one byte per address 0xC000-0xDFFF

// A routine in switchable ROM; the bank is an 8-bit number kept in 16 bits.
struct BankedAddress {
    uint16_t bank;
    uint16_t address;
};

// Work RAM [first, end) belongs to class_id.
struct WramClass {
    uint16_t first;
    uint16_t end;
    uint16_t class_id;
};

// Where the repairs of the game's timing at double speed hook in; all zero: the edition needs none.
struct SpeedHooks {
    uint16_t timer_load;  // in ROM bank 0
    BankedAddress delay_count;
    uint16_t delay_count_resume;  // in the bank of delay_count
    BankedAddress speed_suspend;
    BankedAddress speed_resume;
};

struct WatchList {
    uint16_t addresses[kWatchListMax];
    int32_t count;
};

struct GameProfile {
    // Identification and edition.
    char sha1[41];
    int32_t edition;  // 0 US cartridge, 1 modified edition

    // Routines in ROM bank 0.
    uint16_t bank_call;
    uint16_t pal_whiten;
    uint16_t pal_step_a;
    uint16_t pal_save;
    uint16_t pal_step_b;
    uint16_t pal_load;
    uint16_t job_queued;
    uint16_t job_run;
    uint16_t job_begin;
    uint16_t job_end;
    uint16_t job_noop;
    uint16_t stage_setup;
    uint16_t effect_call;
    uint16_t wait_entry;
    uint16_t wait_loop;
    uint16_t idle_a_first;
    uint16_t idle_a_last;
    uint16_t idle_b_first;
    uint16_t idle_b_last;
    uint16_t skip_from;
    uint16_t skip_to;

    // Routines in banked ROM.
    BankedAddress setup_follow;
    BankedAddress sprite_build;
    BankedAddress edge_exit;
    BankedAddress upper_setup;
    BankedAddress half_enter;
    BankedAddress stage_redraw;
    BankedAddress half_check;
    BankedAddress scroll_update;
    BankedAddress upper_only;
    BankedAddress lower_draw;
    BankedAddress slice_stop;
    uint16_t idle_c_last;  // the last three lie in the bank of slice_stop
    uint16_t idle_d_first;
    uint16_t idle_d_last;
    SpeedHooks speed_hooks;

    // Game RAM addresses.
    uint16_t live_flag_addr;
    uint16_t stage_addr;
    uint16_t edge_flag_addr;
    uint16_t half_state_addr;
    uint16_t pos_x_addr;
    uint16_t pos_y_addr;
    uint16_t pos_shown_addr;
    uint16_t urgent_a_addr;
    uint16_t urgent_b_addr;
    uint16_t urgent_c_addr;
    uint16_t setup_clear_addr;
    uint16_t patch_block_addr;
    uint16_t shake_x_addr;
    uint16_t shake_y_addr;
    uint16_t pan_addr;
    uint16_t pan_hold_addr;
    uint16_t half_state_src_addr;
    uint16_t job_ctl_addr;
    uint16_t job_write_addr;
    uint16_t job_read_addr;
    uint16_t sprite_len_addr;
    uint16_t mode_addr;
    uint16_t key_config_addr;
    uint16_t key_config_offset;  // in cartridge RAM, not an address

    // Per-stage tables.
    int8_t stage_tables[kStageCount];  // whole-table number, -1 none
    uint8_t stage_groups[kStageCount];
    uint8_t band_first;
    uint8_t band_last;

    WramClass wram_classes[kWramClassCount];
    WatchList watch_upper;  // while the upper half is the inactive one
    WatchList watch_lower;
    uint16_t setup_words[kSetupWordCount];
};

// US edition first.
extern const GameProfile kGameProfiles[kProfileCount];

// False while the profile's digest is the all-zero placeholder: no image can be recognised as it.
bool profile_digest_known(const GameProfile* profile);
// The built-in profile whose known digest equals the text exactly, or null.
const GameProfile* profile_for_digest(const char* digest);
// Computes the image's digest text into digest_out and returns its built-in profile, or null.
const GameProfile* game_identify(const uint8_t* image, size_t size, char digest_out[41]);
// The edition's name as shown to the user, or null for an unknown edition.
const char* edition_name(int32_t edition);

// Builds the class map of any profile into map.
void build_wram_class_map(const GameProfile* profile, uint8_t map[kWramClassMapSize]);
// The profile's class map, built on first request and kept. A built-in profile has one map for
// the life of the program; another profile (made by a test) gets one of a few cached maps, rebuilt
// when its classes change.
const uint8_t* wram_class_map(const GameProfile* profile);
// How many maps wram_class_map has built so far.
int32_t wram_class_maps_built();
