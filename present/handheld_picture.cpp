/*
 * Builds the handheld screen as one pixel canvas in two stages. When the shown picture's serial
 * changes, handheld_frame runs the picture through the deflicker state and redraws the backdrop:
 * the picture and what surrounds it. handheld_compose then copies that backdrop to the output
 * buffer and adds keys, message band or menu, so overlays never mark the backdrop. Both stages
 * share HandheldSkin, which holds the buffers, the fade amounts, a copy of the play state and a
 * record of the layout the backdrop was drawn for. skin_init has to supply both buffers first;
 * without them handheld_compose returns the bare picture.
 */
#include "present/handheld_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/handheld_backdrop.h"
#include "game/picture_sizes.h"
#include "game/profiles.h"
#include "present/font5x7.h"
#include "present/present_alloc.h"

// handheld_compose indexes this with theme_of_table. Row 2 is also its choice outside play and for
// an index past the end, so that row has to stay usable on its own.
const KeyTheme kKeyThemeTable[kKeyThemes] = {
    {0x5ACEFF, 0x005AFF, 0x5ACEFF, 0x005AFF, 0x005AFF, false},
    {0x21BD6B, 0x006B21, 0x21BD6B, 0x006B21, 0x006B21, false},
    {0x7B7BAD, 0xFFFFFF, 0x7B7BAD, 0x292929, 0x4A4A7B, true},
    {0xFFC500, 0xAD5200, 0xFFC500, 0xAD5200, 0xAD5200, false},
    {0x7B84CE, 0x211963, 0x7B84CE, 0x211963, 0x211963, false},
};

namespace {

// Both buffers are allocated once at the largest canvas, so a window resize never reallocates. The
// layout must keep canvas_w times canvas_h within these 1024 * 1024 pixels, because
// rebuild_backdrop and handheld_compose fill that many without a check.
constexpr size_t kCanvasPixels = static_cast<size_t>(kCanvasMax) * kCanvasMax;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kHighlight = 0xADADDE;
constexpr uint32_t kLabel = 0x31294A;
constexpr uint32_t kMarkedRow = 0xE6E6F5;
constexpr uint32_t kAboutColour = 0x635273;
constexpr int32_t kMessageLines = kMessageBandLines;
// The longest text message_band keeps of one line, without its terminating zero; anything beyond
// is cut.
constexpr size_t kMessageLineBytes = 63;

// The width has to equal the length of the row strings: small_key advances by width + 1, while
// pattern measures the strings themselves.
struct SmallCap {
    char letter;
    int width;
    const char* rows[5];
};
// Holds just the letters of MENU and START. small_key passes over a letter that is not here,
// leaving no gap for it, so a new key name needs its letters added.
const SmallCap kSmallCaps[] = {
    {'M', 5, {"X...X", "XX.XX", "X.X.X", "X...X", "X...X"}}, {'E', 3, {"XXX", "X..", "XX.", "X..", "XXX"}},
    {'N', 4, {"X..X", "XX.X", "X.XX", "X..X", "X..X"}},      {'U', 3, {"X.X", "X.X", "X.X", "X.X", "XXX"}},
    {'S', 3, {"XXX", "X..", "XXX", "..X", "XXX"}},           {'T', 3, {"XXX", ".X.", ".X.", ".X.", ".X."}},
    {'A', 3, {".X.", "X.X", "XXX", "X.X", "X.X"}},           {'R', 3, {"XX.", "X.X", "XX.", "X.X", "X.X"}},
};

// Both letters are 7 columns by 10 rows, and button centres them with those two numbers written
// out. A letter of another size needs that code changed too.
const char* const kLetterB[10] = {"XXXXX..", "XXXXXX.", "XX..XX.", "XX..XX.", "XXXXX..",
                                  "XXXXXX.", "XX...XX", "XX...XX", "XXXXXXX", "XXXXXX."};
const char* const kLetterA[10] = {"..XXX..", ".XXXXX.", "XXX.XXX", "XX...XX", "XX...XX",
                                  "XXXXXXX", "XXXXXXX", "XX...XX", "XX...XX", "XX...XX"};
const char* const kBigT[9] = {"XXXXXX", "XXXXXX", "..XX..", "..XX..", "..XX..",
                              "..XX..", "..XX..", "..XX..", "..XX.."};
const char* const kBigI[9] = {"XXXXXX", "XXXXXX", "..XX..", "..XX..", "..XX..",
                              "..XX..", "..XX..", "XXXXXX", "XXXXXX"};
const char* const kBigL[9] = {"XX....", "XX....", "XX....", "XX....", "XX....",
                              "XX....", "XX....", "XXXXXX", "XXXXXX"};
const char* const kTitleIcon[7] = {"..000..", ".02210.", "0222220", "0003000",
                                   "0333330", ".04440.", "..000.."};
// Entry n colours the digit n of kTitleIcon. digit_pattern does not check the index, so a pattern
// may use no digit past the end of its colour array.
const uint32_t kTitleIconColours[5] = {kBlack, kWhite, 0xFF0000, kWhite, kHighlight};
const char* const kDecoration[13] = {
    ".....0000....", "..2...00000..", ".22.21112000.", ".2.110001100.", "2.21021101200",
    "2.10220110100", "2.10200010100", "2.10..02201.0", "1.210.22012..", ".1.1100011...",
    ".11.21112.22.", "..11.....22..", "....12222....",
};
// A dot is transparent here, as in the other digit patterns, so the centre pixels show what was
// painted beneath.
const char* const kRivet[4] = {".00.", "0120", "02.0", ".00."};

// Everything one overlay or backdrop drawing needs.
struct Painter {
    // The fade amounts travel with the canvas so that each helper tints its colours like the game
    // picture. They are copied in, so measure_fade has to run before a Painter is made.
    Canvas c;
    int32_t lighten;
    int32_t darken;
};

void put(const Painter& p, int32_t x, int32_t y, uint32_t colour) {
    canvas_put(p.c, x, y, fade_colour(colour, p.lighten, p.darken));
}

// Clips to the canvas, and a width or height of zero or less draws nothing. The colour is faded
// once here, so callers pass the plain one.
void fill_rect(const Painter& p, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    const uint32_t v = fade_colour(colour, p.lighten, p.darken);
    for (int32_t j = std::max(y, 0); j < std::min(y + h, p.c.height); j++) {
        for (int32_t i = std::max(x, 0); i < std::min(x + w, p.c.width); i++)
            p.c.pixels[static_cast<int64_t>(j) * p.c.stride + i] = v;
    }
}

// A bar whose corners follow a circle of radius r.
void bar(const Painter& p, int32_t x, int32_t y, int32_t w, int32_t h, int32_t r, uint32_t colour) {
    for (int32_t i = 0; i < h; i++) {
        // m is the distance to the nearer of the top and bottom rows, which makes both ends round
        // alike.
        const int32_t m = std::min(i, h - 1 - i);
        int32_t inset = 0;
        if (m < r) {
            // The half pixel measures from the row's middle. With r = 4, row 0 has d = 3.5 and 4 -
            // sqrt(3.75) = 2.06, giving an inset of 2; row 1 gives 1 and rows 2 and 3 give 0.
            const double d = r - m - 0.5;
            inset = static_cast<int32_t>(std::floor(r - std::sqrt(static_cast<double>(r) * r - d * d) + 0.5));
        }
        fill_rect(p, x + inset, y + i, w - 2 * inset, 1, colour);
    }
}

// Paints the X cells and leaves the rest untouched. Mirroring works inside each row's own length,
// so rows of unequal length would not line up when mirrored.
void pattern(const Painter& p, int32_t x, int32_t y, const char* const* rows, int32_t n, uint32_t colour,
             bool mirror = false) {
    for (int32_t j = 0; j < n; j++) {
        const int32_t w = static_cast<int32_t>(std::strlen(rows[j]));
        for (int32_t i = 0; i < w; i++) {
            if (rows[j][i] == 'X') put(p, x + (mirror ? w - 1 - i : i), y + j, colour);
        }
    }
}

// The eight shifted outline copies also cover parts of the shape itself, so the shape has to be
// drawn last.
void pattern_outlined(const Painter& p, int32_t x, int32_t y, const char* const* rows, int32_t n,
                      uint32_t colour, uint32_t outline) {
    for (int dy = -1; dy <= 1; dy++) {
        for (int dx = -1; dx <= 1; dx++) {
            if (dx || dy) pattern(p, x + dx, y + dy, rows, n, outline);
        }
    }
    pattern(p, x, y, rows, n, colour);
}

// A pattern of digits, each an index into colours.
void digit_pattern(const Painter& p, int32_t x, int32_t y, const char* const* rows, int32_t n,
                   const uint32_t* colours, bool mirror = false) {
    for (int32_t j = 0; j < n; j++) {
        const int32_t w = static_cast<int32_t>(std::strlen(rows[j]));
        for (int32_t i = 0; i < w; i++) {
            const char ch = rows[j][i];
            if (ch >= '0' && ch <= '9') put(p, x + (mirror ? w - 1 - i : i), y + j, colours[ch - '0']);
        }
    }
}

// The font code writes to the canvas by itself and bypasses put, so the colour is faded before the
// call.
void text(const Painter& p, int32_t x, int32_t y, const char* b, const char* e, uint32_t colour) {
    font_draw(p.c, x, y, b, e, fade_colour(colour, p.lighten, p.darken));
}

void text_outlined(const Painter& p, int32_t x, int32_t y, const char* b, const char* e, uint32_t colour,
                   uint32_t outline) {
    font_draw_outlined(p.c, x, y, b, e, fade_colour(colour, p.lighten, p.darken),
                       fade_colour(outline, p.lighten, p.darken));
}

// Leaves out the gap after the last character, so that centring is not pulled to the left. Empty
// text gives 0 instead of -1.
int32_t text_width(const char* b, const char* e) {
    const int32_t n = font_char_count(b, e);
    return n > 0 ? kFontAdvance * n - 1 : 0;
}

// --- Keys ---

void small_key(const Painter& p, const LayoutRect& r, const char* name, float glow) {
    const bool pressed = glow > 0.5f;
    const int32_t y2 = r.y + (pressed ? 1 : 0);
    // The body is drawn one row low and then at y2. A released key therefore shows a black row
    // beneath it; on a pressed key both bars coincide and the key looks sunk.
    bar(p, r.x, r.y + 1, r.w, r.h, 3, kBlack);
    bar(p, r.x, y2, r.w, r.h, 3, kBlack);
    if (pressed) {
        bar(p, r.x + 1, y2 + 1, 24, 6, 2, kHighlight);
    } else {
        bar(p, r.x + 1, y2 + 1, 24, 6, 2, kWhite);
        fill_rect(p, r.x + 3, r.y + 6, 20, 1, kHighlight);
    }
    // The first pass only measures, so the name can be centred on column 13. MENU adds up to 6 + 4
    // + 5 + 4 = 19, and 13 - 18 / 2 starts it at column 4 of the key.
    int32_t width = 0;
    for (const char* s = name; *s; s++) {
        for (const SmallCap& cap : kSmallCaps) {
            if (cap.letter == *s) width += cap.width + 1;
        }
    }
    int32_t x = r.x + 13 - (width - 1) / 2;
    for (const char* s = name; *s; s++) {
        for (const SmallCap& cap : kSmallCaps) {
            if (cap.letter != *s) continue;
            pattern(p, x, y2 + 1, cap.rows, 5, kLabel);
            x += cap.width + 1;
        }
    }
}

// The cross has an even size, so its centre lies between two pixels. Folding maps -1 to 0 and -2
// to 1, which gives the pixels on both sides of the centre equal distances.
int32_t fold(int32_t v) { return v < 0 ? -v - 1 : v; }

// The cross's pixel at (dx, dy) from the centre: -1 off it, else the arm (as a direction).
int32_t cross_arm(int32_t e, int32_t h, bool t_shape, int32_t dx, int32_t dy) {
    // In the T shape everything below the horizontal bar is missing, and that includes the whole
    // lower arm.
    if (t_shape && dy > e) return -1;
    if (dx < -h || dx >= h || dy < -h || dy >= h) return -1;
    const int32_t ax = fold(dx);
    const int32_t ay = fold(dy);
    // A pixel belongs to the cross when it lies in the vertical or the horizontal bar. With e = 6
    // the vertical bar covers dx from -7 to 6. At most one of ax and ay can exceed e after this
    // test, so the arm found below is unambiguous.
    if (!(ax <= e || ay <= e)) return -1;
    if (ay > e) return dy < 0 ? kDpadUp : kDpadDown;
    if (ax > e) return dx < 0 ? kDpadLeft : kDpadRight;
    return kDpadCentre;
}

// Is meaningful only for pixels that cross_arm accepts, since it also answers true for some pixels
// off the cross. The last case closes the T shape along its flat lower edge.
bool cross_border(int32_t e, int32_t h, bool t_shape, int32_t dx, int32_t dy) {
    const int32_t ax = fold(dx);
    const int32_t ay = fold(dy);
    if (ax == h - 1 || ay == h - 1) return true;
    if (ay > e && ax == e) return true;
    if (ax > e && ay == e) return true;
    return t_shape && dy == e;
}

void arrow(const Painter& p, int32_t cx, int32_t cy, int32_t dir, int32_t e, int32_t h, uint32_t colour) {
    const int32_t n = std::max(1, e - 1);
    // The arrow sits in the middle of its arm, its tip outward.
    const int32_t mid = (e + 1 + h - 1) / 2;
    // With e = 6 and h = 17 the arrow has n = 5 rows, mid is 11 and the tip is at 13, so the rows
    // lie at distances 13 down to 9.
    const int32_t tip = mid + (n - 1) / 2;
    for (int32_t j = 0; j < n; j++) {
        const int32_t d = tip - j;  // folded distance from the centre
        // Row j is 2 * (j + 1) pixels wide, from 2 at the tip, and even so that it stays centred
        // on the line between the two middle pixels. The extra -1 in the up and left cases undoes
        // the folding.
        for (int32_t q = -(j + 1); q <= j; q++) {
            switch (dir) {
            case kDpadUp: put(p, cx + q, cy - d - 1, colour); break;
            case kDpadDown: put(p, cx + q, cy + d, colour); break;
            case kDpadLeft: put(p, cx - d - 1, cy + q, colour); break;
            default: put(p, cx + d, cy + q, colour); break;
            }
        }
    }
}

void dpad(const Painter& p, const HandheldLayout& l, const KeyTheme& theme, uint8_t lit, bool centre_lit,
          bool label) {
    const int32_t K = l.dpad.w;
    if (K <= 0) return;
    const int32_t e = l.dpad_arm / 2;
    const int32_t h = K / 2;
    const bool t_shape = l.in_play_status;
    const int32_t cx = l.dpad.x + K / 2;
    const int32_t cy = l.dpad.y + K / 2;
    // The first pass draws the silhouette one row low as a shadow, the second draws it in place.
    // The interior is painted over it afterwards, which leaves the black border.
    for (int32_t pass = 0; pass < 2; pass++) {
        for (int32_t dy = -h; dy < h; dy++) {
            for (int32_t dx = -h; dx < h; dx++) {
                if (cross_arm(e, h, t_shape, dx, dy) >= 0)
                    put(p, cx + dx, cy + dy + (pass == 0 ? 1 : 0), kBlack);
            }
        }
    }
    // Tells whether a pixel is on the cross and not on its border. The bevel below asks it about
    // neighbours too, so it must cope with positions off the cross; cross_arm rejects those first.
    auto inner = [&](int32_t dx, int32_t dy) {
        return cross_arm(e, h, t_shape, dx, dy) >= 0 && !cross_border(e, h, t_shape, dx, dy);
    };
    for (int32_t dy = -h; dy < h; dy++) {
        for (int32_t dx = -h; dx < h; dx++) {
            if (!inner(dx, dy)) continue;
            const int32_t arm = cross_arm(e, h, t_shape, dx, dy);
            // kDpadCentre is 0 and has no bit in lit, so the centre needs its own flag.
            const bool on = arm == kDpadCentre ? centre_lit : (lit & arm) != 0;
            uint32_t colour = on ? theme.pressed : theme.fill;
            if (!on && arm != kDpadCentre) {
                // Released arms get a raised look: white along upper and left edges, shade along
                // lower and right ones. Where a pixel touches both kinds, white wins because it is
                // tested first. Lit arms and the centre stay flat.
                if (!inner(dx, dy - 1) || !inner(dx - 1, dy)) {
                    colour = kWhite;
                } else if (!inner(dx, dy + 1) || !inner(dx + 1, dy)) {
                    colour = theme.shade;
                }
            }
            put(p, cx + dx, cy + dy, colour);
        }
    }
    const int32_t dirs[4] = {kDpadUp, kDpadLeft, kDpadRight, kDpadDown};
    for (int32_t d : dirs) {
        if (t_shape && d == kDpadDown) continue;
        arrow(p, cx, cy, d, e, h, (lit & d) ? kWhite : theme.shade);
    }
    if (!label) return;
    // Outlined, the four big letters span columns -16 to 15 and rows -6 to 4 around the centre.
    // That is exactly the interior width at K = 34, and an arm of 13 has interior rows -6 to 5.
    // They are drawn last because they run over the side arrows.
    if (l.dpad_arm >= 13 && K >= 34) {
        pattern_outlined(p, cx - 15, cy - 5, kBigT, 9, kWhite, theme.shade);
        pattern_outlined(p, cx - 7, cy - 5, kBigI, 9, kWhite, theme.shade);
        pattern_outlined(p, cx + 1, cy - 5, kBigL, 9, kWhite, theme.shade);
        pattern_outlined(p, cx + 9, cy - 5, kBigT, 9, kWhite, theme.shade);
    } else if (K >= 25) {
        const char* t = "TILT";
        text_outlined(p, cx - text_width(t, nullptr) / 2, cy - 4, t, nullptr, kWhite, theme.shade);
    }
}

// Rings counted inward from the cut-corner square's outline; -1 outside it.
int32_t button_ring(int32_t L, int32_t dx, int32_t dy) {
    // my and mx are the distances to the nearest edges, and corner is the distance to the diagonal
    // cut. With L = 32 the cut is 8: pixel (0, 7) is outside, (0, 8) is on ring 0, and (5, 5) is
    // on ring 2 because 5 + 5 - 8 is less than 5.
    const int32_t my = std::min(dy, L - 1 - dy);
    const int32_t mx = std::min(dx, L - 1 - dx);
    const int32_t corner = my + mx - L / 4;
    if (corner < 0) return -1;
    return std::min(std::min(mx, my), corner);
}

// Draws a flipper as a tapered capsule around a pivot at the left, all sizes in proportion to the
// button. pressed shifts it down by that many pixels.
void drawn_flipper(const Painter& p, const LayoutRect& r, bool mirror, float glow, int32_t pressed) {
    const int32_t L = r.w;
    const int32_t Q = std::min(L, 64);
    const double px = 0.27 * L;
    const double py = 0.45 * L + pressed;
    const double len = 0.56 * L;
    const double r0 = 0.15 * L;
    const double r1 = 0.075 * L;
    // y grows downward, so the flipper points 0.42 radians below the horizontal at glow 0, is
    // level at 0.5 and points as far above it at 1.
    const double angle = 0.42 - 0.84 * glow;
    const double ux = std::cos(angle);
    const double uy = std::sin(angle);
    auto inside = [&](int32_t x, int32_t y, double* side) {
        if (x < 0 || y < 0 || x >= Q || y >= Q) return false;
        const double vx = x + 0.5 - px;
        const double vy = y + 0.5 - py;
        // t is the nearest place on the axis, 0 at the pivot and 1 at the tip. The clamp turns
        // both ends into round caps, and the radius shrinks evenly from r0 to r1 between them.
        const double t = std::clamp((vx * ux + vy * uy) / len, 0.0, 1.0);
        const double rad = r0 + (r1 - r0) * t;
        const double ax = vx - t * len * ux;
        const double ay = vy - t * len * uy;
        if (ax * ax + ay * ay > rad * rad) return false;
        // Signed distance from the axis in units of the local radius, positive towards the lower
        // side. Pixels beyond 0.3 take the highlight colour as shading.
        if (side) *side = (vx * -uy + vy * ux) / rad;
        return true;
    };
    for (int32_t y = 0; y < Q; y++) {
        for (int32_t x = 0; x < Q; x++) {
            double side = 0;
            if (!inside(x, y, &side)) continue;
            // A pixel is outline when one of its four neighbours is outside, so the outline eats
            // into the shape and does not widen it.
            const bool edge = !inside(x - 1, y, nullptr) || !inside(x + 1, y, nullptr) ||
                              !inside(x, y - 1, nullptr) || !inside(x, y + 1, nullptr);
            const uint32_t colour = edge ? kBlack : side > 0.3 ? kHighlight : kWhite;
            put(p, r.x + (mirror ? L - 1 - x : x), r.y + y, colour);
        }
    }
    const int32_t qx = static_cast<int32_t>(px);
    const int32_t qy = static_cast<int32_t>(py);
    // A small black cross marks the pivot, mirrored along with the flipper.
    const int32_t plus[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& d : plus) {
        const int32_t x = qx + d[0];
        put(p, r.x + (mirror ? L - 1 - x : x), r.y + qy + d[1], kBlack);
    }
}

void button(const Painter& p, const LayoutRect& r, int32_t index, float glow, const KeyTheme& theme,
            const RomIcons* icons) {
    const bool pressed = glow > 0.5f;
    const int32_t L = r.w;
    for (int32_t dy = 0; dy < L; dy++) {
        for (int32_t dx = 0; dx < L; dx++) {
            const int32_t ring = button_ring(L, dx, dy);
            if (ring < 0) continue;
            uint32_t colour;
            if (ring == 0) {
                colour = kBlack;
            } else if (ring <= 2) {
                colour = theme.rim;
            } else if (ring == 3) {
                // Ring 3 separates rim and interior. Themes without letters show a press here by
                // turning it white, while letter themes change the whole interior instead.
                colour = pressed && !theme.label ? kWhite : kBlack;
            } else if (theme.label && pressed) {
                colour = theme.interior == kWhite ? kHighlight : theme.rim;
            } else {
                colour = theme.interior;
            }
            put(p, r.x + dx, r.y + dy, colour);
        }
    }
    const int32_t down = pressed ? 1 : 0;
    if (theme.label) {
        const char* const* letter = index == 0 ? kLetterB : kLetterA;
        const int32_t x = r.x + (L - 7) / 2;
        const int32_t y = r.y + (L - 10) / 2 + down;
        // A white letter would vanish on a white interior, so that theme gets a plain black one.
        if (theme.interior == kWhite) {
            pattern(p, x, y, letter, 10, kBlack);
        } else {
            pattern_outlined(p, x, y, letter, 10, kWhite, kBlack);
        }
        return;
    }
    // The pictures are used only when they leave at least 3 pixels free on each side; otherwise
    // the drawn flipper takes over.
    if (icons && icons->width > 0 && L >= icons->width + 6 && L >= icons->height + 6) {
        // Splits the glow into thirds, one picture for each: 0.2 shows picture 0, 0.5 picture 1
        // and 0.9 picture 2.
        const int32_t k = glow < 0.34f ? 0 : glow < 0.67f ? 1 : 2;
        const uint32_t colours[4] = {0, kWhite, kHighlight, kBlack};
        const int32_t x0 = r.x + (L - icons->width) / 2;
        const int32_t y0 = r.y + (L - icons->height) / 2 + down;
        // The images face right as stored; the left button shows them mirrored.
        for (int32_t j = 0; j < icons->height; j++) {
            for (int32_t i = 0; i < icons->width; i++) {
                const uint8_t c = icons->pictures[k][j][i];
                // Value 0 is transparent, and the mask keeps the index inside the four colours.
                if (c) put(p, x0 + (index == 0 ? icons->width - 1 - i : i), y0 + j, colours[c & 3]);
            }
        }
        return;
    }
    // The drawn shape is mirrored for the right button, whereas the stored pictures are mirrored
    // for the left one.
    drawn_flipper(p, r, index == 1, glow, down);
}

// --- Message and menu ---

void message_band(const Painter& p, const HandheldLayout& l, const char* message, int32_t first_line) {
    char lines[kMessageLines][kMessageLineBytes + 1];
    int32_t n = 0;
    const char* rest = message;
    const int32_t chars = message_band_chars(&l);
    // Wraps and discards the lines before the requested one, because line starts are known only by
    // wrapping from the beginning. If first_line lies past the end, rest becomes null and no band
    // is drawn.
    for (int32_t skipped = 0; skipped < first_line && rest; skipped++) {
        const char* b = nullptr;
        const char* e = nullptr;
        rest = wrap_line(rest, chars, &b, &e);
    }
    while (n < kMessageLines && rest) {
        const char* b = nullptr;
        const char* e = nullptr;
        rest = wrap_line(rest, chars, &b, &e);
        // Null means this call yielded no line, so b and e must not be read.
        if (!rest) break;
        const size_t len = std::min(static_cast<size_t>(e - b), kMessageLineBytes);
        std::memcpy(lines[n], b, len);
        lines[n][len] = 0;
        n++;
    }
    if (n == 0) return;
    // Places the band from the picture's bottom up. Two lines give c = bottom - 21, a frame
    // starting at bottom - 28 that is 23 rows high, and 5 free rows below it; a single line leaves
    // the same 5. Pictures taller than 200 rows lift the band by 10 more.
    int32_t c = l.pic_y + l.pic_h - n * 9 - 3;
    if (l.pic_h > 200) c -= 10;
    fill_rect(p, l.pic_x, c - 7, l.pic_w, n * 9 + 5, kWhite);
    fill_rect(p, l.pic_x + 1, c - 6, l.pic_w - 2, n * 9 + 3, kBlack);
    for (int32_t j = 0; j < n; j++) {
        const int32_t w = text_width(lines[j], nullptr);
        text(p, l.pic_x + l.pic_w / 2 - w / 2, c + 9 * j - 4, lines[j], nullptr, kWhite);
    }
}

// Takes 65 percent off each channel in integer steps, so 255 becomes 255 - 165 = 90. It works in
// place, so running it twice on one canvas would darken twice.
void darken_all(const Canvas& c) {
    for (int32_t y = 0; y < c.height; y++) {
        uint32_t* row = c.pixels + static_cast<int64_t>(y) * c.stride;
        for (int32_t x = 0; x < c.width; x++) {
            const uint32_t v = row[x];
            uint32_t out = 0;
            for (int s = 0; s <= 16; s += 8) {
                const uint32_t ch = v >> s & 0xFF;
                out |= (ch - ch * 65 / 100) << s;
            }
            row[x] = out;
        }
    }
}

void menu(const Painter& p, const HandheldLayout& l, const MenuView& v) {
    // This has to come before the panel, which would otherwise be dimmed along with the game and
    // the keys.
    darken_all(p.c);
    const LayoutRect r = layout_menu_panel(&l, &v);
    bar(p, r.x - 1, r.y - 1, r.w + 2, r.h + 3, 4, kBlack);
    bar(p, r.x, r.y, r.w, r.h, 3, kWhite);
    bar(p, r.x + 1, r.y + 1, r.w - 2, 13, 2, kBlack);
    const char* title = v.title ? v.title : "";
    text(p, r.x + r.w / 2 - text_width(title, nullptr) / 2, r.y + 4, title, nullptr, kWhite);
    digit_pattern(p, r.x + 4, r.y + 4, kTitleIcon, 7, kTitleIconColours);
    digit_pattern(p, r.x + r.w - 11, r.y + 4, kTitleIcon, 7, kTitleIconColours);
    // Rows are spaced 11 pixels apart from r.y + 15. layout_menu_row_at takes the same layout and
    // view, so its row positions must agree with these or a touch would pick another row.
    // row_count may not exceed kMenuRowsMax, the size of the array read here.
    for (int32_t j = 0; j < v.row_count; j++) {
        const int32_t top = r.y + 15 + 11 * j;
        if (j == v.marked_row) {
            fill_rect(p, r.x + 2, top, r.w - 4, 10, kMarkedRow);
            digit_pattern(p, r.x + 4, top + 2, kTitleIcon, 7, kTitleIconColours);
        }
        // A null row draws no text but keeps its place, so the rows after it do not move up.
        if (v.rows[j]) text_outlined(p, r.x + 15, top + 2, v.rows[j], nullptr, kWhite, kBlack);
    }
    // The first text starts 3 pixels under the line that divides it from the rows: with 3 rows the
    // line is at r.y + 49 and the text at r.y + 52. Each later divider takes up a text line of 9
    // pixels.
    int32_t y = r.y + 19 + 11 * v.row_count;
    // Counts 6 pixels to a character and keeps 3 free on each side, so a panel 150 wide takes 24
    // characters.
    const int32_t chars = (r.w - 6) / 6;
    bool first = true;
    for (int32_t i = 0; i < v.about_count; i++) {
        if (!v.about_lines[i]) continue;
        if (first) {
            fill_rect(p, r.x + 3, r.y + 16 + 11 * v.row_count, r.w - 6, 1, kHighlight);
        } else {
            fill_rect(p, r.x + 3, y + 1, r.w - 6, 1, kHighlight);
            y += 9;
        }
        first = false;
        const char* rest = v.about_lines[i];
        int32_t lines = 0;
        const char* b = nullptr;
        const char* e = nullptr;
        // The limit of 60 lines for each text bounds the drawing however long the text is.
        while (lines < 60 && (rest = wrap_line(rest, chars, &b, &e)) != nullptr) {
            text(p, r.x + r.w / 2 - text_width(b, e) / 2, y, b, e, kAboutColour);
            y += 9;
            lines++;
        }
    }
}

// --- Backdrop ---

// The most frequent of the samples; the first wins a tie.
uint32_t most_frequent(const uint32_t* samples, int32_t n) {
    int32_t best = 0;
    int32_t best_count = 0;
    for (int32_t i = 0; i < n; i++) {
        int32_t count = 0;
        for (int32_t j = 0; j < n; j++) count += samples[j] == samples[i];
        if (count > best_count) {
            best = i;
            best_count = count;
        }
    }
    return samples[best];
}

uint32_t edge_colour(const uint32_t* pic, int32_t w, int32_t stride, int32_t row, int32_t mode) {
    const uint32_t* r = pic + static_cast<int64_t>(row) * stride;
    uint32_t s[5];
    // Mode 5 is sampled at columns 2 to 4, close to the left edge, instead of across the row.
    if (mode == 5) {
        s[0] = r[std::min(2, w - 1)];
        s[1] = r[std::min(3, w - 1)];
        s[2] = r[std::min(4, w - 1)];
        return most_frequent(s, 3) & 0xFFFFFF;
    }
    // Five columns spread over the row, which for a width of 160 are 8, 40, 80, 120 and 151.
    // Taking the most frequent colour keeps one odd pixel from tinting the surroundings. The clamp
    // covers very narrow pictures.
    const int32_t cols[5] = {w / 20, w / 4, w / 2, 3 * w / 4, w - w / 20 - 1};
    for (int i = 0; i < 5; i++) s[i] = r[std::clamp(cols[i], 0, w - 1)];
    return most_frequent(s, 5) & 0xFFFFFF;
}

void plain_surroundings(uint32_t* canvas, const HandheldLayout& l, const uint32_t* pic, int32_t stride,
                        const GameStatus& st, const GameContext* game) {
    const int32_t w = l.pic_w;
    const int32_t h = l.pic_h;
    // The area above takes its colour from row 2 and the area below from the last row. Mode 6 in a
    // picture of more than 132 rows uses row 130 for both, and mode 7 with lcd_on replaces both
    // with backdrop_colour.
    int32_t top_row = std::min(2, h - 1);
    int32_t bottom_row = h - 1;
    if (st.mode == 6 && h > 132) top_row = bottom_row = 130;
    uint32_t top = edge_colour(pic, w, stride, top_row, st.mode);
    uint32_t bottom = edge_colour(pic, w, stride, bottom_row, st.mode);
    if (st.mode == 7 && st.lcd_on) top = bottom = backdrop_colour(game);
    for (int32_t y = 0; y < l.canvas_h; y++) {
        if (y >= l.pic_y && y < l.pic_y + h) continue;
        const uint32_t v = y < l.pic_y ? top : bottom;
        uint32_t* row = canvas + static_cast<int64_t>(y) * l.canvas_w;
        // Only the picture's own columns are filled; those beside it keep the 0 that
        // rebuild_backdrop wrote beforehand.
        for (int32_t x = std::max(l.pic_x, 0); x < std::min(l.pic_x + w, l.canvas_w); x++) row[x] = v;
    }
}

// Mode 5's bordered window, when row 140 of a 144-row picture shows it: its frame goes on below.
bool bordered_window(uint32_t* canvas, const HandheldLayout& l, const uint32_t* pic, int32_t stride) {
    // The tests below read fixed rows up to 143 and columns up to 159, so the size has to be
    // settled before any pixel is read.
    if (l.pic_h != kScreenHeight || l.pic_w < kScreenWidth) return false;
    const uint32_t* r = pic + 140 * stride;
    const uint32_t* last = pic + 143 * stride;
    const uint32_t p0 = r[0] & 0xFFFFFF;
    const uint32_t p2 = r[2] & 0xFFFFFF;
    const uint32_t p6 = r[6] & 0xFFFFFF;
    auto is = [&](int x, uint32_t v) { return (r[x] & 0xFFFFFF) == v; };
    // Recognises the window by its frame: three distinct colours at columns 0, 2 and 6 that recur
    // at set columns. All tests come before the first write, so a false result leaves the canvas
    // untouched for plain_surroundings.
    if (p0 == p2 || p6 == p0 || p6 == p2) return false;
    if (!is(7, p2) || !is(136, p2) || !is(8, p6) || !is(9, p6) || !is(159, p6)) return false;
    if (!is(134, p0) || !is(135, p0) || !is(137, p0) || is(12, p6)) return false;
    if ((last[9] & 0xFFFFFF) != p6) return false;
    const uint32_t f0 = last[0] & 0xFFFFFF;
    const uint32_t b = last[2] & 0xFFFFFF;
    const uint32_t c6 = last[6] & 0xFFFFFF;
    for (int32_t y = 0; y < l.canvas_h; y++) {
        if (y >= l.pic_y && y < l.pic_y + kScreenHeight) continue;
        const int32_t k = y - (l.pic_y + kScreenHeight);  // rows below the picture, negative above it
        uint32_t* row = canvas + static_cast<int64_t>(y) * l.canvas_w + l.pic_x;
        for (int32_t x = 0; x < 160; x++) {
            const uint32_t copied = last[x] & 0xFFFFFF;
            uint32_t v;
            // The first four rows under the picture finish the frame: two rows of sides and inner
            // corners, one line in b and one in f0. All further rows, and those above the picture
            // where k is negative, are plain b between the two edge columns.
            if (k == 0 || k == 1) {
                v = (x <= 7 || x >= 136) ? copied : (x == 8 || (k == 0 && x == 9)) ? c6 : f0;
            } else if (k == 2) {
                v = (x >= 8 && x <= 135) ? b : copied;
            } else if (k == 3) {
                v = (x >= 7 && x <= 137) ? f0 : copied;
            } else {
                v = x == 0 ? f0 : x == 159 ? c6 : b;
            }
            if (l.pic_x + x >= 0 && l.pic_x + x < l.canvas_w) row[x] = v;
        }
    }
    return true;
}

// The V-shaped notch under a lower table, its strip colour below.
void notch(const Painter& p, int32_t t, int32_t x0, int32_t a, int32_t d, int32_t x1, int32_t x2,
           uint32_t strip) {
    for (int32_t x = x1; x <= x2; x++) {
        // Distance from the centre line counted from 1 on both sides, so x0 and x0 - 1 are equally
        // deep.
        const int32_t e = x >= x0 ? x - x0 + 1 : x0 - x;
        // The depth falls evenly from the centre to 0 at distance a. With a = 12 and d = 6,
        // distance 1 gives edge = t + 5, so white fills t to t + 3 and black lies at t + 4; at
        // distance 12 only row t - 1 is touched.
        const int32_t edge = t + d * (a - std::min(e, a)) / a;
        for (int32_t y = t; y <= edge - 2; y++) put(p, x, y, kWhite);
        put(p, x, edge - 1, e <= a ? kBlack : strip);
    }
}

void lower_table_a(const Painter& p, const HandheldLayout& l, int32_t table) {
    const uint32_t red = table == 2 ? 0x733A00 : 0xFF0000;
    const uint32_t stripe = table == 2 ? 0xC58400 : 0xC5FF00;
    const int32_t x0 = l.pic_x;
    const int32_t top = l.pic_y + l.pic_h;
    const int32_t rows = l.canvas_h - top;
    if (rows <= 0) return;
    for (int32_t j = 0; j < rows; j++) {
        const int32_t m = rows - 1 - j;
        int32_t inset = 0;
        // Rounds only the two bottom corners, with the same formula as bar at radius 3: the last
        // row is pulled in by 1 column and the rows above it by 0.
        if (m < 3) inset = static_cast<int32_t>(std::floor(3 - std::sqrt(9.0 - (2.5 - m) * (2.5 - m)) + 0.5));
        for (int32_t i = inset; i < 160 - inset; i++) {
            const bool outer = i < inset + 2 || i >= 160 - inset - 2;
            put(p, x0 + i, top + j, outer ? stripe : red);
        }
    }
    fill_rect(p, x0 + 1, top + 2, 158, 2, stripe);
    notch(p, top + 4, x0 + 80, 12, 6, x0 + 68, x0 + 92, red);
    const uint32_t colours[3] = {0x190000, kWhite, stripe};
    const int32_t bottom = l.usable_h;
    // The lower rivets hang from usable_h rather than from the canvas bottom, and their four rows
    // end 4 rows above it.
    const int32_t spots[4][2] = {{4, 6}, {152, 6}, {4, bottom - top - 8}, {152, bottom - top - 8}};
    for (const auto& s : spots) digit_pattern(p, x0 + s[0], top + s[1], kRivet, 4, colours);
}

void lower_table_b(const Painter& p, const HandheldLayout& l, int32_t table) {
    const uint32_t dark = table == 3 ? 0x525263 : 0x005AFF;
    const uint32_t light = table == 3 ? 0x9494AD : 0x5ACEFF;
    const int32_t x0 = l.pic_x;
    const int32_t top = l.pic_y + l.pic_h;
    fill_rect(p, x0, top, 160, l.canvas_h - top, dark);
    // The edge slants one column every 4 rows over the last 28 rows.
    for (int32_t y = std::max(top, l.usable_h - 28); y < l.usable_h; y++) {
        // Runs from column 152 in the first of the 28 rows to 146 in the last. The count starts at
        // usable_h - 28 even when the picture hides the upper part, so the slant keeps its place.
        const int32_t edge = 152 - (y - (l.usable_h - 28)) / 4;
        put(p, x0 + edge, y, kBlack);
        put(p, x0 + edge + 1, y, dark);
        for (int32_t x = edge + 2; x <= 157; x++) put(p, x0 + x, y, light);
    }
    notch(p, top, x0 + 80, 12, 6, x0 + 68, x0 + 92, dark);
    const uint32_t colours[3] = {kBlack, kWhite, light};
    const int32_t gap_l = l.dpad.x - (l.left.x + l.left.w);
    const int32_t gap_r = l.right.x - (l.dpad.x + l.dpad.w);
    // The ornament is 13 wide and needs a free column on each side, hence 15. If either gap beside
    // the D-pad is narrower, both ornaments move to the lower corners, so they always match.
    if (gap_l >= 15 && gap_r >= 15) {
        digit_pattern(p, l.left.x + l.left.w + (gap_l - 13) / 2, l.dpad.y, kDecoration, 13, colours);
        digit_pattern(p, l.dpad.x + l.dpad.w + (gap_r - 13) / 2, l.dpad.y, kDecoration, 13, colours, true);
    } else {
        digit_pattern(p, x0 + 2, l.usable_h - 15, kDecoration, 13, colours);
        digit_pattern(p, x0 + 145, l.usable_h - 15, kDecoration, 13, colours, true);
    }
}

void rebuild_backdrop(HandheldSkin* skin, GameContext* game, const HandheldScene* scene,
                      const PictureView& raw) {
    PictureView pic = raw;
    // Prefers the deflickered picture, but only while it has the size of the raw one. Its stride
    // equals its width, unlike the raw picture's, which may differ.
    if (skin->picture && !skin->use_raw && skin->picture_w == raw.width && skin->picture_h == raw.height) {
        pic = PictureView{skin->picture, skin->picture_w, skin->picture_h, skin->picture_w};
    }
    // The play state is copied before the early return, so the skin has it even when nothing can
    // be drawn. A negative table leaves the last known one in place.
    const GameStatus st = game_status(game);
    skin->in_play = st.in_play != 0;
    skin->ball_live = st.play_live != 0;
    if (st.table >= 0) skin->table = st.table;
    if (!skin->output || !skin->backdrop || scene->no_game_yet || !pic.pixels) return;

    HandheldLayout* l = scene->layout;
    const int32_t variant = layout_variant(st, game->profile, pic.height);
    // Recomputes the shared layout in place for this picture and state, so the sizes read from it
    // below are only right after this call.
    layout_compute(l, pic.width, pic.height, variant, st.in_play != 0, scene->controls && st.in_play != 0);

    const size_t n = static_cast<size_t>(l->canvas_w) * l->canvas_h;
    std::fill(skin->backdrop, skin->backdrop + n, 0u);
    // Stored in the skin because handheld_compose tints the keys and menu with the same amounts.
    measure_fade(pic.pixels, pic.width, pic.height, pic.stride, &skin->lighten, &skin->darken);
    const Painter p{Canvas{skin->backdrop, l->canvas_w, l->canvas_h, l->canvas_w}, skin->lighten,
                    skin->darken};
    if (l->variant == 1) {
        lower_table_a(p, *l, skin->table);
    } else if (l->variant == 2) {
        lower_table_b(p, *l, skin->table);
    } else {
        // A chain of fallbacks: stage extension, then bordered window, then plain fill, each tried
        // only if the one before drew nothing. The last two sample colours from the picture, which
        // already carries any fade, and so write them directly instead of through put.
        const BackdropCanvas canvas{skin->backdrop, l->canvas_w, l->canvas_h, l->pic_x,
                                    l->pic_y,       l->pic_w,    l->pic_h};
        bool drawn = l->variant == 3 && draw_stage_extension(canvas, pic.pixels, pic.stride, st, game);
        if (!drawn) drawn = st.mode == 5 && bordered_window(skin->backdrop, *l, pic.pixels, pic.stride);
        if (!drawn) plain_surroundings(skin->backdrop, *l, pic.pixels, pic.stride, st, game);
    }
    // The picture goes in last, so it covers whatever the surroundings drew into its area, such as
    // the row above a notch. It is clipped to the canvas and its top byte is cleared.
    for (int32_t y = 0; y < pic.height; y++) {
        const int32_t cy = l->pic_y + y;
        if (cy < 0 || cy >= l->canvas_h) continue;
        for (int32_t x = 0; x < pic.width; x++) {
            const int32_t cx = l->pic_x + x;
            if (cx < 0 || cx >= l->canvas_w) continue;
            skin->backdrop[static_cast<int64_t>(cy) * l->canvas_w + cx] =
                pic.pixels[static_cast<int64_t>(y) * pic.stride + x] & 0xFFFFFF;
        }
    }
    // Records the layout this backdrop belongs to. A new layout value that affects the drawing has
    // to be added both here and in cache_matches, or a stale backdrop would be kept.
    skin->backdrop_valid = true;
    skin->cache_window_w = l->window_w;
    skin->cache_window_h = l->window_h;
    skin->cache_canvas_w = l->canvas_w;
    skin->cache_canvas_h = l->canvas_h;
    skin->cache_keys_bottom = l->keys_bottom;
    skin->cache_pic_x = l->pic_x;
    skin->cache_pic_y = l->pic_y;
    skin->cache_pic_w = l->pic_w;
    skin->cache_pic_h = l->pic_h;
    skin->cache_side_inset = l->side_inset;
    skin->cache_variant = l->variant;
    skin->cache_in_play_status = l->in_play_status;
    skin->cache_keys_hidden = l->keys_hidden;
}

bool cache_matches(const HandheldSkin* s, const HandheldLayout* l) {
    return s->backdrop_valid && s->cache_window_w == l->window_w && s->cache_window_h == l->window_h &&
           s->cache_canvas_w == l->canvas_w && s->cache_canvas_h == l->canvas_h &&
           s->cache_keys_bottom == l->keys_bottom && s->cache_pic_x == l->pic_x &&
           s->cache_pic_y == l->pic_y && s->cache_pic_w == l->pic_w && s->cache_pic_h == l->pic_h &&
           s->cache_side_inset == l->side_inset && s->cache_variant == l->variant &&
           s->cache_in_play_status == l->in_play_status && s->cache_keys_hidden == l->keys_hidden;
}

// Both conditions are needed: with a positive ahead but no pixels, the game's own picture and
// serial are used instead.
bool looks_ahead(const HandheldScene* scene) { return scene->ahead > 0 && scene->shown.pixels; }

// The picture the player sees: the look-ahead one or the game's own.
PictureView shown_picture(const HandheldScene* scene, const GameContext* game) {
    return looks_ahead(scene) ? scene->shown : game_picture(game);
}

int32_t shown_serial(const HandheldScene* scene, const GameContext* game) {
    return looks_ahead(scene) ? scene->shown_serial : picture_serial(game);
}

void take_picture(HandheldSkin* skin, GameContext* game, const HandheldScene* scene) {
    const PictureView raw = shown_picture(scene, game);
    // Leaves needs_reset and the old picture as they are, so a later call tries again.
    if (!raw.pixels) return;
    const PictureView real = game_picture(game);
    const int32_t real_serial = picture_serial(game);
    // While looking ahead, only the game's own picture is pushed to the deflicker state, once for
    // each serial, or again after a failed push or a reset. The look-ahead picture goes through
    // deflicker_peek. This needs both pictures to be the same size; otherwise the shown one is
    // applied directly.
    if (looks_ahead(scene) && real.pixels && real.width == raw.width && real.height == raw.height) {
        if (real_serial != skin->real_serial || !skin->real_taken || skin->needs_reset) {
            skin->real_taken =
                deflicker_push(&skin->deflicker, real.pixels, real.width, real.height, real.stride);
            skin->real_serial = real_serial;
        }
        skin->picture =
            deflicker_peek(&skin->deflicker, raw.pixels, raw.width, raw.height, raw.stride, scene->ahead);
    } else {
        skin->picture = deflicker_apply(&skin->deflicker, raw.pixels, raw.width, raw.height, raw.stride);
        // Remembered here too, so that switching to look-ahead does not push the same game picture
        // a second time.
        skin->real_serial = real_serial;
        skin->real_taken = skin->picture != nullptr;
    }
    skin->picture_w = raw.width;
    skin->picture_h = raw.height;
    skin->picture_serial = shown_serial(scene, game);
    skin->needs_reset = false;
}

}  // namespace

bool skin_init(HandheldSkin* skin) {
    // Allocates only what is missing, so a repeated call after a partial failure keeps the buffer
    // it has. Both pointers must therefore be null or valid before the first call.
    for (uint32_t** buffer : {&skin->output, &skin->backdrop}) {
        if (*buffer) continue;
        *buffer = static_cast<uint32_t*>(present_alloc(kCanvasPixels * sizeof(uint32_t)));
        if (*buffer) std::memset(*buffer, 0, kCanvasPixels * sizeof(uint32_t));
    }
    skin->backdrop_valid = false;
    return skin->output && skin->backdrop;
}

void skin_free(HandheldSkin* skin) {
    present_release(skin->output);
    present_release(skin->backdrop);
    skin->output = nullptr;
    skin->backdrop = nullptr;
    deflicker_free(&skin->deflicker);
    // The picture pointer came from the deflicker state, which has just been freed, so it is
    // cleared and not released on its own.
    skin->picture = nullptr;
    skin->backdrop_valid = false;
}

// Reads a fade off the picture itself: if even the darkest channel value is well above 0 the
// picture is fading to white, and if the brightest is well below 255 it is fading to black. The
// status band is left out at the two heights that include it.
void measure_fade(const uint32_t* pixels, int32_t w, int32_t h, int32_t stride, int32_t* lighten,
                  int32_t* darken) {
    const int32_t rows = (h == kWholeTableHeight || h == kScreenWithBandHeight) ? h - kStatusBandRows : h;
    uint32_t lo = 255;
    uint32_t hi = 0;
    for (int32_t y = 0; y < rows; y++) {
        const uint32_t* r = pixels + static_cast<int64_t>(y) * stride;
        for (int32_t x = 0; x < w; x++) {
            const uint32_t v = r[x];
            const uint32_t c0 = v & 0xFF;
            const uint32_t c1 = v >> 8 & 0xFF;
            const uint32_t c2 = v >> 16 & 0xFF;
            lo = std::min({lo, c0, c1, c2});
            hi = std::max({hi, c0, c1, c2});
        }
    }
    // An empty picture would keep lo = 255 and hi = 0 and count as fully faded both ways, so it is
    // set to no fade. Amounts run from 0 to 256: lo = 132 gives 124 * 256 / 247 = 128, about half
    // way to white.
    if (rows <= 0 || w <= 0) lo = 0, hi = 255;
    *lighten = lo > 8 ? static_cast<int32_t>((lo - 8) * 256 / 247) : 0;
    *darken = hi < 247 ? static_cast<int32_t>((247 - hi) * 256 / 247) : 0;
}

// Moves each channel towards 255 by lighten / 256, then towards 0 by darken / 256. With lighten at
// 128 a channel of 55 becomes 55 + 100 = 155; an amount of 256 reaches pure white or black. The
// top byte is dropped.
uint32_t fade_colour(uint32_t colour, int32_t lighten, int32_t darken) {
    if (!lighten && !darken) return colour & 0xFFFFFF;
    uint32_t out = 0;
    for (int s = 0; s <= 16; s += 8) {
        int32_t x = static_cast<int32_t>(colour >> s & 0xFF);
        if (lighten) x += (255 - x) * lighten / 256;
        if (darken) x -= x * darken / 256;
        out |= static_cast<uint32_t>(x) << s;
    }
    return out;
}

void handheld_frame(HandheldSkin* skin, GameContext* game, const HandheldScene* scene) {
    if (!game) return;
    // An unchanged serial means there is nothing new to do, unless no processed picture exists yet
    // or a reset is pending.
    if (shown_serial(scene, game) == skin->picture_serial && skin->picture && !skin->needs_reset) return;
    take_picture(skin, game, scene);
    rebuild_backdrop(skin, game, scene, shown_picture(scene, game));
}

HandheldCanvas handheld_compose(HandheldSkin* skin, GameContext* game, const HandheldScene* scene) {
    HandheldCanvas out{};
    if (!game) return out;
    // Covers a compose call that comes before any handheld_frame, or after a reset was requested.
    if (!skin->picture || skin->needs_reset) {
        take_picture(skin, game, scene);
        rebuild_backdrop(skin, game, scene, shown_picture(scene, game));
    }
    const PictureView raw = shown_picture(scene, game);
    PictureView pic = raw;
    if (skin->picture && skin->picture_w == raw.width && skin->picture_h == raw.height) {
        pic = PictureView{skin->picture, skin->picture_w, skin->picture_h, skin->picture_w};
    }
    // Here the canvas is the bare picture with its own size and stride, so callers have to use the
    // returned dimensions and not the layout's.
    if (!skin->output || !skin->backdrop || scene->no_game_yet) {
        out.pixels = pic.pixels;
        out.width = pic.width;
        out.height = pic.height;
        out.stride = pic.stride;
        return out;
    }
    HandheldLayout* l = scene->layout;
    // The layout may have changed since the backdrop was drawn, for example after a resize. The
    // rebuild can alter the layout again, so its sizes are read only after this line.
    if (!cache_matches(skin, l)) rebuild_backdrop(skin, game, scene, raw);
    // The theme follows this record's copy of the game state, taken with the backdrop.
    const MenuView& v = *scene->view;
    const int32_t theme_index = skin->in_play ? theme_of_table(skin->table) : 2;
    const KeyTheme& theme = kKeyThemeTable[theme_index < kKeyThemes ? theme_index : 2];
    const bool not_live = !skin->ball_live;

    const size_t n = static_cast<size_t>(l->canvas_w) * l->canvas_h;
    // Starting from a fresh copy removes the keys, message and menu of the previous frame.
    std::memcpy(skin->output, skin->backdrop, n * sizeof(uint32_t));
    const Painter p{Canvas{skin->output, l->canvas_w, l->canvas_h, l->canvas_w}, skin->lighten, skin->darken};
    // When set, the D-pad shows no TILT label and its centre may light instead, provided no arm is
    // lit. The label therefore appears only with the ball live and a theme without letters.
    const bool c = not_live || theme.label;

    small_key(p, l->menu_key, "MENU", v.highlight[kKeyMenu]);
    small_key(p, l->start_key, "START", v.highlight[kKeyStart]);
    if (!l->keys_hidden) {
        const bool centre_lit = c && v.key_lights == 0 && v.highlight[kKeyDpad] > 0.5f;
        dpad(p, *l, theme, v.key_lights, centre_lit, !c);
        button(p, l->left, 0, v.highlight[kKeyLeft], theme, scene->icons);
        button(p, l->right, 1, v.highlight[kKeyRight], theme, scene->icons);
    }
    // No key ever covers the game.
    for (int32_t y = std::max(l->pic_y, 0); y < std::min(l->pic_y + l->pic_h, l->canvas_h); y++) {
        const int64_t at = static_cast<int64_t>(y) * l->canvas_w;
        // The backdrop already holds the picture, so its rows are copied back from there. The
        // width test keeps a picture lying wholly off the canvas from producing a negative copy
        // size.
        const int32_t x0 = std::max(l->pic_x, 0);
        const int32_t x1 = std::min(l->pic_x + l->pic_w, l->canvas_w);
        if (x1 > x0)
            std::memcpy(skin->output + at + x0, skin->backdrop + at + x0, (x1 - x0) * sizeof(uint32_t));
    }
    // The message and menu lie over the picture, so they have to follow the copy above, which
    // would erase them. An open menu hides the message, and one with no rows and no texts is
    // skipped, which also leaves the canvas undimmed.
    if (!v.menu_open && v.message) message_band(p, *l, v.message, v.message_line);
    if (v.menu_open && (v.row_count > 0 || v.about_count > 0)) {
        menu(p, *l, v);
    }
    // The result points into the skin's own output buffer, so the next compose overwrites it and
    // skin_free ends its life.
    out.pixels = skin->output;
    out.width = l->canvas_w;
    out.height = l->canvas_h;
    out.stride = l->canvas_w;
    return out;
}
