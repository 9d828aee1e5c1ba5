// The main window's paint on SDL2: the picture's texture, the text over it and their present,
// at once or at the refresh wait's vsynced present.
#include <SDL.h>
#include <SDL_ttf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/sdl/present_plan.h"
#include "platform/sdl/sdl_window_internal.h"
#include "platform/window.h"

namespace {

constexpr int kFontSlots = 8;
constexpr size_t kTextBytes = 512;

// Where distributions put DejaVu Sans Bold; the first that exists is used.
constexpr const char* kFontPaths[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/DejaVuSans-Bold.ttf",
    "/usr/local/share/fonts/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/X11/TTF/DejaVuSans-Bold.ttf",
};

struct FontSlot {
    int32_t height;
    TTF_Font* font;
};

struct Paint {
    // The last picture, kept so that a present without new drawing shows it again. The texture only
    // grows: the picture sits in its top-left corner, picture_w by picture_h.
    SDL_Texture* texture;
    int32_t texture_w;
    int32_t texture_h;
    int32_t picture_w;
    int32_t picture_h;
    bool has_picture;
    SDL_Rect picture_rect;

    SDL_Texture* text_texture;
    char text[kTextBytes];  // what text_texture shows
    int32_t text_font_height;
    int32_t text_width_limit;  // the width it was laid out for
    int32_t text_w;
    int32_t text_h;
    bool has_text;
    SDL_Rect text_rect;
    int32_t client_w;
    int32_t client_h;

    PresentPlan present;

    FontSlot fonts[kFontSlots];
    int32_t next_font_slot;
    bool font_searched;
    const char* font_path;  // null: no font, no text
};

Paint g_paint;

TTF_Font* font_of_height(int32_t height) {
    if (!TTF_WasInit() || height <= 0) return nullptr;
    if (!g_paint.font_searched) {
        g_paint.font_searched = true;
        for (const char* path : kFontPaths) {
            if (access(path, R_OK) == 0) {
                g_paint.font_path = path;
                break;
            }
        }
        if (!g_paint.font_path) {
            std::fprintf(stderr, "corvane: DejaVu Sans Bold not found, texts are not shown\n");
        }
    }
    if (!g_paint.font_path) return nullptr;
    for (const FontSlot& s : g_paint.fonts) {
        if (s.font && s.height == height) return s.font;
    }
    // Window sizes come and go while resizing; the oldest size gives its slot up.
    TTF_Font* font = TTF_OpenFont(g_paint.font_path, height);
    if (!font) return nullptr;
    FontSlot* slot = &g_paint.fonts[g_paint.next_font_slot];
    g_paint.next_font_slot = (g_paint.next_font_slot + 1) % kFontSlots;
    if (slot->font) TTF_CloseFont(slot->font);
    *slot = FontSlot{height, font};
    return font;
}

void close_fonts() {
    for (FontSlot& s : g_paint.fonts) {
        if (s.font) TTF_CloseFont(s.font);
        s = FontSlot{};
    }
    g_paint.next_font_slot = 0;
}

void drop_text_texture() {
    if (g_paint.text_texture) SDL_DestroyTexture(g_paint.text_texture);
    g_paint.text_texture = nullptr;
    g_paint.text[0] = 0;
}

// One line where it fits the width, else wrapped onto centred lines of that width; smaller when a
// single word is wider still. Null without a font.
SDL_Surface* render_text(const char* text, int32_t font_height, int32_t width) {
    const SDL_Color white = {255, 255, 255, 255};
    const SDL_Color black = {0, 0, 0, 255};
    for (int32_t height = font_height; height >= 6; height = height * 4 / 5) {
        TTF_Font* font = font_of_height(height);
        if (!font) return nullptr;
        SDL_Surface* surface = TTF_RenderUTF8_Shaded(font, text, white, black);
        if (!surface || surface->w <= width) return surface;
        SDL_FreeSurface(surface);
#if SDL_TTF_VERSION_ATLEAST(2, 20, 0)
        TTF_SetFontWrappedAlign(font, TTF_WRAPPED_ALIGN_CENTER);
#endif
        surface = TTF_RenderUTF8_Shaded_Wrapped(font, text, white, black, static_cast<uint32_t>(width));
        if (!surface || surface->w <= width) return surface;
        SDL_FreeSurface(surface);
    }
    return nullptr;
}

// The text's picture, rendered again only when the text, its height or its width changes.
void prepare_text(const char* text, int32_t font_height, int32_t width) {
    const size_t len = std::strlen(text);
    if (g_paint.text_texture && len < kTextBytes && font_height == g_paint.text_font_height &&
        width == g_paint.text_width_limit && std::strcmp(text, g_paint.text) == 0) {
        return;
    }
    drop_text_texture();
    SDL_Surface* surface = render_text(text, font_height, width);
    if (!surface) return;
    g_paint.text_texture = SDL_CreateTextureFromSurface(sdl_main_renderer(), surface);
    g_paint.text_w = surface->w;
    g_paint.text_h = surface->h;
    SDL_FreeSurface(surface);
    if (!g_paint.text_texture) return;
    // A text too long to keep is rendered again at every paint; status texts are far shorter.
    if (len < kTextBytes) std::memcpy(g_paint.text, text, len + 1);
    g_paint.text_font_height = font_height;
    g_paint.text_width_limit = width;
}

// A texture made anew at each change of picture size (the whole-table view goes on and off with the
// game) hands its pixel store back to the allocator each time, and the heap fragments; so it is
// made again only when the picture outgrows it.
bool reserve_texture(int32_t w, int32_t h) {
    if (g_paint.texture && w <= g_paint.texture_w && h <= g_paint.texture_h) return true;
    const int32_t tw = g_paint.texture ? std::max(w, g_paint.texture_w) : w;
    const int32_t th = g_paint.texture ? std::max(h, g_paint.texture_h) : h;
    if (g_paint.texture) SDL_DestroyTexture(g_paint.texture);
    g_paint.texture =
        SDL_CreateTexture(sdl_main_renderer(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, tw, th);
    if (!g_paint.texture) {
        g_paint.texture_w = g_paint.texture_h = 0;
        return false;
    }
    g_paint.texture_w = tw;
    g_paint.texture_h = th;
    // The pixels carry no alpha; they replace what is below them.
    SDL_SetTextureBlendMode(g_paint.texture, SDL_BLENDMODE_NONE);
    return true;
}

bool upload_picture(const ComposedFrame& f) {
    if (!reserve_texture(f.width, f.height)) return false;
    // One column and one row beyond the picture repeat its edge, where the texture has room: a
    // smooth stretch samples them at the picture's right and bottom edges.
    const int32_t w = std::min(f.width + 1, g_paint.texture_w);
    const int32_t h = std::min(f.height + 1, g_paint.texture_h);
    const SDL_Rect area = {0, 0, w, h};
    void* target = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(g_paint.texture, &area, &target, &pitch) != 0) return false;
    const size_t row_bytes = static_cast<size_t>(f.width) * 4;
    for (int32_t y = 0; y < h; y++) {
        uint32_t* row =
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target) + static_cast<ptrdiff_t>(y) * pitch);
        const int32_t from = std::min(y, f.height - 1);
        std::memcpy(row, f.pixels + static_cast<ptrdiff_t>(from) * f.stride, row_bytes);
        if (w > f.width) row[f.width] = row[f.width - 1];
    }
    SDL_UnlockTexture(g_paint.texture);
    g_paint.picture_w = f.width;
    g_paint.picture_h = f.height;
#if SDL_VERSION_ATLEAST(2, 0, 12)
    SDL_SetTextureScaleMode(g_paint.texture, f.smooth_stretch ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
#endif
    return true;
}

// Draws the kept picture and text over black; the back buffer is undefined after every present.
void draw_scene() {
    SDL_Renderer* r = sdl_main_renderer();
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    if (g_paint.has_picture && g_paint.texture) {
        const SDL_Rect source = {0, 0, g_paint.picture_w, g_paint.picture_h};
        SDL_RenderCopy(r, g_paint.texture, &source, &g_paint.picture_rect);
    }
    if (g_paint.has_text && g_paint.text_texture) {
        const SDL_Rect& box = g_paint.text_rect;
        const SDL_Rect full = {box.x + (box.w - g_paint.text_w) / 2, box.y + (box.h - g_paint.text_h) / 2,
                               g_paint.text_w, g_paint.text_h};
        // Wrapped lines reach above and below the box, centred on its middle; the window cuts them.
        const SDL_Rect window = {0, 0, g_paint.client_w, g_paint.client_h};
        SDL_Rect shown;
        if (SDL_IntersectRect(&full, &window, &shown)) {
            const SDL_Rect src = {shown.x - full.x, shown.y - full.y, shown.w, shown.h};
            SDL_RenderCopy(r, g_paint.text_texture, &src, &shown);
        }
    }
}

}  // namespace

SDL_Texture* sdl_main_texture() { return g_paint.texture; }

bool sdl_flush_at_refresh() {
    if (!sdl_main_renderer() || !sdl_main_vsync() || sdl_main_off_screen()) return false;
    if (present_at_refresh_wait(&g_paint.present)) draw_scene();
    SDL_RenderPresent(sdl_main_renderer());
    return true;
}

void sdl_paint_release() {
    drop_text_texture();
    close_fonts();
    if (g_paint.texture) SDL_DestroyTexture(g_paint.texture);
    g_paint = Paint{};
}

void platform_paint(const PaintPlan* plan, bool before_refresh_wait) {
    if (!sdl_main_renderer()) return;
    const ComposedFrame& f = plan->frame;
    g_paint.has_picture =
        f.pixels && f.width > 0 && f.height > 0 && f.dest_w > 0 && f.dest_h > 0 && upload_picture(f);
    g_paint.picture_rect = SDL_Rect{f.dest_x, f.dest_y, f.dest_w, f.dest_h};
    g_paint.client_w = plan->client_w;
    g_paint.client_h = plan->client_h;
    g_paint.has_text = plan->text && plan->text[0] && plan->text_rect.w > 0 && plan->text_rect.h > 0;
    if (g_paint.has_text) {
        prepare_text(plan->text, plan->font_height, plan->text_rect.w);
        g_paint.text_rect =
            SDL_Rect{plan->text_rect.x, plan->text_rect.y, plan->text_rect.w, plan->text_rect.h};
    }
    // Nothing to show while the window is off the screen (the self-test never shows it); the kept
    // picture is drawn when a present needs it.
    if (sdl_main_off_screen()) {
        present_dropped(&g_paint.present);
        return;
    }
    // The clear blackens everything the picture leaves free, the plan's black rectangles included.
    draw_scene();
    if (present_after_paint(&g_paint.present, before_refresh_wait)) SDL_RenderPresent(sdl_main_renderer());
}
