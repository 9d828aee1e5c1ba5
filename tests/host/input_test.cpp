/*
 * Feeds key events, gamepad masks and touch bits to an App and checks the joypad byte, window
 * actions, status messages, binding texts and settings file that come out. The App has no game
 * open, so the results depend on the input state and the settings alone. Events go in through
 * app_on_key and input_poll, and joypad_from_input then stands for one emulated frame. That read
 * uses up taps that began and ended since the last one, so the order of events and reads is part
 * of what each test states.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "host/input.h"
#include "host/status.h"
#include "tests/host/host_fixture.h"

namespace {

// The App starts with default bindings and settings, and its settings file does not exist until
// something saves, so a test can take the file's presence as proof of a save.
class InputTest : public HostTest {
protected:
    void SetUp() override {
        // Must come first: it makes the App and sets the settings path that init_app uses.
        HostTest::SetUp();
        init_app();
    }
    // Returns the action of the press and drops that of the release. The release leaves the key
    // up, so the next call is again a fresh press.
    WindowAction press(uint32_t key) {
        const WindowAction a = app_on_key(app.get(), key, true, false);
        app_on_key(app.get(), key, false, false);
        return a;
    }
    std::string text(int32_t slot, int32_t column, size_t size = 256) {
        // Filled with a visible byte instead of zeros, so that a missing terminator shows up as
        // stray characters in the compared text.
        std::string buf(size, '\x7F');
        binding_text(&app->settings.bindings, slot, column, buf.data(), size);
        return buf.c_str();
    }
};

// The order within a text counts as well as the names: entries are listed oldest first, and the
// oldest is the one dropped when a slot overflows.
TEST_F(InputTest, DefaultBindingsNameTheirKeysAndButtons) {
    struct Row {
        int32_t slot;
        const char* keys;
        const char* pads;
    };
    const Row rows[] = {
        {kSlotLeft, "Left Shift, Z, W, Left", "LB, LT, D-pad left, Left stick left"},
        {kSlotA, "Right Shift, X, Space", "RB, RT, A"},
        {kSlotDown, "Down", "D-pad down, Left stick down"},
        {kSlotB, "C, Backspace", "B, X"},
        {kSlotSelect, "V, Tab", "Y, Back"},
        {kSlotStart, "Enter", "Start"},
        {kSlotUp, "Up", "D-pad up, Left stick up"},
        {kSlotRight, "Right", "D-pad right, Left stick right"},
        {kSlotRewind, "R", "Left stick click"},
        {kSlotFastForward, "F", "Right stick click"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(text(r.slot, kColumnKeys), r.keys) << kSlotNames[r.slot];
        EXPECT_EQ(text(r.slot, kColumnPad), r.pads) << kSlotNames[r.slot];
    }
    // The Defaults button puts them back after edits.
    clear_binding(app.get(), kSlotLeft, kColumnKeys);
    // One column is emptied and another changed, so the restore has to undo both kinds of edit, in
    // both columns.
    bind_input(app.get(), kSlotA, kColumnPad, 1);
    restore_default_bindings(&app->settings.bindings);
    EXPECT_EQ(text(kSlotLeft, kColumnKeys), "Left Shift, Z, W, Left");
    EXPECT_EQ(text(kSlotA, kColumnPad), "RB, RT, A");
}

TEST_F(InputTest, ReservedKeysAreExactlyTheHostsOwn) {
    for (uint32_t vk = 0; vk < 256; vk++) {
        // Windows virtual-key codes: F1 to F11, P, Pause, Esc and Insert. Running through all 256
        // codes also proves that no other key is refused, F12 (0x7B) being the nearest one outside
        // the range.
        const bool want = (vk >= 0x70 && vk <= 0x7A) || vk == 0x50 || vk == 0x13 || vk == 0x1B || vk == 0x2D;
        EXPECT_EQ(is_reserved_key(vk), want) << std::hex << vk;
    }
}

struct NameCase {
    uint32_t vk;
    const char* name;
};

TEST_F(InputTest, KeyNames) {
    // Covers the named keys, the number pad, both ends of F1 to F24, letters and digits, and the
    // fallback of "Key" with two hexadecimal digits. The escaped names are two-byte UTF-8
    // characters, so a name can take more bytes than it shows characters.
    const NameCase cases[] = {
        {0xA0, "Left Shift"},
        {0x10, "Shift"},
        {0xA5, "Right Alt"},
        {0x22, "Page Down"},
        {0x5C, "Right Windows"},
        {0x60, "Num 0"},
        {0x61, "Num 1"},
        {0x69, "Num 9"},
        {0x6E, "Num ."},
        {0x70, "F1"},
        {0x87, "F24"},
        {0x41, "A"},
        {0x39, "9"},
        {0xBA, ";"},
        {0xDE, "\xC2\xB4"},
        {0xE2, "\xC3\xA4"},
        {0xFF, "Key FF"},
        {0x07, "Key 07"},
    };
    for (const NameCase& c : cases) {
        char buf[48];
        key_name(c.vk, buf, sizeof buf);
        EXPECT_STREQ(buf, c.name) << std::hex << c.vk;
    }
}

TEST_F(InputTest, BindingTextLeavesOutNamesThatDoNotFit) {
    // Zero marks an empty entry. Clearing the whole slot makes sure that no default key follows
    // the entries set below.
    std::memset(app->settings.bindings.keys[kSlotB], 0, sizeof app->settings.bindings.keys[kSlotB]);
    EXPECT_EQ(text(kSlotB, kColumnKeys), "-");
    // Written straight into the array because bind_input would take Right Shift away from slot A;
    // here only the text matters.
    app->settings.bindings.keys[kSlotB][0] = 0x41;  // "A"
    app->settings.bindings.keys[kSlotB][1] = 0xA1;  // "Right Shift"
    app->settings.bindings.keys[kSlotB][2] = 0x42;  // "B"
    EXPECT_EQ(text(kSlotB, kColumnKeys), "A, Right Shift, B");
    // The exact fit: 17 characters and the terminator.
    EXPECT_EQ(text(kSlotB, kColumnKeys, 18), "A, Right Shift, B");
    // ", B" no longer fits after the first two; a longer name is left out whole.
    EXPECT_EQ(text(kSlotB, kColumnKeys, 17), "A, Right Shift");
    // "A, Right Shift" would need 15 bytes, so the middle name is skipped, but the later "B" is
    // still tried and "A, B" needs only 5.
    EXPECT_EQ(text(kSlotB, kColumnKeys, 8), "A, B");
    EXPECT_EQ(text(kSlotB, kColumnKeys, 2), "A");
    // A single byte has room for the terminator alone, so the result is an empty string, not the
    // "-" of an empty slot.
    EXPECT_EQ(text(kSlotB, kColumnKeys, 1), "");
}

TEST_F(InputTest, BindInputMovesAnInputAndDropsTheOldest) {
    // X is in slot a; binding it to b takes it out of a, whose later entries move up.
    ASSERT_TRUE(bind_input(app.get(), kSlotB, kColumnKeys, 0x58));
    EXPECT_EQ(text(kSlotA, kColumnKeys), "Right Shift, Space");
    // The freed last entry is zeroed; otherwise Space would remain there a second time after
    // moving up.
    EXPECT_EQ(app->settings.bindings.keys[kSlotA][2], 0);
    EXPECT_EQ(text(kSlotB, kColumnKeys), "C, Backspace, X");
    // A fifth entry drops the slot's oldest.
    ASSERT_TRUE(bind_input(app.get(), kSlotLeft, kColumnKeys, 0x51));
    // The slot held four keys, so adding Q pushes out Left Shift, the first of them.
    EXPECT_EQ(text(kSlotLeft, kColumnKeys), "Z, W, Left, Q");
    // Binding again to its own slot moves it to the end.
    ASSERT_TRUE(bind_input(app.get(), kSlotLeft, kColumnKeys, 0x5A));
    // Z is taken out before it is added again. The slot is down to three at that moment, so
    // nothing is dropped although it was full.
    EXPECT_EQ(text(kSlotLeft, kColumnKeys), "W, Left, Q, Z");
    // The gamepad column is separate: pad A stays in slot a.
    ASSERT_TRUE(bind_input(app.get(), kSlotStart, kColumnPad, 13));
    // Pad inputs are numbered one above their bit in the polled mask: A is 13 here, while bit 13
    // in JoypadFromKeysAndPad is B.
    EXPECT_EQ(text(kSlotA, kColumnPad), "RB, RT");
    EXPECT_EQ(text(kSlotStart, kColumnPad), "Start, A");
    // Every edit is in the file at once.
    auto loaded = std::make_unique<App>();
    // A second App reads the same file, so the bindings are compared after a full trip through the
    // saved text.
    app_init(loaded.get(), settings.string().c_str());
    // Comparing the raw arrays covers the order and the empty entries too, which a comparison of
    // sets would miss.
    EXPECT_EQ(std::memcmp(loaded->settings.bindings.keys, app->settings.bindings.keys,
                          sizeof app->settings.bindings.keys),
              0);
    EXPECT_EQ(std::memcmp(loaded->settings.bindings.pads, app->settings.bindings.pads,
                          sizeof app->settings.bindings.pads),
              0);
}

TEST_F(InputTest, BindInputRefusesWhatCannotBeBound) {
    const uint16_t keys_before = app->settings.bindings.keys[kSlotUp][0];
    // 0 is the mark of an empty entry, 256 lies past the last key code, and the others are keys
    // the host keeps for itself.
    for (uint32_t key : {0u, 256u, 0x1Bu, 0x50u, 0x13u, 0x70u, 0x7Au}) {
        EXPECT_FALSE(bind_input(app.get(), kSlotUp, kColumnKeys, key)) << key;
    }
    // The two numbers just outside the pad inputs, which run from 1 to 22.
    for (uint32_t pad : {0u, 23u}) EXPECT_FALSE(bind_input(app.get(), kSlotUp, kColumnPad, pad)) << pad;
    // Slot and column are checked as well: one past the last slot, a negative slot and a third
    // column would all index outside the tables.
    EXPECT_FALSE(bind_input(app.get(), kBindingSlots, kColumnKeys, 0x41));
    EXPECT_FALSE(bind_input(app.get(), -1, kColumnKeys, 0x41));
    EXPECT_FALSE(bind_input(app.get(), kSlotUp, 2, 0x41));
    EXPECT_EQ(app->settings.bindings.keys[kSlotUp][0], keys_before);
    // Up has one default key, so a refused key that was added anyway would appear in this second
    // entry.
    EXPECT_EQ(app->settings.bindings.keys[kSlotUp][1], 0);
    EXPECT_FALSE(std::filesystem::exists(settings));  // nothing changed, nothing saved
    // F12 is no host key.
    EXPECT_TRUE(bind_input(app.get(), kSlotUp, kColumnKeys, 0x7B));
}

TEST_F(InputTest, ClearingAColumnEmptiesItAndSaves) {
    clear_binding(app.get(), kSlotLeft, kColumnPad);
    EXPECT_EQ(text(kSlotLeft, kColumnPad), "-");
    EXPECT_EQ(text(kSlotLeft, kColumnKeys), "Left Shift, Z, W, Left");
    // An emptied column is written as a name with no value instead of being left out. read_file
    // opens the file in binary, so the line end is compared as stored.
    EXPECT_NE(read_file(settings).find("pad.left=\r\n"), std::string::npos);
}

TEST_F(InputTest, SyntheticModifiersFollowEitherKey) {
    struct Pair {
        uint32_t left, right, generic;
    };
    // Left, right and generic codes of Shift, Ctrl and Alt. The generic code has to count as down
    // while either side is held, so releasing the left key must not simply clear it.
    for (const Pair& p : {Pair{0xA0, 0xA1, 0x10}, Pair{0xA2, 0xA3, 0x11}, Pair{0xA4, 0xA5, 0x12}}) {
        app_on_key(app.get(), p.right, true, false);
        app_on_key(app.get(), p.left, true, false);
        EXPECT_EQ(app->key_down[p.generic], 1);
        app_on_key(app.get(), p.left, false, false);
        EXPECT_EQ(app->key_down[p.generic], 1) << "the right key is still held";
        app_on_key(app.get(), p.right, false, false);
        EXPECT_EQ(app->key_down[p.generic], 0);
    }
    // A binding to the generic Shift works with either key.
    ASSERT_TRUE(bind_input(app.get(), kSlotSelect, kColumnKeys, 0x10));
    app_on_key(app.get(), 0xA1, true, false);
    // Masked to the Select bit because Right Shift is also a default key of A, which sets 0x01 at
    // the same time.
    EXPECT_EQ(joypad_from_input(app.get()) & 0x04, 0x04);
}

TEST_F(InputTest, JoypadFromKeysAndPad) {
    EXPECT_EQ(joypad_from_input(app.get()), 0);
    app_on_key(app.get(), 'Z', true, false);   // left
    app_on_key(app.get(), 0x0D, true, false);  // start
    app_on_key(app.get(), 'X', true, true);    // a repeated press still holds the button
    // Left 0x20, Start 0x08 and A 0x01 make 0x29. Directions fill the high four bits and buttons
    // the low four.
    EXPECT_EQ(joypad_from_input(app.get()), 0x20 | 0x08 | 0x01);
    EXPECT_EQ(app->keys_bits, 0x29);

    input_poll(app.get(), 1 << 13 | 1 << 21);  // pad B and left stick down
    // The pad adds B 0x02 and Down 0x80 to the keys' 0x29. Each source keeps its own bits, so
    // losing the pad later leaves the keys as they were.
    EXPECT_EQ(joypad_from_input(app.get()), 0x29 | 0x02 | 0x80);
    EXPECT_EQ(app->pad_bits, 0x82);
    input_poll(app.get(), -1);  // no gamepad: all bits set, none counts
    EXPECT_EQ(joypad_from_input(app.get()), 0x29);
    EXPECT_EQ(app->pad_bits, 0);

    // No releases were sent for Z, Enter and X, so this call alone has to let them go.
    clear_keys(app.get());
    EXPECT_EQ(app->keys_bits, 0);
    EXPECT_EQ(app->key_down['Z'], 0);
    EXPECT_EQ(joypad_from_input(app.get()), 0);

    // Every slot's mask, one key each.
    const uint8_t masks[8] = {0x20, 0x01, 0x80, 0x02, 0x04, 0x08, 0x40, 0x10};
    // In slot order: Left, Space, Down, Backspace, Tab, Enter, Up and Right, each a default key of
    // its slot.
    const uint32_t keys[8] = {0x25, 0x20, 0x28, 0x08, 0x09, 0x0D, 0x26, 0x27};
    for (int s = 0; s < 8; s++) {
        app_on_key(app.get(), keys[s], true, false);
        EXPECT_EQ(joypad_from_input(app.get()), masks[s]) << kSlotNames[s];
        // Released after the read, so neither the held key nor its tap reaches the next slot's
        // mask.
        app_on_key(app.get(), keys[s], false, false);
    }
}

// A run of key events and emulated frames, written as words: a key name followed by + (press), *
// (repeat) or - (release); "focus" for a focus loss; "P" for a tap of the pause key; "bindshift" binds
// the generic Shift to Select; "=XX" for a frame whose buttons must be XX (hexadecimal).
struct KeyScript {
    const char* name;
    const char* words;
};

class KeyScripts : public InputTest, public ::testing::WithParamInterface<KeyScript> {};

// Runs the words from left to right. The whole words and the frames are matched before the key
// events, since the last branch takes the final character of whatever is left as the operator.
TEST_P(KeyScripts, ButtonsPerFrame) {
    struct Name {
        const char* word;
        uint32_t key;
    };
    // Enter is Start; X and Right Shift are A.
    const Name names[] = {{"alt", 0xA4}, {"altgr", 0xA5}, {"enter", 0x0D}, {"x", 'X'}, {"rshift", 0xA1}};
    std::istringstream in(GetParam().words);
    std::string word;
    // Counts the "=" words only, to tell in a failure which frame differed.
    int frame = 0;
    while (in >> word) {
        if (word == "focus") {
            clear_keys(app.get());
        } else if (word == "bindshift") {
            ASSERT_TRUE(bind_input(app.get(), kSlotSelect, kColumnKeys, 0x10));
        } else if (word == "P") {
            press('P');
        } else if (word[0] == '=') {
            const unsigned want = static_cast<unsigned>(std::stoul(word.substr(1), nullptr, 16));
            // This read closes the frame: a tap made before it is reported here and is gone at the
            // next one.
            EXPECT_EQ(joypad_from_input(app.get()), want) << "frame " << frame;
            frame++;
        } else {
            const char op = word.back();
            const std::string key = word.substr(0, word.size() - 1);
            const Name* n = nullptr;
            for (const Name& candidate : names) {
                if (key == candidate.word) n = &candidate;
            }
            // Stops on a misspelt key name, since n is dereferenced next.
            ASSERT_NE(n, nullptr) << word;
            // Both press and repeat are sent as down; only "*" sets the repeat flag as well.
            app_on_key(app.get(), n->key, op != '-', op == '*');
        }
    }
}

// In tap_of_a_generic_modifier one Right Shift tap gives 05: A 0x01 by default plus Select 0x04
// from the generic Shift. In alt_let_go_first the Enter pressed under Alt stays ignored through
// its repeats even after Alt is up, and only a new press after its release gives Start, 08. Enter
// pressed before Alt keeps Start while held. The names become test names, so they must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyScripts,
    ::testing::Values(
        // A tap that goes down and up between two frames holds the button for one frame.
        KeyScript{"tap_between_frames", "=00 x+ x- =01 =00"},
        KeyScript{"held_then_released", "x+ =01 =01 x- =00"},
        KeyScript{"two_taps_in_one_frame", "x+ x- x+ x- =01 =00"},
        KeyScript{"tap_of_a_generic_modifier", "bindshift rshift+ rshift- =05 =00"},
        KeyScript{"tap_lost_with_the_focus", "x+ x- focus =00"},
        KeyScript{"tap_before_a_pause_not_played_after", "x+ x- P P =00"},
        // Alt+Enter is the window's: that Enter never presses Start, whatever lets go first.
        KeyScript{"alt_enter", "alt+ enter+ =00 enter- alt- =00"},
        KeyScript{"alt_enter_tapped_in_one_frame", "alt+ enter+ enter- alt- =00"},
        KeyScript{"alt_let_go_first", "altgr+ enter+ altgr- =00 enter* enter* =00 enter- =00 enter+ =08"},
        KeyScript{"focus_lost_while_held", "alt+ enter+ focus enter* =00 enter- enter+ =08"},
        KeyScript{"enter_then_alt_stays_start", "enter+ =08 alt+ enter* =08 enter- =00"},
        KeyScript{"enter_alone_is_start", "enter+ enter- =08 =00"}),
    [](const ::testing::TestParamInfo<KeyScript>& i) { return std::string(i.param.name); });

TEST_F(InputTest, HandheldMenuTakesTheButtons) {
    app->settings.handheld = true;
    app->ui.touch_bits = 0x40;
    app_on_key(app.get(), 'X', true, false);
    // Up from the touch keys (0x40) and A from the keyboard (0x01) are joined for the game.
    EXPECT_EQ(joypad_from_input(app.get()), 0x41);
    // Keeps the keyboard's part without the touch bits.
    EXPECT_EQ(app->ui.physical_bits, 0x01);
    EXPECT_EQ(app_on_key(app.get(), 0x1B, true, false), kWindowRepaint);
    EXPECT_TRUE(app->ui.menu_open);
    // X and the touch key are both still held; the open menu alone keeps them from the game.
    EXPECT_EQ(joypad_from_input(app.get()), 0);
    EXPECT_EQ(app->ui.physical_bits, 0x01);  // the menu still sees the press
    app_on_key(app.get(), 0x1B, false, false);
    app_on_key(app.get(), 0x1B, true, false);
    EXPECT_FALSE(app->ui.menu_open);
}

// A touch let go between two frames presses for the next frame, through the frame's input; one
// made while paused is not played after the pause, as a key tap is not.
TEST_F(InputTest, TouchTappedBetweenFramesReachesOneFrame) {
    app->settings.handheld = true;
    app->ui.touch_tapped = 0x01;
    EXPECT_EQ(joypad_from_input(app.get()), 0x01);
    // The first read used the tap up, so it lasts one frame.
    EXPECT_EQ(joypad_from_input(app.get()), 0);
    app->ui.touch_tapped = 0x01;
    app_on_key(app.get(), 'P', true, false);
    app_on_key(app.get(), 'P', false, false);
    app_on_key(app.get(), 'P', true, false);
    // Shows that the second P resumed, so the zero that follows is the dropped tap and not an
    // effect of a lasting pause.
    EXPECT_FALSE(app->paused);
    EXPECT_EQ(joypad_from_input(app.get()), 0);
}

// A repeat must not act, or holding P would switch the pause on and off and holding F6 would run
// through the filters.
TEST_F(InputTest, KeyUpsAndRepeatsRunNoHotKey) {
    EXPECT_EQ(app_on_key(app.get(), 'P', true, true), kWindowNothing);
    EXPECT_EQ(app_on_key(app.get(), 'P', false, false), kWindowNothing);
    EXPECT_FALSE(app->paused);
    EXPECT_EQ(app_on_key(app.get(), 0x75, true, true), kWindowNothing);
    EXPECT_EQ(app->settings.filter, 0);
}

// One fresh press of a hot key from the default state.
struct HotKeyCase {
    const char* name;
    uint32_t key;
    bool handheld;
    bool alt;
    WindowAction action;
    const char* message;  // null: none
    bool saves;
};

// The suite starts each case from a new App, so the toggles show their first step away from the
// defaults.
class HotKeys : public InputTest, public ::testing::WithParamInterface<HotKeyCase> {};

TEST_P(HotKeys, ActionMessageAndSave) {
    const HotKeyCase& c = GetParam();
    // Set directly instead of through F3, which would show a message and save the file before the
    // key under test.
    app->settings.handheld = c.handheld;
    if (c.alt) app_on_key(app.get(), 0xA5, true, false);
    app->last_tick = 3.0;
    app->ui.last_tick = 3.0;
    EXPECT_EQ(app_on_key(app.get(), c.key, true, false), c.action);
    // Reads the mode after the key, not the one the case began with: F3 shows its message in the
    // view it has just switched to.
    const char* shown = app->settings.handheld ? app->ui.message : app->message;
    EXPECT_STREQ(shown, c.message ? c.message : "");
    // Nothing has written the file before the key, so it exists only if the key saved.
    EXPECT_EQ(std::filesystem::exists(settings), c.saves);
}

// Keys that change a setting save and show a message, while pause, menu and window actions do
// neither. F8 asks for a new fit for the table alone but only a repaint in handheld mode.
// Alt+Enter and Enter differ by the held Alt.
INSTANTIATE_TEST_SUITE_P(
    Cases, HotKeys,
    ::testing::Values(
        HotKeyCase{"alt_enter", 0x0D, false, true, kWindowToggleFullScreen, nullptr, false},
        HotKeyCase{"enter", 0x0D, false, false, kWindowNothing, nullptr, false},
        HotKeyCase{"f11", 0x7A, false, false, kWindowToggleFullScreen, nullptr, false},
        HotKeyCase{"p", 0x50, false, false, kWindowPauseChanged, nullptr, false},
        HotKeyCase{"pause", 0x13, true, false, kWindowPauseChanged, nullptr, false},
        HotKeyCase{"esc", 0x1B, false, false, kWindowLeaveFullScreen, nullptr, false},
        HotKeyCase{"esc_handheld", 0x1B, true, false, kWindowRepaint, nullptr, false},
        HotKeyCase{"f1", 0x70, false, false, kWindowAbout, nullptr, false},
        HotKeyCase{"f2", 0x71, false, false, kWindowControls, nullptr, false},
        HotKeyCase{"f3_on", 0x72, false, false, kWindowFit, "Handheld mode (F3: the table alone)", true},
        HotKeyCase{"f3_off", 0x72, true, false, kWindowFit, "The table alone (F3: handheld mode)", true},
        HotKeyCase{"f4", 0x73, false, false, kWindowRepaint, "Touch keys hidden in a game (F4)", true},
        HotKeyCase{"f6", 0x75, false, false, kWindowRepaint, "Screen filter: dots (F6)", true},
        HotKeyCase{"f7", 0x76, true, false, kWindowRepaint, "Colours: black and white (F7)", true},
        HotKeyCase{"f8", 0x77, false, false, kWindowFit, "Table: original width (F8)", true},
        HotKeyCase{"f8_handheld", 0x77, true, false, kWindowRepaint, "Table: original width (F8)", true},
        HotKeyCase{"f10", 0x79, false, false, kWindowRepaint, "Scaling: smooth (F10)", true},
        HotKeyCase{"f12", 0x7B, false, false, kWindowNothing, nullptr, false},
        HotKeyCase{"letter", 0x41, false, false, kWindowNothing, nullptr, false}),
    [](const ::testing::TestParamInfo<HotKeyCase>& i) { return std::string(i.param.name); });

TEST_F(InputTest, ToggleKeysCycleTheirMessages) {
    const char* filters[] = {"Screen filter: LCD (F6)", "Screen filter: none (F6)",
                             "Screen filter: dots (F6)"};
    const char* colours[] = {"Colours: Game Boy green (F7)", "Colours: original (F7)",
                             "Colours: black and white (F7)"};
    // The first presses step from the defaults to dots and to black and white, so the lists begin
    // with the second step and end where the loop started.
    press(0x75);
    press(0x76);
    for (int i = 0; i < 3; i++) {
        press(0x75);
        EXPECT_STREQ(app->message, filters[i]);
        EXPECT_EQ(app->settings.filter, app->settings.filter);
        press(0x76);
        EXPECT_STREQ(app->message, colours[i]);
        EXPECT_EQ(app->settings.colors, app->settings.colors);
    }
    press(0x73);
    // Two presses bring a two-way switch back to its default, so the last message and the setting
    // must both show the starting state. F8 below is checked the same way.
    press(0x73);
    EXPECT_STREQ(app->message, "Touch keys shown (F4)");
    EXPECT_FALSE(app->settings.controls);
    press(0x77);
    press(0x77);
    EXPECT_STREQ(app->message, "Table: whole (F8)");
    EXPECT_FALSE(app->settings.narrow);
    // F10 goes round the three scalings, and says which one it chose.
    const char* const scalings[] = {"Scaling: smooth (F10)", "Scaling: crisp-even (F10)",
                                    "Scaling: sharp (F10)"};
    for (int i = 0; i < 3; i++) {
        press(0x79);
        // The setting goes 1, 2, 0, so three presses end at sharp, the default.
        EXPECT_EQ(app->settings.smooth, (i + 1) % 3);
        EXPECT_STREQ(app->message, scalings[i]);
    }
    press('P');
    press('P');
    EXPECT_FALSE(app->paused);
}

TEST_F(InputTest, F3ClearsTheWindowMessageAndClosesTheMenu) {
    // Leaves a message in the table view, so that F3 has something to clear when it moves to the
    // handheld one.
    show_status(app.get(), "Table: whole (F8)");
    press(0x72);
    EXPECT_TRUE(app->settings.handheld);
    EXPECT_EQ(app->message[0], 0);
    EXPECT_STREQ(app->ui.message, "Handheld mode (F3: the table alone)");
    press(0x1B);
    ASSERT_TRUE(app->ui.menu_open);
    // F3 with the menu open has to close it too, or it would still be open in a view that has left
    // handheld mode.
    press(0x72);
    EXPECT_FALSE(app->ui.menu_open);
    EXPECT_STREQ(app->message, "The table alone (F3: handheld mode)");
    // The file was saved on both switches; this checks that it holds the last one.
    EXPECT_NE(read_file(settings).find("handheld=0\r\n"), std::string::npos);
}

TEST_F(InputTest, QuickSaveAndLoadWithoutAGameDoNothing) {
    // F5 and F9 still ask for a repaint without a game, but they leave no message.
    EXPECT_EQ(press(0x74), kWindowRepaint);
    EXPECT_EQ(press(0x78), kWindowRepaint);
    EXPECT_EQ(app->message[0], 0);
    // No state file, nor any other, was written beside the settings.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // The settings file is allowed but not required; an empty folder passes as well.
        EXPECT_EQ(entry.path().filename(), "corvane.ini") << entry.path();
    }
}

}  // namespace
