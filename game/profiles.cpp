/*
 * Keeps the address tables of the two known editions, recognises a ROM image by the text of its
 * SHA-1, and turns a profile's address ranges into a map with one class byte per work-RAM address.
 * Recognition goes from the image to its digest text and from there to the matching profile, or to
 * null. Maps are built on request and cached in file-level variables: a built-in profile has a map
 * of its own, other profiles share a small ring of slots. The caches have no lock, so
 * wram_class_map must be called from one thread at a time.
 */
#include "game/profiles.h"

#include <cstring>
#include <initializer_list>

#include "game/sha1.h"

namespace {

// Lets the tables give a plain list and have the count filled in. The length is not checked here,
// so a list must stay within kWatchListMax, 48 addresses; the longest one above holds 42.
constexpr WatchList watch(std::initializer_list<uint16_t> list) {
    // Zeroes the entries past the list, which are not addresses: readers must go by count.
    WatchList w{};
    for (uint16_t a : list) w.addresses[w.count++] = a;
    return w;
}

}  // namespace

// clang-format off: the tables are laid out by hand, a few values a line
const GameProfile kGameProfiles[kProfileCount] = {
    {
        .sha1 = "9402014d14969432142abfde728c6f1a10ee4dac",
        .edition = 0,

        .bank_call = 0x054F,
        .pal_whiten = 0x0B66,
        .pal_step_a = 0x0C2D,
        .pal_save = 0x0CEE,
        .pal_step_b = 0x0D11,
        .pal_load = 0x0D9C,
        .job_queued = 0x10C5,
        .job_run = 0x113A,
        .job_begin = 0x114B,
        .job_end = 0x1162,
        .job_noop = 0x112F,
        .stage_setup = 0x281C,
        .effect_call = 0x04AF,
        .wait_entry = 0x0468,
        .wait_loop = 0x0472,
        .idle_a_first = 0x0E62,
        .idle_a_last = 0x0E67,
        .idle_b_first = 0x057E,
        .idle_b_last = 0x0585,
        .skip_from = 0x075A,
        .skip_to = 0x067E,

        .setup_follow = {3, 0x5943},
        .sprite_build = {2, 0x44B7},
        .edge_exit = {3, 0x5C49},
        .upper_setup = {3, 0x6118},
        .half_enter = {3, 0x6578},
        .stage_redraw = {3, 0x66C2},
        .half_check = {3, 0x6CE9},
        .scroll_update = {3, 0x6D5E},
        .upper_only = {5, 0x75A4},
        .lower_draw = {4, 0x4496},
        .slice_stop = {20, 0x4000},
        .idle_c_last = 0x4075,
        .idle_d_first = 0x5F56,
        .idle_d_last = 0x5FA5,
        .speed_hooks = {.timer_load = 0x038E,
                        .delay_count = {3, 0x6EEF},
                        .delay_count_resume = 0x6EF2,
                        .speed_suspend = {20, 0x5F56},
                        .speed_resume = {20, 0x4054}},

        .live_flag_addr = 0xD4AA,
        .stage_addr = 0xD4AC,
        .edge_flag_addr = 0xD4AE,
        .half_state_addr = 0xD4AF,
        .pos_x_addr = 0xD4B3,
        .pos_y_addr = 0xD4B5,
        .pos_shown_addr = 0xD548,
        .urgent_a_addr = 0xD54B,
        .urgent_b_addr = 0xD554,
        .urgent_c_addr = 0xD604,
        .setup_clear_addr = 0xD578,
        .patch_block_addr = 0xD5CA,
        .shake_x_addr = 0xD79F,
        .shake_y_addr = 0xD7A0,
        .pan_addr = 0xD7AB,
        .pan_hold_addr = 0xD7AC,
        .half_state_src_addr = 0xD7AD,
        .job_ctl_addr = 0xD7FA,
        .job_write_addr = 0xD7FB,
        .job_read_addr = 0xD7FC,
        .sprite_len_addr = 0xD802,
        .mode_addr = 0xD8F1,
        .key_config_addr = 0xD948,
        .key_config_offset = 0x0244,

        .stage_tables = {0,  0,  -1, -1, 1,  1,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
        .stage_groups = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5,
                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        .band_first = 6,
        .band_last = 15,

        .wram_classes =
            {
                {0xC700, 0xCA00, 1}, {0xCA00, 0xD000, 1}, {0xD000, 0xD0A0, 1}, {0xD200, 0xD300, 1},
                {0xD4AC, 0xD4AD, 1}, {0xD7EC, 0xD7F3, 1}, {0xD7FA, 0xD7FD, 1}, {0xD802, 0xD803, 1},
                {0xDF00, 0xE000, 1}, {0xDD00, 0xDEB0, 1}, {0xD800, 0xD860, 1}, {0xD400, 0xD47E, 1},
                {0xC500, 0xC700, 1}, {0xC000, 0xC200, 1}, {0xD5CA, 0xD5F3, 1}, {0xD4B3, 0xD4BF, 2},
                {0xD54B, 0xD5CA, 2}, {0xD5F3, 0xD5F9, 2}, {0xD548, 0xD549, 2}, {0xD79F, 0xD7AD, 2},
                {0xD7B8, 0xD7BE, 2}, {0xD7C3, 0xD7EC, 2}, {0xD7F3, 0xD7F9, 2}, {0x0000, 0x0000, 0},
            },
        .watch_upper = watch({0xD47E, 0xD4AF, 0xD502, 0xD54B, 0xD54D, 0xD550, 0xD551, 0xD554, 0xD604, 0xD608,
                              0xD609, 0xD517, 0xD5F9, 0xD5FA, 0xD5FB, 0xD62A, 0xD63E, 0xD7AD}),
        .watch_lower =
            watch({0xD47E, 0xD4AF, 0xD502, 0xD54B, 0xD54D, 0xD550, 0xD551, 0xD554, 0xD604, 0xD608, 0xD609,
                   0xD498, 0xD49B, 0xD4F0, 0xD4F2, 0xD52F, 0xD530, 0xD531, 0xD532, 0xD533, 0xD534, 0xD535,
                   0xD536, 0xD537, 0xD538, 0xD539, 0xD53A, 0xD53B, 0xD53C, 0xD53D, 0xD53E, 0xD53F, 0xD540,
                   0xD541, 0xD54A, 0xD55A, 0xD55B, 0xD5C0, 0xD5F3, 0xD60C, 0xD60D, 0xD63E}),
        .setup_words = {0xD4CB, 0xD4D8, 0xD4DC, 0xD4ED, 0xD4FB, 0xD500, 0xD507, 0xD50D, 0xD515, 0xD51F,
                        0xD5C7, 0xD5F7, 0xD5FE, 0xD601, 0xD60A, 0xD630, 0xD635},
    },
    {
        // The one value still missing: this edition's digest is not known yet, so no image can
        // match it. Nothing may rely on these zeros.
        .sha1 = "0000000000000000000000000000000000000000",
        .edition = 1,

        .bank_call = 0x054E,
        .pal_whiten = 0x0B61,
        .pal_step_a = 0x0C28,
        .pal_save = 0x0CE9,
        .pal_step_b = 0x0D0C,
        .pal_load = 0x0D97,
        .job_queued = 0x10C0,
        .job_run = 0x1135,
        .job_begin = 0x1146,
        .job_end = 0x115D,
        .job_noop = 0x112A,
        .stage_setup = 0x27CB,
        .effect_call = 0x04AE,
        .wait_entry = 0x0467,
        .wait_loop = 0x0471,
        .idle_a_first = 0x0E5D,
        .idle_a_last = 0x0E62,
        .idle_b_first = 0x057D,
        .idle_b_last = 0x0584,
        .skip_from = 0x0755,
        .skip_to = 0x067D,

        .setup_follow = {3, 0x40F3},
        .sprite_build = {2, 0x44FF},
        .edge_exit = {3, 0x4405},
        .upper_setup = {3, 0x4BE9},
        .half_enter = {3, 0x5049},
        .stage_redraw = {3, 0x5235},
        .half_check = {3, 0x58FA},
        .scroll_update = {3, 0x597B},
        .upper_only = {5, 0x731D},
        .lower_draw = {4, 0x4537},
        .slice_stop = {20, 0x4000},
        .idle_c_last = 0x4075,
        .idle_d_first = 0x5F59,
        .idle_d_last = 0x5FAB,
        .speed_hooks = {},  // this edition needs no repairs at double speed

        .live_flag_addr = 0xD4AA,
        .stage_addr = 0xD4AC,
        .edge_flag_addr = 0xD4AE,
        .half_state_addr = 0xD4AF,
        .pos_x_addr = 0xD4B3,
        .pos_y_addr = 0xD4B5,
        .pos_shown_addr = 0xD548,
        .urgent_a_addr = 0xD54B,
        .urgent_b_addr = 0xD555,
        .urgent_c_addr = 0xD606,
        .setup_clear_addr = 0xD579,
        .patch_block_addr = 0xD5CC,
        .shake_x_addr = 0xD7A1,
        .shake_y_addr = 0xD7A2,
        .pan_addr = 0xD7AD,
        .pan_hold_addr = 0xD7AE,
        .half_state_src_addr = 0xD7AF,
        .job_ctl_addr = 0xD7FD,
        .job_write_addr = 0xD7FE,
        .job_read_addr = 0xD7FF,
        .sprite_len_addr = 0xD805,
        .mode_addr = 0xD8F4,
        .key_config_addr = 0xD94B,
        .key_config_offset = 0x0410,

        .stage_tables = {0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
        .stage_groups = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2,
                         3, 3, 4, 4, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        .band_first = 12,
        .band_last = 21,

        .wram_classes =
            {
                {0xC700, 0xCA00, 1}, {0xCA00, 0xD000, 1}, {0xD000, 0xD0A0, 1}, {0xD200, 0xD300, 1},
                {0xD4AC, 0xD4AD, 1}, {0xD7EF, 0xD7F6, 1}, {0xD7FD, 0xD800, 1}, {0xD805, 0xD806, 1},
                {0xDF00, 0xE000, 1}, {0xDD00, 0xDEB0, 1}, {0xD803, 0xD863, 1}, {0xD400, 0xD47E, 1},
                {0xC500, 0xC700, 1}, {0xC000, 0xC200, 1}, {0xD5CC, 0xD5F5, 1}, {0xD4B3, 0xD4BF, 2},
                {0xD54B, 0xD5CC, 2}, {0xD5F5, 0xD5FB, 2}, {0xD548, 0xD549, 2}, {0xD7A1, 0xD7AF, 2},
                {0xD7BA, 0xD7C0, 2}, {0xD7C6, 0xD7EF, 2}, {0xD7F6, 0xD7FC, 2}, {0x0000, 0x0000, 0},
            },
        .watch_upper = watch({0xD47E, 0xD4AF, 0xD502, 0xD54B, 0xD54D, 0xD550, 0xD551, 0xD555, 0xD606, 0xD60A,
                              0xD60B, 0xD517, 0xD5FB, 0xD5FC, 0xD5FD, 0xD62C, 0xD640, 0xD7AF}),
        .watch_lower =
            watch({0xD47E, 0xD4AF, 0xD502, 0xD54B, 0xD54D, 0xD550, 0xD551, 0xD555, 0xD606, 0xD60A, 0xD60B,
                   0xD498, 0xD49B, 0xD4F0, 0xD4F2, 0xD52F, 0xD530, 0xD531, 0xD532, 0xD533, 0xD534, 0xD535,
                   0xD536, 0xD537, 0xD538, 0xD539, 0xD53A, 0xD53B, 0xD53C, 0xD53D, 0xD53E, 0xD53F, 0xD540,
                   0xD541, 0xD54A, 0xD55B, 0xD55C, 0xD5C2, 0xD5F5, 0xD60E, 0xD60F, 0xD640}),
        .setup_words = {0xD4CB, 0xD4D8, 0xD4DC, 0xD4ED, 0xD4FB, 0xD500, 0xD507, 0xD50D, 0xD515, 0xD51F,
                        0xD5C9, 0xD5F9, 0xD600, 0xD603, 0xD60C, 0xD632, 0xD637},
    },
};
// clang-format on

bool profile_digest_known(const GameProfile* profile) {
    return std::strcmp(profile->sha1, "0000000000000000000000000000000000000000") != 0;
}

// The comparison is exact and minds upper and lower case, so the digest has to be terminated text
// with lowercase hex digits, as in the table.
const GameProfile* profile_for_digest(const char* digest) {
    for (const GameProfile& p : kGameProfiles) {
        // The placeholder test comes first, so a profile without a known digest is passed over
        // whatever text the caller brings.
        if (profile_digest_known(&p) && std::strcmp(p.sha1, digest) == 0) return &p;
    }
    return nullptr;
}

// digest_out needs room for 40 hex digits and the terminator. It is filled also when the result is
// null, so a caller can still show the digest of an image that was not recognised.
const GameProfile* game_identify(const uint8_t* image, size_t size, char digest_out[41]) {
    sha1_text(image, size, digest_out);
    return profile_for_digest(digest_out);
}

// The numbers are those of GameProfile::edition. The texts are literals, so the caller neither
// frees them nor loses them later.
const char* edition_name(int32_t edition) {
    switch (edition) {
    case 0: return "Quillon Pinball, US version";
    case 1: return "Quillon Pinball Tenvale 1.6";
    default: return nullptr;
    }
}

namespace {

// Writes one map byte, indexed from the start of work RAM: 0xD4AC goes to index 0x14AC. Addresses
// outside 0xC000-0xDFFF are dropped, so callers need not clip their ranges to the map's 8192
// bytes.
void mark(uint8_t* map, uint32_t address, uint8_t value) {
    if (address >= 0xC000 && address < 0xE000) map[address - 0xC000] = value;
}

// What a map is built from; a test profile's cached map is reused only while these match.
struct MapInputs {
    // These members are all made of 16-bit values, so the struct has no padding and wram_class_map
    // can compare it with memcmp. A member of another size could bring in padding bytes and make
    // equal inputs look different. Whatever else build_wram_class_map comes to read has to be
    // added here too, or a stale map would be reused.
    WramClass classes[kWramClassCount];
    uint16_t setup_words[kSetupWordCount];
    uint16_t setup_clear_addr;
};

// Takes a copy of the values, not pointers into the profile, so a later change to the profile
// shows up as a difference.
MapInputs inputs_of(const GameProfile* p) {
    MapInputs in{};
    std::memcpy(in.classes, p->wram_classes, sizeof in.classes);
    std::memcpy(in.setup_words, p->setup_words, sizeof in.setup_words);
    in.setup_clear_addr = p->setup_clear_addr;
    return in;
}

// So many profiles outside the table can be used in turn without rebuilding; a fifth takes over
// the slot that was filled first.
constexpr int kCustomMapSlots = 4;

// A null owner marks a slot not yet used, as no real profile has that address.
struct CustomMap {
    const GameProfile* owner;
    MapInputs inputs;
    uint8_t map[kWramClassMapSize];
};

uint8_t g_builtin_maps[kProfileCount][kWramClassMapSize];
// Set once the map of the same index is complete. It is not cleared again, because the built-in
// profiles are constant.
bool g_builtin_built[kProfileCount];
CustomMap g_custom_maps[kCustomMapSlots];
// The slot the next build overwrites, going round from 0 to 3 and back to 0.
int g_next_custom_slot;
int32_t g_maps_built;

}  // namespace

// Fills the map in layers: everything starts as class 0, then come the ranges, then the setup
// words and the setup clear byte, which therefore win over any range they lie in. It uses no cache
// and can be called for any profile and any buffer of kWramClassMapSize bytes.
void build_wram_class_map(const GameProfile* profile, uint8_t map[kWramClassMapSize]) {
    std::memset(map, 0, kWramClassMapSize);
    // Later triples overwrite earlier ones where they overlap.
    for (const WramClass& c : profile->wram_classes) {
        // The end is exclusive: {0xD4AC, 0xD4AD, 1} marks one byte, and the closing {0, 0, 0}
        // entry marks none. Class numbers are cut to 8 bits, so they must stay below 256.
        for (uint32_t a = c.first; a < c.end; a++) mark(map, a, static_cast<uint8_t>(c.class_id));
    }
    for (uint16_t w : profile->setup_words) {
        mark(map, w, 2);
        // A setup word takes two bytes: 0xD4CB marks 0xD4CB and 0xD4CC. For a word at 0xDFFF the
        // second address would be 0xE000, which mark drops.
        mark(map, uint32_t{w} + 1, 2);
    }
    // One byte only, unlike the words above. In both built-in profiles it already lies inside a
    // class 2 range, so it matters just for a profile laid out otherwise.
    mark(map, profile->setup_clear_addr, 2);
}

const uint8_t* wram_class_map(const GameProfile* profile) {
    for (int i = 0; i < kProfileCount; i++) {
        // Built-in profiles are told by their address, not their contents; a copy of one is
        // handled as a custom profile below.
        if (profile != &kGameProfiles[i]) continue;
        if (!g_builtin_built[i]) {
            build_wram_class_map(profile, g_builtin_maps[i]);
            g_builtin_built[i] = true;
            g_maps_built++;
        }
        return g_builtin_maps[i];
    }
    // Taken anew on each call, which is how a profile edited in place since the last call is
    // noticed.
    const MapInputs in = inputs_of(profile);
    for (CustomMap& slot : g_custom_maps) {
        // Both must match. An edited profile gets a further slot while its old map stays in the
        // ring, so changing it back can find that map again.
        if (slot.owner == profile && std::memcmp(&slot.inputs, &in, sizeof in) == 0) return slot.map;
    }
    // This overwrites the slot's old map in place. A pointer returned earlier for a custom profile
    // thus holds good only until the ring comes round to its slot, four builds later; pointers to
    // built-in maps are not affected.
    CustomMap& slot = g_custom_maps[g_next_custom_slot];
    g_next_custom_slot = (g_next_custom_slot + 1) % kCustomMapSlots;
    slot.owner = profile;
    slot.inputs = in;
    build_wram_class_map(profile, slot.map);
    g_maps_built++;
    return slot.map;
}

// Counts builds of both kinds and is never reset, so compare two readings to see whether a call
// was served from the cache.
int32_t wram_class_maps_built() { return g_maps_built; }
