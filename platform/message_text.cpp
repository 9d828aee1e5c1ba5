#include "platform/message_text.h"

void wrap_message_text(const char* text, char* out, size_t size, size_t width) {
    if (size == 0) return;
    size_t n = 0;
    size_t line_chars = 0;
    size_t last_space = 0;  // index in out of the last space on this line, 0 for none
    bool have_space = false;
    for (const char* p = text ? text : ""; *p && n + 1 < size; p++) {
        const char c = *p;
        out[n] = c;
        if (c == '\n') {
            line_chars = 0;
            have_space = false;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            line_chars++;
            if (c == ' ') {
                last_space = n;
                have_space = true;
            }
            if (line_chars > width && have_space) {
                out[last_space] = '\n';
                // Characters after the break start the new line.
                line_chars = 0;
                for (size_t i = last_space + 1; i <= n; i++) {
                    if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) line_chars++;
                }
                have_space = false;
            }
        }
        n++;
    }
    // A cut must not leave half a character behind.
    if (text && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        while (n > 0 && (static_cast<unsigned char>(out[n - 1]) & 0xC0) == 0x80) n--;
        if (n > 0) n--;  // its lead byte
    }
    out[n] = 0;
}
