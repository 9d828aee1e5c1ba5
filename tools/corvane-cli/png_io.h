// PNG files for pictures: screenshots out, reference images in. Pixels are 0x00RRGGBB.
#pragma once

#include <cstddef>
#include <cstdint>

// False when the build has no PNG library; the functions below then fail with
// "PNG support is not built in".
bool have_png_support();

// Writes width x height pixels (rows stride pixels apart) as an 8-bit RGB PNG. On failure returns
// false with a one-line message.
bool write_png_file(const char* path, const uint32_t* pixels, int width, int height, int stride, char* error,
                    size_t error_size);

// Reads any PNG of at most max_width x max_height pixels as 8-bit RGB (palettes and grey expanded,
// 16-bit reduced, alpha dropped, no gamma change) into a new buffer of width x height pixels, to be
// freed with free_png_pixels. A larger picture, or a file larger than such a picture can be, is
// refused before its pixels cost any memory.
bool read_png_file(const char* path, int max_width, int max_height, uint32_t** pixels, int* width,
                   int* height, char* error, size_t error_size);
void free_png_pixels(uint32_t* pixels);
