// The brightness and flatness scan of a picture before it is published: the smallest and the largest
// byte seen in each of 32 byte lanes (lane j holds channel j mod 4 of the pixels), with an
// optional copy of the rows on the way, so that the decision and the copy take one pass.
#pragma once

#include <cstdint>

struct PictureScan {
    alignas(16) uint8_t low[32];
    alignas(16) uint8_t high[32];
    uint32_t first;  // the first pixel of the picture: flat means every pixel equals it
};

void picture_scan_start(PictureScan* s, uint32_t first);
// Takes in n rows of w pixels, stride pixels apart; with out non-null, stores them there too (same
// stride).
void picture_scan_rows(PictureScan* s, const uint32_t* rows, int stride, int n, int w, uint32_t* out);
// The smallest red, green or blue value taken in so far (255 for none); whether any pixel differed
// from the first into *differs. Alpha never counts for the level; it does for differs.
uint32_t picture_scan_level(const PictureScan* s, bool* differs);
// Stores value into n rows of w pixels, stride pixels apart.
void picture_fill_rows(uint32_t* out, int stride, int n, int w, uint32_t value);
