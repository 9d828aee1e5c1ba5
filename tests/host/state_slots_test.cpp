/*
 * Drives the nine save-state slots from the naming of their files up to what the player sees. A
 * table checks the path made for each slot number; the other tests open a game first, then send
 * keys or menu actions and look at the messages, the state files, one byte of battery RAM and the
 * preview. Between a save and a load the RAM or the colours are changed, so a load that did
 * nothing would show. Slots count from 1 in current_slot, file names and messages, but from 0 in
 * app->slots.current: 2 there means slot 3.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "game/save_state.h"
#include "host/state_slots.h"
#include "tests/host/host_fixture.h"

namespace {

// One naming case: the quick save's path and a slot number go in, expected comes out. An empty
// expected means that the slot has no path.
struct SlotNameCase {
    const char* name;
    std::string state_path;
    int32_t slot;
    std::string expected;
};

class SlotNames : public ::testing::TestWithParam<SlotNameCase> {};

TEST_P(SlotNames, NumberGoesBeforeTheExtension) {
    const SlotNameCase& c = GetParam();
    char out[kPathBytes];
    // Leaves no terminator in the buffer, so a case that expects an empty name passes through what
    // slot_state_path writes, not through a buffer that was zero before.
    std::memset(out, 'x', sizeof out);
    slot_state_path(c.state_path.c_str(), c.slot, out, sizeof out);
    EXPECT_EQ(std::string(out), c.expected);
}

// A state path of n bytes.
std::string long_state_path(size_t n) {
    // The length stays n, as the six bytes of ".state" take the place of the last six. Callers
    // need n above 6, or the slash is overwritten or the position wraps below zero.
    std::string p(n, 'p');
    p[0] = '/';
    p.replace(n - 6, 6, ".state");
    return p;
}

// The limits count the terminator: a 1021-byte path gains the two bytes ".3" and makes 1023, which
// fits with its zero in 1024; from 1022 bytes the name would need 1025. Slot 1 adds nothing, so
// its path may itself have 1023. The lambda's names become part of the test names, so they keep to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlotNames,
    ::testing::Values(SlotNameCase{"slot_1_is_the_quick_save", "/r/pin.state", 1, "/r/pin.state"},
                      SlotNameCase{"slot_2", "/r/pin.state", 2, "/r/pin.2.state"},
                      SlotNameCase{"slot_9", "C:\\r\\pin.v2.state", 9, "C:\\r\\pin.v2.9.state"},
                      SlotNameCase{"no_slot_0", "/r/pin.state", 0, ""},
                      SlotNameCase{"no_slot_10", "/r/pin.state", 10, ""},
                      SlotNameCase{"no_quick_save_path", "", 2, ""},
                      // The longest names that fit, and one byte more: never cut to another name.
                      SlotNameCase{"slot_1_longest", long_state_path(1023), 1, long_state_path(1023)},
                      SlotNameCase{"just_fits", long_state_path(1021), 3,
                                   long_state_path(1021).substr(0, 1015) + ".3.state"},
                      SlotNameCase{"does_not_fit", long_state_path(1022), 3, ""}),
    [](const ::testing::TestParamInfo<SlotNameCase>& i) { return std::string(i.param.name); });

constexpr uint32_t kF5 = kVkF5;
constexpr uint32_t kF9 = kVkF9;

class SlotsTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // A fatal failure inside the helper would otherwise end the helper alone; this ends SetUp
        // as well, and the test body is then not run.
        ASSERT_NO_FATAL_FAILURE(init_app_with(&games));
    }

    void open(const char* name) {
        char text[1024] = {};
        // A failed assertion leaves this helper, not the test that called it. The text filled in
        // by app_open_rom is printed as the reason.
        ASSERT_TRUE(app_open_rom(app.get(), path(name).c_str(), text, sizeof text)) << text;
    }

    void key(uint32_t k) {
        app_on_key(app.get(), k, true, false);
        app_on_key(app.get(), k, false, false);
    }
    // A key pressed while a modifier is held.
    void with(uint32_t modifier, uint32_t k) {
        // The modifier goes down before the key and comes up after it, so the app sees it held for
        // both the press and the release of k.
        app_on_key(app.get(), modifier, true, false);
        key(k);
        app_on_key(app.get(), modifier, false, false);
    }

    // Gives a reference into the running game's battery RAM, so a test can both plant a mark and
    // read it back. The address is asked for anew at each call.
    uint8_t& ram3() {
        uint32_t n = 0;
        return game_battery_ram(app->game, &n)[3];
    }

    // Gives the game a striped picture in colours of value, the screen and its background on.
    void tint(uint8_t value) {
        app->game->machine.s.io[kLCDC] |= 0x81;
        // Every set gets the same content, so it does not matter which one is displayed. Tile 0
        // has 0x0F in its low plane and 0xFF in its high one: four pixels of colour 2, then four
        // of colour 3. The cleared 0x400 bytes at 0x1800 are a tile map that names tile 0
        // everywhere.
        for (VideoSet& set : app->game->machine.s.sets) {
            for (int row = 0; row < 16; row++) set.vram[0][row] = row & 1 ? 0xFF : 0x0F;
            std::memset(set.vram[0] + 0x1800, 0, 0x400);
            for (int i = 0; i < 64; i += 2) {
                // Two bytes make one colour, low byte first, and the mask keeps the high one
                // within 15 bits. With value 0x5A and i = 4 they are 0x5E and 0x7A.
                set.bg_palette[i] = static_cast<uint8_t>(value + i);
                set.bg_palette[i + 1] = static_cast<uint8_t>((value ^ (i * 8)) & 0x7F);
            }
        }
        // The picture changes when frames are run, not when video memory is written.
        for (int i = 0; i < 3; i++) game_frame_step(app->game, 0);
    }

    // Copies the visible pixels row by row and drops what the stride adds, so pictures from
    // buffers with different strides can be compared.
    std::vector<uint32_t> picture_of(const PictureView& v) {
        std::vector<uint32_t> out;
        for (int y = 0; y < v.height; y++)
            out.insert(out.end(), v.pixels + y * v.stride, v.pixels + y * v.stride + v.width);
        return out;
    }

    const SlotPreview& preview() const { return app->slots.preview; }

    TestGames games;
};

TEST_F(SlotsTest, EachSlotSavesAndLoadsItsOwnFile) {
    open("us.gbc");
    EXPECT_EQ(current_slot(app.get()), 1);
    ram3() = 0x11;
    key(kF5);
    EXPECT_STREQ(app->message, "State saved (F9 to load it)");
    EXPECT_TRUE(std::filesystem::exists(dir / "us.state"));

    with(kVkLeftControl, kF9);  // slot 2
    EXPECT_EQ(current_slot(app.get()), 2);
    key(kF9);
    EXPECT_STREQ(app->message, "No saved state in slot 2 (F5 to save one)");
    ram3() = 0x22;
    key(kF5);
    EXPECT_STREQ(app->message, "State saved in slot 2 (F9 to load it)");
    EXPECT_EQ(read_file(dir / "us.2.state").size(), kStateSize);

    // Neither slot holds 0x99, so reading 0x22 and later 0x11 proves that each load took its own
    // slot's file.
    ram3() = 0x99;
    key(kF9);
    EXPECT_STREQ(app->message, "State loaded from slot 2");
    EXPECT_EQ(ram3(), 0x22);
    with(kVkRightControl, kF5);  // back to slot 1, the old quick save
    EXPECT_EQ(current_slot(app.get()), 1);
    key(kF9);
    EXPECT_STREQ(app->message, "State loaded");
    EXPECT_EQ(ram3(), 0x11);
    for (int slot = 3; slot <= 9; slot++)
        EXPECT_FALSE(std::filesystem::exists(dir / ("us." + std::to_string(slot) + ".state")));
}

// A state of today's single slot loads in slot 1 as it did.
TEST_F(SlotsTest, TheOldQuickSaveIsSlotOne) {
    // The file is built straight from game_save_state and not with F5, so the test also holds the
    // file's content to be the bare state.
    open("us.gbc");
    std::vector<uint8_t> state(kStateSize);
    ram3() = 0x5C;
    game_save_state(app->game, state.data());
    write_file(dir / "us.state", state);
    ram3() = 0;
    key(kF9);
    EXPECT_STREQ(app->message, "State loaded");
    EXPECT_EQ(ram3(), 0x5C);
}

TEST_F(SlotsTest, CtrlWithF5AndF9StepsAndWraps) {
    open("us.gbc");
    with(kVkLeftControl, kF5);
    EXPECT_EQ(current_slot(app.get()), 9) << "down from 1 wraps to 9";
    with(kVkRightControl, kF9);
    EXPECT_EQ(current_slot(app.get()), 1) << "up from 9 wraps to 1";
    // Four steps up from slot 1 end at slot 5, which leaves its empty preview on show for the save
    // below.
    for (int i = 0; i < 4; i++) with(kVkLeftControl, kF9);
    EXPECT_EQ(current_slot(app.get()), 5);
    // No state was written or loaded by the steps.
    EXPECT_FALSE(std::filesystem::exists(dir / "us.state"));
    EXPECT_FALSE(std::filesystem::exists(dir / "us.5.state"));
    // Without Ctrl F5 saves into the slot, and Shift (a flipper) changes nothing.
    EXPECT_STREQ(preview().lines[1], "EMPTY");
    with(kVkLeftShift, kF5);
    EXPECT_EQ(current_slot(app.get()), 5);
    EXPECT_TRUE(std::filesystem::exists(dir / "us.5.state"));
    EXPECT_TRUE(preview().has_picture) << "the preview on show tells of the new state";
}

// A Ctrl key the player bound to a button plays that button: its F5 and F9 save and load.
TEST_F(SlotsTest, BoundCtrlKeysLeaveF5AndF9Alone) {
    open("us.gbc");
    ASSERT_FALSE(is_reserved_key(kVkLeftControl)) << "Ctrl stays bindable";
    // kSlotLeft and kSlotA name places in the key bindings, not state slots.
    ASSERT_TRUE(bind_input(app.get(), kSlotLeft, kColumnKeys, kVkLeftControl));
    with(kVkLeftControl, kF5);
    EXPECT_EQ(current_slot(app.get()), 1);
    EXPECT_STREQ(app->message, "State saved (F9 to load it)");
    with(kVkRightControl, kF9);  // the other one is free
    EXPECT_EQ(current_slot(app.get()), 2);

    ASSERT_TRUE(bind_input(app.get(), kSlotA, kColumnKeys, kVkControl));  // either Ctrl
    // Binding the common Ctrl code takes the right key too, though that one stepped the slot just
    // before. The message shows that F9 acted as a load.
    with(kVkRightControl, kF9);
    EXPECT_EQ(current_slot(app.get()), 2);
    EXPECT_STREQ(app->message, "No saved state in slot 2 (F5 to save one)");
}

TEST_F(SlotsTest, SlotFilesFollowTheSafeWriter) {
    // A killed writer's temporaries of every slot go when the game opens.
    for (const char* name : {"us.2.state.tmp", "us.9.state.tmp", "us.4.state.main.tmp"})
        write_file(dir / name, std::string("half"));
    open("us.gbc");
    for (const char* name : {"us.2.state.tmp", "us.9.state.tmp", "us.4.state.main.tmp"})
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;

    // Something not ours at a slot's place stays, and the save says why.
    std::filesystem::create_directory(dir / "us.3.state");
    // Picks slot 3 by its index, without the key steps that would bring up a preview.
    app->slots.current = 2;
    key(kF5);
    EXPECT_STREQ(app->message, "The state could not be saved (it is a folder)");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "us.3.state"));
    EXPECT_FALSE(std::filesystem::exists(dir / "us.3.state.tmp"));
    // A folder at the slot's path counts as no saved state when loading, while the save above
    // names it as the obstacle.
    key(kF9);
    EXPECT_STREQ(app->message, "No saved state in slot 3 (F5 to save one)");
}

TEST_F(SlotsTest, PreviewShowsTheSavedPictureForTwoSeconds) {
    open("us.gbc");
    // The preview's two seconds count from this tick, so the test sets the clock itself and needs
    // no waiting.
    app->last_tick = 100.0;
    tint(0x00);
    app->slots.current = 2;  // slot 3
    key(kF5);
    const std::string saved = read_file(dir / "us.3.state");
    ASSERT_EQ(saved.size(), kStateSize);
    // 2026-03-04 05:06 local time, as the C library counts it.
    struct tm when {};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 are March 2026. The -1 further down
    // lets the library find out whether summer time applies.
    when.tm_year = 126;
    when.tm_mon = 2;
    when.tm_mday = 4;
    when.tm_hour = 5;
    when.tm_min = 6;
    when.tm_isdst = -1;
    const time_t t = mktime(&when);
    // The date and time in the preview come from the file's modification time, so setting it here
    // makes the expected lines fixed.
    std::filesystem::last_write_time(
        dir / "us.3.state", std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(t)));
    // Other colours than those saved, so a preview taken from the running game would be noticed.
    tint(0x5A);
    const std::vector<uint32_t> now_shown = picture_of(game_picture(app->game));

    with(kVkLeftControl, kF9);  // slot 4: empty
    EXPECT_TRUE(preview().shown);
    EXPECT_STREQ(preview().lines[0], "SLOT 4");
    EXPECT_STREQ(preview().lines[1], "EMPTY");
    EXPECT_FALSE(preview().has_picture);
    with(kVkLeftControl, kF5);  // slot 3
    EXPECT_STREQ(preview().lines[0], "SLOT 3");
    EXPECT_STREQ(preview().lines[1], "2026-03-04");
    EXPECT_STREQ(preview().lines[2], "05:06");
    ASSERT_TRUE(preview().has_picture);
    PictureView shown_view{preview().pixels, preview().width, preview().height, 256};
    const std::vector<uint32_t> previewed = picture_of(shown_view);
    EXPECT_NE(previewed, now_shown) << "the saved game's picture, not the running one's";
    EXPECT_EQ(picture_of(game_picture(app->game)), now_shown) << "the running game is untouched";

    // The picture is the one a load of the slot shows.
    key(kF9);
    // The loaded game has to run one frame before its picture can be compared.
    game_frame_step(app->game, 0);
    EXPECT_EQ(picture_of(game_picture(app->game)), previewed);

    // In the corner of the window's picture while it lasts, then gone with a repaint.
    const PaintPlan with_preview = plan_paint(app.get(), 576, 870);
    ASSERT_NE(with_preview.frame.pixels, nullptr);
    // Works out the box again from the same picture size and texts; the pixel comparison below
    // relies on it matching what was drawn.
    const OverlayPlace place = overlay_place(
        SlotOverlay{
            preview().pixels, preview().width, preview().height, 256, {"SLOT 3", "2026-03-04", "05:06"}},
        with_preview.frame.width, with_preview.frame.height);
    EXPECT_GT(place.thumb_w, 0);
    EXPECT_GT(place.box_x, with_preview.frame.width / 2) << "the right side";
    EXPECT_LE(place.box_y, 2 * place.scale) << "the top";
    // The plan only points at pixels, so they are copied before the next plan_paint may draw over
    // them.
    const std::vector<uint32_t> drawn =
        picture_of(PictureView{with_preview.frame.pixels, with_preview.frame.width, with_preview.frame.height,
                               with_preview.frame.stride});
    // app_tick's result says whether to repaint: 1.9 seconds after tick 100 nothing changes, at
    // exactly 2.0 the preview goes.
    EXPECT_FALSE(app_tick(app.get(), 101.9));
    EXPECT_TRUE(preview().shown);
    EXPECT_TRUE(app_tick(app.get(), 102.0));
    EXPECT_FALSE(preview().shown);
    const PaintPlan after = plan_paint(app.get(), 576, 870);
    // One index is used for both pictures below, which needs equal widths.
    ASSERT_EQ(after.frame.width, with_preview.frame.width);
    const std::vector<uint32_t> plain = picture_of(
        PictureView{after.frame.pixels, after.frame.width, after.frame.height, after.frame.stride});
    // The preview covers its box and nothing else.
    int32_t inside_changed = 0;
    for (int32_t y = 0; y < after.frame.height; y++) {
        for (int32_t x = 0; x < after.frame.width; x++) {
            const size_t i = static_cast<size_t>(y * after.frame.width + x);
            const bool inside = x >= place.box_x && x < place.box_x + place.box_w && y >= place.box_y &&
                                y < place.box_y + place.box_h;
            if (!inside) {
                ASSERT_EQ(drawn[i], plain[i]) << x << "," << y;
            } else if (drawn[i] != plain[i]) {
                inside_changed++;
            }
        }
    }
    // Some preview pixels may happen to equal those beneath, so half the thumbnail's area is
    // enough: for 80 by 72 pixels, more than 2880 must differ.
    EXPECT_GT(inside_changed, place.thumb_w * place.thumb_h / 2);
}

TEST_F(SlotsTest, PreviewOfAStateThatCannotLoad) {
    open("us.gbc");
    std::vector<uint8_t> state(kStateSize);
    game_save_state(app->game, state.data());
    // One changed byte in the snapshot is enough for the state to be refused. The same XOR applied
    // again further down restores it.
    state[kStateSnapshotAt + 100] ^= 0x5A;
    write_file(dir / "us.2.state", state);
    with(kVkLeftControl, kF9);
    EXPECT_STREQ(preview().lines[1], "CANNOT BE");
    EXPECT_STREQ(preview().lines[2], "LOADED");
    EXPECT_FALSE(preview().has_picture);

    // A state of the other edition shows no picture there, and the scratch game follows the ROM.
    state[kStateSnapshotAt + 100] ^= 0x5A;
    write_file(dir / "us.2.state", state);
    write_file(dir / "tenvale.2.state", state);
    show_slot_preview(app.get());
    EXPECT_TRUE(preview().has_picture);
    ASSERT_NE(app->slots.scratch, nullptr);
    // Opening another ROM drops the scratch game, which was made for the previous one.
    open("tenvale.gbc");
    EXPECT_EQ(app->slots.scratch, nullptr);
    // The chosen slot outlasts the change of game: this reads tenvale.2.state, whose bytes gave a
    // picture in the other edition.
    show_slot_preview(app.get());
    EXPECT_FALSE(preview().has_picture);
    EXPECT_STREQ(preview().lines[1], "CANNOT BE");
}

TEST_F(SlotsTest, PauseMenuChangesTheSlotItsEntriesUse) {
    open("us.gbc");
    app->settings.handheld = true;
    set_menu_open(&app->ui, true);
    ASSERT_TRUE(run_menu_action(app.get(), kActionSlot));
    EXPECT_TRUE(app->ui.menu_open) << "the menu stays for the next step";
    EXPECT_EQ(current_slot(app.get()), 2);
    // The menu has its own copy of the slot number, which must follow current_slot for the row
    // text to be right.
    EXPECT_EQ(app->ui.state_slot, 2);
    EXPECT_TRUE(preview().shown);
    // Drawn over the handheld picture too.
    const PaintPlan plan = plan_paint(app.get(), 450, 1000);
    ASSERT_NE(plan.frame.pixels, nullptr);
    // With a preview on show the frame comes from the overlay's own buffer, not from the picture
    // beneath.
    EXPECT_EQ(plan.frame.pixels, app->slots.overlay.pixels);
    MenuView v;
    menu_view(&app->ui, &v);
    EXPECT_STREQ(v.rows[3], "STATE SLOT : 2");
    ram3() = 0x33;
    ASSERT_TRUE(run_menu_action(app.get(), kActionQuickSave));
    EXPECT_FALSE(app->ui.menu_open);
    EXPECT_TRUE(std::filesystem::exists(dir / "us.2.state"));
    EXPECT_FALSE(std::filesystem::exists(dir / "us.state"));
    ram3() = 0;
    ASSERT_TRUE(run_menu_action(app.get(), kActionQuickLoad));
    EXPECT_EQ(ram3(), 0x33);
    // This message is read from the menu's state, where the keyboard tests read app->message.
    EXPECT_STREQ(app->ui.message, "State loaded from slot 2");
}

}  // namespace
