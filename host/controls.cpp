/*
 * Turns clicks, keys and gamepad states into edits of the binding table, and lays the window out
 * as a plan of filled rectangles and texts. ControlsState carries the flow: controls_mouse picks a
 * cell and starts a capture, then controls_key or controls_pad_tick takes the input and ends it;
 * slot is -1 while nothing is captured. controls_reset has to run first, since hit tests and
 * layout read the scale it stores. Edits go through the app's actions, and controls_plan reads the
 * settings afresh each time it is called.
 */
#include "host/controls.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "game/lookahead.h"
#include "host/actions.h"
#include "host/bindings.h"
#include "host/text.h"

namespace {

// Positions in units.
constexpr int32_t kTableTop = 92;
// Rows adjoin: each reaches from 4 units above its text position to 28 below, 32 in all. The
// bands, the capture mark and controls_hit repeat that 4 and 28, so they must change together with
// this height.
constexpr int32_t kRowHeight = 32;
constexpr int32_t kKeysColumnX = 268;
constexpr int32_t kPadColumnX = 508;
// Keyboard text ends at 268 + 226 = 494, short of 502, where the gamepad column starts to take
// clicks.
constexpr int32_t kCellW = 226;
constexpr int32_t kCellH = 24;
// The look-ahead entry beside the title, above the gamepad column.
constexpr int32_t kLookaheadY = 16;
constexpr int32_t kSmallLineH = 15;

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kBlue = 0x005AFF;
constexpr uint32_t kGrey = 0x555555;
constexpr uint32_t kBand = 0xF0F3FA;
constexpr uint32_t kCapture = 0xFFE680;

// Scales the table top and the row offset apart, each rounded down. table_end and
// controls_client_size add the same two parts, so the table's end is exactly where one more row
// would start.
int32_t row_y(int32_t scale, int32_t row) {
    return controls_units(scale, kTableTop) + controls_units(scale, kRowHeight * row);
}

int32_t table_end(int32_t scale) {
    return controls_units(scale, kTableTop) + controls_units(scale, kBindingSlots * kRowHeight);
}

// Takes two corners and stores a position with width and height. A full plan drops the rectangle
// silently.
void add_fill(ControlsPlan* plan, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t rgb) {
    if (plan->fill_count >= kControlsMaxFills) return;
    plan->fills[plan->fill_count++] = ControlsFill{PlatformRect{x0, y0, x1 - x0, y1 - y0}, rgb};
}

// Returns an entry inside the plan for the caller to fill, already holding an empty string, or
// null when the plan is full; callers must test for null before writing.
ControlsText* add_text(ControlsPlan* plan, PlatformRect box, int32_t font, uint32_t rgb, int32_t flags) {
    if (plan->text_count >= kControlsMaxTexts) return nullptr;
    ControlsText* t = &plan->texts[plan->text_count++];
    t->text[0] = 0;
    t->box = box;
    t->font = font;
    t->rgb = rgb;
    t->flags = flags;
    return t;
}

// The box runs from the given point to the client area's right and bottom edges, so the text is
// not held to a column.
void add_label(ControlsPlan* plan, int32_t x, int32_t y, const char* text, int32_t font, uint32_t rgb) {
    const PlatformRect box{x, y, plan->client_w - x, plan->client_h - y};
    ControlsText* t = add_text(plan, box, font, rgb, kTextLeftTop);
    if (t) copy_text(t->text, sizeof t->text, text);
}

void set_prompt(ControlsState* cs, const char* text) { copy_text(cs->prompt, sizeof cs->prompt, text); }

// Overwrites any capture under way, so clicking another cell simply moves the request there. The
// keyboard column leaves baseline alone because only controls_pad_tick reads it.
void start_capture(ControlsState* cs, int32_t slot, int32_t column, int32_t pad_state) {
    cs->slot = slot;
    cs->column = column;
    const char* role = kSlotRoles[slot];
    if (column == kColumnKeys) {
        std::snprintf(cs->prompt, sizeof cs->prompt, "%s: press a key (Esc: cancel, Delete: clear)", role);
        return;
    }
    // Buttons already down now are remembered, so the one held during the click is not taken as
    // the answer. A missing gamepad (-1) counts as nothing held, and the capture still starts and
    // waits.
    cs->baseline = pad_state < 0 ? 0 : static_cast<uint32_t>(pad_state);
    std::snprintf(cs->prompt, sizeof cs->prompt, "%s: press a gamepad button (Esc: cancel, Delete: clear)%s",
                  role, pad_state < 0 ? ". No gamepad found." : "");
}

}  // namespace

// Multiplies before dividing, so small lengths keep their scale: 15 units at 125 percent give 1875
// / 100 = 18.
int32_t controls_units(int32_t scale, int32_t k) { return scale * k / 100; }

void controls_client_size(int32_t scale, int32_t* w, int32_t* h) {
    *w = controls_units(scale, 760);
    *h = controls_units(scale, kTableTop) + controls_units(scale, kBindingSlots * kRowHeight) +
         controls_units(scale, 64);
}

// Places both buttons from the right and bottom edges. At 100 percent, with a client width of 760,
// Defaults spans 528 to 632 and Close 640 to 744.
void controls_buttons(int32_t scale, int32_t client_w, int32_t client_h, ControlsButton out[2]) {
    const int32_t y = client_h - controls_units(scale, 46);
    const int32_t w = controls_units(scale, 104);
    const int32_t h = controls_units(scale, 32);
    out[0] = ControlsButton{PlatformRect{client_w - controls_units(scale, 232), y, w, h}, kCommandDefaults,
                            "Defaults"};
    out[1] =
        ControlsButton{PlatformRect{client_w - controls_units(scale, 120), y, w, h}, kCommandClose, "Close"};
}

void controls_reset(ControlsState* cs, int32_t scale) {
    std::memset(cs, 0, sizeof *cs);
    cs->scale = scale;
    // Zero would mean that the first row is being captured, so the cleared state needs -1 here.
    cs->slot = -1;
}

// Ends a capture without touching the bindings. With no capture running it keeps the prompt, so a
// notice such as the one about restored defaults survives.
void controls_cancel(ControlsState* cs) {
    // The request for a key ends with the capture: the prompt goes back to resting.
    if (cs->slot >= 0) cs->prompt[0] = 0;
    cs->slot = -1;
    cs->baseline = 0;
}

// Writes slot and column only when it returns true. At 100 percent row 0 takes y from 88 to 119
// and row 1 starts at 120. Points left of x 262, over the button names, hit nothing; from 502 on,
// everything to the right counts as the gamepad column.
bool controls_hit(const ControlsState* cs, int32_t x, int32_t y, int32_t* slot, int32_t* column) {
    const int32_t s = cs->scale;
    int32_t row = -1;
    for (int32_t i = 0; i < kBindingSlots; i++) {
        const int32_t top = controls_units(s, kTableTop + kRowHeight * i - 4);
        const int32_t bottom = controls_units(s, kTableTop + kRowHeight * i + 28);
        if (y >= top && y < bottom) row = i;
    }
    if (row < 0 || x < controls_units(s, kKeysColumnX - 6)) return false;
    *slot = row;
    *column = x < controls_units(s, kPadColumnX - 6) ? kColumnKeys : kColumnPad;
    return true;
}

// At 100 percent the area is x from 502 and y from 8 to 43, well above the first row at 88, so it
// cannot compete with a table cell.
bool controls_on_lookahead(const ControlsState* cs, int32_t x, int32_t y) {
    const int32_t s = cs->scale;
    return x >= controls_units(s, kPadColumnX - 6) && y >= controls_units(s, kLookaheadY - 8) &&
           y < controls_units(s, kLookaheadY + kCellH + 4);
}

void controls_lookahead_text(int32_t frames, char* out, size_t size) {
    if (frames <= 0) {
        copy_text(out, size, "Look-ahead: off (click)");
        return;
    }
    std::snprintf(out, size, "Look-ahead: %d frame%s (click)", static_cast<int>(frames),
                  frames == 1 ? "" : "s");
}

// The look-ahead entry is tested first and reacts to either mouse button. In the table a left
// click starts a capture and a right click clears the cell; a click elsewhere abandons any
// capture.
void controls_mouse(ControlsState* cs, App* app, bool right, int32_t x, int32_t y, int32_t pad_state) {
    if (controls_on_lookahead(cs, x, y)) {
        controls_cancel(cs);
        action_next_lookahead(app);
        // The setting is read after the action, and the prompt is set after the cancel, which
        // would otherwise blank it.
        set_prompt(cs, app->settings.lookahead > 0
                           ? "Look-ahead: the picture shows the game that many frames on, so a press shows "
                             "sooner."
                           : "Look-ahead off: the picture shows the game as it is.");
        return;
    }
    int32_t slot = -1;
    int32_t column = kColumnKeys;
    if (!controls_hit(cs, x, y, &slot, &column)) {
        controls_cancel(cs);
        // controls_cancel blanks the prompt only when a capture was running; this also removes a
        // leftover notice.
        cs->prompt[0] = 0;
        return;
    }
    if (right) {
        clear_binding(app, slot, column);
        controls_cancel(cs);
        return;
    }
    start_capture(cs, slot, column, pad_state);
}

// Esc closes the window only when nothing is being captured; during a capture it just ends that.
// The order of the tests matters: Esc is itself a reserved key and must be handled before the
// reserved check.
ControlsKeyResult controls_key(ControlsState* cs, App* app, uint32_t vk) {
    if (cs->slot < 0) return vk == kVkEscape ? kControlsKeyClose : kControlsKeyHandled;
    if (vk == kVkEscape) {
        controls_cancel(cs);
        return kControlsKeyHandled;
    }
    // Delete clears the captured cell in either column, so it can never be bound by pressing it
    // here.
    if (vk == kVkDelete) {
        clear_binding(app, cs->slot, cs->column);
        controls_cancel(cs);
        return kControlsKeyHandled;
    }
    // A gamepad cell waits for a pad button; keys other than the two above do not count there.
    if (cs->column == kColumnPad) return kControlsKeyHandled;
    if (is_reserved_key(vk)) {
        // The capture stays active with the refusal as its prompt, so the next key can still be
        // bound.
        set_prompt(cs, kReservedKeyText);
        return kControlsKeyHandled;
    }
    // Alt starts the system's commands (Alt+F4 closes the window, Alt+Tab leaves it): it never binds,
    // so a capture ended by such a command leaves the bindings as they were.
    if (vk == kVkAlt || vk == kVkLeftAlt || vk == kVkRightAlt) return kControlsKeyHandled;
    // A key that cannot be stored (no code of its own) leaves the capture waiting for another.
    if (bind_input(app, cs->slot, kColumnKeys, vk)) controls_cancel(cs);
    return kControlsKeyHandled;
}

// Called repeatedly with the current pad state; does nothing unless a gamepad cell is being
// captured. A lost gamepad reads as all buttons released.
bool controls_pad_tick(ControlsState* cs, App* app, int32_t pad_state) {
    if (cs->slot < 0 || cs->column != kColumnPad) return false;
    const uint32_t now = pad_state < 0 ? 0 : static_cast<uint32_t>(pad_state);
    // Example: with bit 2 held at the start, baseline is 4 and fresh is 0. Once it is released
    // baseline drops to 0, and the next press gives fresh = 4.
    const uint32_t fresh = now & ~cs->baseline;
    // A button held when the capture began must be let go first: only a press after that is new.
    cs->baseline &= now;
    for (int32_t bit = 0; bit < kPadButtons; bit++) {
        if (fresh >> bit & 1) {
            // Bindings store the bit number plus one because 0 marks an empty entry, so bit 2 is
            // passed as 3. If several buttons are new at once, the lowest bit wins.
            bind_input(app, cs->slot, kColumnPad, static_cast<uint32_t>(bit + 1));
            controls_cancel(cs);
            return true;
        }
    }
    return false;
}

void controls_defaults(ControlsState* cs, App* app) {
    default_bindings(app);
    controls_cancel(cs);
    // Must follow the cancel, which blanks the prompt of a running capture.
    set_prompt(cs, "Default controls restored.");
}

void controls_cell_text(const ControlsState* cs, const App* app, int32_t slot, int32_t column, char* out,
                        size_t size) {
    // At rest cs->slot is -1 and matches no row, so every cell shows its bindings.
    if (cs->slot == slot && cs->column == column) {
        copy_text(out, size, column == kColumnKeys ? "press a key..." : "press a button...");
        return;
    }
    binding_text(&app->settings.bindings, slot, column, out, size);
}

// Rebuilds the whole plan from the state and settings; both counts restart at 0, so a plan can be
// reused.
void controls_plan(const ControlsState* cs, const App* app, int32_t client_w, int32_t client_h,
                   ControlsPlan* plan) {
    const int32_t s = cs->scale;
    auto u = [s](int32_t k) { return controls_units(s, k); };
    plan->client_w = client_w;
    plan->client_h = client_h;
    plan->scale = s;
    plan->fill_count = 0;
    plan->text_count = 0;
    add_fill(plan, 0, 0, client_w, client_h, kWhite);

    add_label(plan, u(16), u(12), "Controls", kFontTitle, kBlue);
    add_label(plan, u(16), u(44),
              "Click a cell, then press a key or a gamepad button to add it. Right click or Delete: clear.",
              kFontNormal, kGrey);
    add_label(plan, u(16), u(68), "Game Boy button", kFontBold, kBlack);
    add_label(plan, u(kKeysColumnX), u(68), "Keyboard", kFontBold, kBlack);
    add_label(plan, u(kPadColumnX), u(68), "Gamepad", kFontBold, kBlack);

    for (int32_t i = 0; i < kBindingSlots; i++) {
        const int32_t y = row_y(s, i);
        if (i % 2 == 0) add_fill(plan, u(8), y - u(4), client_w - u(8), y + u(28), kBand);
    }
    // Added after the bands so that it comes later in the fill list than the band of the same row.
    if (cs->slot >= 0) {
        const int32_t y = row_y(s, cs->slot);
        const int32_t x = u(cs->column == kColumnKeys ? kKeysColumnX : kPadColumnX);
        add_fill(plan, x - u(6), y - u(4), x + u(232), y + u(28), kCapture);
    }

    for (int32_t i = 0; i < kBindingSlots; i++) {
        const int32_t y = row_y(s, i);
        add_label(plan, u(16), y, kSlotLabels[i], kFontBold, kBlack);
        // The host's rows have longer names.
        add_label(plan, u(16 + (i < kGameBoySlots ? 56 : 112)), y, kSlotRoles[i], kFontNormal, kBlack);
        for (int32_t column : {kColumnKeys, kColumnPad}) {
            const int32_t x = u(column == kColumnKeys ? kKeysColumnX : kPadColumnX);
            // Binding names stop at 160 characters.
            char text[161];
            controls_cell_text(cs, app, i, column, text, sizeof text);
            // More than two bindings would not fit one line of the cell: the first two, then the
            // rest, each on a line of its own in the small font.
            const char* second = nullptr;
            // Looks for the second separator. In "Left, Num 4, A" it is at index 11, so the lines
            // become "Left, Num 4" and "A"; with one or two names it is null and the cell keeps a
            // single line.
            if (const char* joint = std::strstr(text, ", ")) second = std::strstr(joint + 2, ", ");
            if (!second) {
                ControlsText* t = add_text(plan, PlatformRect{x, y, u(kCellW), u(kCellH)}, kFontNormal,
                                           kBlack, kTextEllipsis);
                if (t) copy_text(t->text, sizeof t->text, text);
                continue;
            }
            const size_t first_length = static_cast<size_t>(second - text);
            for (int32_t line = 0; line < 2; line++) {
                // The lines span -3 to 12 and 11 to 26 units around the row's text position,
                // inside the row's -4 to 28.
                const PlatformRect box{x, y + u(line == 0 ? -3 : 11), u(kCellW), u(kSmallLineH)};
                ControlsText* t = add_text(plan, box, kFontSmall, kBlack, kTextEllipsis);
                if (!t) continue;
                if (line == 0) {
                    std::snprintf(t->text, sizeof t->text, "%.*s", static_cast<int>(first_length), text);
                } else {
                    copy_text(t->text, sizeof t->text, second + 2);
                }
            }
        }
    }

    const PlatformRect entry{u(kPadColumnX), u(kLookaheadY), client_w - u(kPadColumnX) - u(16), u(kCellH)};
    ControlsText* la = add_text(plan, entry, kFontBold, kBlue, kTextEllipsis);
    if (la) controls_lookahead_text(app->settings.lookahead, la->text, sizeof la->text);

    if (cs->prompt[0]) {
        const int32_t end = table_end(s);
        // The width stops short of the buttons: at 100 percent the box ends at 16 + 504 = 520, and
        // Defaults starts at 528.
        const PlatformRect box{u(16), end + u(6), client_w - u(240) - u(16), u(48) - u(6)};
        ControlsText* t = add_text(plan, box, kFontNormal, kBlue, kTextWordWrap);
        if (t) copy_text(t->text, sizeof t->text, cs->prompt);
    }
}
