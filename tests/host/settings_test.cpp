/*
 * Drives loading and saving of the settings file through a real file in the fixture's folder. Most
 * tests write raw text, run init_app to load it, then compare the App's fields, or change fields,
 * save, and compare the bytes on disk. A second init_app on the same App stands for the next start
 * of the program, so what it reads back must come from the file. Messages about bad files or lines
 * wait in the App until app_tick is given a time and window_text shows them. The last tests cover
 * files of earlier programs: a ROM path held as UTF-16LE and a settings file that is copied over.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "host/gamepad.h"
#include "host/input.h"
#include "host/main_loop.h"
#include "host/settings.h"
#include "host/status.h"
#include "tests/host/host_fixture.h"

namespace {

// The defaults as the program before the rewind and fast-forward rows wrote them.
const char* const kFileWithoutHeldKeys =
    "narrow=0\r\nsmooth=0\r\nfilter=0\r\ncolors=0\r\nhandheld=0\r\ncontrols=0\r\ntouch=0\r\nsound=1\r\n"
    "vibration=1\r\nrom=\r\nrom_tenvale=\r\nlookahead=1\r\n"
    "keys.left=A0 5A 57 25 \r\npad.left=8 10 2 12 \r\n"
    "keys.a=A1 58 20 \r\npad.a=9 11 C \r\n"
    "keys.down=28 \r\npad.down=1 15 \r\n"
    "keys.b=43 8 \r\npad.b=D E \r\n"
    "keys.select=56 9 \r\npad.select=F 5 \r\n"
    "keys.start=D \r\npad.start=4 \r\n"
    "keys.up=26 \r\npad.up=0 14 \r\n"
    "keys.right=27 \r\npad.right=3 13 \r\n";

// What a save of untouched defaults must produce, byte for byte, so a change to a default, the
// line order or the spacing fails here. Codes are hexadecimal without leading zeros, each followed
// by a space. A pad number in the file is one less than the stored value, since 0 marks an unused
// entry in memory: pad.a=9 11 C is held as 10, 18, 13.
const char* const kDefaultFile =
    "narrow=0\r\nsmooth=0\r\nfilter=0\r\ncolors=0\r\nhandheld=0\r\ncontrols=0\r\ntouch=0\r\nsound=1\r\n"
    "vibration=1\r\nrom=\r\nrom_tenvale=\r\nfast_forward=8\r\nfast_forward_sound=0\r\nlookahead=1\r\n"
    "keys.left=A0 5A 57 25 \r\npad.left=8 10 2 12 \r\n"
    "keys.a=A1 58 20 \r\npad.a=9 11 C \r\n"
    "keys.down=28 \r\npad.down=1 15 \r\n"
    "keys.b=43 8 \r\npad.b=D E \r\n"
    "keys.select=56 9 \r\npad.select=F 5 \r\n"
    "keys.start=D \r\npad.start=4 \r\n"
    "keys.up=26 \r\npad.up=0 14 \r\n"
    "keys.right=27 \r\npad.right=3 13 \r\n"
    "keys.rewind=52 \r\npad.rewind=6 \r\n"
    "keys.fast_forward=46 \r\npad.fast_forward=7 \r\n";

// Shared base of the plain tests and of the parameterised suites below, which add a case type to
// it.
class SettingsTest : public HostTest {
protected:
    // Reads the disk again at each call, so a check made after a save sees the written bytes and
    // not the App's fields.
    std::string saved() { return read_file(settings); }
};

// With no file to merge into, the save writes the complete set of lines. The last check shows that
// the temporary file used for writing is gone once a save has succeeded.
TEST_F(SettingsTest, WithoutAFileTheDefaultsAreWrittenExactly) {
    init_app();
    EXPECT_FALSE(std::filesystem::exists(settings));  // loading never writes
    ASSERT_TRUE(save_settings(app.get()));
    EXPECT_EQ(saved(), kDefaultFile);
    EXPECT_FALSE(std::filesystem::exists(path("corvane.ini.tmp")));
}

// Lines that the text lacks are filled in on loading without counting as an error, hence the empty
// pending message. The save then adds them, so the old text turns into exactly the default file.
TEST_F(SettingsTest, AnEarlierFileGetsTheDefaultsOfTheHeldKeys) {
    write_file(settings, std::string(kFileWithoutHeldKeys));
    init_app();
    EXPECT_EQ(app->pending_message[0], 0) << app->pending_message;
    EXPECT_EQ(app->settings.fast_forward, 8);
    EXPECT_FALSE(app->settings.fast_forward_sound);
    ASSERT_TRUE(save_settings(app.get()));
    EXPECT_EQ(saved(), kDefaultFile);
}

// An earlier file that bound R, F or a stick click to a button keeps it there alone: the held keys'
// defaults leave them out.
TEST_F(SettingsTest, HeldKeyDefaultsLeaveOutWhatAnEarlierFileBound) {
    // Each binding here takes a default of a held key. 52 is the default of rewind and now belongs
    // to A, 46 is that of fast-forward and now belongs to Left, and pad 6 is rewind's pad default
    // and now belongs to B.
    write_file(settings, std::string("keys.a=52 58\r\npad.b=6 D\r\nkeys.left=46\r\n"));
    init_app();
    const Bindings& b = app->settings.bindings;
    EXPECT_EQ(b.keys[kSlotA][0], 0x52);
    EXPECT_EQ(b.keys[kSlotRewind][0], 0);
    EXPECT_EQ(b.keys[kSlotLeft][0], 0x46);
    EXPECT_EQ(b.keys[kSlotFastForward][0], 0);
    EXPECT_EQ(b.pads[kSlotB][0], kPadLeftStickClick + 1);
    EXPECT_EQ(b.pads[kSlotRewind][0], 0);
    // No line bound pad 7, so fast-forward keeps it while its key entry stays empty: keys and pads
    // are judged apart.
    EXPECT_EQ(b.pads[kSlotFastForward][0], kPadRightStickClick + 1);
    // A file with the held keys' own lines is read as it is.
    write_file(settings, std::string("keys.a=52\r\nkeys.rewind=52 51\r\n"));
    init_app();
    // 52 now sits in two slots at once. Because the text has its own keys.rewind line, no default
    // is being filled in and nothing is taken out.
    EXPECT_EQ(app->settings.bindings.keys[kSlotA][0], 0x52);
    EXPECT_EQ(app->settings.bindings.keys[kSlotRewind][0], 0x52);
    EXPECT_EQ(app->settings.bindings.keys[kSlotRewind][1], 0x51);
}

// The factor is accepted from 2 to 16 and the sound flag as 0 or 1. A value outside gives the
// default, 8 or off, and is not moved to the nearest limit: 17 becomes 8, not 16.
TEST_F(SettingsTest, FastForwardSettingsAreReadWithinTheirRange) {
    struct Case {
        const char* text;
        int32_t factor;
        bool sound;
    };
    const Case cases[] = {
        {"fast_forward=4\r\nfast_forward_sound=1\r\n", 4, true},
        {"fast_forward=16\r\n", 16, false},
        {"fast_forward=2\r\n", 2, false},
        {"fast_forward=1\r\n", 8, false},  // no faster than normal is no fast-forward
        {"fast_forward=17\r\n", 8, false},
        {"fast_forward=-3\r\nfast_forward_sound=2\r\n", 8, false},
    };
    init_app();
    for (const Case& c : cases) {
        // Parses the text directly, without a file, on the same App each round. A setting that the
        // text does not name must return to its default: the first case turns the sound on, and
        // the second, which has no sound line, expects it off.
        parse_settings(app.get(), c.text);
        EXPECT_EQ(app->settings.fast_forward, c.factor) << c.text;
        EXPECT_EQ(app->settings.fast_forward_sound, c.sound) << c.text;
    }
}

// Sets values that differ from the defaults, so a field that is not written or not read back shows
// up as a default after the second init_app.
TEST_F(SettingsTest, ChangedSettingsRoundTrip) {
    init_app();
    app->settings.narrow = true;
    app->settings.smooth = 2;  // crisp-even
    app->settings.filter = 2;
    app->settings.colors = 1;
    app->settings.handheld = true;
    app->settings.controls = true;
    app->settings.touch_mode = 2;
    app->settings.sound = false;
    app->settings.vibration = false;
    app->settings.fast_forward = 5;
    app->settings.fast_forward_sound = true;
    app->settings.lookahead = 3;
    std::strcpy(app->settings.remembered_rom, "C:\\Games\\Quillon Pinball.gbc");
    std::strcpy(app->settings.remembered_rom_tenvale, "/home/ü/tenvale.gbc");
    // bind_input also stores the settings file, which is why no save call follows. The fields
    // changed above reach the disk with it.
    ASSERT_TRUE(bind_input(app.get(), kSlotStart, kColumnKeys, 0x51));
    // 22 is the highest stored pad value that a file can give back: it is written as 15 and read
    // as hexadecimal 15 plus 1.
    ASSERT_TRUE(bind_input(app.get(), kSlotUp, kColumnPad, 22));
    ASSERT_TRUE(bind_input(app.get(), kSlotRewind, kColumnKeys, 0x42));
    ASSERT_TRUE(bind_input(app.get(), kSlotFastForward, kColumnPad, 9));
    // The copy has to be taken before init_app loads into the same App, or the bindings and paths
    // would be compared with themselves.
    const auto before = std::make_unique<App>(*app);

    init_app();
    EXPECT_TRUE(app->settings.narrow);
    EXPECT_EQ(app->settings.smooth, 2);
    EXPECT_EQ(app->settings.filter, 2);
    EXPECT_EQ(app->settings.colors, 1);
    EXPECT_TRUE(app->settings.handheld);
    EXPECT_TRUE(app->settings.controls);
    EXPECT_EQ(app->settings.touch_mode, 2);
    EXPECT_FALSE(app->settings.sound);
    EXPECT_FALSE(app->settings.vibration);
    EXPECT_EQ(app->settings.fast_forward, 5);
    EXPECT_TRUE(app->settings.fast_forward_sound);
    EXPECT_EQ(app->settings.lookahead, 3);
    EXPECT_FALSE(app->settings.sound);  // the menu's copies follow the file
    EXPECT_EQ(app->settings.filter, 2);
    EXPECT_STREQ(app->settings.remembered_rom, before->settings.remembered_rom);
    EXPECT_STREQ(app->settings.remembered_rom_tenvale, before->settings.remembered_rom_tenvale);
    // Compares the whole table, so the order within a slot and the unused zero entries must
    // survive as well.
    EXPECT_EQ(std::memcmp(app->settings.bindings.keys, before->settings.bindings.keys,
                          sizeof app->settings.bindings.keys),
              0);
    EXPECT_EQ(std::memcmp(app->settings.bindings.pads, before->settings.bindings.pads,
                          sizeof app->settings.bindings.pads),
              0);
}

// What loading a file of this text gives for one setting.
struct ValueCase {
    const char* name;
    const char* text;
    // Expected values after loading, in the order the cases list them. The first three are flags
    // compared as zero or not zero, the others are compared as numbers. With no usable line they
    // are 0, 1, 1, 0, 0, 0.
    int32_t narrow, sound, vibration, filter, colors, touch;
};

class SettingsValues : public SettingsTest, public ::testing::WithParamInterface<ValueCase> {};

// A number may have blanks and a sign before it and ends at the first character that is not a
// digit, so a tab and 1xyz give 1. A number out of range gives the default, while a line with
// nothing after the equals sign counts as 0, even for sound, whose default is 1.
TEST_P(SettingsValues, ReadsLikeAtoiAndFallsBackOutOfRange) {
    const ValueCase& c = GetParam();
    write_file(settings, std::string(c.text));
    init_app();
    EXPECT_EQ(app->settings.narrow, c.narrow != 0);
    EXPECT_EQ(app->settings.sound, c.sound != 0);
    EXPECT_EQ(app->settings.vibration, c.vibration != 0);
    EXPECT_EQ(app->settings.filter, c.filter);
    EXPECT_EQ(app->settings.colors, c.colors);
    EXPECT_EQ(app->settings.touch_mode, c.touch);
}

// 4294967297 is 2 to the power 32 plus 1. Cut to 32 bits it would be 1, a valid filter, so
// expecting 0 shows that large numbers do not wrap into range. Of two lines with the same key the
// first counts, and a UTF-8 byte order mark before the first key is passed over.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsValues,
    ::testing::Values(
        ValueCase{"sound_empty_reads_next_line", "sound=\r\nvibration=1\r\n", 0, 0, 1, 0, 0, 0},
        ValueCase{"filter_seven_is_default", "filter=7\r\ncolors=2\r\n", 0, 1, 1, 0, 2, 0},
        ValueCase{"vibration_two_is_default", "vibration=2\r\nsound=0\r\n", 0, 0, 1, 0, 0, 0},
        ValueCase{"negative_is_default", "filter=-1\r\ntouch=-0\r\n", 0, 1, 1, 0, 0, 0},
        ValueCase{"spaces_and_sign", "colors=  +2\r\nnarrow=\t1xyz\r\n", 1, 1, 1, 0, 2, 0},
        ValueCase{"huge_number_is_default", "filter=4294967297\r\ncolors=99999999999999999999\r\n", 0, 1, 1,
                  0, 0, 0},
        ValueCase{"order_does_not_matter", "touch=1\r\nnarrow=1\r\nfilter=1\r\n", 1, 1, 1, 1, 0, 1},
        ValueCase{"first_occurrence_wins", "filter=2\r\nfilter=1\r\n", 0, 1, 1, 2, 0, 0},
        ValueCase{"line_feeds_only", "narrow=1\nsound=0\nfilter=2\n", 1, 0, 1, 2, 0, 0},
        ValueCase{"unknown_keys_ignored", "zoom=3\r\nnarrowish\r\nfoo=1\r\n", 0, 1, 1, 0, 0, 0},
        // A key counts only at the start of a line.
        ValueCase{"key_inside_other_text", "xnarrow=1\r\nrom=/a sound=0\r\n", 0, 1, 1, 0, 0, 0},
        ValueCase{"key_after_a_space", " filter=2\r\n", 0, 1, 1, 0, 0, 0},
        ValueCase{"key_on_a_later_line", "xnarrow=1\r\nnarrow=1\r\n", 1, 1, 1, 0, 0, 0},
        ValueCase{"value_never_from_next_line", "filter=\r\n2\r\ncolors=\n1\n", 0, 1, 1, 0, 0, 0},
        ValueCase{"byte_order_mark", "\xEF\xBB\xBFnarrow=1\r\n", 1, 1, 1, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.name); });

// A file of an earlier version has no look-ahead line and gets the default, one frame; a value
// beyond the three frames the program can run is no value.
TEST_F(SettingsTest, LookaheadFramesReadWithTheirDefault) {
    // An absent line and an empty one differ: without the line the value is 1, but with nothing
    // after the equals sign it is 0, and the 3 on the line below is not taken up.
    const struct {
        const char* text;
        int32_t want;
    } cases[] = {
        {"narrow=0\r\nsmooth=0\r\nfilter=0\r\nsound=1\r\nvibration=1\r\nrom=\r\n", 1},
        {"lookahead=0\r\n", 0},
        {"lookahead=2\r\n", 2},
        {"lookahead=3\r\n", 3},
        {"lookahead=4\r\n", 1},
        {"lookahead=-1\r\n", 1},
        {"lookahead=\r\n3\r\n", 0},
    };
    // Every round replaces the file and loads it anew, so no value carries over from the case
    // before.
    for (const auto& c : cases) {
        write_file(settings, std::string(c.text));
        init_app();
        EXPECT_EQ(app->settings.lookahead, c.want) << c.text;
    }
}

// One binding line and the slot it should lead to. The slot looked at need not be the one on the
// line, which lets a case check that another slot is left alone.
struct BindingCase {
    const char* name;
    const char* line;
    int32_t slot;
    int32_t column;
    // Entries as held in memory: key codes as they are, pad numbers one higher than in the file,
    // and 0 for an unused entry.
    uint8_t want[4];
};

class SettingsBindings : public SettingsTest, public ::testing::WithParamInterface<BindingCase> {};

TEST_P(SettingsBindings, ReadsUpToFourAcceptedValues) {
    const BindingCase& c = GetParam();
    // The narrow line behind the binding shows that reading the values stops at the line's end and
    // does not swallow the next setting.
    write_file(settings, std::string(c.line) + "\r\nnarrow=1\r\n");
    init_app();
    for (int i = 0; i < 4; i++) {
        const uint32_t got = c.column == kColumnKeys ? app->settings.bindings.keys[c.slot][i]
                                                     : app->settings.bindings.pads[c.slot][i];
        EXPECT_EQ(got, c.want[i]) << "entry " << i;
    }
    EXPECT_TRUE(app->settings.narrow);  // the line after was read as usual
}

// Three outcomes to keep apart. An empty value clears the slot; a word that cannot be read, or a
// line with nothing acceptable on it, keeps the slot's defaults; otherwise, reserved and
// out-of-range codes are skipped without using up an entry. For 0 100 41 42 43 44 45 the first two
// are skipped, 41 to 44 fill the four entries and 45 is dropped. A lone D, C, 8 or 9 is a code,
// but a lone A, B, E or F is the letter key, so D gives 0x0D and A gives 0x41.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsBindings,
    ::testing::Values(
        BindingCase{"text_that_is_no_key_keeps_defaults",
                    "keys.a=58,20,zz,41",
                    kSlotA,
                    kColumnKeys,
                    {0xA1, 0x58, 0x20, 0}},
        BindingCase{"reserved_skipped", "keys.a=70 58", kSlotA, kColumnKeys, {0x58, 0, 0, 0}},
        BindingCase{"f5_and_esc_skipped", "keys.b=74 1B 50 13 43", kSlotB, kColumnKeys, {0x43, 0, 0, 0}},
        BindingCase{"skipped_values_do_not_count",
                    "keys.left=0 100 41 42 43 44 45",
                    kSlotLeft,
                    kColumnKeys,
                    {0x41, 0x42, 0x43, 0x44}},
        BindingCase{"pad_above_range_skipped", "pad.a=16 0", kSlotA, kColumnPad, {1, 0, 0, 0}},
        BindingCase{"pad_top_bit", "pad.a=15", kSlotA, kColumnPad, {22, 0, 0, 0}},
        BindingCase{"empty_line_empties_slot", "keys.start=", kSlotStart, kColumnKeys, {0, 0, 0, 0}},
        BindingCase{"lower_case_hex", "keys.down=a0 5b", kSlotDown, kColumnKeys, {0xA0, 0x5B, 0, 0}},
        BindingCase{"missing_slot_keeps_defaults", "keys.up=41", kSlotRight, kColumnKeys, {0x27, 0, 0, 0}},
        BindingCase{"spaces_only_empty_the_slot", "keys.start=  ", kSlotStart, kColumnKeys, {0, 0, 0, 0}},
        BindingCase{
            "values_never_from_next_line", "keys.left= \r\n5A 57", kSlotLeft, kColumnKeys, {0, 0, 0, 0}},
        BindingCase{
            "key_inside_a_path", "rom=/games/keys.a=41 .gbc", kSlotA, kColumnKeys, {0xA1, 0x58, 0x20, 0}},
        // Nothing usable on the line: the slot keeps its defaults rather than going empty.
        BindingCase{
            "unreadable_keeps_defaults", "keys.left=Qq", kSlotLeft, kColumnKeys, {0xA0, 0x5A, 0x57, 0x25}},
        BindingCase{
            "reserved_only_keeps_defaults", "keys.a=70 7A 1B", kSlotA, kColumnKeys, {0xA1, 0x58, 0x20, 0}},
        BindingCase{"pads_out_of_range_keep_defaults", "pad.a=16 FF", kSlotA, kColumnPad, {10, 18, 13, 0}},
        // Key names, any case; a value is a whole code or a whole name, never a name's leading digits.
        BindingCase{"name_is_not_its_hex_start", "keys.down=down", kSlotDown, kColumnKeys, {0x28, 0, 0, 0}},
        BindingCase{"enter_by_name", "keys.start=Enter", kSlotStart, kColumnKeys, {0x0D, 0, 0, 0}},
        BindingCase{"names_of_two_words",
                    "keys.left=left shift, Z, page up, num 5",
                    kSlotLeft,
                    kColumnKeys,
                    {0xA0, 0x5A, 0x21, 0x65}},
        BindingCase{
            "letters_that_are_no_code", "keys.a=A b E f", kSlotA, kColumnKeys, {0x41, 0x42, 0x45, 0x46}},
        // Corvane has always written Enter, Clear, Backspace and Tab as one digit.
        BindingCase{
            "one_digit_codes_stay_codes", "keys.b=D C 8 9", kSlotB, kColumnKeys, {0x0D, 0x0C, 0x08, 0x09}},
        BindingCase{"punctuation_by_character",
                    "keys.up=; [ grave accent SPACE",
                    kSlotUp,
                    kColumnKeys,
                    {0xBA, 0xDB, 0xC0, 0x20}},
        BindingCase{"function_key_names_are_reserved",
                    "keys.select=F5 Esc",
                    kSlotSelect,
                    kColumnKeys,
                    {0x56, 0x09, 0, 0}},
        BindingCase{
            "function_key_beside_a_key", "keys.select=f12 Tab", kSlotSelect, kColumnKeys, {0x7B, 0x09, 0, 0}},
        BindingCase{"name_with_more_letters", "keys.right=Rightx", kSlotRight, kColumnKeys, {0x27, 0, 0, 0}},
        BindingCase{"code_with_text_after_it", "keys.right=41x", kSlotRight, kColumnKeys, {0x27, 0, 0, 0}},
        // Pad lines hold numbers only.
        BindingCase{"pad_a_is_a_number", "pad.a=A", kSlotA, kColumnPad, {11, 0, 0, 0}},
        BindingCase{"pad_names_not_understood", "pad.a=LB", kSlotA, kColumnPad, {10, 18, 13, 0}}),
    [](const ::testing::TestParamInfo<BindingCase>& i) { return std::string(i.param.name); });

// The scaling: files of earlier versions hold 0 or 1; 2 is crisp-even; anything else is sharp.
TEST_F(SettingsTest, ScalingReadsItsThreeStates) {
    for (const auto& [text, want] : {std::pair<const char*, int32_t>{"smooth=0", 0},
                                     {"smooth=1", 1},
                                     {"smooth=2", 2},
                                     {"smooth=3", 0},
                                     {"smooth=-1", 0},
                                     {"", 0}}) {
        write_file(settings, std::string(text) + "\r\n");
        init_app();
        EXPECT_EQ(app->settings.smooth, want) << text;
        ASSERT_TRUE(save_settings(app.get()));
        // The save writes the value that was understood and not the text that was read, so
        // smooth=3 becomes smooth=0. The line breaks on both sides make sure that the whole line
        // matches.
        EXPECT_NE(saved().find("\r\nsmooth=" + std::to_string(want) + "\r\n"), std::string::npos) << text;
    }
}

// Two copies of the program on one settings file: each save writes only what that copy changed,
// onto the file as it is then, so neither loses the other's change.
TEST_F(SettingsTest, TwoCopiesKeepEachOthersChanges) {
    write_file(settings, std::string("colors=0\r\nfilter=0\r\nrom=/games/first.gbc\r\n"));
    init_app();
    const auto other = std::make_unique<App>();
    // Both copies load the same text before either changes anything. What a copy has changed is
    // judged against what it last knew of the file, so they need this common start.
    app_init(other.get(), settings.string().c_str());

    app->settings.colors = 1;  // F7 in the first copy
    ASSERT_TRUE(store_settings(app.get()));
    other->settings.filter = 2;  // F6 in the second
    ASSERT_TRUE(store_settings(other.get()));
    // The second copy still holds colors=0 in memory when it saves. The file must say 1 all the
    // same, as that copy did not change the colours itself.
    EXPECT_NE(saved().find("\r\nfilter=2\r\ncolors=1\r\n"), std::string::npos) << saved();

    // A binding in the first copy keeps the second's filter; a ROM in the second keeps the first's
    // binding and colours.
    ASSERT_TRUE(bind_input(app.get(), kSlotA, kColumnKeys, 'K'));
    std::strcpy(other->settings.remembered_rom, "/games/second.gbc");
    ASSERT_TRUE(store_settings(other.get()));
    const std::string file = saved();
    EXPECT_NE(file.find("\r\nfilter=2\r\ncolors=1\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("keys.a=A1 58 20 4B \r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("rom=/games/second.gbc\r\n"), std::string::npos) << file;

    // The same key changed by both: the later save counts. A file written by hand in between keeps
    // its lines too, read as this version writes them.
    std::string edited = file;
    // The 13 characters replaced are the key, the equals sign, 28 and the blank after it, which
    // leaves the line's own ending in place. Space is then expected back as its code, 20.
    edited.replace(edited.find("keys.down=28 "), 13, "keys.down=Space");
    write_file(settings, edited);
    app->settings.colors = 2;
    ASSERT_TRUE(store_settings(app.get()));
    EXPECT_NE(saved().find("colors=2\r\n"), std::string::npos) << saved();
    EXPECT_NE(saved().find("keys.down=20 \r\n"), std::string::npos) << saved();
    EXPECT_NE(saved().find("rom=/games/second.gbc\r\n"), std::string::npos) << saved();
    saver_idle();
    // This App was set up by hand with app_init, so the test releases it itself.
    app_release(other.get());
}

// A file that went missing, or that cannot be read any more, gets this copy's settings whole.
TEST_F(SettingsTest, AFileGoneOrUnreadableAtSaveGetsEverything) {
    init_app();
    app->settings.colors = 2;
    ASSERT_TRUE(save_settings(app.get()));
    // After this the filter is the one setting that changed since the last save. Writing just that
    // change would lose the colours, so finding both lines shows that the file was written whole.
    std::filesystem::remove(settings);
    app->settings.filter = 1;
    ASSERT_TRUE(save_settings(app.get()));
    EXPECT_NE(saved().find("filter=1\r\ncolors=2\r\n"), std::string::npos) << saved();
    // Two bytes of a UTF-16 mark and six letters make the 8 bytes. The literal is split because
    // the b of binary is a hexadecimal digit and would be read as part of the escape before it.
    write_file(settings, std::string("\xFF\xFE"
                                     "binary",
                                     8));
    app->settings.narrow = true;
    ASSERT_TRUE(save_settings(app.get()));
    EXPECT_NE(saved().find("narrow=1\r\n"), std::string::npos) << saved();
    EXPECT_NE(saved().find("filter=1\r\ncolors=2\r\n"), std::string::npos) << saved();
}

// Names are accepted on reading but not kept: the table holds codes, so after a save ENTER stands
// as D and num 7 as 67.
TEST_F(SettingsTest, KeyNamesAreWrittenBackAsCodes) {
    write_file(settings, std::string("keys.down=down\r\nkeys.start=ENTER num 7\r\n"));
    init_app();
    ASSERT_TRUE(save_settings(app.get()));
    EXPECT_NE(saved().find("keys.down=28 \r\n"), std::string::npos) << saved();
    EXPECT_NE(saved().find("keys.start=D 67 \r\n"), std::string::npos) << saved();
}

TEST_F(SettingsTest, NamedKeysThatAreReservedAreNamedAsNotUnderstood) {
    write_file(settings, std::string("keys.select=F5 Esc\r\n"));
    init_app();
    // Loading leaves its message pending; it reaches the status line with a tick.
    app_tick(app.get(), 100.0);
    EXPECT_STREQ(window_text(app.get()), "Not understood in corvane.ini: keys.select (its defaults kept)");
}

TEST_F(SettingsTest, BindingLineEndsAtItsLineFeed) {
    write_file(settings, std::string("keys.a=58\n41 42\npad.a=\n"));
    init_app();
    EXPECT_EQ(app->settings.bindings.keys[kSlotA][0], 0x58);
    EXPECT_EQ(app->settings.bindings.keys[kSlotA][1], 0);
    EXPECT_EQ(app->settings.bindings.pads[kSlotA][0], 0);
}

// Which binding lines the status line names at start, once the main loop ticks.
struct MisreadCase {
    // One settings text and the exact status line it should lead to.
    const char* name;
    const char* text;
    const char* message;  // null: none
};

class SettingsMisread : public SettingsTest, public ::testing::WithParamInterface<MisreadCase> {};

TEST_P(SettingsMisread, NamedOnceInTheStatusLine) {
    const MisreadCase& c = GetParam();
    write_file(settings, std::string(c.text));
    init_app();
    EXPECT_EQ(window_text(app.get()), nullptr);  // nothing before the window shows messages
    // app_tick returns whether the status line changed, so it is true here just when there is a
    // message to show.
    EXPECT_EQ(app_tick(app.get(), 100.0), c.message != nullptr);
    EXPECT_STREQ(window_text(app.get()), c.message);
    // Three seconds after it appeared the message is gone, and the tick after that checks that it
    // does not come back.
    app_tick(app.get(), 103.0);
    EXPECT_EQ(window_text(app.get()), nullptr);
    app_tick(app.get(), 104.0);
    EXPECT_EQ(window_text(app.get()), nullptr);
}

// Several bad lines share one message, which names the first in the order the file is written and
// counts the others. In the last case pad.b comes first in the text, yet keys.left is named,
// because the Left slot is written before B.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsMisread,
    ::testing::Values(
        MisreadCase{"good_file", kDefaultFile, nullptr},
        MisreadCase{"empty_slot_is_understood", "keys.left=\r\npad.left=\r\n", nullptr},
        MisreadCase{"partly_read_is_not_understood", "keys.a=58,20,zz\r\n",
                    "Not understood in corvane.ini: keys.a (its defaults kept)"},
        MisreadCase{"one", "keys.a=Mm\r\n", "Not understood in corvane.ini: keys.a (its defaults kept)"},
        MisreadCase{"several", "pad.b=zz\r\nkeys.left=Qq\r\nkeys.right=74\r\n",
                    "Not understood in corvane.ini: keys.left and 2 more (their defaults kept)"}),
    [](const ::testing::TestParamInfo<MisreadCase>& i) { return std::string(i.param.name); });

// Written as it is, the text after the line feed would be a line of its own at the next start and
// bind A to 41. The save still succeeds: it leaves this path out and keeps the other one, and A
// has its default afterwards.
TEST_F(SettingsTest, PathWithALineBreakIsNotRemembered) {
    init_app();
    std::strcpy(app->settings.remembered_rom, "/games/a.gbc\nkeys.a=41 ");
    std::strcpy(app->settings.remembered_rom_tenvale, "/games/b.gbc");
    ASSERT_TRUE(save_settings(app.get()));
    init_app();
    EXPECT_STREQ(app->settings.remembered_rom, "");
    EXPECT_STREQ(app->settings.remembered_rom_tenvale, "/games/b.gbc");
    EXPECT_EQ(app->settings.bindings.keys[kSlotA][0], 0xA1);
    EXPECT_EQ(saved(), read_file(settings));
    EXPECT_EQ(saved().find("keys.a=41"), std::string::npos);
}

// Files that must leave every default in place, and stay as they are on the disk until the first save,
// which keeps a copy of any that holds something.
struct DamagedCase {
    const char* name;
    // A std::string and not a char pointer, since several cases contain zero bytes.
    std::string bytes;
    // Whether the first save sets the old bytes aside in corvane.ini.bad. An empty file holds
    // nothing worth keeping.
    bool kept;
};

class SettingsDamaged : public SettingsTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(SettingsDamaged, KeepsTheDefaultsAndTheFile) {
    write_file(settings, GetParam().bytes);
    auto defaults = std::make_unique<App>();
    // Loading from a path where no file exists gives the plain defaults to compare with.
    app_init(defaults.get(), path("missing.ini").c_str());
    init_app();
    EXPECT_EQ(app->settings.narrow, defaults->settings.narrow);
    EXPECT_EQ(app->settings.sound, defaults->settings.sound);
    EXPECT_EQ(app->settings.filter, defaults->settings.filter);
    EXPECT_EQ(std::memcmp(app->settings.bindings.keys, defaults->settings.bindings.keys,
                          sizeof app->settings.bindings.keys),
              0);
    EXPECT_EQ(std::memcmp(app->settings.bindings.pads, defaults->settings.bindings.pads,
                          sizeof app->settings.bindings.pads),
              0);
    EXPECT_EQ(app->settings.remembered_rom[0], 0);
    // Loading must not touch the damaged file; setting it aside is left to the first save.
    EXPECT_EQ(read_file(settings), GetParam().bytes);
}

// Cases with zero bytes give their length, as the string would otherwise end at the first zero. In
// UTF-16 the text narrow=1 takes 16 bytes, or 18 with its mark. The digit 1 is written there as an
// escape because a plain 1 after a zero escape would be read as part of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDamaged,
    ::testing::Values(
        DamagedCase{"empty", "", false},
        // One byte above the limit, though its settings would read fine.
        DamagedCase{"oversized", "narrow=1\r\nrom=x\r\n" + std::string(16384, ' '), true},
        DamagedCase{"binary", std::string("\0narrow=1\xFF\xFE\x00keys.a=41", 22), true},
        DamagedCase{"control_bytes", "narrow=1\r\n\x1B[0m\r\n", true},
        DamagedCase{"utf16_with_mark", std::string("\xFF\xFEn\0a\0r\0r\0o\0w\0=\0\x31\0", 18), true},
        DamagedCase{"utf16_big_endian", std::string("\xFE\xFF\0n\0a\0r\0r\0o\0w\0=\0\x31", 18), true},
        DamagedCase{"utf16_without_mark", std::string("n\0a\0r\0r\0o\0w\0=\0\x31\0", 16), true},
        DamagedCase{"garbage", std::string(3000, '\xA5'), true}),
    [](const ::testing::TestParamInfo<DamagedCase>& i) { return std::string(i.param.name); });

TEST_P(SettingsDamaged, FirstSaveKeepsItAsBad) {
    const DamagedCase& c = GetParam();
    const std::string bad = path("corvane.ini.bad");
    // An older copy is already there. A damaged file must replace it, while an empty one must
    // leave it as it was.
    write_file(bad, std::string("older"));
    write_file(settings, c.bytes);
    init_app();
    ASSERT_TRUE(save_settings(app.get()));
    EXPECT_EQ(saved(), kDefaultFile);
    EXPECT_EQ(read_file(bad), c.kept ? c.bytes : "older");
    app_tick(app.get(), 100.0);
    EXPECT_STREQ(window_text(app.get()),
                 c.kept ? "corvane.ini could not be read: kept as corvane.ini.bad" : nullptr);

    // Later saves leave the copy alone.
    app->settings.filter = 1;
    // The file on disk is now the good one from the first save. Setting it aside again would
    // overwrite the user's old bytes with it.
    ASSERT_TRUE(save_settings(app.get()));
    EXPECT_EQ(read_file(bad), c.kept ? c.bytes : "older");
    // The tick reports a change when the message disappears, too. Without a message nothing
    // changes and it returns false.
    EXPECT_EQ(app_tick(app.get(), 105.0), c.kept);  // the message expires, none follows
    EXPECT_EQ(window_text(app.get()), nullptr);
}

TEST_F(SettingsTest, UnreadableFileThatCannotBeKeptIsNeverOverwritten) {
    // 20000 bytes are above the 16384 that are read, so the file counts as unreadable.
    const std::string bytes(20000, 'x');
    write_file(settings, bytes);
    // The copy's name is taken by a folder that cannot be removed.
    std::filesystem::create_directories(dir / "corvane.ini.bad" / "inside");
    init_app();
    EXPECT_FALSE(save_settings(app.get()));
    // The second attempt must fail as well: one refused save must not clear the state that
    // protects the file.
    EXPECT_FALSE(save_settings(app.get()));
    EXPECT_EQ(read_file(settings), bytes);
    app_tick(app.get(), 100.0);
    EXPECT_STREQ(window_text(app.get()), "corvane.ini could not be read nor kept: settings are not saved");
}

TEST_F(SettingsTest, FileOfExactlyTheLimitIsRead) {
    std::string text = "filter=1\r\n";
    // Ten bytes of text and 16374 line feeds make exactly 16384, which shows that the limit itself
    // is still accepted.
    text += std::string(16384 - text.size(), '\n');
    write_file(settings, text);
    init_app();
    EXPECT_EQ(app->settings.filter, 1);
}

// A path is taken whole or not at all: a cut one names another file, and a cut inside a character
// written back would make the whole file unreadable at the next start.
TEST_F(SettingsTest, RomPathEndsAtTheLineAndOneTooLongIsNotTaken) {
    // 1023 bytes is the longest path taken.
    const std::string longest(1023, 'p');
    write_file(settings, "rom=/games/a b.gbc\r\nrom_tenvale=" + longest + "\n");
    init_app();
    EXPECT_STREQ(app->settings.remembered_rom, "/games/a b.gbc");
    EXPECT_EQ(std::string(app->settings.remembered_rom_tenvale), longest);

    // 1024 is the first length that is refused, and 1500 lies well beyond it.
    for (const size_t bytes : {size_t{1024}, size_t{1500}}) {
        SCOPED_TRACE(bytes);
        // Two-byte characters from an even start: 1023 bytes would end inside one.
        std::string two_byte = "//";
        while (two_byte.size() < bytes) two_byte += "\xC3\xA9";
        ASSERT_EQ(two_byte.size(), bytes);
        write_file(settings, "filter=2\r\nrom=" + two_byte + "\r\nrom_tenvale=/games/b.gbc\r\n");
        init_app();
        EXPECT_STREQ(app->settings.remembered_rom, "");
        EXPECT_STREQ(app->settings.remembered_rom_tenvale, "/games/b.gbc");
        ASSERT_TRUE(save_settings(app.get()));
        init_app();
        // The refused path must not cost the rest: the file saved after it loads as a readable
        // one, with the filter and the other path intact and nothing set aside as bad.
        EXPECT_EQ(app->settings_file.unreadable, 0);
        EXPECT_EQ(app->settings.filter, 2);
        EXPECT_STREQ(app->settings.remembered_rom_tenvale, "/games/b.gbc");
        EXPECT_FALSE(std::filesystem::exists(path("corvane.ini.bad")));
    }
}

// Whatever a path holds, the file written stays one the next start reads: paths it cannot hold are
// left out, and every other setting survives.
TEST_F(SettingsTest, NoPathMakesTheFileUnreadable) {
    std::string longest(1023, 'q');
    longest[0] = '/';
    // The euro sign takes three bytes in UTF-8. With two of them after 1021 others the length is
    // allowed, so what rules this path out is the unfinished character.
    const std::string ends_inside(longest.substr(0, 1021) + "\xE2\x82");  // 1023 bytes, a cut euro sign
    struct Case {
        const char* name;
        std::string path;
        bool held;
    };
    // Invalid UTF-8 and control characters are refused, with the tab as an accepted exception. The
    // utf8 case has characters of two, three and four bytes.
    const Case cases[] = {
        {"ends_inside_a_character", "/games/r\xC3", false},
        {"longest_ends_inside_a_character", ends_inside, false},
        {"not_utf8", "/games/\xFF\xFE.gbc", false},
        {"control_character", "/games/a\x01.gbc", false},
        {"escape", "/games/\x1B[2J.gbc", false},
        {"line_break", "/games/a.gbc\rfilter=1", false},
        {"longest", longest, true},
        {"utf8", "/spiele/r\xC3\xB6m \xE2\x82\xAC \xF0\x9F\x8E\xB1.gbc", true},
        {"tab", "/games/a\tb.gbc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without a file, so a path or setting saved by the case before cannot
        // pass for this one's.
        std::filesystem::remove(settings);
        init_app();
        app->settings.filter = 2;
        app->settings.bindings.keys[kSlotA][0] = 0x41;
        // The check offered to callers has to agree with what the save below really keeps.
        EXPECT_EQ(settings_can_hold_path(c.path.c_str()), c.held);
        // Sets the field directly, so the save has to deal with paths that the check refuses.
        std::snprintf(app->settings.remembered_rom, sizeof app->settings.remembered_rom, "%s",
                      c.path.c_str());
        std::snprintf(app->settings.remembered_rom_tenvale, sizeof app->settings.remembered_rom_tenvale, "%s",
                      "/games/b.gbc");
        // A path that cannot be held does not make the save fail; its line is just left without a
        // value.
        ASSERT_TRUE(save_settings(app.get()));
        init_app();
        EXPECT_EQ(app->settings_file.unreadable, 0);
        EXPECT_EQ(app->settings.filter, 2);
        EXPECT_EQ(app->settings.bindings.keys[kSlotA][0], 0x41u);
        EXPECT_EQ(std::string(app->settings.remembered_rom), c.held ? c.path : "");
        EXPECT_STREQ(app->settings.remembered_rom_tenvale, "/games/b.gbc");
    }
}

// A temporary file a killed save left beside the settings goes at the next start.
TEST_F(SettingsTest, StaleTemporaryGoesAtStart) {
    // The text breaks off in the middle of a key, as an interrupted write would leave it. The
    // clean-up goes by the exact name, so the longer name beside it stays.
    write_file(path("corvane.ini.tmp"), std::string("narrow=1\r\nsmo"));
    write_file(path("corvane.ini.tmp.keep"), std::string("not ours"));
    init_app();
    EXPECT_FALSE(std::filesystem::exists(path("corvane.ini.tmp")));
    EXPECT_TRUE(std::filesystem::exists(path("corvane.ini.tmp.keep")));
}

TEST_F(SettingsTest, FailedSaveLeavesTheOldFileWhole) {
    write_file(settings, std::string("filter=2\r\n"));
    // Loads before the folder is made, because the start clears a leftover corvane.ini.tmp and the
    // name has to be taken at the moment of the save.
    init_app();
    // The temporary companion cannot be created: its name is taken by a folder.
    std::filesystem::create_directory(path("corvane.ini.tmp"));
    app->settings.filter = 1;
    EXPECT_FALSE(save_settings(app.get()));
    // New text goes to the temporary name first, so a failure there leaves the old file as it was.
    EXPECT_EQ(read_file(settings), "filter=2\r\n");
}

// A folder is made on saving when settings_file.make_folder is set. It is not set here, so the
// save must fail and leave no folder behind.
TEST_F(SettingsTest, SaveIntoAMissingFolderFails) {
    app_init(app.get(), (dir / "no such folder" / "corvane.ini").string().c_str());
    EXPECT_FALSE(save_settings(app.get()));
    EXPECT_FALSE(std::filesystem::exists(dir / "no such folder"));
}

TEST_F(SettingsTest, FormatIsCutToTheBuffer) {
    init_app();
    char small[16];
    // The result is the number of characters written without the ending zero, not the length the
    // full text would need. Ten characters of the first line and five of the next fill the 16
    // bytes together with the zero.
    EXPECT_EQ(format_settings(app.get(), small, sizeof small), 15u);
    EXPECT_STREQ(small, "narrow=0\r\nsmoot");
}

// The remembered ROM path of earlier versions: two raw UTF-16LE files, the first with text wins.
struct LegacyCase {
    // The contents of the two files with their sizes, as UTF-16 text is full of zero bytes. A null
    // pointer means that no file is written, while an empty string makes an empty file.
    const char* name;
    const char* first;  // null: no such file
    size_t first_size;
    const char* second;
    size_t second_size;
    bool found;
    std::string path;
};

class LegacyRomPath : public SettingsTest, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(LegacyRomPath, FirstFileWithTextWins) {
    const LegacyCase& c = GetParam();
    if (c.first) write_file(dir / "corvane.cfg", std::string(c.first, c.first_size));
    if (c.second) write_file(dir / "maltrey.cfg", std::string(c.second, c.second_size));
    // Starts with other text, so the cases that find nothing also show that the buffer is emptied
    // and not left as it was.
    char out[1024] = "stale";
    EXPECT_EQ(pick_legacy_rom_path(path("corvane.cfg").c_str(), path("maltrey.cfg").c_str(), out, sizeof out),
              c.found);
    EXPECT_EQ(std::string(out), c.path);
}

// Fills two fields of a case at once, the bytes and their count without the zero the compiler
// adds. It needs a string literal, since sizeof on a pointer would give the pointer's size.
#define U16(s) s, sizeof(s) - 1

// A first file that starts with a zero unit counts as having no text, even with an x behind it. An
// unpaired surrogate becomes the replacement character EF BF BD, and a single byte left at the end
// is dropped. The bytes 3D D8 00 DE are the units D83D and DE00, which together make U+1F600 and
// come out as four UTF-8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyRomPath,
    ::testing::Values(
        LegacyCase{"neither", nullptr, 0, nullptr, 0, false, ""},
        LegacyCase{"first", U16("C\0:\0\\\0a\0"), U16("b\0"), true, "C:\\a"},
        LegacyCase{"missing_first", nullptr, 0, U16("b\0.\0g\0b\0"), true, "b.gb"},
        LegacyCase{"empty_first", "", 0, U16("b\0"), true, "b"},
        LegacyCase{"zero_first", U16("\0\0x\0"), U16("b\0"), true, "b"},
        LegacyCase{"both_empty", "", 0, "", 0, false, ""},
        // Text that names no file still ends the search: the caller tries it and stops.
        LegacyCase{"garbage_first", U16("\xFF\xFF\x00\xD8?\0"), U16("b\0"), true,
                   "\xEF\xBF\xBF\xEF\xBF\xBD?"},
        LegacyCase{"odd_length", U16("a\0b"), nullptr, 0, true, "a"},
        LegacyCase{"stops_at_zero", U16("a\0\0\0b\0"), nullptr, 0, true, "a"},
        LegacyCase{"surrogate_pair", U16("\x3D\xD8\x00\xDE"), nullptr, 0, true, "\xF0\x9F\x98\x80"},
        LegacyCase{"non_ascii", U16("\xFC\0\xAC\x20"), nullptr, 0, true, "\xC3\xBC\xE2\x82\xAC"}),
    [](const ::testing::TestParamInfo<LegacyCase>& i) { return std::string(i.param.name); });

#undef U16

TEST_F(SettingsTest, LegacyRomPathIsCutAt259Characters) {
    std::string raw;
    // 300 characters would fit easily into the 1024-byte buffer, so the cut at 259 comes from the
    // reader's own limit.
    for (int i = 0; i < 300; i++) raw += std::string("x\0", 2);
    write_file(dir / "corvane.cfg", raw);
    char out[1024];
    ASSERT_TRUE(read_legacy_rom_path(path("corvane.cfg").c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), std::string(259, 'x'));
}

TEST_F(SettingsTest, LegacySettingsAreCopiedOnlyWhenThereAreNone) {
    const std::string legacy = path("maltrey.ini");
    // With neither file present the call must not create an empty settings file.
    adopt_legacy_settings(settings.string().c_str(), legacy.c_str());  // neither exists
    EXPECT_FALSE(std::filesystem::exists(settings));

    write_file(legacy, std::string("filter=2\r\n"));
    adopt_legacy_settings(settings.string().c_str(), legacy.c_str());
    EXPECT_EQ(read_file(settings), "filter=2\r\n");

    write_file(legacy, std::string("filter=1\r\n"));
    // The two files differ now, so the unchanged filter=2 shows that existing settings win over
    // the old ones.
    adopt_legacy_settings(settings.string().c_str(), legacy.c_str());
    EXPECT_EQ(read_file(settings), "filter=2\r\n");
    // Copying just puts the file in place; its values count once init_app loads them, so the copy
    // has to come first.
    init_app();
    EXPECT_EQ(app->settings.filter, 2);
}

}  // namespace
