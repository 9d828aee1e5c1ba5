// Line rendering through the line routes. (Drawing is filled in with the video issue.)
#include "machine/machine.h"
#include "machine/ppu.h"

void ppu_build_tables() {}

void render_scanline(Machine*) {}

void ppu_set_line_routes(Machine* m, const LineRoute* routes, int count, int width, int height) {
    const int n = count < 0 ? 0 : (count > 4 ? 4 : count);
    for (int i = 0; i < n; i++) m->s.routes[i] = routes[i];
    m->s.route_count = n;
    m->s.picture_width = width > 256 ? 256 : width;
    m->s.picture_height = height > 320 ? 320 : height;
}

void ppu_set_palette_latch(Machine* m, bool on) {
    m->palette_latch_on = on ? 1 : 0;
    for (int set = 0; set < 2; set++) {
        for (int i = 0; i < 64; i++) {
            m->palette_latch[set * 128 + i] = m->s.sets[set].bg_palette[i];
            m->palette_latch[set * 128 + 64 + i] = m->s.sets[set].obj_palette[i];
        }
    }
}

PictureView ppu_picture(const Machine* m) {
    return PictureView{m->picture, m->s.picture_width, m->s.picture_height, 256};
}

const uint8_t* ppu_bg_palette(const Machine* m, int set) {
    return m->palette_latch_on ? &m->palette_latch[(set & 1) * 128] : m->s.sets[set & 1].bg_palette;
}
