#include "platform/win32/win32_shared.h"

#include <cstring>

#include "platform/window.h"

namespace {

// One font at a time: the height changes only when the window is resized.
struct FontCache {
    HFONT font;
    int32_t height;
};

FontCache g_font;

HFONT font_for_height(int32_t height) {
    if (g_font.font && g_font.height == height) return g_font.font;
    if (g_font.font) DeleteObject(g_font.font);
    // A negative height asks for the character height rather than the cell height.
    g_font.font =
        CreateFontW(-height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
    g_font.height = g_font.font ? height : 0;
    return g_font.font;
}

void fill_black(HDC dc, const PlatformRect& r) {
    if (r.w <= 0 || r.h <= 0) return;
    const RECT rect = {r.x, r.y, r.x + r.w, r.y + r.h};
    FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

void draw_frame(HDC dc, const ComposedFrame& f) {
    BITMAPINFO bmi;
    std::memset(&bmi, 0, sizeof bmi);
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = f.stride;
    bmi.bmiHeader.biHeight = -f.height;  // rows top to bottom
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    if (f.smooth_stretch) {
        SetStretchBltMode(dc, HALFTONE);
        // HALFTONE leaves the brush origin undefined.
        SetBrushOrgEx(dc, 0, 0, nullptr);
    } else {
        SetStretchBltMode(dc, COLORONCOLOR);
    }
    StretchDIBits(dc, f.dest_x, f.dest_y, f.dest_w, f.dest_h, 0, 0, f.width, f.height, f.pixels, &bmi,
                  DIB_RGB_COLORS, SRCCOPY);
}

void draw_text(HDC dc, const PaintPlan& plan) {
    wchar_t text[512];
    utf8_to_wide(plan.text, text, 512);
    HFONT font = font_for_height(plan.font_height);
    HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, OPAQUE);
    const PlatformRect& r = plan.text_rect;
    // Wider than the box, the text goes onto more lines of its width, centred on the box's middle.
    RECT measured = {r.x, 0, r.x + r.w, 0};
    DrawTextW(dc, text, -1, &measured, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
    const LONG height = measured.bottom - measured.top;
    const LONG top = r.y + (r.h - height) / 2;
    RECT rect = {r.x, top, r.x + r.w, top + height};
    DrawTextW(dc, text, -1, &rect, DT_CENTER | DT_WORDBREAK);
    if (old_font) SelectObject(dc, old_font);
}

}  // namespace

// GDI shows at once, so there is nothing to hold back for the refresh wait.
void platform_paint(const PaintPlan* plan, bool /*before_refresh_wait*/) {
    HWND hwnd = win32_main_window();
    HDC dc = win32_paint_dc();
    const bool own_dc = dc == nullptr;
    if (own_dc) {
        if (!hwnd) return;
        dc = GetDC(hwnd);
        if (!dc) return;
    }
    const int32_t black_count = plan->black_count < 0 ? 0 : plan->black_count > 4 ? 4 : plan->black_count;
    for (int32_t i = 0; i < black_count; i++) fill_black(dc, plan->black[i]);
    const ComposedFrame& f = plan->frame;
    if (f.pixels && f.width > 0 && f.height > 0 && f.dest_w > 0 && f.dest_h > 0) draw_frame(dc, f);
    if (plan->text && plan->text[0]) draw_text(dc, *plan);
    if (own_dc) ReleaseDC(hwnd, dc);
}
