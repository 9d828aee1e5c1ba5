// Text shaping for message boxes: every system's box gets its text in lines of a readable width.
#pragma once

#include <cstddef>

// Copies text into out (size bytes, always terminated, cut silently), turning the last space before
// a line would pass width characters into a line break. A word longer than width stays whole.
// Characters are counted as UTF-8 code points; existing line breaks are kept.
void wrap_message_text(const char* text, char* out, size_t size, size_t width);

// The width of a message box's lines, in characters.
constexpr size_t kMessageLineChars = 72;
