/*
 * Translates SDL scan codes to Windows virtual keys, by arithmetic where both sides number keys in
 * a run and by table for the rest. The way back searches the forward translation, so a key added
 * there works in both directions. For a key's character the steps are chained: virtual key to scan
 * code, scan code to the current layout's key code, key code to a capital or plain character.
 */
#include "platform/sdl/keys.h"

#include <SDL_keyboard.h>
#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include "platform/platform.h"

namespace {

// Two scan codes may share a virtual key, as Return and keypad Enter share 0x0D, but a scan code
// should appear once, since the first match is returned.
struct KeyPair {
    int32_t scancode;
    uint32_t vk;
};

// Keys outside the letter, digit and function-key runs. Punctuation follows the US layout, so that a
// binding names the same physical key whatever layout the desktop uses.
constexpr KeyPair kKeys[] = {
    {SDL_SCANCODE_RETURN, 0x0D},     {SDL_SCANCODE_ESCAPE, 0x1B},      {SDL_SCANCODE_BACKSPACE, 0x08},
    {SDL_SCANCODE_TAB, 0x09},        {SDL_SCANCODE_SPACE, 0x20},       {SDL_SCANCODE_MINUS, 0xBD},
    {SDL_SCANCODE_EQUALS, 0xBB},     {SDL_SCANCODE_LEFTBRACKET, 0xDB}, {SDL_SCANCODE_RIGHTBRACKET, 0xDD},
    {SDL_SCANCODE_BACKSLASH, 0xDC},  {SDL_SCANCODE_NONUSHASH, 0xDC},   {SDL_SCANCODE_SEMICOLON, 0xBA},
    {SDL_SCANCODE_APOSTROPHE, 0xDE}, {SDL_SCANCODE_GRAVE, 0xC0},       {SDL_SCANCODE_COMMA, 0xBC},
    {SDL_SCANCODE_PERIOD, 0xBE},     {SDL_SCANCODE_SLASH, 0xBF},       {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
    {SDL_SCANCODE_CAPSLOCK, 0x14},   {SDL_SCANCODE_PRINTSCREEN, 0x2C}, {SDL_SCANCODE_SCROLLLOCK, 0x91},
    {SDL_SCANCODE_PAUSE, 0x13},      {SDL_SCANCODE_INSERT, 0x2D},      {SDL_SCANCODE_HOME, 0x24},
    {SDL_SCANCODE_PAGEUP, 0x21},     {SDL_SCANCODE_DELETE, 0x2E},      {SDL_SCANCODE_END, 0x23},
    {SDL_SCANCODE_PAGEDOWN, 0x22},   {SDL_SCANCODE_RIGHT, 0x27},       {SDL_SCANCODE_LEFT, 0x25},
    {SDL_SCANCODE_DOWN, 0x28},       {SDL_SCANCODE_UP, 0x26},          {SDL_SCANCODE_NUMLOCKCLEAR, 0x90},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F},  {SDL_SCANCODE_KP_MULTIPLY, 0x6A}, {SDL_SCANCODE_KP_MINUS, 0x6D},
    {SDL_SCANCODE_KP_PLUS, 0x6B},    {SDL_SCANCODE_KP_ENTER, 0x0D},    {SDL_SCANCODE_KP_0, 0x60},
    {SDL_SCANCODE_KP_PERIOD, 0x6E},  {SDL_SCANCODE_APPLICATION, 0x5D}, {SDL_SCANCODE_LCTRL, 0xA2},
    {SDL_SCANCODE_LSHIFT, 0xA0},     {SDL_SCANCODE_LALT, 0xA4},        {SDL_SCANCODE_LGUI, 0x5B},
    {SDL_SCANCODE_RCTRL, 0xA3},      {SDL_SCANCODE_RSHIFT, 0xA1},      {SDL_SCANCODE_RALT, 0xA5},
    {SDL_SCANCODE_RGUI, 0x5C},
};

}  // namespace

uint32_t sdl_scancode_to_vk(int32_t scancode) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        return 'A' + static_cast<uint32_t>(scancode - SDL_SCANCODE_A);
    }
    // The digit row runs 1 to 9, then 0.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) {
        return '1' + static_cast<uint32_t>(scancode - SDL_SCANCODE_1);
    }
    if (scancode == SDL_SCANCODE_0) return '0';
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) {
        return 0x70 + static_cast<uint32_t>(scancode - SDL_SCANCODE_F1);
    }
    // SDL numbers F13 to F24 apart from F1 to F12, though the virtual keys run on: F12 is 0x7B and
    // F13 is 0x7C.
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) {
        return 0x7C + static_cast<uint32_t>(scancode - SDL_SCANCODE_F13);
    }
    // The keypad digits run 1 to 9 as well; keypad 0 is in the table.
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9) {
        return 0x61 + static_cast<uint32_t>(scancode - SDL_SCANCODE_KP_1);
    }
    for (const KeyPair& k : kKeys) {
        if (k.scancode == scancode) return k.vk;
    }
    return 0;
}

// Tries scan codes in ascending order and takes the first match, so 0x0D gives Return, which SDL
// numbers below keypad Enter.
int32_t sdl_vk_to_scancode(uint32_t vk) {
    // Unmapped scan codes translate to 0, so without this check the search would return the first
    // of them.
    if (vk == 0) return SDL_SCANCODE_UNKNOWN;
    for (int32_t sc = SDL_SCANCODE_UNKNOWN + 1; sc < SDL_NUM_SCANCODES; sc++) {
        if (sdl_scancode_to_vk(sc) == vk) return sc;
    }
    return SDL_SCANCODE_UNKNOWN;
}

uint32_t key_char_from_keycode(int32_t keycode) {
    if (keycode <= 0 || (keycode & SDLK_SCANCODE_MASK) != 0) return 0;
    const uint32_t c = static_cast<uint32_t>(keycode);
    if (c < 0x20 || c == 0x7F) return 0;
    // Windows names letter keys by their capitals; SDL gives the unshifted small letter.
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    // Latin-1 small letters lie 0x20 above their capitals, so 0xE9 becomes 0xC9; 0xF7 is the
    // division sign and has no capital.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    return c;
}

// The virtual key names a US position and the layout decides the character: on a German layout
// 0x59 leads to the key that types z, and the result is 'Z'.
uint32_t platform_key_char(uint32_t virtual_key) {
    const int32_t scancode = sdl_vk_to_scancode(virtual_key);
    if (scancode == SDL_SCANCODE_UNKNOWN) return 0;
    return key_char_from_keycode(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode)));
}
