// The video unit: display timing, its registers and the picture.
#pragma once

#include <cstdint>

struct Machine;
struct LineRoute;

struct PictureView {
    const uint32_t* pixels;
    int width;
    int height;
    int stride;  // in pixels
};

void ppu_reset(Machine* m);
void ppu_restart(Machine* m);
// Runs the timing state machine until the next event lies after now.
void ppu_catch_up(Machine* m);
// Evaluates the combined STAT condition and requests the interrupt on a rising edge.
void ppu_update_stat(Machine* m);
uint8_t ppu_read(Machine* m, uint8_t r);
void ppu_write(Machine* m, uint8_t r, uint8_t value);

// --- ppu_render.cpp ---
// Process-wide tables (colour intensities, tile expansion, CPU features), built once.
void ppu_build_tables();
// Whether the processor offers SSSE3, which the tile expansion and sprite rows use by default.
bool ppu_has_ssse3();
// Chooses the machine's tile and sprite colouring for comparisons: SSSE3 (only where present) or
// the plain path, which gives identical pictures. Returns whether SSSE3 is now in use.
bool ppu_use_ssse3(Machine* m, bool on);
// Whether the processor and the system offer AVX2, which the tile decoding and colouring use by
// default where SSSE3 colouring is on.
bool ppu_has_avx2();
// Chooses AVX2 (only where present) or the SSSE3 path under it, which gives identical pictures.
// Returns whether AVX2 is now in use.
bool ppu_use_avx2(Machine* m, bool on);
// Whether the processor and the system offer AVX-512 (the foundation and the byte and word
// operations), which the tile decoding and colouring use by default where AVX2 is on.
bool ppu_has_avx512();
// Chooses AVX-512 decoding and colouring (only where present) or the AVX2 path under it, which gives
// identical pictures. Returns whether AVX-512 is now in use.
bool ppu_use_avx512(Machine* m, bool on);
// Whether the processor and the system offer GFNI, which the AVX2 tile decoding uses by default,
// and the AVX-512 one where the byte permutes (VBMI) are there too.
bool ppu_has_gfni();
// Whether the AVX-512 decoding can use GFNI: AVX-512, GFNI and VBMI are all there.
bool ppu_has_gfni_avx512();
// Chooses the decoding with GFNI (only where present) or the AVX2 or AVX-512 one under it, which
// give identical pictures. Returns whether GFNI is now in use.
bool ppu_use_gfni(Machine* m, bool on);
// Renders line LY through the line routes into the picture.
void render_scanline(Machine* m);
void ppu_set_line_routes(Machine* m, const LineRoute* routes, int count, int width, int height);
void ppu_set_palette_latch(Machine* m, bool on);
PictureView ppu_picture(const Machine* m);
const uint8_t* ppu_bg_palette(const Machine* m, int set);
