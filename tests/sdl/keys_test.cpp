/*
 * Checks the tables that turn SDL scancodes into Windows virtual-key codes and back, and the
 * character that a keycode contributes to a key's name. The functions are called directly, without
 * a window or a running SDL. A list of known pairs fixes the forward direction, and a walk over
 * the whole scancode range then holds the reverse direction against it. In both directions 0 means
 * that there is no match.
 */
#include <gtest/gtest.h>

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include "platform/sdl/keys.h"

namespace {

// A physical key and the virtual-key code it must give.
struct KeyCase {
    SDL_Scancode scancode;
    uint32_t vk;
};

// The keys the default bindings, the reserved keys and the key names rely on.
constexpr KeyCase kKeyCases[] = {
    {SDL_SCANCODE_A, 0x41},
    {SDL_SCANCODE_P, 0x50},
    {SDL_SCANCODE_Z, 0x5A},
    {SDL_SCANCODE_1, 0x31},
    {SDL_SCANCODE_9, 0x39},
    {SDL_SCANCODE_0, 0x30},
    {SDL_SCANCODE_F1, 0x70},
    {SDL_SCANCODE_F11, 0x7A},
    {SDL_SCANCODE_F12, 0x7B},
    {SDL_SCANCODE_F13, 0x7C},
    {SDL_SCANCODE_LEFT, 0x25},
    {SDL_SCANCODE_UP, 0x26},
    {SDL_SCANCODE_RIGHT, 0x27},
    {SDL_SCANCODE_DOWN, 0x28},
    {SDL_SCANCODE_RETURN, 0x0D},
    {SDL_SCANCODE_KP_ENTER, 0x0D},
    {SDL_SCANCODE_ESCAPE, 0x1B},
    {SDL_SCANCODE_SPACE, 0x20},
    {SDL_SCANCODE_TAB, 0x09},
    {SDL_SCANCODE_BACKSPACE, 0x08},
    {SDL_SCANCODE_PAUSE, 0x13},
    {SDL_SCANCODE_LSHIFT, 0xA0},
    {SDL_SCANCODE_RSHIFT, 0xA1},
    {SDL_SCANCODE_LCTRL, 0xA2},
    {SDL_SCANCODE_RCTRL, 0xA3},
    {SDL_SCANCODE_LALT, 0xA4},
    {SDL_SCANCODE_RALT, 0xA5},
    {SDL_SCANCODE_KP_0, 0x60},
    {SDL_SCANCODE_KP_1, 0x61},
    {SDL_SCANCODE_KP_9, 0x69},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A},
    {SDL_SCANCODE_KP_PLUS, 0x6B},
    {SDL_SCANCODE_KP_MINUS, 0x6D},
    {SDL_SCANCODE_KP_PERIOD, 0x6E},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F},
    {SDL_SCANCODE_SEMICOLON, 0xBA},
    {SDL_SCANCODE_EQUALS, 0xBB},
    {SDL_SCANCODE_COMMA, 0xBC},
    {SDL_SCANCODE_MINUS, 0xBD},
    {SDL_SCANCODE_PERIOD, 0xBE},
    {SDL_SCANCODE_SLASH, 0xBF},
    {SDL_SCANCODE_GRAVE, 0xC0},
    {SDL_SCANCODE_LEFTBRACKET, 0xDB},
    {SDL_SCANCODE_BACKSLASH, 0xDC},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD},
    {SDL_SCANCODE_APOSTROPHE, 0xDE},
    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
    {SDL_SCANCODE_HOME, 0x24},
    {SDL_SCANCODE_END, 0x23},
    {SDL_SCANCODE_PAGEUP, 0x21},
    {SDL_SCANCODE_PAGEDOWN, 0x22},
    {SDL_SCANCODE_INSERT, 0x2D},
    {SDL_SCANCODE_DELETE, 0x2E},
    {SDL_SCANCODE_CAPSLOCK, 0x14},
    {SDL_SCANCODE_LGUI, 0x5B},
    {SDL_SCANCODE_RGUI, 0x5C},
    {SDL_SCANCODE_APPLICATION, 0x5D},
};

TEST(SdlKeys, ScanCodesGiveTheirVirtualKeys) {
    for (const KeyCase& c : kKeyCases) {
        EXPECT_EQ(sdl_scancode_to_vk(c.scancode), c.vk) << static_cast<int>(c.scancode);
    }
    // Three ways to get 0: the unknown key, a real key without a virtual key here, and
    // SDL_NUM_SCANCODES, which is one past the last valid scancode and must not be looked up.
    EXPECT_EQ(sdl_scancode_to_vk(SDL_SCANCODE_UNKNOWN), 0u);
    EXPECT_EQ(sdl_scancode_to_vk(SDL_SCANCODE_MUTE), 0u);
    EXPECT_EQ(sdl_scancode_to_vk(SDL_NUM_SCANCODES), 0u);
}

// Every key that has a virtual key is found again from it, so the name of a bound key comes from a key
// that produces it; twins (the two Enter keys) give the main block's key.
TEST(SdlKeys, EveryVirtualKeyLeadsBackToAKeyThatProducesIt) {
    // Starts at 1 because scancode 0 is SDL_SCANCODE_UNKNOWN, which doubles as the "not found"
    // answer of the reverse lookup.
    for (int32_t sc = 1; sc < SDL_NUM_SCANCODES; sc++) {
        const uint32_t vk = sdl_scancode_to_vk(sc);
        if (vk == 0) continue;
        const int32_t back = sdl_vk_to_scancode(vk);
        EXPECT_NE(back, 0) << sc;
        EXPECT_EQ(sdl_scancode_to_vk(back), vk) << sc;
        // Of several keys with the same code, the one with the lowest scancode must come back.
        // Keypad Enter (88) gives 0x0D, and 0x0D leads back to Return (40).
        EXPECT_LE(back, sc) << sc;
    }
    EXPECT_EQ(sdl_vk_to_scancode(0x0D), SDL_SCANCODE_RETURN);
    EXPECT_EQ(sdl_vk_to_scancode(0xDC), SDL_SCANCODE_BACKSLASH);
    // The synthetic modifiers and codes no key makes.
    EXPECT_EQ(sdl_vk_to_scancode(0x10), 0);
    // Shift and Ctrl keys give codes that name their side, 0xA0 to 0xA3, so the sideless 0x10 and
    // 0x11 lead back to no key.
    EXPECT_EQ(sdl_vk_to_scancode(0x11), 0);
    EXPECT_EQ(sdl_vk_to_scancode(0), 0);
    EXPECT_EQ(sdl_vk_to_scancode(0xFF), 0);
}

// Letters are shown as capitals, also beyond ASCII, and a key that types nothing visible gives 0.
TEST(SdlKeys, KeyCharactersAreWhatAKeyNameShows) {
    struct CharCase {
        int32_t keycode;
        uint32_t expected;
    };
    // In Latin-1 a capital lies 0x20 below its small letter, so 0xE9 becomes 0xC9. The division
    // sign 0xF7 sits among the small letters without being one, and 0xDF has no capital in
    // Latin-1, so both stay. Return, Escape, Backspace, Tab and Delete have control characters as
    // keycodes and must still give 0.
    const CharCase cases[] = {
        {SDLK_a, 'A'},    {SDLK_z, 'Z'},       {SDLK_5, '5'},     {SDLK_SEMICOLON, ';'}, {SDLK_SPACE, ' '},
        {0xE9, 0xC9},     {0xF7, 0xF7},        {0xDF, 0xDF},      {0x20AC, 0x20AC},      {SDLK_RETURN, 0},
        {SDLK_ESCAPE, 0}, {SDLK_BACKSPACE, 0}, {SDLK_TAB, 0},     {SDLK_DELETE, 0},      {SDLK_F1, 0},
        {SDLK_KP_1, 0},   {SDLK_LSHIFT, 0},    {SDLK_UNKNOWN, 0},
    };
    for (const CharCase& c : cases) EXPECT_EQ(key_char_from_keycode(c.keycode), c.expected) << c.keycode;
}

}  // namespace
