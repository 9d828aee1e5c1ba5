// The built-in profile table, identification by digest and the work-RAM class maps.
#include <gtest/gtest.h>

#include <cstring>

#include "game/profiles.h"

namespace {

// These two accessors rely on the order of the table, which the identification test below checks
// through the edition numbers.
const GameProfile& us() { return kGameProfiles[0]; }
const GameProfile& tenvale() { return kGameProfiles[1]; }

TEST(Profiles, OnlyTheUsEditionRepairsDoubleSpeed) {
    const SpeedHooks& u = us().speed_hooks;
    EXPECT_EQ(u.timer_load, 0x038E);
    EXPECT_EQ(u.delay_count.bank, 3);
    EXPECT_EQ(u.delay_count.address, 0x6EEF);
    EXPECT_EQ(u.delay_count_resume, 0x6EF2);
    EXPECT_EQ(u.speed_suspend.bank, 20);
    EXPECT_EQ(u.speed_suspend.address, 0x5F56);
    EXPECT_EQ(u.speed_resume.bank, 20);
    EXPECT_EQ(u.speed_resume.address, 0x4054);
    const SpeedHooks& t = tenvale().speed_hooks;
    // The OR of the four addresses is zero just when each of them is zero, so one comparison
    // covers them all.
    EXPECT_EQ(t.timer_load | t.delay_count.address | t.speed_suspend.address | t.speed_resume.address, 0);
}

TEST(Profiles, TableOrderAndIdentification) {
    EXPECT_EQ(us().edition, 0);
    EXPECT_EQ(tenvale().edition, 1);
    EXPECT_STREQ(us().sha1, "9402014d14969432142abfde728c6f1a10ee4dac");
    // The placeholder is as long as a real digest, so its refusal below cannot be put down to a
    // wrong length.
    EXPECT_EQ(std::strlen(tenvale().sha1), 40u);

    // Compares pointers: the lookup hands out the table's own entry, not a copy of it.
    EXPECT_EQ(profile_for_digest("9402014d14969432142abfde728c6f1a10ee4dac"), &us());
    // Exact text: no case folding, no prefix match.
    EXPECT_EQ(profile_for_digest("9402014D14969432142ABFDE728C6F1A10EE4DAC"), nullptr);
    // One digit short here, one digit too many in the next line; neither may match on the 39 or 40
    // digits it shares with the real digest.
    EXPECT_EQ(profile_for_digest("9402014d14969432142abfde728c6f1a10ee4da"), nullptr);
    EXPECT_EQ(profile_for_digest("9402014d14969432142abfde728c6f1a10ee4dac0"), nullptr);
    // The placeholder of an edition whose digest is not known matches nothing.
    EXPECT_TRUE(profile_digest_known(&us()));
    EXPECT_FALSE(profile_digest_known(&tenvale()));
    EXPECT_EQ(profile_for_digest(tenvale().sha1), nullptr);

    const uint8_t image[4] = {1, 2, 3, 4};
    // Forty hexadecimal digits and the terminating zero.
    char digest[41];
    // The digest is written even when no profile matches, so a caller can still report which image
    // it was given.
    EXPECT_EQ(game_identify(image, sizeof image, digest), nullptr);
    EXPECT_EQ(std::strlen(digest), 40u);

    EXPECT_STREQ(edition_name(0), "Quillon Pinball, US version");
    EXPECT_STREQ(edition_name(1), "Quillon Pinball Tenvale 1.6");
    // The number after the last edition gives null, which a caller has to expect before printing
    // the name.
    EXPECT_EQ(edition_name(2), nullptr);
}

TEST(Profiles, AddressesOfBothEditions) {
    // Each row holds a pointer to a member, so one loop can read the same field from both profiles
    // and name it when the values disagree.
    struct Case {
        const char* name;
        uint16_t GameProfile::*field;
        uint16_t us;
        uint16_t tenvale;
    };
    const Case cases[] = {
        {"bank_call", &GameProfile::bank_call, 0x054F, 0x054E},
        {"pal_load", &GameProfile::pal_load, 0x0D9C, 0x0D97},
        {"job_noop", &GameProfile::job_noop, 0x112F, 0x112A},
        {"stage_setup", &GameProfile::stage_setup, 0x281C, 0x27CB},
        {"wait_loop", &GameProfile::wait_loop, 0x0472, 0x0471},
        {"idle_b_last", &GameProfile::idle_b_last, 0x0585, 0x0584},
        {"skip_to", &GameProfile::skip_to, 0x067E, 0x067D},
        {"idle_c_last", &GameProfile::idle_c_last, 0x4075, 0x4075},
        {"idle_d_last", &GameProfile::idle_d_last, 0x5FA5, 0x5FAB},
        {"urgent_b_addr", &GameProfile::urgent_b_addr, 0xD554, 0xD555},
        {"urgent_c_addr", &GameProfile::urgent_c_addr, 0xD604, 0xD606},
        {"setup_clear_addr", &GameProfile::setup_clear_addr, 0xD578, 0xD579},
        {"shake_y_addr", &GameProfile::shake_y_addr, 0xD7A0, 0xD7A2},
        {"job_read_addr", &GameProfile::job_read_addr, 0xD7FC, 0xD7FF},
        {"mode_addr", &GameProfile::mode_addr, 0xD8F1, 0xD8F4},
        {"key_config_addr", &GameProfile::key_config_addr, 0xD948, 0xD94B},
        {"key_config_offset", &GameProfile::key_config_offset, 0x0244, 0x0410},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(us().*c.field, c.us) << c.name;
        EXPECT_EQ(tenvale().*c.field, c.tenvale) << c.name;
    }

    // The banked fields need a table of their own because a pointer to member carries the field's
    // type. Bank and address are compared apart, so a failure tells which of the two is wrong.
    struct BankedCase {
        const char* name;
        BankedAddress GameProfile::*field;
        BankedAddress us;
        BankedAddress tenvale;
    };
    const BankedCase banked[] = {
        {"setup_follow", &GameProfile::setup_follow, {3, 0x5943}, {3, 0x40F3}},
        {"sprite_build", &GameProfile::sprite_build, {2, 0x44B7}, {2, 0x44FF}},
        {"upper_only", &GameProfile::upper_only, {5, 0x75A4}, {5, 0x731D}},
        {"lower_draw", &GameProfile::lower_draw, {4, 0x4496}, {4, 0x4537}},
        {"slice_stop", &GameProfile::slice_stop, {20, 0x4000}, {20, 0x4000}},
    };
    for (const BankedCase& c : banked) {
        EXPECT_EQ((us().*c.field).bank, c.us.bank) << c.name;
        EXPECT_EQ((us().*c.field).address, c.us.address) << c.name;
        EXPECT_EQ((tenvale().*c.field).bank, c.tenvale.bank) << c.name;
        EXPECT_EQ((tenvale().*c.field).address, c.tenvale.address) << c.name;
    }
}

TEST(Profiles, StageTables) {
    // One row states what a stage number maps to in one edition: its table, with -1 for none, and
    // its group. The same number can mean different things: stage 3 of the second edition has
    // table 1, which the first edition gives to stages 4 and 5.
    struct Case {
        const GameProfile* p;
        int stage;
        int table;
        int group;
    };
    const Case cases[] = {
        {&us(), 0, 0, 0},       {&us(), 1, 0, 0},        {&us(), 2, -1, 0},       {&us(), 4, 1, 0},
        {&us(), 5, 1, 0},       {&us(), 6, -1, 1},       {&us(), 9, -1, 2},       {&us(), 15, -1, 5},
        {&us(), 16, -1, 0},     {&us(), 31, -1, 0},      {&tenvale(), 0, 0, 0},   {&tenvale(), 3, 1, 0},
        {&tenvale(), 11, 5, 0}, {&tenvale(), 12, -1, 1}, {&tenvale(), 21, -1, 5}, {&tenvale(), 22, -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.p->stage_tables[c.stage], c.table) << "edition " << c.p->edition << " stage " << c.stage;
        EXPECT_EQ(c.p->stage_groups[c.stage], c.group) << "edition " << c.p->edition << " stage " << c.stage;
    }
    // The band limits are inclusive and agree with the rows above: in the first edition stage 5
    // has group 0, stages 6 and 15 have groups 1 and 5, and stage 16 is back at 0. Moving a limit
    // means moving the group entries with it.
    EXPECT_EQ(us().band_first, 6);
    EXPECT_EQ(us().band_last, 15);
    EXPECT_EQ(tenvale().band_first, 12);
    EXPECT_EQ(tenvale().band_last, 21);
}

TEST(Profiles, WatchListsAndSetupWords) {
    for (const GameProfile& p : kGameProfiles) {
        EXPECT_EQ(p.watch_upper.count, 18) << p.edition;
        EXPECT_EQ(p.watch_lower.count, 42) << p.edition;
        // Entries past the count must be zero, so a list that grew without its count being raised
        // is caught here.
        for (int i = p.watch_upper.count; i < kWatchListMax; i++) EXPECT_EQ(p.watch_upper.addresses[i], 0);
        for (int i = p.watch_lower.count; i < kWatchListMax; i++) EXPECT_EQ(p.watch_lower.addresses[i], 0);
        // The 19 consecutive addresses D52F-D541 follow the first 15 of the lower list.
        for (int i = 0; i < 19; i++) EXPECT_EQ(p.watch_lower.addresses[15 + i], 0xD52F + i) << p.edition;
        // Words 0 and 9 are the same in both editions, while words 10 and 16 are checked per
        // edition below, where word 10 differs by two bytes.
        EXPECT_EQ(p.setup_words[0], 0xD4CB);
        EXPECT_EQ(p.setup_words[9], 0xD51F);
        // The last triple is all zero in each profile, so the table has at least one spare entry.
        // The OR is zero just when all three fields are.
        const WramClass& last = p.wram_classes[kWramClassCount - 1];
        EXPECT_EQ(last.first | last.end | last.class_id, 0) << p.edition;
    }
    // Index 17 is the last of the 18 entries in use, and 41 the last of the 42 in the lower list.
    // Checking the ends catches an entry lost or added on the way, which would shift them.
    EXPECT_EQ(us().watch_upper.addresses[17], 0xD7AD);
    EXPECT_EQ(tenvale().watch_upper.addresses[17], 0xD7AF);
    EXPECT_EQ(us().watch_lower.addresses[41], 0xD63E);
    EXPECT_EQ(tenvale().watch_lower.addresses[41], 0xD640);
    EXPECT_EQ(us().setup_words[10], 0xD5C7);
    EXPECT_EQ(tenvale().setup_words[10], 0xD5C9);
    EXPECT_EQ(tenvale().setup_words[16], 0xD637);
}

// The map starts at 0xC000, so 0xD4B3 is read at index 0x14B3. The index is not checked: the
// address has to lie from 0xC000 to 0xDFFF.
uint8_t class_at(const uint8_t* map, uint16_t address) { return map[address - 0xC000]; }

TEST(WramClassMap, EdgesOfTheUsMap) {
    const uint8_t* map = wram_class_map(&us());
    // Twelve bytes, both ends included; the neighbour after them must already be class 0, which
    // pins down the end of the range.
    for (uint16_t a = 0xD4B3; a <= 0xD4BE; a++) EXPECT_EQ(class_at(map, a), 2) << std::hex << a;
    EXPECT_EQ(class_at(map, 0xD4BF), 0) << "end addresses are exclusive";
    EXPECT_EQ(class_at(map, 0xD4AC), 1);
    EXPECT_EQ(class_at(map, 0xD47D), 1);
    EXPECT_EQ(class_at(map, 0xD47E), 0);
    EXPECT_EQ(class_at(map, 0xC000), 1);
    EXPECT_EQ(class_at(map, 0xC200), 0);
    // The last byte of work RAM, and with it the last one this map is asked for.
    EXPECT_EQ(class_at(map, 0xDFFF), 1);
}

TEST(WramClassMap, SetupWordsAndClearByteAreClassTwo) {
    for (const GameProfile& p : kGameProfiles) {
        const uint8_t* map = wram_class_map(&p);
        // A setup word takes two bytes, so the byte after each listed address must carry the class
        // as well.
        for (uint16_t w : p.setup_words) {
            EXPECT_EQ(class_at(map, w), 2) << std::hex << w;
            EXPECT_EQ(class_at(map, static_cast<uint16_t>(w + 1)), 2) << std::hex << w + 1;
        }
        EXPECT_EQ(class_at(map, p.setup_clear_addr), 2);
    }
}

TEST(WramClassMap, BuiltOncePerEditionAndKept) {
    const uint8_t* us_map = wram_class_map(&us());
    const uint8_t* tenvale_map = wram_class_map(&tenvale());
    // Read after both maps have been asked for, since tests run earlier may or may not have built
    // them. What counts is that the number does not rise from here on.
    const int32_t built = wram_class_maps_built();
    // The same pointer must come back, so callers may hold on to the map of an unchanged profile.
    EXPECT_EQ(wram_class_map(&us()), us_map);
    EXPECT_EQ(wram_class_map(&tenvale()), tenvale_map);
    EXPECT_EQ(wram_class_maps_built(), built);
    EXPECT_NE(us_map, tenvale_map);
    // The editions differ, for one, in where the job queue's classes lie.
    EXPECT_EQ(class_at(us_map, 0xD7FA), 1);
    EXPECT_EQ(class_at(tenvale_map, 0xD7FA), 2);
}

// A profile of a test's own: overlapping triples, a word at the end of work RAM and a clear byte
// that no triple covers.
GameProfile custom_profile() {
    // Value-initialised, so the triples not filled in below are zero and mark nothing.
    GameProfile p{};
    p.wram_classes[0] = {0xC000, 0xC010, 1};
    // Overlaps the first triple from 0xC008 to 0xC00F, where the order of the triples decides the
    // class.
    p.wram_classes[1] = {0xC008, 0xC018, 2};
    p.wram_classes[2] = {0xDFF0, 0xFFFF, 1};  // runs past work RAM
    // Parks the words on one known address inside work RAM; left at zero they would point below
    // it.
    for (uint16_t& w : p.setup_words) w = 0xC100;
    // The second byte of this word would be 0xE000, one past work RAM, so the map builder has to
    // drop it.
    p.setup_words[0] = 0xDFFF;
    p.setup_clear_addr = 0xC300;
    return p;
}

TEST(WramClassMap, TestProfileGetsItsOwnMap) {
    // Static, so the profile stays alive at one address after this test, while later tests ask for
    // maps too.
    static GameProfile p = custom_profile();
    const int32_t built = wram_class_maps_built();
    const uint8_t* map = wram_class_map(&p);
    EXPECT_EQ(wram_class_maps_built(), built + 1);
    EXPECT_EQ(class_at(map, 0xC007), 1);
    EXPECT_EQ(class_at(map, 0xC008), 2) << "later triples overwrite earlier ones";
    EXPECT_EQ(class_at(map, 0xC017), 2);
    // The end of a triple is exclusive: 0xC017 still has class 2, and 0xC018 has none.
    EXPECT_EQ(class_at(map, 0xC018), 0);
    EXPECT_EQ(class_at(map, 0xC100), 2);
    EXPECT_EQ(class_at(map, 0xC101), 2);
    EXPECT_EQ(class_at(map, 0xC300), 2);
    EXPECT_EQ(class_at(map, 0xDFF0), 1);
    // The third triple gives this byte class 1 and the setup word class 2. The answer 2 shows that
    // the words are applied after the triples.
    EXPECT_EQ(class_at(map, 0xDFFF), 2);

    EXPECT_EQ(wram_class_map(&p), map);
    EXPECT_EQ(wram_class_maps_built(), built + 1) << "a second request reuses the map";

    // A test that changes its profile must not see the old map.
    p.wram_classes[3] = {0xC400, 0xC401, 1};
    // The pointer is fetched anew, because one obtained before a profile was changed need not show
    // the change.
    map = wram_class_map(&p);
    EXPECT_EQ(class_at(map, 0xC400), 1);
    // The profile kept its address and only its contents changed, so the lookup must compare
    // contents and cannot go by the pointer alone.
    EXPECT_EQ(wram_class_maps_built(), built + 2);

    uint8_t direct[kWramClassMapSize];
    // Built straight into the caller's buffer, the map must equal the kept one byte for byte.
    build_wram_class_map(&p, direct);
    EXPECT_EQ(std::memcmp(direct, map, kWramClassMapSize), 0);
}

}  // namespace
