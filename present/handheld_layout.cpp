/*
 * Places the handheld view's picture, keys and menu on a canvas of game-sized pixels, and maps
 * window positions back to them. layout_set_window stores the window size, layout_compute derives
 * the rectangles from it, and the hit tests read those rectangles, so they need a layout computed
 * first. layout_compute caches on all its inputs and can be called for every paint. The remaining
 * functions choose the layout variant and theme, fade the key lights and wrap text; the menu panel
 * uses the same wrapping to find its height.
 */
#include "present/handheld_layout.h"

#include <algorithm>
#include <cmath>

#include "game/picture_sizes.h"
#include "game/profiles.h"
#include "present/font5x7.h"

namespace {

constexpr int32_t kTableMode = 4;
constexpr int32_t kBand = kScreenWidth;  // the columns the keys are laid out on
// A released key goes 1.0, 0.66, 0.32, 0 over three calls of key_lights.
constexpr float kGlowFade = 0.34f;

int32_t round_half_away(double v) { return static_cast<int32_t>(std::lround(v)); }

// Floor rather than truncation, so that a position just left of or above the canvas gives -1 and
// not column or row 0.
int32_t floor_div_scale(float p, float s) { return static_cast<int32_t>(std::floor(p / s)); }

// The D-pad arm half-width and half size for a box of size k.
void cross_sizes(const HandheldLayout* l, int32_t* e, int32_t* h) {
    *e = l->dpad_arm / 2;
    *h = l->dpad.w / 2;
}

// Maps -1 to 0 and -24 to 23, so that the two halves of an even-sized box measure alike.
int32_t fold_negative(int32_t v) { return v < 0 ? -v - 1 : v; }

// -1 off the cross, else the direction.
int32_t cross_test(int32_t e, int32_t h, bool t_shape, int32_t dx, int32_t dy) {
    // The T shape has no down arm, so everything below the crossbar is off the pad.
    if (t_shape && dy > e) return -1;
    if (dx < -h || dx >= h || dy < -h || dy >= h) return -1;
    const int32_t ax = fold_negative(dx);
    const int32_t ay = fold_negative(dy);
    if (!((ax <= e && ay < h) || (ay <= e && ax < h))) return -1;
    // The point is already known to lie on one of the two bars, so going past the half-width on
    // one axis is enough to name the arm.
    if (ay > e) return dy < 0 ? kDpadUp : kDpadDown;
    if (ax > e) return dx < 0 ? kDpadLeft : kDpadRight;
    return kDpadCentre;
}

// A rectangle with its corners cut by a circle of radius 3: the row (y or y - 1) and column test.
bool on_small_key(const LayoutRect& r, int32_t x, int32_t y) {
    // Testing y - 1 as well makes the row just below the key count as part of it.
    for (int32_t row = y - 1; row <= y; row++) {
        if (row < r.y || row >= r.y + r.h) continue;
        const int32_t b = std::min(row - r.y, r.y + r.h - 1 - row);
        int32_t c = 0;
        // Works out how many columns the curve cuts. For the edge row b = 0, 3 - sqrt(2.75) + 0.5
        // = 1.84 gives 1; b = 1 and b = 2 give 0.
        if (b <= 2) {
            const double d = 2.5 - b;
            c = static_cast<int32_t>(std::floor(3.0 - std::sqrt(9.0 - d * d) + 0.5));
        }
        if (x >= r.x + c && x < r.x + r.w - c) return true;
    }
    return false;
}

bool on_button(const LayoutRect& r, int32_t x, int32_t y) {
    const int32_t dx = x - r.x;
    const int32_t dy = y - r.y;
    const int32_t L = r.w;
    if (dx < 0 || dy < 0 || dx >= L || dy >= L) return false;
    // Cuts the corners diagonally. For L = 40 the distances to the nearest two sides must add up
    // to 10, so (0, 0) misses and (4, 6) hits.
    return std::min(dy, L - 1 - dy) + std::min(dx, L - 1 - dx) >= L / 4;
}

int32_t text_width(const char* text) {
    const int32_t n = font_char_count(text);
    // The blank column after the last glyph is not counted: three characters take 17 pixels.
    return n > 0 ? 6 * n - 1 : 0;
}

}  // namespace

int32_t layout_variant(const GameStatus& status, const GameProfile* profile, int32_t picture_height) {
    if (status.mode != kTableMode || !profile) return 0;
    const int32_t s = status.stage;
    // The stage indexes the profile's arrays below, so it is checked against their range first.
    const bool known = s >= 0 && s < kStageCount;
    if (picture_height == kWholeTableHeight) {
        const int32_t table = known ? profile->stage_tables[s] : -1;
        if (table < 0) return 0;
        return (table == 0 || table == 2 || table == 4) ? 1 : 2;
    }
    if (picture_height == kScreenHeight || picture_height == kScreenWithBandHeight) {
        const int32_t group = known ? profile->stage_groups[s] : 0;
        // Variant 3 needs both a stage group from 1 to 5 and the LCD on; otherwise this picture
        // height gets the plain layout.
        return (group >= 1 && group <= 5 && status.lcd_on) ? 3 : 0;
    }
    return 0;
}

void layout_set_window(HandheldLayout* l, int32_t w, int32_t h) {
    l->window_w = std::max(w, 1);
    l->window_h = std::max(h, 1);
    l->cache_valid = false;
}

void layout_compute(HandheldLayout* l, int32_t pic_w, int32_t pic_h, int32_t variant, bool in_play_status,
                    bool keys_hidden) {
    if (l->window_w < 1 || l->window_h < 1) layout_set_window(l, l->window_w, l->window_h);
    const int32_t f = pic_w > 0 ? pic_w : kScreenWidth;
    const int32_t u = pic_h > 0 ? pic_h : kScreenHeight;
    // Every input that affects the result must be compared here and stored at the end, or a change
    // to it would leave a stale layout.
    if (l->cache_valid && l->cache_pic_w == f && l->cache_pic_h == u && l->cache_variant == variant &&
        l->cache_window_w == l->window_w && l->cache_window_h == l->window_h &&
        l->cache_in_play_status == in_play_status && l->cache_keys_hidden == keys_hidden) {
        return;
    }
    const float W = static_cast<float>(l->window_w);
    const float H = static_cast<float>(l->window_h);
    const bool shown = !keys_hidden;
    const int32_t v = variant;

    // Reserves 44 rows beneath the picture for the keys, or 16 when they are hidden. With u = 144
    // and keys shown, a window 752 high allows at most 752 / 188 = 4.
    float s = std::min(H / static_cast<float>(u + (shown ? 44 : 16)), W / static_cast<float>(kBand));
    s = std::max(s, 0.01f);
    l->canvas_scale = s;
    // The canvas rounds up to cover the window's edge, while usable_h rounds down to rows that are
    // fully visible: H / s = 188.4 gives 189 and 188. The 0.01 absorbs float error around whole
    // numbers.
    l->canvas_w = std::min(static_cast<int32_t>(std::ceil(W / s - 0.01f)), kCanvasMax);
    l->canvas_h = std::min(static_cast<int32_t>(std::ceil(H / s - 0.01f)), kCanvasMax);
    l->usable_h = std::min(static_cast<int32_t>(std::floor(H / s + 0.01f)), l->canvas_h);
    l->keys_bottom = l->usable_h;
    l->pic_w = f;
    l->pic_h = u;
    l->pic_x = (l->canvas_w - f) / 2;
    l->pic_y = 0;
    l->side_inset = 0;
    l->variant = v;
    l->in_play_status = in_play_status;
    l->keys_hidden = keys_hidden;

    const int32_t J = l->keys_bottom - u - l->pic_y;
    // J is the room below the picture. At 65 rows or more the keys have full size; at J = 44, k =
    // 39 / 60 = 0.65, so the pad is 31 wide and the buttons 26. From J = 35 down k stays at 0.5.
    double k = J >= 65 ? 1.0 : (J - 5) / 60.0;
    k = std::max(k, 0.5);
    const int32_t K = std::max(round_half_away(48 * k), 24);
    const int32_t L = std::max(round_half_away(40 * k), 18);
    const int32_t N = std::max(round_half_away(3 * k), 2);
    // An odd arm width has a true middle column.
    int32_t a = K / 3;
    if (a % 2 == 0) a++;
    // In play the pad has no down arm, so it is shorter: 34 rows instead of 49 at full size.
    const int32_t M = in_play_status ? a / 2 + K / 2 + 2 : K + 1;
    const int32_t O = M + N + 9;
    l->dpad_arm = a;
    l->dpad_height = M;

    int32_t R = l->keys_bottom - O - round_half_away(5 * k);
    // With room to spare, these variants centre the pad and its small keys between the picture and
    // the bottom instead of resting them on the bottom. The final max keeps them clear of the
    // picture even if that overruns the space.
    if (J >= 65 && (v == 1 || v == 2)) {
        int32_t S = l->usable_h;
        int32_t m;
        if (v == 1) {
            m = l->pic_y + u + 11;
            S -= 3;
        } else {
            m = l->pic_y + u + 14;
        }
        int32_t U = m + (S - m - O) / 2;
        if (U + O > S) U = S - O;
        R = std::max(U, m);
    }

    l->dpad = LayoutRect{l->pic_x - K / 2 + 80, R, K, K};
    l->menu_key = LayoutRect{l->pic_x + 51, R + M + N, 26, 8};
    l->start_key = LayoutRect{l->pic_x + 83, R + M + N, 26, 8};

    int32_t U2 = R + M / 2 - L / 2;
    if (U2 + L > l->keys_bottom - 2) U2 = l->keys_bottom - L - 2;
    // Applied after the bottom limit, so staying clear of the picture wins when both cannot be
    // met.
    const int32_t V = std::max(U2, l->pic_y + u + (v == 1 ? 5 : 2));
    l->left = LayoutRect{l->pic_x + 5, V, L, L};
    l->right = LayoutRect{l->pic_x + 155 - L, V, L, L};

    int32_t P;
    if (shown) {
        P = std::min(R, V) - 3;
    } else {
        // Menu and start remain usable with the other keys hidden, so they move to the bottom
        // edge.
        l->menu_key.y = l->keys_bottom - 12;
        l->start_key.y = l->keys_bottom - 12;
        P = l->keys_bottom - 15;
    }
    if (v == 1 || v == 2) {
        P = l->pic_y + u;
    } else {
        // A short picture is centred in the space above the keys; the keys stay where they are.
        if (u <= kScreenWithBandHeight) {
            // Comes after the key rectangles, which were worked out with the picture at the top.
            // With P = 180 and u = 144 the picture moves down 18 rows.
            const int32_t centred = (P - u) / 2;
            if (centred > l->pic_y) l->pic_y = centred;
        }
        P = std::max(P, l->pic_y + u);
    }
    // Touches above this line reach only the menu and start keys.
    l->touch_line = shown ? P : l->usable_h;

    l->cache_valid = true;
    l->cache_pic_w = f;
    l->cache_pic_h = u;
    l->cache_variant = v;
    l->cache_window_w = l->window_w;
    l->cache_window_h = l->window_h;
    l->cache_in_play_status = in_play_status;
    l->cache_keys_hidden = keys_hidden;
}

KeyHit layout_key_at(const HandheldLayout* l, float px, float py) {
    const float s = l->canvas_scale > 0 ? l->canvas_scale : 1.0f;
    const int32_t x = floor_div_scale(px, s);
    const int32_t y = floor_div_scale(py, s);
    // The small keys are tested before the hidden check because they work in both states.
    if (on_small_key(l->menu_key, x, y)) return KeyHit{kKeyMenu, kDpadCentre};
    if (on_small_key(l->start_key, x, y)) return KeyHit{kKeyStart, kDpadCentre};
    if (l->keys_hidden || y < l->touch_line) return KeyHit{kKeyNone, kDpadCentre};
    const int32_t K = l->dpad.w;
    if (K > 0) {
        int32_t e = 0;
        int32_t h = 0;
        cross_sizes(l, &e, &h);
        const int32_t dx = x - l->dpad.x - K / 2;
        const int32_t dy = y - l->dpad.y - K / 2;
        int32_t dir = cross_test(e, h, l->in_play_status, dx, dy);
        // The arm's shadow row below it counts as the arm.
        if (dir < 0) dir = cross_test(e, h, l->in_play_status, dx, dy - 1);
        if (dir >= 0) return KeyHit{kKeyDpad, dir};
    }
    if (on_button(l->left, x, y)) return KeyHit{kKeyLeft, kDpadCentre};
    if (on_button(l->right, x, y)) return KeyHit{kKeyRight, kDpadCentre};
    return KeyHit{kKeyNone, kDpadCentre};
}

LayoutRect layout_menu_panel(const HandheldLayout* l, const MenuView* view) {
    int32_t widest = 0;
    for (int32_t i = 0; i < view->row_count && i < kMenuRowsMax; i++) {
        widest = std::max(widest, text_width(view->rows[i]));
    }
    // At least nearly the picture's width, but never wider than the canvas less its margins, which
    // therefore win over a long row.
    int32_t w = std::max(widest + 24, l->pic_w - 8);
    w = std::min(w, l->canvas_w - 4);
    int32_t lines = 0;
    int32_t texts = 0;
    for (int32_t i = 0; i < view->about_count && i < kAboutTextsMax; i++) {
        if (!view->about_lines[i]) continue;
        texts++;
        lines += wrapped_line_count(view->about_lines[i], (w - 6) / 6, 60);
    }
    // Nine rows for each line and nine for each text, less 7. Two texts of five lines in total
    // give 56, and with four menu rows the panel is 56 + 44 + 20 = 120 high.
    const int32_t T = texts > 0 ? 9 * lines + 9 * texts - 7 : 0;
    const int32_t h = T + 11 * view->row_count + 20;
    int32_t x = l->pic_x + l->pic_w / 2 - w / 2;
    int32_t y = l->pic_y + l->pic_h / 2 - h / 2;
    if (y + h > l->usable_h - 3) y = l->usable_h - h - 3;
    // The top and left limits come last, so a panel too large for the canvas still shows its
    // beginning.
    x = std::max(x, 2);
    y = std::max(y, 2);
    return LayoutRect{x, y, w, h};
}

MenuRowHit layout_menu_row_at(const HandheldLayout* l, const MenuView* view, float px, float py) {
    const float s = l->canvas_scale > 0 ? l->canvas_scale : 1.0f;
    const float x = px / s;
    const float y = py / s;
    const LayoutRect p = layout_menu_panel(l, view);
    // Row -1 with on_panel true means the panel's blank area, which callers can tell from a touch
    // outside it.
    MenuRowHit hit{-1, false};
    const bool in_columns = x >= static_cast<float>(p.x) && x < static_cast<float>(p.x + p.w);
    hit.on_panel = in_columns && y >= static_cast<float>(p.y) && y < static_cast<float>(p.y + p.h);
    if (!in_columns) return hit;
    for (int32_t i = 0; i < view->row_count; i++) {
        // Rows start 15 below the panel's top and are 11 high, so a touch 30 below it falls in row
        // 1, which spans 26 to 37.
        const float top = static_cast<float>(p.y + 15 + 11 * i);
        if (y >= top && y < top + 11.0f) {
            hit.row = i;
            break;
        }
    }
    return hit;
}

int32_t theme_of_table(int32_t table) {
    switch (table) {
    case 0:
    case 4: return 0;
    case 1:
    case 5: return 1;
    case 2: return 3;
    case 3: return 4;
    default: return 2;
    }
}

// The same button bits light different keys in live play, in-play status and elsewhere, so each
// state has its own mapping. The return value holds the lit pad arms; highlight carries the
// brightness from call to call and must be kept by the caller.
uint8_t key_lights(uint8_t buttons, bool play_live, bool in_play_status, bool menu_open,
                   float highlight[kHandheldKeys]) {
    uint8_t arms = 0;
    float target[kHandheldKeys] = {};
    if (!menu_open) {
        if (play_live) {
            if (buttons & 0x02) arms |= kDpadRight;
            if (buttons & 0x80) arms |= kDpadLeft;
            if (buttons & 0x04) arms |= kDpadUp;
        } else if (in_play_status) {
            if (buttons & 0x90) arms |= kDpadRight;
            if (buttons & 0x20) arms |= kDpadLeft;
            // Left takes precedence here, so up lights only when the left bit is clear.
            if ((buttons & 0x40) && !(buttons & 0x20)) arms |= kDpadUp;
        } else {
            if (buttons & 0x10) arms |= kDpadRight;
            if (buttons & 0x20) arms |= kDpadLeft;
            if (buttons & 0x40) arms |= kDpadUp;
            if (buttons & 0x80) arms |= kDpadDown;
        }
        target[kKeyLeft] = (play_live ? (buttons & 0x20) : (buttons & 0x02)) ? 1.0f : 0.0f;
        target[kKeyRight] = (buttons & 0x01) ? 1.0f : 0.0f;
        const bool select_lit = (buttons & 0x04) && !play_live && !in_play_status;
        target[kKeyDpad] = (arms || select_lit) ? 1.0f : 0.0f;
        target[kKeyStart] = (buttons & 0x08) ? 1.0f : 0.0f;
    } else {
        target[kKeyMenu] = 1.0f;
    }
    for (int i = 0; i < kHandheldKeys; i++) {
        // A key lights at once but fades by steps, so even a press seen in a single call stays
        // visible for a few.
        if (target[i] > highlight[i]) {
            highlight[i] = target[i];
        } else {
            highlight[i] = std::max(target[i], highlight[i] - kGlowFade);
        }
    }
    return arms;
}

// Gives one line as [line, line_end) and returns where the next begins, or null when only spaces
// or nothing remain. Each non-null return has moved past at least one character or newline, so
// calling it in a loop ends.
const char* wrap_line(const char* text, int32_t max_chars, const char** line, const char** line_end) {
    const char* p = text;
    while (*p == ' ') p++;
    if (!*p || max_chars <= 0) return nullptr;
    const char* start = p;
    const char* last_space = nullptr;
    int32_t count = 0;
    while (*p && *p != '\n' && count < max_chars) {
        if (*p == ' ' && p != start) last_space = p;
        font_next_char(&p);
        count++;
    }
    const char* end = p;
    // The limit fell inside a word, so the line backs up to just after its last space. With a
    // limit of 12, "hello big world" yields "hello big " and then "world". A word with no space
    // before it on the line is split instead.
    if (count == max_chars && *p && *p != ' ' && *p != '\n' && last_space) {
        end = last_space + 1;
        p = end;
    }
    while (*p == ' ') p++;
    // Takes one newline only, so a second in a row comes out as an empty line.
    if (*p == '\n') p++;
    *line = start;
    *line_end = end;
    return p;
}

int32_t message_band_chars(const HandheldLayout* l) { return (l->pic_w - 6) / 6; }

// Counts by running wrap_line itself, so the count matches any drawing that wraps at the same
// width. A null text counts as 0.
int32_t wrapped_line_count(const char* text, int32_t max_chars, int32_t max_lines) {
    int32_t n = 0;
    const char* line = nullptr;
    const char* end = nullptr;
    const char* p = text;
    while (n < max_lines && p && (p = wrap_line(p, max_chars, &line, &end)) != nullptr) n++;
    return n;
}
