/*
 * Drives the platform's window layer through SDL's own event queue and checks what reaches the
 * host's handler: keys, pointers, dropped files, paints and the end of the program. Events are
 * pushed first and delivered by platform_pump_events, which calls the handler that stores them for
 * the test to compare. The later tests paint a plan into a 100 by 80 window and read the pixels
 * back from the renderer, checking the picture, the text and the black around them.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sdl/sdl_window_internal.h"
#include "platform/window.h"

namespace {

// The window layer on SDL's dummy video driver: events are pushed into SDL's queue as the system
// would send them, and the handler records what reaches the host.
class SdlWindowTest : public ::testing::Test {
protected:
    // SDL picks its drivers when it starts, so the environment is set first.
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        platform_process_start();
    }
    static void TearDownTestSuite() { platform_process_end(); }

    // Showing the window produces events of its own. They are pumped and thrown away here, so that
    // a test can count exactly what it caused.
    void SetUp() override {
        ASSERT_TRUE(platform_window_create(100, 80, record, &events));
        platform_window_show();
        ASSERT_NE(sdl_visible_main_window(), nullptr);
        id = SDL_GetWindowID(sdl_visible_main_window());
        platform_pump_events();
        events.clear();
    }
    void TearDown() override { platform_window_destroy(); }

    // The user pointer is the fixture's event list. Each event is copied, so it can be examined
    // after the pump has returned.
    static void record(void* user, const WindowEvent* e) {
        static_cast<std::vector<WindowEvent>*>(user)->push_back(*e);
    }

    // Builds the event as the system would send it. The window id ties it to the window under
    // test, and the pressed state follows from the event type.
    void push_key(uint32_t type, SDL_Scancode sc, int repeat) {
        SDL_Event ev{};
        ev.type = type;
        ev.key.windowID = id;
        ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        ev.key.repeat = static_cast<Uint8>(repeat);
        ev.key.keysym.scancode = sc;
        SDL_PushEvent(&ev);
    }
    // The which field names the mouse. SDL_TOUCH_MOUSEID there marks a mouse event that SDL made
    // up from a touch.
    void push_button(uint32_t type, uint8_t button, uint32_t which, int x, int y) {
        SDL_Event ev{};
        ev.type = type;
        ev.button.windowID = id;
        ev.button.which = which;
        ev.button.button = button;
        ev.button.x = x;
        ev.button.y = y;
        SDL_PushEvent(&ev);
    }
    // Here state is the mask of the buttons held during the move, not a single button.
    void push_motion(uint32_t state, uint32_t which, int x, int y) {
        SDL_Event ev{};
        ev.type = SDL_MOUSEMOTION;
        ev.motion.windowID = id;
        ev.motion.which = which;
        ev.motion.state = state;
        ev.motion.x = x;
        ev.motion.y = y;
        SDL_PushEvent(&ev);
    }
    void push_drop(uint32_t type, const char* file) {
        SDL_Event ev{};
        ev.type = type;
        // SDL's rule for drop events is that the receiver frees the path with SDL_free, so it
        // needs a copy from SDL's own allocator; a string literal could not be freed. The begin
        // and complete events carry no path.
        ev.drop.file = file ? SDL_strdup(file) : nullptr;
        ev.drop.windowID = id;
        SDL_PushEvent(&ev);
    }
    // Keeps the order of arrival, which the tests rely on when they compare by index.
    std::vector<WindowEvent> of_kind(int32_t kind) const {
        std::vector<WindowEvent> v;
        for (const WindowEvent& e : events) {
            if (e.kind == kind) v.push_back(e);
        }
        return v;
    }

    std::vector<WindowEvent> events;
    uint32_t id = 0;
};

TEST_F(SdlWindowTest, KeysArriveAsVirtualKeysWithSidesAndRepeat) {
    push_key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, 0);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_X, 0);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_X, 1);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_MUTE, 0);  // no virtual key: not sent
    push_key(SDL_KEYUP, SDL_SCANCODE_RSHIFT, 0);
    ASSERT_TRUE(platform_pump_events());
    const std::vector<WindowEvent> keys = of_kind(kEventKey);
    ASSERT_EQ(keys.size(), 4u);
    // Four of the five pushed keys arrive. Left and right Shift keep their own codes, 0xA0 and
    // 0xA1, and a held key is marked as a repeat instead of being dropped.
    const struct {
        uint32_t key;
        bool down;
        bool repeat;
    } expected[] = {{0xA0, true, false}, {'X', true, false}, {'X', true, true}, {0xA1, false, false}};
    for (size_t i = 0; i < keys.size(); i++) {
        EXPECT_EQ(keys[i].key, expected[i].key) << i;
        EXPECT_EQ(keys[i].down, expected[i].down) << i;
        EXPECT_EQ(keys[i].repeat, expected[i].repeat) << i;
    }
}

TEST_F(SdlWindowTest, LeftMouseButtonIsPointerZeroAndTouchCopiesAreLeftOut) {
    // Seven events go in and three come out: press, move and release of the left button. The move
    // without a button, the right button and the two touch copies must vanish; a copy that came
    // through would count one touch twice, once as a finger and once as the mouse.
    push_motion(0, 0, 5, 5);  // moving without the button: nothing
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 0, 10, 20);
    push_motion(SDL_BUTTON_LMASK, 0, 12, 22);
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 0, 12, 22);
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, SDL_TOUCH_MOUSEID, 50, 50);
    push_motion(SDL_BUTTON_LMASK, SDL_TOUCH_MOUSEID, 51, 51);
    push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 0, 14, 24);
    ASSERT_TRUE(platform_pump_events());
    const std::vector<WindowEvent> p = of_kind(kEventPointer);
    ASSERT_EQ(p.size(), 3u);
    // Pointer kinds are 0 for down, 1 for up and 2 for a move. Each y was pushed as x + 10, so one
    // list serves both coordinates.
    const int32_t kinds[] = {0, 2, 1};
    const float xs[] = {10, 12, 14};
    for (size_t i = 0; i < p.size(); i++) {
        EXPECT_EQ(p[i].pointer_kind, kinds[i]) << i;
        EXPECT_EQ(p[i].pointer_id, 0) << i;
        EXPECT_EQ(p[i].x, xs[i]) << i;
        EXPECT_EQ(p[i].y, xs[i] + 10) << i;
    }
}

// SDL gives finger positions as fractions of the window, so 0.5 and 0.25 in a 100 by 80 window
// become 50 and 20. Pointer 0 belongs to the mouse, so finger 0 becomes pointer 1 and finger 7
// becomes pointer 8.
TEST_F(SdlWindowTest, FingersArePointersFromOneUpInClientPixels) {
    SDL_Event ev{};
    ev.type = SDL_FINGERDOWN;
    ev.tfinger.fingerId = 0;
    ev.tfinger.x = 0.5f;
    ev.tfinger.y = 0.25f;
    SDL_PushEvent(&ev);
    ev.type = SDL_FINGERUP;
    ev.tfinger.fingerId = 7;
    SDL_PushEvent(&ev);
    ASSERT_TRUE(platform_pump_events());
    const std::vector<WindowEvent> p = of_kind(kEventPointer);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].pointer_kind, 0);
    EXPECT_EQ(p[0].pointer_id, 1);
    EXPECT_FLOAT_EQ(p[0].x, 50.0f);
    EXPECT_FLOAT_EQ(p[0].y, 20.0f);
    EXPECT_EQ(p[1].pointer_kind, 1);
    EXPECT_EQ(p[1].pointer_id, 8);
}

// The begin event starts a new drop, and with it a new first file. Of the two files in the first
// drop one is reported, and the single file of the second drop is reported as well.
TEST_F(SdlWindowTest, OnlyTheFirstFileOfADropOpens) {
    push_drop(SDL_DROPBEGIN, nullptr);
    push_drop(SDL_DROPFILE, "/roms/first.gbc");
    push_drop(SDL_DROPFILE, "/roms/second.gbc");
    push_drop(SDL_DROPCOMPLETE, nullptr);
    push_drop(SDL_DROPBEGIN, nullptr);
    push_drop(SDL_DROPFILE, "/roms/next drop.gbc");
    push_drop(SDL_DROPCOMPLETE, nullptr);
    ASSERT_TRUE(platform_pump_events());
    const std::vector<WindowEvent> d = of_kind(kEventDropFile);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_STREQ(d[0].path, "/roms/first.gbc");
    EXPECT_STREQ(d[1].path, "/roms/next drop.gbc");
}

// A path that does not fit in the event is never cut to another path.
TEST_F(SdlWindowTest, DroppedPathTooLongArrivesAsSuch) {
    // 1 + 1018 + 4 makes 1023 characters, the longest path that must still arrive whole. One more
    // character must give an empty path with path_too_long set.
    const std::string fits = "/" + std::string(1018, 'r') + ".gbc";
    const std::string too_long = fits + "x";
    ASSERT_EQ(fits.size(), 1023u);
    for (const std::string& p : {fits, too_long}) {
        push_drop(SDL_DROPBEGIN, nullptr);
        push_drop(SDL_DROPFILE, p.c_str());
        push_drop(SDL_DROPCOMPLETE, nullptr);
    }
    ASSERT_TRUE(platform_pump_events());
    const std::vector<WindowEvent> d = of_kind(kEventDropFile);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(std::string(d[0].path), fits);
    EXPECT_FALSE(d[0].path_too_long);
    EXPECT_STREQ(d[1].path, "");
    EXPECT_TRUE(d[1].path_too_long);
}

TEST_F(SdlWindowTest, PaintsAskedForComeOnceAfterTheWaitingEvents) {
    // Two requests before a pump become a single paint.
    platform_window_invalidate();
    platform_window_invalidate();
    // A paint is waiting: the wait for input returns at once.
    const double t0 = platform_now();
    platform_wait_for_input(2000);
    EXPECT_LT(platform_now() - t0, 1.0);
    // The key is pushed after the paint was asked for and must still arrive first, so that the
    // paint shows a state in which the waiting input is already handled.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_P, 0);
    ASSERT_TRUE(platform_pump_events());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, kEventKey);
    EXPECT_EQ(events[1].kind, kEventPaint);
    events.clear();
    // The paint used up the request; a second pump finds nothing to do.
    ASSERT_TRUE(platform_pump_events());
    EXPECT_TRUE(events.empty());
}

// The wait may look at the queue but must not take from it, or the key that woke it would be lost.
// The pump afterwards must deliver it exactly once.
TEST_F(SdlWindowTest, WaitLeavesTheEventForThePump) {
    push_key(SDL_KEYDOWN, SDL_SCANCODE_Z, 0);
    platform_wait_for_input(2000);
    ASSERT_TRUE(platform_pump_events());
    const std::vector<WindowEvent> keys = of_kind(kEventKey);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].key, static_cast<uint32_t>('Z'));
}

// The quit is queued ahead of the key, and the key must still be delivered. The false result comes
// after the queue has been worked through, not at the moment the quit is met.
TEST_F(SdlWindowTest, QuitEndsThePumpAfterEveryWaitingEvent) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_C, 0);
    EXPECT_FALSE(platform_pump_events());
    EXPECT_EQ(of_kind(kEventKey).size(), 1u);
}

// The argument is a virtual-key code, which for letters and digits equals the ASCII character. The
// dummy driver leaves SDL's default US layout in place, so 0xBA is the semicolon.
TEST_F(SdlWindowTest, KeyCharactersComeFromTheKeyboardLayout) {
    EXPECT_EQ(platform_key_char('A'), static_cast<uint32_t>('A'));
    EXPECT_EQ(platform_key_char('7'), static_cast<uint32_t>('7'));
    EXPECT_EQ(platform_key_char(0xBA), static_cast<uint32_t>(';'));
    EXPECT_EQ(platform_key_char(0x70), 0u);  // F1 types nothing
    EXPECT_EQ(platform_key_char(0x10), 0u);  // the synthetic Shift has no key
}

TEST_F(SdlWindowTest, RefreshWaitPresentsOnlyWithVsyncAndWhileTheWindowIsOnTheScreen) {
    const RefreshServices* s = platform_refresh_services();
    ASSERT_NE(s->dwm_flush, nullptr);
    EXPECT_EQ(s->wait_vblank, nullptr);
    bool enabled = false;
    EXPECT_TRUE(s->composition_enabled(s->user, &enabled));
    EXPECT_TRUE(enabled);
    SDL_Window* w = sdl_visible_main_window();
    SDL_RendererInfo info{};
    ASSERT_EQ(SDL_GetRendererInfo(SDL_GetRenderer(w), &info), 0);
    // Whether the renderer has vsync depends on the machine, so the expected answer is read from
    // the renderer itself. Without vsync the wait must report false, as a present would not have
    // waited for anything.
    const bool vsync = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    EXPECT_EQ(s->dwm_flush(s->user), vsync);
    // A hidden window has no refresh to wait for (the self-test never shows it).
    SDL_HideWindow(w);
    EXPECT_FALSE(s->dwm_flush(s->user));
    EXPECT_EQ(sdl_visible_main_window(), nullptr);
}

// What a paint puts on the screen, read back from the software renderer.
TEST_F(SdlWindowTest, PaintShowsThePictureInItsRectangleOverBlackAndTheTextInItsBox) {
    // Pixels are 0x00RRGGBB, and the stride counts pixels, not bytes: 12 per row, of which the
    // first 10 belong to the picture.
    std::vector<uint32_t> picture(12 * 8, 0x00FF0000u);  // red, stride 12 for a width of 10
    PaintPlan plan{};
    plan.frame.pixels = picture.data();
    plan.frame.width = 10;
    plan.frame.height = 8;
    plan.frame.stride = 12;
    // Scales the 10 by 8 picture by four. It covers x from 20 to 59 and y from 10 to 41.
    plan.frame.dest_x = 20;
    plan.frame.dest_y = 10;
    plan.frame.dest_w = 40;
    plan.frame.dest_h = 32;
    plan.client_w = 100;
    plan.client_h = 80;
    plan.text = "PAUSE";
    plan.text_rect = PlatformRect{0, 50, 100, 30};
    plan.font_height = 12;
    platform_paint(&plan, false);

    SDL_Renderer* r = SDL_GetRenderer(sdl_visible_main_window());
    ASSERT_NE(r, nullptr);
    std::vector<uint32_t> shown(100 * 80);
    // SDL wants the row length in bytes, hence 100 * 4.
    ASSERT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, shown.data(), 100 * 4), 0);
    // Drops the alpha byte, so that colours compare the same whatever the renderer stored there.
    auto at = [&](int x, int y) { return shown[static_cast<size_t>(y) * 100 + x] & 0xFFFFFF; };
    // The first and last pixel of the rectangle must be red, and the neighbours just outside it
    // black. An error of one pixel in position or size shows up here.
    EXPECT_EQ(at(20, 10), 0xFF0000u);
    EXPECT_EQ(at(59, 41), 0xFF0000u);
    EXPECT_EQ(at(19, 10), 0u);
    EXPECT_EQ(at(60, 41), 0u);
    EXPECT_EQ(at(40, 42), 0u);
    EXPECT_EQ(at(0, 0), 0u);
    // The text is white, and its box starts at row 50, below the picture's last row 41. White
    // pixels above row 50 would be text that left its box.
    int white_in_box = 0;
    int white_outside = 0;
    for (int y = 0; y < 80; y++) {
        for (int x = 0; x < 100; x++) {
            if (at(x, y) != 0xFFFFFFu) continue;
            (y >= 50 ? white_in_box : white_outside)++;
        }
    }
    EXPECT_EQ(white_outside, 0);
    // Without this font the text may not be drawn at all, so the demand for white pixels is made
    // only where the font can be read.
    if (access("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", R_OK) == 0) {
        EXPECT_GT(white_in_box, 20);
    }
}

// A message wider than the window is wrapped onto lines around the box's middle, never cut at the
// window's edges; one that fits stays on one line in its box.
TEST_F(SdlWindowTest, TextWiderThanTheWindowIsWrappedNotCut) {
    // What is checked is the layout of drawn text, so without the font there is nothing to
    // measure.
    if (access("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", R_OK) != 0) {
        GTEST_SKIP() << "DejaVu Sans Bold is not installed";
    }
    PaintPlan plan{};
    plan.client_w = 100;
    plan.client_h = 80;
    // The box covers rows 33 to 46, just enough for one line at a font height of 12. Wrapped text
    // has to grow above and below it.
    plan.text_rect = PlatformRect{0, 33, 100, 14};
    plan.font_height = 12;
    SDL_Renderer* r = SDL_GetRenderer(sdl_visible_main_window());
    ASSERT_NE(r, nullptr);
    struct Case {
        const char* text;
        bool wrapped;
    };
    const Case cases[] = {
        {"Not understood in corvane.ini: keys.left (its defaults kept)", true},
        {"Colours (F7)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        plan.text = c.text;
        platform_paint(&plan, false);
        std::vector<uint32_t> shown(100 * 80);
        ASSERT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, shown.data(), 100 * 4), 0);
        // Top and bottom start crossed over, so if no white pixel is found the ASSERT_GE below
        // fails instead of the limits passing by accident.
        int top = 80;
        int bottom = -1;
        int edge = 0;
        for (int y = 0; y < 80; y++) {
            for (int x = 0; x < 100; x++) {
                if ((shown[static_cast<size_t>(y) * 100 + x] & 0xFFFFFF) != 0xFFFFFFu) continue;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                // A white pixel in the first or last column would mean that the text runs into the
                // window's edge, the sign of a cut line.
                if (x == 0 || x == 99) edge++;
            }
        }
        ASSERT_GE(bottom, top);
        EXPECT_EQ(edge, 0);
        if (c.wrapped) {
            EXPECT_GT(bottom - top, 20);  // more than one line
            EXPECT_LT(top, 33);           // around the box's middle
            EXPECT_GT(bottom, 46);
        } else {
            // A single line must stay inside the box's rows, 33 to 46.
            EXPECT_GE(top, 33);
            EXPECT_LT(bottom, 47);
        }
    }
}

// The whole-table view goes on and off with the game: the picture shrinks inside a texture made for
// the larger one, and only the new picture may be shown, stretched or not.
TEST_F(SdlWindowTest, SmallerPictureIsShownAloneFromTheKeptTexture) {
    // Both ways of stretching are tried, because smoothing blends neighbouring pixels and could
    // pull old ones in along the picture's edge.
    for (const uint8_t smooth : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(smooth ? "smooth stretch" : "pixel dropping");
        // The first paint makes the texture at 20 by 16 and fills it with blue. Any blue seen
        // after the second paint is therefore left over from this picture.
        std::vector<uint32_t> large(20 * 16, 0x000000FFu);  // blue
        PaintPlan plan{};
        plan.frame.pixels = large.data();
        plan.frame.width = plan.frame.stride = 20;
        plan.frame.height = 16;
        plan.frame.dest_w = 80;
        plan.frame.dest_h = 64;
        plan.frame.smooth_stretch = smooth;
        plan.client_w = 100;
        plan.client_h = 80;
        platform_paint(&plan, false);
        SDL_Texture* texture = sdl_main_texture();
        ASSERT_NE(texture, nullptr);

        // A quarter of the old area, in another colour and at another place, so that leftovers in
        // the texture and on the window can both be told apart from the new picture.
        std::vector<uint32_t> small(10 * 8, 0x00FF0000u);  // red
        plan.frame.pixels = small.data();
        plan.frame.width = plan.frame.stride = 10;
        plan.frame.height = 8;
        plan.frame.dest_x = 20;
        plan.frame.dest_y = 10;
        plan.frame.dest_w = 40;
        plan.frame.dest_h = 32;
        platform_paint(&plan, false);
        // The texture must still have the first picture's size, which shows that the second paint
        // went into the kept one and the test covers the case it is meant for.
        int w = 0;
        int h = 0;
        ASSERT_EQ(SDL_QueryTexture(sdl_main_texture(), nullptr, nullptr, &w, &h), 0);
        EXPECT_EQ(w, 20) << "the texture is kept";
        EXPECT_EQ(h, 16);

        SDL_Renderer* r = SDL_GetRenderer(sdl_visible_main_window());
        std::vector<uint32_t> shown(100 * 80);
        ASSERT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, shown.data(), 100 * 4), 0);
        int red = 0;
        int other = 0;
        for (int y = 0; y < 80; y++) {
            for (int x = 0; x < 100; x++) {
                const uint32_t v = shown[static_cast<size_t>(y) * 100 + x] & 0xFFFFFF;
                const bool inside = x >= 20 && x < 60 && y >= 10 && y < 42;
                if (inside && v == 0xFF0000u) {
                    red++;
                } else if (inside || v != 0) {
                    // Counts both kinds of error: a pixel inside the rectangle that is not pure
                    // red, such as blue or a blend, and one outside it that is not black.
                    other++;
                }
            }
        }
        // The rectangle holds 40 * 32 = 1280 pixels, and each must be the new picture's red.
        EXPECT_EQ(red, 40 * 32);
        EXPECT_EQ(other, 0);
    }
}

}  // namespace
