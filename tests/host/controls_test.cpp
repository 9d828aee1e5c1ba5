// The controls window's logic: what its table shows and where, which cell a click hits, every editing
// rule with its answer, and the window's life around the main loop; the about box.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/controls.h"
#include "host/input.h"
#include "host/main_loop.h"
#include "host/rom_files.h"
#include "host/version.h"
#include "tests/host/host_fixture.h"

namespace {

// Key codes in the form controls_key and WindowEvent::key take them. A letter key is passed as its
// capital character, so 'Q' and 'X' in the tests are key codes too.
constexpr uint32_t kVkEscape = 0x1B;
constexpr uint32_t kVkDelete = 0x2E;
constexpr uint32_t kVkF5 = 0x74;
constexpr uint32_t kVkLeftShift = 0xA0;

// Pad bits (bit number, the binding stores it plus one).
constexpr int kPadA = 12;
// The tests shift 1 by these numbers to build a pad state, so several held buttons are one
// integer: 1 << kPadY | 1 << kPadB is Y and B together.
constexpr int kPadB = 13;
constexpr int kPadY = 15;

// Client points inside the cells at scale 100.
constexpr int32_t kKeysCellX = 300;
constexpr int32_t kPadCellX = 540;
// 92 is the top of the first row's text and 32 the distance between rows. Each row takes clicks
// from 4 above its text to 27 below, so the added 10 lands well inside: slot 3 gives 198, in a
// band from 184 to 215.
int32_t row_point(int32_t slot) { return 92 + 32 * slot + 10; }

// Copies the cell's text out of the local buffer into a string, so the result outlives the call.
// The text comes in one piece here, while controls_plan splits a cell with more than two bindings
// into two lines.
std::string cell(const ControlsState* cs, const App* app, int32_t slot, int32_t column) {
    char text[256];
    controls_cell_text(cs, app, slot, column, text, sizeof text);
    return text;
}

// Matches the whole text and returns the first hit, which matters for texts that occur twice:
// "Down" is both a row's label and its key, and the label comes first in the plan. The pointer
// leads into the plan and lasts no longer than it does; nullptr means no such text.
const ControlsText* find_text(const ControlsPlan& plan, const char* text) {
    for (int i = 0; i < plan.text_count; i++) {
        if (std::strcmp(plan.texts[i].text, text) == 0) return &plan.texts[i];
    }
    return nullptr;
}

// Drives the editing functions directly, without a window. Each test starts at scale 100 with no
// capture running, and the cell texts are read back after every step, so a binding that moves can
// be seen in both rows.
class ControlsTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        init_app();
        controls_reset(&cs, 100);
    }

    // pad_state is what the gamepad reads at the moment of the click: -1 stands for no gamepad, 0
    // for one with nothing pressed. Buttons set in it count as held from before and do not bind
    // until they are let go.
    void left(int32_t x, int32_t y, int32_t pad_state = -1) {
        controls_mouse(&cs, app.get(), false, x, y, pad_state);
    }
    void right(int32_t x, int32_t y) { controls_mouse(&cs, app.get(), true, x, y, -1); }
    ControlsKeyResult key(uint32_t vk) { return controls_key(&cs, app.get(), vk); }
    std::string keys(int32_t slot) { return cell(&cs, app.get(), slot, kColumnKeys); }
    std::string pads(int32_t slot) { return cell(&cs, app.get(), slot, kColumnPad); }
    // Waits in saver_idle before it reads, so the text is looked at after the saver has come to
    // rest and not while a save is still on its way.
    std::string saved() {
        saver_idle();
        return read_file(settings);
    }

    ControlsState cs;
};

TEST_F(ControlsTest, SizesAndButtonsFollowTheScale) {
    struct Case {
        int32_t scale;
        int32_t w, h;
        PlatformRect defaults, close;
    };
    // The buttons hang from the right and bottom edges. At 125 % the 46 between a button's top and
    // the bottom edge becomes 57.5 and counts as 57, so y is 595 - 57 = 538; at 150 % it is 714 -
    // 69 = 645.
    const Case cases[] = {
        {100, 760, 476, {528, 430, 104, 32}, {640, 430, 104, 32}},
        // Each term is cut on its own: 92 x 1.25 = 115, 320 x 1.25 = 400, 64 x 1.25 = 80.
        {125, 950, 595, {660, 538, 130, 40}, {800, 538, 130, 40}},
        {150, 1140, 714, {792, 645, 156, 48}, {960, 645, 156, 48}},
    };
    for (const Case& c : cases) {
        int32_t w = 0;
        int32_t h = 0;
        controls_client_size(c.scale, &w, &h);
        EXPECT_EQ(w, c.w) << c.scale;
        EXPECT_EQ(h, c.h) << c.scale;
        ControlsButton b[2];
        controls_buttons(c.scale, w, h, b);
        EXPECT_STREQ(b[0].label, "Defaults");
        EXPECT_EQ(b[0].command, kCommandDefaults);
        EXPECT_STREQ(b[1].label, "Close");
        EXPECT_EQ(b[1].command, kCommandClose);
        for (int i = 0; i < 2; i++) {
            const PlatformRect& want = i == 0 ? c.defaults : c.close;
            EXPECT_EQ(b[i].rect.x, want.x) << c.scale << " " << i;
            EXPECT_EQ(b[i].rect.y, want.y) << c.scale << " " << i;
            EXPECT_EQ(b[i].rect.w, want.w) << c.scale << " " << i;
            EXPECT_EQ(b[i].rect.h, want.h) << c.scale << " " << i;
        }
    }
}

TEST_F(ControlsTest, TableShowsEveryButtonWithItsBindings) {
    ControlsPlan plan{};
    controls_plan(&cs, app.get(), 760, 476, &plan);
    // A cell with more than two bindings shows them on two lines of the small font: every one can
    // be read.
    struct Row {
        const char* label;
        const char* role;
        std::vector<const char*> keys;  // one line, or two
        std::vector<const char*> pads;
    };
    // The rows stand in slot order, because the loop below uses its index both for this table and
    // for the slot. A cell is split after its second binding: three bindings give two and one,
    // four give two and two.
    const Row rows[kBindingSlots] = {
        {"Left",
         "Left flipper, menus left",
         {"Left Shift, Z", "W, Left"},
         {"LB, LT", "D-pad left, Left stick left"}},
        {"A", "Right flipper, launch, OK", {"Right Shift, X", "Space"}, {"RB, RT", "A"}},
        {"Down", "Left tilt, menus down", {"Down"}, {"D-pad down, Left stick down"}},
        {"B", "Right tilt, back", {"C, Backspace"}, {"B, X"}},
        {"Select", "Upper tilt", {"V, Tab"}, {"Y, Back"}},
        {"Start", "Pause menu", {"Enter"}, {"Start"}},
        {"Up", "Menus up", {"Up"}, {"D-pad up, Left stick up"}},
        {"Right", "Menus right", {"Right"}, {"D-pad right, Left stick right"}},
        {"Rewind", "Hold: back in time", {"R"}, {"Left stick click"}},
        {"Fast-forward", "Hold: faster", {"F"}, {"Right stick click"}},
    };
    // Title, hint, three heads, then label, role, keys and pads of each row, the look-ahead entry; no
    // prompt yet.
    int at = 5;
    for (int i = 0; i < kBindingSlots; i++) {
        // The next lines read t[0] and t[1], so both must lie below text_count. Stopping here
        // keeps a plan that is too short from being compared against entries it did not fill.
        ASSERT_LE(at + 2, plan.text_count);
        const ControlsText* t = &plan.texts[at];
        const int32_t y = 92 + 32 * i;
        EXPECT_STREQ(t[0].text, rows[i].label);
        EXPECT_EQ(t[0].font, kFontBold);
        EXPECT_EQ(t[0].box.x, 16);
        EXPECT_EQ(t[0].box.y, y);
        EXPECT_STREQ(t[1].text, rows[i].role);
        EXPECT_EQ(t[1].font, kFontNormal);
        // The slots from kGameBoySlots on get 56 more units for their label before the role text
        // starts.
        EXPECT_EQ(t[1].box.x, i < kGameBoySlots ? 72 : 128);
        at += 2;
        for (int c = 0; c < 2; c++) {
            const std::vector<const char*>& lines = c == 0 ? rows[i].keys : rows[i].pads;
            for (size_t l = 0; l < lines.size(); l++) {
                ASSERT_LT(at, plan.text_count);
                const ControlsText& cell = plan.texts[at++];
                EXPECT_STREQ(cell.text, lines[l]) << i << " " << c;
                // The text starts 6 inside the cell's left edge: the cells take clicks from 262
                // and 502, their texts begin at 268 and 508.
                EXPECT_EQ(cell.box.x, c == 0 ? 268 : 508);
                EXPECT_EQ(cell.box.w, 226);
                EXPECT_EQ(cell.flags, kTextEllipsis);
                if (lines.size() == 1) {
                    EXPECT_EQ(cell.font, kFontNormal);
                    EXPECT_EQ(cell.box.y, y);
                    EXPECT_EQ(cell.box.h, 24);
                } else {
                    EXPECT_EQ(cell.font, kFontSmall);
                    // The two lines are 14 apart around the place of a single line. In row 0 they
                    // start at 89 and 103, within the band from 88 to 120, so a second line may be
                    // at most 17 high.
                    EXPECT_EQ(cell.box.y, y + (l == 0 ? -3 : 11));
                    // Both lines inside the row's band (y - 4 to y + 28).
                    EXPECT_GE(cell.box.y, y - 4);
                    EXPECT_LE(cell.box.y + cell.box.h, y + 28);
                }
            }
        }
    }
    // Counting to the exact end also shows that an empty prompt adds no text of its own.
    EXPECT_EQ(at + 1, plan.text_count);  // the look-ahead entry
    const ControlsText* title = find_text(plan, "Controls");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->font, kFontTitle);
    EXPECT_EQ(title->rgb, 0x005AFFu);
    EXPECT_EQ(title->box.x, 16);
    EXPECT_EQ(title->box.y, 12);
    const ControlsText* hint = find_text(
        plan, "Click a cell, then press a key or a gamepad button to add it. Right click or Delete: clear.");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->rgb, 0x555555u);
    EXPECT_EQ(hint->box.y, 44);
    for (const char* head : {"Game Boy button", "Keyboard", "Gamepad"}) {
        const ControlsText* t = find_text(plan, head);
        ASSERT_NE(t, nullptr) << head;
        EXPECT_EQ(t->font, kFontBold);
        EXPECT_EQ(t->box.y, 68);
    }
    EXPECT_EQ(find_text(plan, "Keyboard")->box.x, 268);
    EXPECT_EQ(find_text(plan, "Gamepad")->box.x, 508);

    // White, then a band behind rows 0, 2, 4, 6 and 8.
    ASSERT_EQ(plan.fill_count, 6);
    // The white fill has to come first, since it covers the window's whole width and would hide
    // bands placed before it.
    EXPECT_EQ(plan.fills[0].rgb, 0xFFFFFFu);
    EXPECT_EQ(plan.fills[0].rect.w, 760);
    for (int i = 0; i < 5; i++) {
        const ControlsFill& f = plan.fills[1 + i];
        EXPECT_EQ(f.rgb, 0xF0F3FAu);
        EXPECT_EQ(f.rect.x, 8);
        EXPECT_EQ(f.rect.w, 760 - 16);
        // Band i lies behind row 2 x i, hence the step of 64: the tops are 88, 152, 216, 280 and
        // 344, each 4 above its row's text.
        EXPECT_EQ(f.rect.y, 92 + 64 * i - 4);
        EXPECT_EQ(f.rect.h, 32);
    }
}

TEST_F(ControlsTest, CaptureMarksItsCellAndShowsThePrompt) {
    // The default pad_state of -1 is what makes the prompt below end in "No gamepad found."
    left(kPadCellX, row_point(kSlotB));
    ControlsPlan plan{};
    controls_plan(&cs, app.get(), 760, 476, &plan);
    // The mark is added after the bands, so it is the last fill. That keeps it on top in an even
    // row, where a band lies behind the same cell.
    const ControlsFill& mark = plan.fills[plan.fill_count - 1];
    EXPECT_EQ(mark.rgb, 0xFFE680u);
    EXPECT_EQ(mark.rect.x, 502);
    EXPECT_EQ(mark.rect.w, 238);
    EXPECT_EQ(mark.rect.y, 92 + 3 * 32 - 4);
    EXPECT_EQ(mark.rect.h, 32);
    EXPECT_NE(find_text(plan, "press a button..."), nullptr);
    // Just the captured cell changes its text; the keyboard cell of the same row goes on showing
    // its bindings.
    EXPECT_NE(find_text(plan, "C, Backspace"), nullptr);
    const ControlsText* prompt = find_text(
        plan, "Right tilt, back: press a gamepad button (Esc: cancel, Delete: clear). No gamepad found.");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->flags, kTextWordWrap);
    EXPECT_EQ(prompt->rgb, 0x005AFFu);
    // Under the table (which ends at 412), left of the buttons.
    EXPECT_EQ(prompt->box.x, 16);
    EXPECT_EQ(prompt->box.y, 418);
    // The prompt's box ends at 16 + 504 = 520, short of the Defaults button at 528. Its bottom is
    // 418 + 42 = 460, inside the height of 476, so a wrapped prompt has room without touching the
    // buttons.
    EXPECT_EQ(prompt->box.w, 760 - 240 - 16);
    EXPECT_EQ(prompt->box.h, 42);
}

TEST_F(ControlsTest, ClicksFindTheirCell) {
    struct Case {
        int32_t x, y;
        bool hit;
        int32_t slot, column;
    };
    // The points sit on both sides of each edge. Row n takes y from 88 + 32n to 119 + 32n, so 119
    // is still row 0 and 120 is row 1. The key column runs from x 262 to 501, and the pad column
    // begins at 502.
    const Case cases[] = {
        {300, 87, false, 0, 0},  // above the first row
        {300, 88, true, 0, kColumnKeys},  {300, 119, true, 0, kColumnKeys}, {300, 120, true, 1, kColumnKeys},
        {300, 343, true, 7, kColumnKeys}, {300, 344, true, 8, kColumnKeys}, {300, 407, true, 9, kColumnKeys},
        {300, 408, false, 0, 0},  // below the last row
        {261, 100, false, 0, 0},  // the role text
        {262, 100, true, 0, kColumnKeys}, {501, 100, true, 0, kColumnKeys}, {502, 100, true, 0, kColumnPad},
        {759, 330, true, 7, kColumnPad},
    };
    for (const Case& c : cases) {
        int32_t slot = -1;
        int32_t column = -1;
        EXPECT_EQ(controls_hit(&cs, c.x, c.y, &slot, &column), c.hit) << c.x << "," << c.y;
        if (!c.hit) continue;
        EXPECT_EQ(slot, c.slot) << c.x << "," << c.y;
        EXPECT_EQ(column, c.column) << c.x << "," << c.y;
    }
    // At 150 % the same cell lies half as far again.
    controls_reset(&cs, 150);
    int32_t slot = -1;
    int32_t column = -1;
    // Scaled back, 760 / 1.5 is about 506.7, just past the pad column's edge at 502, and 180 / 1.5
    // is exactly 120, the first line of row 1. At 100 % the same point would be in row 2.
    ASSERT_TRUE(controls_hit(&cs, 760, 180, &slot, &column));
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(column, kColumnPad);
}

TEST_F(ControlsTest, KeyCaptureBindsMovesAndSaves) {
    left(kKeysCellX, row_point(kSlotA));
    EXPECT_EQ(cs.slot, kSlotA);
    EXPECT_EQ(cs.column, kColumnKeys);
    EXPECT_STREQ(cs.prompt, "Right flipper, launch, OK: press a key (Esc: cancel, Delete: clear)");
    EXPECT_EQ(keys(kSlotA), "press a key...");

    // Left Shift belongs to Left: it moves, and both rows show it at once.
    EXPECT_EQ(key(kVkLeftShift), kControlsKeyHandled);
    EXPECT_EQ(cs.slot, -1);
    EXPECT_EQ(keys(kSlotA), "Right Shift, X, Space, Left Shift");
    EXPECT_EQ(keys(kSlotLeft), "Z, W, Left");
    // The file lists the key codes in hex, in the order of the slot, with a space after each one.
    // Searching up to the line end also proves that nothing follows the last code: A0, Left Shift,
    // is gone from keys.left and stands last in keys.a.
    const std::string file = saved();
    EXPECT_NE(file.find("keys.left=5A 57 25 \r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("keys.a=A1 58 20 A0 \r\n"), std::string::npos) << file;
}

TEST_F(ControlsTest, FullSlotDropsItsOldestAndARepeatedKeyMovesToTheEnd) {
    // Left begins with four bindings, which is a full slot: Left Shift, Z, W and Left. Q goes in
    // at the end and pushes out Left Shift, the oldest.
    left(kKeysCellX, row_point(kSlotLeft));
    key('Q');
    EXPECT_EQ(keys(kSlotLeft), "Z, W, Left, Q");
    // Binding Q ended the capture, so a new click is needed. W is already in the slot: it is taken
    // out before it is added at the end, so the full slot loses nothing this time.
    left(kKeysCellX, row_point(kSlotLeft));
    key('W');
    EXPECT_EQ(keys(kSlotLeft), "Z, Left, Q, W");
}

TEST_F(ControlsTest, ReservedKeysAreAnsweredAndTheCaptureGoesOn) {
    // 0x70 and 0x7A are F1 and F11, the two ends of the reserved run, and 0x13 is Pause.
    for (uint32_t vk : {uint32_t{kVkF5}, 0x70u, 0x7Au, uint32_t{'P'}, 0x13u, uint32_t{kVkInsert}}) {
        // A new click on the same cell puts the request for a key back into the prompt, so each
        // answer checked below was written by this key and is not left from the one before.
        left(kKeysCellX, row_point(kSlotStart));
        EXPECT_EQ(key(vk), kControlsKeyHandled);
        EXPECT_STREQ(cs.prompt, "F1 to F11, P, Pause, Insert and Esc are kept by Corvane.") << vk;
        EXPECT_EQ(cs.slot, kSlotStart) << vk;
        EXPECT_EQ(keys(kSlotStart), "press a key...");
    }
    // No click comes before this key: it binds because the last reserved key left the capture
    // running.
    key('G');
    EXPECT_EQ(keys(kSlotStart), "Enter, G");
}

// Alt starts the system's commands (Alt+F4, Alt+Tab): it never binds, and the capture goes on.
TEST_F(ControlsTest, AltNeverBinds) {
    // Alt can arrive as the left key, the right key or the code that does not tell the sides
    // apart, and each of them has to be refused.
    for (uint32_t vk : {kVkLeftAlt, kVkRightAlt, kVkAlt}) {
        left(kKeysCellX, row_point(kSlotSelect));
        EXPECT_EQ(key(vk), kControlsKeyHandled);
        EXPECT_EQ(cs.slot, kSlotSelect) << vk;
        EXPECT_EQ(keys(kSlotSelect), "press a key...");
    }
    // The capture still runs after three refused keys; Esc ends it and shows that the slot kept
    // its two default keys.
    key(kVkEscape);
    EXPECT_EQ(keys(kSlotSelect), "V, Tab");
}

// Once the capture ends, however it ends, the request for a key or button is gone.
TEST_F(ControlsTest, PromptRestsAfterTheCaptureEnds) {
    // One way to end a capture. x picks the column and with it the kind of capture; pad_tick is
    // looked at first, then vk, and with neither set the capture ends by a right click on its own
    // cell.
    struct Ending {
        const char* name;
        int32_t x;
        uint32_t vk;    // 0: a right click instead
        bool pad_tick;  // a pad button ends it
    };
    for (const Ending& e :
         {Ending{"key bound", kKeysCellX, 'Q', false}, Ending{"esc", kKeysCellX, kVkEscape, false},
          Ending{"delete", kKeysCellX, kVkDelete, false}, Ending{"right click", kKeysCellX, 0, false},
          Ending{"pad bound", kPadCellX, 0, true}, Ending{"pad esc", kPadCellX, kVkEscape, false}}) {
        // The pad state of 0 says a gamepad is there with nothing pressed, so the Y button in the
        // pad case counts as a fresh press. With Y set here, the tick would bind nothing.
        left(e.x, row_point(kSlotUp), 0);
        ASSERT_NE(cs.prompt[0], 0) << e.name;
        if (e.pad_tick) {
            EXPECT_TRUE(controls_pad_tick(&cs, app.get(), 1 << kPadY));
        } else if (e.vk) {
            key(e.vk);
        } else {
            right(e.x, row_point(kSlotUp));
        }
        EXPECT_EQ(cs.slot, -1) << e.name;
        EXPECT_STREQ(cs.prompt, "") << e.name;
        static ControlsPlan plan;
        controls_plan(&cs, app.get(), 760, 412, &plan);
        for (int i = 0; i < plan.text_count; i++) {
            const char* t = plan.texts[i].text;
            // "Esc: cancel" is part of each request in the prompt and "..." part of a captured
            // cell's text. Looking through every text of the plan catches a request left in the
            // table as well as one left in the prompt.
            EXPECT_TRUE(!std::strstr(t, "Esc: cancel") && !std::strstr(t, "...")) << e.name << ": " << t;
        }
    }
    // The reserved keys' answer also goes once a key is bound.
    left(kKeysCellX, row_point(kSlotUp));
    key(kVkF5);
    key('J');
    EXPECT_STREQ(cs.prompt, "");
}

TEST_F(ControlsTest, EscCancelsACaptureAndClosesWithoutOne) {
    left(kKeysCellX, row_point(kSlotUp));
    // controls_key closes nothing itself. Its result tells the caller what Esc meant: handled
    // while it ended a capture, close when there was none to end.
    EXPECT_EQ(key(kVkEscape), kControlsKeyHandled);
    EXPECT_EQ(cs.slot, -1);
    EXPECT_EQ(keys(kSlotUp), "Up");
    EXPECT_EQ(key('Q'), kControlsKeyHandled);  // ignored without a capture
    EXPECT_EQ(keys(kSlotUp), "Up");
    EXPECT_EQ(key(kVkEscape), kControlsKeyClose);
}

TEST_F(ControlsTest, DeleteAndRightClickClearOneCell) {
    left(kPadCellX, row_point(kSlotA), 0);
    // Delete works in a pad cell too, although other keys, such as Q, do not count there.
    key(kVkDelete);
    EXPECT_EQ(cs.slot, -1);
    EXPECT_EQ(pads(kSlotA), "-");
    EXPECT_EQ(keys(kSlotA), "Right Shift, X, Space");
    // An emptied cell keeps its line in the file, with the line end directly after the equals
    // sign. The cleared state is thereby written down and differs from a line that is not there.
    EXPECT_NE(saved().find("pad.a=\r\n"), std::string::npos);

    left(kKeysCellX, row_point(kSlotB));
    // The right click clears the cell under the pointer, not the one being captured: Down loses
    // its key, while B's capture ends with its keys untouched.
    right(kKeysCellX, row_point(kSlotDown));
    EXPECT_EQ(cs.slot, -1);
    EXPECT_EQ(keys(kSlotDown), "-");
    EXPECT_EQ(keys(kSlotB), "C, Backspace");
    EXPECT_NE(saved().find("keys.down=\r\n"), std::string::npos);
}

TEST_F(ControlsTest, LookaheadEntryCyclesItsFramesAndSaves) {
    // The entry comes after the table, whose cells take one or two lines.
    const auto entry_index = [](const ControlsPlan& p) {
        for (int i = 0; i < p.text_count; i++) {
            // Searching backwards from position 0 can match only at the start, so this is a test
            // for the prefix. It finds the entry whatever number of frames it shows.
            if (std::string(p.texts[i].text).rfind("Look-ahead", 0) == 0) return i;
        }
        // Without a match the last text is used, so a missing entry shows up as a wrong text in
        // the comparison.
        return p.text_count - 1;
    };
    const auto entry = [this, entry_index]() {
        ControlsPlan plan{};
        controls_plan(&cs, app.get(), 760, 412, &plan);
        return std::string(plan.texts[entry_index(plan)].text);
    };
    EXPECT_EQ(entry(), "Look-ahead: 1 frame (click)");
    ControlsPlan plan{};
    controls_plan(&cs, app.get(), 760, 412, &plan);
    const ControlsText& t = plan.texts[entry_index(plan)];
    EXPECT_EQ(entry_index(plan), plan.text_count - 1);
    EXPECT_EQ(t.box.x, 508);
    EXPECT_EQ(t.box.y, 16);
    EXPECT_EQ(t.box.w, 760 - 508 - 16);
    EXPECT_EQ(t.flags, kTextEllipsis);

    // A click on the entry ends a capture, and each one (either button) takes the next value.
    left(kKeysCellX, row_point(kSlotA));
    const char* after[] = {"Look-ahead: 2 frames (click)", "Look-ahead: 3 frames (click)",
                           "Look-ahead: off (click)", "Look-ahead: 1 frame (click)"};
    const char* lines[] = {"lookahead=2", "lookahead=3", "lookahead=0", "lookahead=1"};
    // The value runs 1, 2, 3, 0 and back to 1, each step saved at once. Left and right clicks take
    // turns and both go forward. The first click also meets the capture begun above and has to end
    // it.
    for (int i = 0; i < 4; i++) {
        if (i % 2) {
            right(700, 20);
        } else {
            left(600, 30);
        }
        EXPECT_EQ(cs.slot, -1);
        EXPECT_EQ(entry(), after[i]);
        EXPECT_NE(saved().find(lines[i]), std::string::npos) << lines[i];
    }
    EXPECT_EQ(keys(kSlotA), "Right Shift, X, Space");  // the capture bound nothing

    // Its edges, at 100 % and 150 %.
    EXPECT_FALSE(controls_on_lookahead(&cs, 501, 20));
    EXPECT_TRUE(controls_on_lookahead(&cs, 502, 8));
    EXPECT_FALSE(controls_on_lookahead(&cs, 502, 7));
    EXPECT_FALSE(controls_on_lookahead(&cs, 600, 44));  // the hint line
    controls_reset(&cs, 150);
    // The edges scale with the window: 502 x 1.5 = 753 and 8 x 1.5 = 12, so this is the first
    // point inside, while 751 is about 500.7 at 100 % and falls outside.
    EXPECT_TRUE(controls_on_lookahead(&cs, 753, 12));
    EXPECT_FALSE(controls_on_lookahead(&cs, 751, 12));
}

TEST_F(ControlsTest, ClickOutsideTheCellsCancelsAndEmptiesThePrompt) {
    left(kKeysCellX, row_point(kSlotA));
    left(100, row_point(kSlotA));  // on the role text
    EXPECT_EQ(cs.slot, -1);
    EXPECT_STREQ(cs.prompt, "");
    left(kKeysCellX, row_point(kSlotA));
    // x 300 at this height is neither in a cell nor on the look-ahead entry, which begins at 502.
    // The click ends the capture and does nothing else.
    right(kKeysCellX, 30);  // above the table: nothing is cleared
    EXPECT_EQ(cs.slot, -1);
    EXPECT_EQ(keys(kSlotA), "Right Shift, X, Space");
}

TEST_F(ControlsTest, PadCaptureWantsAFreshPress) {
    const int32_t held = 1 << kPadY;
    // Y is down as the capture starts. Without remembering that, the first tick would bind a
    // button the player had not pressed for this cell.
    left(kPadCellX, row_point(kSlotStart), held);
    EXPECT_STREQ(cs.prompt, "Pause menu: press a gamepad button (Esc: cancel, Delete: clear)");
    EXPECT_EQ(pads(kSlotStart), "press a button...");
    // Keys do not count in the pad column.
    key('Q');
    EXPECT_EQ(cs.slot, kSlotStart);

    EXPECT_FALSE(controls_pad_tick(&cs, app.get(), held));  // still held from before
    EXPECT_FALSE(controls_pad_tick(&cs, app.get(), 0));     // let go
    EXPECT_EQ(cs.slot, kSlotStart);
    // Pressed again together with B: the lowest new button wins.
    EXPECT_TRUE(controls_pad_tick(&cs, app.get(), held | (1 << kPadB)));
    EXPECT_EQ(cs.slot, -1);
    EXPECT_EQ(pads(kSlotStart), "Start, B");
    EXPECT_EQ(pads(kSlotB), "X");  // B moved away from the B row
    // The file holds the plain bit numbers in hex: Start is 4, and B is 13, written D.
    EXPECT_NE(saved().find("pad.start=4 D \r\n"), std::string::npos);
}

TEST_F(ControlsTest, PadCaptureWithoutAGamepadBindsNothing) {
    left(kPadCellX, row_point(kSlotA), -1);
    EXPECT_STREQ(
        cs.prompt,
        "Right flipper, launch, OK: press a gamepad button (Esc: cancel, Delete: clear). No gamepad found.");
    // As an integer, -1 has every bit set. It has to be recognised as "no gamepad" before the bits
    // are looked at, or it would pass for all buttons pressed at once.
    EXPECT_FALSE(controls_pad_tick(&cs, app.get(), -1));
    EXPECT_EQ(cs.slot, kSlotA);
    EXPECT_EQ(pads(kSlotA), "press a button...");
    // A pad plugged in during the capture: its first press counts.
    EXPECT_TRUE(controls_pad_tick(&cs, app.get(), 1 << kPadA));
    // A was already the last binding of this row, so taking it out and adding it again gives the
    // same text. The true result of the tick is what shows that the press was taken.
    EXPECT_EQ(pads(kSlotA), "RB, RT, A");
    // Ticks without a capture, or while a key cell is captured, do nothing.
    EXPECT_FALSE(controls_pad_tick(&cs, app.get(), 1 << kPadY));
    left(kKeysCellX, row_point(kSlotA));
    EXPECT_FALSE(controls_pad_tick(&cs, app.get(), 1 << kPadY));
    EXPECT_EQ(pads(kSlotSelect), "Y, Back");
}

TEST_F(ControlsTest, DefaultsRestoreEverythingAndSay) {
    // Three things for the defaults to undo: an added key, a cleared pad cell and a capture still
    // running on a third cell.
    left(kKeysCellX, row_point(kSlotA));
    key('Q');
    right(kPadCellX, row_point(kSlotLeft));
    left(kKeysCellX, row_point(kSlotB));
    controls_defaults(&cs, app.get());
    EXPECT_EQ(cs.slot, -1);
    EXPECT_STREQ(cs.prompt, "Default controls restored.");
    EXPECT_EQ(keys(kSlotA), "Right Shift, X, Space");
    EXPECT_EQ(pads(kSlotLeft), "LB, LT, D-pad left, Left stick left");
    EXPECT_NE(saved().find("keys.a=A1 58 20 \r\n"), std::string::npos);
}

// The window around the logic, on the stand-in platform, with a game running in the main loop.
class ControlsWindow : public MainLoopTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // A fatal failure inside start_loop leaves just that function. The macro makes SetUp stop
        // as well, and googletest then skips the test body, which would use a loop that is not
        // ready.
        ASSERT_NO_FATAL_FAILURE(start_loop());
    }

    // Hands the event straight to the main window's handler, so its effect is there on return
    // without a turn of the loop.
    void main_key(uint32_t vk, bool down = true) {
        WindowEvent e{};
        e.kind = kEventKey;
        e.key = vk;
        e.down = down;
        main_window_event(ms.get(), &e);
    }

    void controls_event(const WindowEvent& e) { controls_window_event(ms.get(), &e); }

    void controls_key_event(uint32_t vk) {
        WindowEvent e{};
        e.kind = kEventKey;
        e.key = vk;
        e.down = true;
        controls_event(e);
    }

    // Fills in just the kind and the position; the other fields stay zero, which the handler takes
    // as a click that starts a capture. The point is in client coordinates, as in the tests
    // without a window.
    void click(int32_t x, int32_t y) {
        WindowEvent e{};
        e.kind = kEventMouseButton;
        e.x = static_cast<float>(x);
        e.y = static_cast<float>(y);
        controls_event(e);
    }
};

TEST_F(ControlsWindow, F2OpensItStillsTheGameAndEscClosesIt) {
    ASSERT_TRUE(main_loop_turn(ms.get()));
    const uint32_t frames = ms->frames_run;
    ASSERT_GT(frames, 0u);
    main_key('X');   // held as the window opens
    main_key(0x71);  // F2
    ASSERT_TRUE(ms->controls_open);
    EXPECT_EQ(fake()->controls_w, 760);
    EXPECT_EQ(fake()->controls_h, 476);
    ASSERT_EQ(fake()->controls_buttons.size(), 2u);
    EXPECT_FALSE(fake()->main_enabled);
    EXPECT_EQ(fake()->audio.pauses, 1);
    // X went down in the main window, but its release would go to the controls window. Were it not
    // cleared at the opening, the game would find it held after the close.
    EXPECT_EQ(app->key_down['X'], 0);

    ASSERT_TRUE(main_loop_turn(ms.get()));
    // The turn succeeds, so the program goes on running, but no frame is emulated while the window
    // is open. The pad state of -1 likewise keeps gamepad presses from the game.
    EXPECT_EQ(ms->frames_run, frames);
    EXPECT_EQ(app->pad_state, -1);

    // A second F2 (from the system menu, say) only raises it.
    WindowEvent command{};
    command.kind = kEventCommand;
    command.command = kCommandControls;
    main_window_event(ms.get(), &command);
    EXPECT_EQ(fake()->controls_creates, 1);
    EXPECT_EQ(fake()->controls_raises, 1);

    // Removing the file first makes its mere existence after the close the proof that closing
    // wrote it.
    std::filesystem::remove(settings);
    controls_key_event(kVkEscape);
    EXPECT_FALSE(ms->controls_open);
    EXPECT_TRUE(fake()->main_enabled);
    EXPECT_EQ(fake()->controls_destroys, 1);
    EXPECT_EQ(fake()->audio.restarts, 1);
    // Saved at close even though nothing changed.
    saver_idle();
    EXPECT_TRUE(std::filesystem::exists(settings));

    ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_GT(ms->frames_run, frames);
}

TEST_F(ControlsWindow, EditsThroughItsEventsAndPaintsThem) {
    run_window_action(ms.get(), kWindowControls);
    ASSERT_TRUE(ms->controls_open);
    click(300, 92 + 32 * kSlotA + 5);
    controls_key_event('K');
    WindowEvent paint{};
    paint.kind = kEventPaint;
    // This event waits in the platform's queue until the turn of the loop below picks it up,
    // unlike the click and the key, which go directly to the handler.
    fake_push_controls_event(paint);
    ASSERT_TRUE(main_loop_turn(ms.get()));
    EXPECT_EQ(fake()->controls_paints, 1);
    // A now has four keys, so the painted cell is two texts, and each line is searched for on its
    // own.
    EXPECT_NE(find_text(fake()->controls_plan, "Right Shift, X"), nullptr);
    EXPECT_NE(find_text(fake()->controls_plan, "Space, K"), nullptr);
    EXPECT_GE(fake()->controls_invalidates, 2);  // after the click and after the key

    // The new key plays A once the window is closed.
    WindowEvent close{};
    close.kind = kEventCommand;
    close.command = kCommandClose;
    controls_event(close);
    ASSERT_FALSE(ms->controls_open);
    main_key('K');
    // Bit 0 is A. K reaches the game through the binding just made, which shows that the edit
    // works at once and needs no restart.
    EXPECT_EQ(joypad_from_input(app.get()) & 0x01, 0x01);
    EXPECT_NE(read_file(settings).find("keys.a=A1 58 20 4B \r\n"), std::string::npos);
}

TEST_F(ControlsWindow, ClosingInTheMiddleOfAnEditKeepsTheBindings) {
    uint16_t keys_before[kBindingSlots][kBindingEntries];
    // keys_before is an array, so its size covers the whole table: the comparisons below catch a
    // change in any slot, not just in the edited one.
    std::memcpy(keys_before, app->settings.bindings.keys, sizeof keys_before);
    open_controls_window(ms.get());
    click(300, 92 + 32 * kSlotA + 5);
    controls_key_event(kVkF5);  // answered, the capture goes on
    WindowEvent close{};
    close.kind = kEventClose;
    controls_event(close);
    EXPECT_FALSE(ms->controls_open);
    EXPECT_EQ(std::memcmp(keys_before, app->settings.bindings.keys, sizeof keys_before), 0);
    // Alt+F4 in the middle of an edit: the Alt and the F4 with Alt held bind nothing.
    open_controls_window(ms.get());
    click(300, 92 + 32 * kSlotSelect + 5);
    controls_key_event(kVkLeftAlt);
    WindowEvent f4{};
    f4.kind = kEventKey;
    f4.key = kVkF4;
    f4.down = true;
    f4.alt = true;
    controls_event(f4);
    controls_event(close);
    EXPECT_EQ(std::memcmp(keys_before, app->settings.bindings.keys, sizeof keys_before), 0);
    // Opened again, it starts without a capture or a prompt.
    open_controls_window(ms.get());
    EXPECT_EQ(ms->controls.slot, -1);
    EXPECT_STREQ(ms->controls.prompt, "");
    controls_key_event('Q');
    EXPECT_EQ(std::memcmp(keys_before, app->settings.bindings.keys, sizeof keys_before), 0);
}

TEST_F(ControlsWindow, DefaultsButtonAndTheScaleOfTheScreen) {
    // The scale has to be set before the window opens, because its size is worked out from it
    // then: 760 x 1.5 = 1140.
    fake()->controls_scale = 150;
    open_controls_window(ms.get());
    EXPECT_EQ(fake()->controls_w, 1140);
    app->settings.bindings.keys[kSlotA][0] = 'J';
    WindowEvent defaults{};
    defaults.kind = kEventCommand;
    defaults.command = kCommandDefaults;
    controls_event(defaults);
    EXPECT_EQ(app->settings.bindings.keys[kSlotA][0], 0xA1);
    EXPECT_STREQ(ms->controls.prompt, "Default controls restored.");
    EXPECT_TRUE(ms->controls_open);
}

TEST_F(ControlsWindow, OpeningLeavesFullScreenFirst) {
    set_full_screen(ms.get(), true);
    ASSERT_TRUE(ms->full_screen);
    open_controls_window(ms.get());
    EXPECT_FALSE(ms->full_screen);
    EXPECT_EQ(fake()->full_screen_calls, (std::vector<bool>{true, false}));
    const std::vector<std::string>& calls = fake()->calls;
    // The order matters as well as the two calls: with the creation as the last call, full screen
    // was left before the window was made.
    EXPECT_EQ(calls.back(), "controls_create");
}

TEST_F(ControlsWindow, AWindowThatCannotBeMadeChangesNothing) {
    // Opening silences the sound before it is known whether the window can be made. After a
    // failure the sound must come back if the game was running, and stay off if it was paused.
    struct Case {
        bool paused;
        int restarts;
    };
    for (const Case c : {Case{false, 1}, Case{true, 0}}) {
        fake()->audio.restarts = 0;
        fake()->controls_create_ok = false;
        app->paused = c.paused;
        main_key('X');
        open_controls_window(ms.get());
        EXPECT_FALSE(ms->controls_open);
        EXPECT_TRUE(fake()->main_enabled);
        EXPECT_EQ(fake()->audio.restarts, c.restarts) << c.paused;
        // The main window keeps the focus when no other one appears, so a held key has to stay
        // held. After a successful opening it would be 0.
        EXPECT_EQ(app->key_down['X'], 1);
        // Lets X go again, so the second round's press starts from a released key.
        main_key('X', false);
    }
}

TEST_F(ControlsWindow, ClosingWhilePausedLeavesTheSoundOff) {
    app->paused = true;
    open_controls_window(ms.get());
    close_controls_window(ms.get());
    EXPECT_EQ(fake()->audio.restarts, 0);
}

// Carries values out of the about box callback. They must be taken while the box is up: once
// main_key returns, the game has gone on and paused is false again.
struct AboutSeen {
    App* app;
    bool paused_while_open;
    int pauses_while_open;
};

TEST_F(ControlsWindow, AboutBoxShowsItsTextWithTheGameStill) {
    AboutSeen seen{app.get(), false, 0};
    fake()->on_about = [](void* user) {
        AboutSeen* s = static_cast<AboutSeen*>(user);
        s->paused_while_open = s->app->paused;
        s->pauses_while_open = fake_platform()->audio.pauses;
        // Released while the box had the focus: the main window never hears of it.
        s->app->key_down['X'] = 1;
    };
    // The callback gets this address again when the second box opens below, so seen has to live
    // until the end of the test.
    fake()->on_about_user = &seen;
    main_key(0x70);  // F1
    ASSERT_EQ(fake()->about_boxes.size(), 1u);
    const std::string& text = fake()->about_boxes[0];
    // The version is joined to the text around it at compile time, so CORVANE_VERSION must be a
    // string literal. A search from position 0 alone requires the text to begin with these lines.
    EXPECT_EQ(text.rfind("Corvane " CORVANE_VERSION "\nQuillon Pinball, the whole table on one screen.\n", 0),
              0u);
    for (const char* line :
         {"\n\nCorvane contains no part of the game: it plays the ROM dumped from your own cartridge.\n\n",
          "Insert: start / stop recording a replay (saved in the replays folder beside corvane.ini)\n",
          "F1: about   F2: controls   F3: handheld mode   F4: its keys hidden in a game\n",
          "F5 / F9: save / load state   F8: table width   F10: sharp / smooth / crisp-even   F11 or "
          "Alt+Enter: full "
          "screen\n",
          "Ctrl+F5 / Ctrl+F9: state slot down / up (1 to 9), shown with its saved game\n",
          "F6: screen filter (none, dots, LCD)   F7: colours (original, black and white, Game Boy green)   "
          "P: pause\n",
          "\nR held: rewind   F held: fast-forward (F2 binds other keys and gamepad buttons to them)"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(seen.paused_while_open);
    EXPECT_EQ(seen.pauses_while_open, 1);
    EXPECT_FALSE(app->paused);
    EXPECT_EQ(fake()->audio.restarts, 1);
    EXPECT_EQ(app->key_down['X'], 0);

    // From the system menu while paused: it stays paused and silent.
    app->paused = true;
    WindowEvent command{};
    command.kind = kEventCommand;
    command.command = kCommandAbout;
    main_window_event(ms.get(), &command);
    EXPECT_EQ(fake()->about_boxes.size(), 2u);
    EXPECT_TRUE(app->paused);
    // The count stays at the 1 from the first box: closing the second one did not restart the
    // sound, because the game was paused before it opened.
    EXPECT_EQ(fake()->audio.restarts, 1);
}

}  // namespace
