// Turns an X window dump (xwd, true colour) into a PNG file, so the screenshots of the
// end-to-end runs open anywhere. Stands alone, with no library, because it is also built for the
// build machine when the program itself is cross-compiled.
//
//     xwd2png input.xwd output.png
//     xwd2png --extent input.xwd     prints "width height x y w h": the picture's size and the
//                                    rectangle holding every pixel that is not black (0 0 0 0 if none)
//     xwd2png --centre input.xwd     prints "r g b", the colour of the pixel in the middle
//     xwd2png --pixel X Y input.xwd  prints "r g b", the colour of the pixel at X, Y (0 0 0 outside)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The header fields of an xwd file, in file order, each a 32-bit big-endian word.
enum XwdField : int {
    // Each value is an index into the header's 32-bit words, so word i starts at byte 4 * i. The
    // gaps in the numbering are words this program doesn't use.
    kHeaderSize = 0,
    kFileVersion = 1,
    kPixmapFormat = 2,
    kPixmapWidth = 4,
    kPixmapHeight = 5,
    kByteOrder = 7,
    kBitsPerPixel = 11,
    kBytesPerLine = 12,
    kRedMask = 14,
    kGreenMask = 15,
    kBlueMask = 16,
    kColorCount = 19,
    kFieldCount = 25,
};

constexpr uint32_t kXwdVersion = 7;
constexpr uint32_t kZPixmap = 2;
// Bytes one colour map entry takes in the file. The entries lie between the header and the pixels
// and are only skipped.
constexpr size_t kXwdColorBytes = 12;

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
};

// Appends the file to out in pieces of up to 64 KiB. After a read error it returns false, but out
// keeps what was read before it.
bool read_whole(const char* path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    // A short read ends the loop both at the end of the file and on an error; only ferror tells
    // them apart, and it must be asked before the file is closed.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// The casts come before the shifts because a byte is promoted to signed int, where 0x80 << 24
// would not fit.
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The value of one colour channel scaled to 8 bits.
uint8_t channel(uint32_t pixel, uint32_t mask) {
    // Without this, the search below for the lowest set bit would never find one.
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) shift++;
    // The largest value the channel can hold, given that the mask's bits are adjacent. With mask
    // 0x7C00, shift is 10 and top is 31, so a field of 16 becomes 16 * 255 / 31 = 131, rounded
    // down; an 8-bit channel comes out unchanged.
    const uint32_t top = mask >> shift;
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255u / top);
}

// Each failing path sets error, and image is written only once all the header checks have passed.
bool decode_xwd(const std::vector<uint8_t>& file, Image* image, const char** error) {
    if (file.size() < kFieldCount * 4) {
        *error = "too short for an xwd header";
        return false;
    }
    uint32_t h[kFieldCount];
    for (int i = 0; i < kFieldCount; i++) h[i] = be32(&file[static_cast<size_t>(i) * 4]);
    if (h[kFileVersion] != kXwdVersion || h[kPixmapFormat] != kZPixmap) {
        *error = "not a version 7 ZPixmap dump";
        return false;
    }
    const uint32_t bpp = h[kBitsPerPixel];
    if (bpp != 32 && bpp != 24 && bpp != 16) {
        *error = "only true-colour dumps of 16, 24 or 32 bits a pixel are handled";
        return false;
    }
    // The pixels are found from the header's own size field, not from the 100 bytes of fixed
    // words, since the window's name may follow those. The sum is in 64 bits so that large header
    // values cannot wrap.
    const uint64_t data_at =
        static_cast<uint64_t>(h[kHeaderSize]) + uint64_t{h[kColorCount]} * kXwdColorBytes;
    const uint64_t need = data_at + uint64_t{h[kBytesPerLine]} * h[kPixmapHeight];
    // Later reads rely on these checks and test nothing themselves. The row check is in bits: 100
    // pixels of 24 bits need at least 300 bytes a line, and more is allowed as padding. The height
    // limit is tested before need is used, and within it the 64-bit sum cannot wrap.
    if (h[kPixmapWidth] == 0 || h[kPixmapHeight] == 0 || h[kPixmapWidth] > 16384 ||
        h[kPixmapHeight] > 16384 || uint64_t{h[kBytesPerLine]} * 8 < uint64_t{h[kPixmapWidth]} * bpp ||
        need > file.size()) {
        *error = "sizes in the header do not fit the file";
        return false;
    }
    const bool msb_first = h[kByteOrder] == 1;
    const size_t bytes = bpp / 8;
    image->width = h[kPixmapWidth];
    image->height = h[kPixmapHeight];
    image->rgb.resize(size_t{image->width} * image->height * 3);
    uint8_t* out = image->rgb.data();
    for (uint32_t y = 0; y < image->height; y++) {
        const uint8_t* row = &file[data_at + uint64_t{y} * h[kBytesPerLine]];
        for (uint32_t x = 0; x < image->width; x++) {
            const uint8_t* p = row + size_t{x} * bytes;
            uint32_t pixel = 0;
            // Takes the most significant byte first in either order. For a 32-bit pixel stored
            // least significant byte first as 10 20 30 00 (hex), k runs 3, 2, 1, 0 and pixel
            // becomes 0x00302010.
            for (size_t b = 0; b < bytes; b++) {
                const size_t k = msb_first ? b : bytes - 1 - b;
                pixel = pixel << 8 | p[k];
            }
            *out++ = channel(pixel, h[kRedMask]);
            *out++ = channel(pixel, h[kGreenMask]);
            *out++ = channel(pixel, h[kBlueMask]);
        }
    }
    return true;
}

uint32_t crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= data[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void put_be32(std::vector<uint8_t>* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the body alone, while the checksum covers the type and the body.
void put_chunk(std::vector<uint8_t>* png, const char type[4], const std::vector<uint8_t>& body) {
    put_be32(png, static_cast<uint32_t>(body.size()));
    const size_t start = png->size();
    png->insert(png->end(), type, type + 4);
    png->insert(png->end(), body.begin(), body.end());
    put_be32(png, crc32(&(*png)[start], png->size() - start));
}

// A zlib stream of stored (uncompressed) blocks: screenshots of a few dialogs stay small enough
// and no compressor is needed.
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t at = 0;
    // The test is at the end so that even empty input gets its one final block, which a stream
    // must have.
    do {
        // A stored block's length has 16 bits, so 100000 bytes go out as blocks of 65535 and
        // 34465.
        const size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        // The length is repeated with its bits inverted: 34465 is 0x86A1, written A1 86 and then
        // 5E 79.
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    // Adler-32 over the raw bytes, not over the block headers. For the single byte 1, a and b both
    // end as 2, giving 0x00020002.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(&z, b << 16 | a);
    return z;
}

std::vector<uint8_t> encode_png(const Image& image) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put_be32(&ihdr, image.width);
    put_be32(&ihdr, image.height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    put_chunk(&png, "IHDR", ihdr);
    const size_t row_bytes = size_t{image.width} * 3;
    std::vector<uint8_t> raw;
    // One byte more per row, for the filter type that precedes its pixels.
    raw.reserve((row_bytes + 1) * image.height);
    for (uint32_t y = 0; y < image.height; y++) {
        raw.push_back(0);  // no filter
        const uint8_t* row = &image.rgb[y * row_bytes];
        raw.insert(raw.end(), row, row + row_bytes);
    }
    put_chunk(&png, "IDAT", zlib_stored(raw));
    put_chunk(&png, "IEND", {});
    return png;
}

void print_extent(const Image& image) {
    // right and bottom are exclusive, and left and top start beyond any pixel so that the first
    // hit replaces them. A lone pixel at 5, 7 gives 5 7 1 1.
    uint32_t left = image.width, top = image.height, right = 0, bottom = 0;
    for (uint32_t y = 0; y < image.height; y++) {
        for (uint32_t x = 0; x < image.width; x++) {
            const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
            if (x < left) left = x;
            if (y < top) top = y;
            if (x + 1 > right) right = x + 1;
            if (y + 1 > bottom) bottom = y + 1;
        }
    }
    // right is at least 1 after any hit, so 0 means the picture is all black.
    if (right == 0) left = top = 0;
    std::printf("%u %u %u %u %u %u\n", image.width, image.height, left, top, right - left, bottom - top);
}

void print_centre(const Image& image) {
    if (image.width == 0 || image.height == 0) {
        std::printf("0 0 0\n");
        return;
    }
    // With an even size this is the pixel just right of and below the middle: column 320 of 640.
    const uint8_t* p =
        &image.rgb[(static_cast<size_t>(image.height / 2) * image.width + image.width / 2) * 3];
    std::printf("%u %u %u\n", p[0], p[1], p[2]);
}

void print_pixel(const Image& image, const char* x_text, const char* y_text) {
    // Text that isn't a number is read as 0.
    const long x = std::strtol(x_text, nullptr, 10);
    const long y = std::strtol(y_text, nullptr, 10);
    if (x < 0 || y < 0 || x >= static_cast<long>(image.width) || y >= static_cast<long>(image.height)) {
        std::printf("0 0 0\n");
        return;
    }
    const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 3];
    std::printf("%u %u %u\n", p[0], p[1], p[2]);
}

}  // namespace

int main(int argc, char** argv) {
    const bool extent = argc == 3 && std::strcmp(argv[1], "--extent") == 0;
    const bool centre = argc == 3 && std::strcmp(argv[1], "--centre") == 0;
    const bool pixel = argc == 5 && std::strcmp(argv[1], "--pixel") == 0;
    if (argc != 3 && !pixel) {
        std::fprintf(stderr,
                     "usage: xwd2png input.xwd output.png | xwd2png --extent input.xwd | "
                     "xwd2png --centre input.xwd | xwd2png --pixel X Y input.xwd\n");
        return 2;
    }
    const char* input = pixel ? argv[4] : extent || centre ? argv[2] : argv[1];
    std::vector<uint8_t> file;
    if (!read_whole(input, &file)) {
        std::fprintf(stderr, "xwd2png: cannot read %s\n", input);
        return 1;
    }
    Image image;
    const char* error = "";
    if (!decode_xwd(file, &image, &error)) {
        std::fprintf(stderr, "xwd2png: %s: %s\n", input, error);
        return 1;
    }
    // The three query modes must return before the output is opened: with --extent and --centre
    // argv[2] is the input, which opening for writing would empty.
    if (extent) {
        print_extent(image);
        return 0;
    }
    if (centre) {
        print_centre(image);
        return 0;
    }
    if (pixel) {
        print_pixel(image, argv[2], argv[3]);
        return 0;
    }
    const std::vector<uint8_t> png = encode_png(image);
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) {
        std::fprintf(stderr, "xwd2png: cannot write %s\n", argv[2]);
        return 1;
    }
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // The file is closed first, even after a short write, and its result counts because buffered
    // bytes may fail to reach the disk only then.
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "xwd2png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
