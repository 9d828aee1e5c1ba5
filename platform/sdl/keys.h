// Keys: translation between SDL scan codes (USB usage numbers, so the key's place on the keyboard)
// and the Windows virtual-key codes the host's bindings and settings are written in.
#pragma once

#include <cstdint>

// The virtual key of a scan code, left and right modifiers apart; 0 for keys the host has no use for.
uint32_t sdl_scancode_to_vk(int32_t scancode);
// The scan code that produces a virtual key (the main block's key where the keypad has a twin); 0 when
// no key produces it.
int32_t sdl_vk_to_scancode(uint32_t vk);
// The character a key types as its name shows it: letters in capitals, control characters and keys
// without a character (SDL's scan-code key codes) 0.
uint32_t key_char_from_keycode(int32_t keycode);
