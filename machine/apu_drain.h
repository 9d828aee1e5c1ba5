// Counting the output frames a held level fills, the sound unit's inner loop, apart so that it
// can be checked against the plain loop it replaces.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

// Takes whole frames of `full` clocks off c for as long as c stays at least p, rounding each
// step as `do c -= full; while (0.0 + c >= p);` does, and returns their count. Within one binade
// [B, 2B) of c, a step whose exact result stays at B or above rounds to the same grid each time,
// so after two such steps (the first may round a tie the other way) every further one takes off
// the same amount: those are counted in one go, with every product and difference exact.
inline uint32_t drain_frames(double& c, double full, double p) {
    uint32_t n = 0;
    // A level between nearby events fills a few frames: those are cheaper one by one.
    if (!(c >= 24.0 * p)) {
        do {
            c -= full;
            n++;
        } while (0.0 + c >= p);
        return n;
    }
    int in_grid = 0;
    for (;;) {
        const double x = c;
        const double binade = std::bit_cast<double>(std::bit_cast<uint64_t>(x) & 0xFFF0000000000000ull);
        const bool grid = full == p && x - binade >= full;
        c = x - full;
        n++;
        if (!(0.0 + c >= p)) return n;
        in_grid = grid ? in_grid + 1 : 0;
        if (in_grid < 2) continue;
        in_grid = 0;
        const double d = x - c;
        const double y = c - binade;
        if (!(y >= full)) continue;
        auto valid = [&](double k) { return k >= 1.0 && y - (k - 1.0) * d >= full; };
        double k = std::floor((y - full) / d) + 1.0;
        while (k > 0.0 && !valid(k)) k -= 1.0;
        while (valid(k + 1.0)) k += 1.0;
        c = binade + (y - k * d);
        n += static_cast<uint32_t>(k);
        if (!(0.0 + c >= p)) return n;
    }
}
