// PNG reading and writing through libpng, or refusals when the build has none.
#include "tools/corvane-cli/png_io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

#ifdef CORVANE_HAVE_PNG
#include <png.h>
#endif

namespace {

// A caller that wants no message may pass a null buffer or a size of 0. A text that is too long is
// cut, and the result is terminated either way.
void set_error(char* error, size_t error_size, const char* text) {
    if (error && error_size > 0) std::snprintf(error, error_size, "%s", text);
}

#ifdef CORVANE_HAVE_PNG

constexpr png_uint_32 kMaxSide = 16384;

// libpng reports errors through a callback that must not return; it jumps back to the setjmp in
// run_guarded after keeping the message here.
struct Job {
    std::FILE* file;
    const char* path;
    char message[200];
    // Writing.
    const uint32_t* pixels;
    int width, height, stride;
    // Reading: the whole file in memory and the limits on the picture.
    const uint8_t* bytes;
    size_t size;
    // Bytes of the file already consumed. It stays at or below size, which the subtraction in
    // read_from_memory depends on.
    size_t at;
    png_uint_32 max_width, max_height;
    // Both: one row of RGB bytes (writing) or the whole image and its row pointers (reading).
    png_bytep rgb;
    png_bytepp rows;
};

// The job arrives as the error pointer given when the png struct was created. The message is
// copied into it first because libpng's text need not outlive the jump. The jump skips everything
// between here and run_guarded, so buffers allocated on the way must be reachable through the job
// to be freed.
void on_error(png_structp png, png_const_charp message) {
    Job* job = static_cast<Job*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s: %s", job->path, message);
    png_longjmp(png, 1);
}

// Installed so that libpng's default handler does not print warnings on stderr; a picture that
// only causes warnings still succeeds.
void on_warning(png_structp, png_const_charp) {}

void write_image(png_structp png, png_infop info, Job* job) {
    png_init_io(png, job->file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(job->width), static_cast<png_uint_32>(job->height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < job->height; y++) {
        // Widened before multiplying, so the offset is computed in size_t and not in int. Rows are
        // stride pixels apart, of which only the first width are written.
        const uint32_t* src = job->pixels + static_cast<size_t>(y) * static_cast<size_t>(job->stride);
        for (int x = 0; x < job->width; x++) {
            // The pixel is taken apart by shifts, so the byte order of the machine does not
            // matter: 0x00336699 becomes 33 66 99. The top byte is dropped.
            job->rgb[3 * x] = static_cast<png_byte>(src[x] >> 16);
            job->rgb[3 * x + 1] = static_cast<png_byte>(src[x] >> 8);
            job->rgb[3 * x + 2] = static_cast<png_byte>(src[x]);
        }
        png_write_row(png, job->rgb);
    }
    png_write_end(png, nullptr);
}

void read_from_memory(png_structp png, png_bytep out, png_size_t n) {
    Job* job = static_cast<Job*>(png_get_io_ptr(png));
    // Compares with what is left instead of testing at + n, which could wrap. png_error does not
    // return, so the copy below runs only when all n bytes are there.
    if (n > job->size - job->at) png_error(png, "the file ends too soon");
    std::memcpy(out, job->bytes + job->at, n);
    job->at += n;
}

void read_image(png_structp png, png_infop info, Job* job) {
    png_set_read_fn(png, job, read_from_memory);
    // read_png_file has already compared the eight signature bytes. libpng is told so, and reading
    // starts behind them; the two values must agree.
    png_set_sig_bytes(png, 8);
    job->at = 8;
    // No chunk can unpack to more than the whole file could need.
    png_set_chunk_malloc_max(png, job->size);
    png_read_info(png, info);
    // Checked before anything of the picture's size is allocated.
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width == 0 || height == 0 || width > job->max_width || height > job->max_height)
        png_error(png, "picture too large");
    // Raw sample values: no gamma or background handling, so references compare exactly.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    // Has to follow the conversions above, because the row size takes them into account only after
    // this call. A 16-bit RGBA row of 10 pixels is 80 bytes in the file and 30 bytes here, which
    // the check below confirms before any buffer is sized by it.
    png_read_update_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    if (row_bytes != size_t{width} * 3) png_error(png, "unexpected row layout");
    // Both buffers go straight into the job, not into locals, so that read_png_file can free them
    // even when a later libpng error jumps out of this function. At the largest side of 16384 the
    // image takes 805306368 bytes.
    job->rgb = static_cast<png_bytep>(std::malloc(row_bytes * height));
    job->rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height));
    if (!job->rgb || !job->rows) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < height; y++) job->rows[y] = job->rgb + row_bytes * y;
    png_read_image(png, job->rows);
    png_read_end(png, nullptr);
    job->width = static_cast<int>(width);
    job->height = static_cast<int>(height);
}

// Nothing here lives across the jump but the arguments, so no local can be clobbered.
bool run_guarded(png_structp png, png_infop info, Job* job, void (*body)(png_structp, png_infop, Job*)) {
    // Returns 0 when the jump point is set and non-zero when on_error comes back to it. The body
    // is called from inside this function because a jump is only valid while the function that
    // called setjmp has not returned.
    if (setjmp(png_jmpbuf(png))) return false;
    body(png, info, job);
    return true;
}

#endif

}  // namespace

#ifdef CORVANE_HAVE_PNG

bool have_png_support() { return true; }

bool write_png_file(const char* path, const uint32_t* pixels, int width, int height, int stride, char* error,
                    size_t error_size) {
    // Everything is checked before the output is opened, so a refused size leaves whatever is at
    // path alone. The sign tests come before the casts, which would turn a negative side into a
    // huge one.
    if (!pixels || width <= 0 || height <= 0 || stride < width ||
        static_cast<png_uint_32>(width) > kMaxSide || static_cast<png_uint_32>(height) > kMaxSide) {
        set_error(error, error_size, "picture size not supported for PNG");
        return false;
    }
    Job job{};
    job.path = path;
    job.pixels = pixels;
    job.width = width;
    job.height = height;
    job.stride = stride;
    // A FIFO or a device is written as it is, a file through a temporary one that replaces it whole.
    OutputFile out;
    const int32_t problem = output_file_open(&out, path);
    if (problem != kFileFine) {
        std::snprintf(job.message, sizeof job.message, "cannot create %s: %s", path,
                      file_problem_text(problem));
        set_error(error, error_size, job.message);
        return false;
    }
    job.file = out.stream;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    job.rgb = static_cast<png_bytep>(std::malloc(static_cast<size_t>(width) * 3));
    // The allocations are judged together, and the cleanup below copes with the ones that are
    // null, so one path serves every outcome.
    bool ok = png && info && job.rgb;
    if (!ok) std::snprintf(job.message, sizeof job.message, "out of memory writing %s", path);
    if (ok) ok = run_guarded(png, info, &job, write_image);
    png_destroy_write_struct(&png, &info);
    std::free(job.rgb);
    // Closed on success and on failure alike, with the outcome passed on. A problem with the close
    // itself is reported only if the picture was written well; otherwise the earlier message,
    // which names the first cause, stays.
    const int32_t closed = output_file_close(&out, ok);
    if (closed != kFileFine && ok) {
        std::snprintf(job.message, sizeof job.message, "cannot write %s: %s", path,
                      file_problem_text(closed));
        ok = false;
    }
    if (!ok) set_error(error, error_size, job.message);
    return ok;
}

// The largest file a picture of that size needs: 16-bit RGBA rows stored without compression, twice
// over, with room for chunks that are not pixels.
uint64_t max_png_file_bytes(png_uint_32 max_width, png_uint_32 max_height) {
    // Each row is one filter byte and 8 bytes a pixel. For 160x144 that is 144 * 1281 = 184464
    // bytes, and the limit becomes 368928 + 1048576 = 1417504. The sum is done in 64 bits because
    // with both sides at 16384 twice the raw size is 4295000064, more than 32 bits hold.
    const uint64_t raw = uint64_t{max_height} * (1 + 8 * uint64_t{max_width});
    return 2 * raw + (1u << 20);
}

bool read_png_file(const char* path, int max_width, int max_height, uint32_t** pixels, int* width,
                   int* height, char* error, size_t error_size) {
    *pixels = nullptr;
    *width = 0;
    *height = 0;
    Job job{};
    job.path = path;
    if (max_width <= 0 || max_height <= 0 || static_cast<png_uint_32>(max_width) > kMaxSide ||
        static_cast<png_uint_32>(max_height) > kMaxSide) {
        set_error(error, error_size, "picture size not supported for PNG");
        return false;
    }
    job.max_width = static_cast<png_uint_32>(max_width);
    job.max_height = static_cast<png_uint_32>(max_height);
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    // The failing cases only compose their message; the test of bytes after the switch is what
    // ends the call.
    switch (platform_read_file(path, max_png_file_bytes(job.max_width, job.max_height), &bytes, &size)) {
    case kReadFileDone: break;
    case kReadFileMissing:
        std::snprintf(job.message, sizeof job.message, "cannot open %s: %s", path,
                      file_problem_text(platform_read_problem(path)));
        break;
    case kReadFileNotAFile:
        std::snprintf(job.message, sizeof job.message, "%s is not a regular file", path);
        break;
    case kReadFileEmpty: std::snprintf(job.message, sizeof job.message, "%s is not a PNG file", path); break;
    case kReadFileTooLarge:
        std::snprintf(job.message, sizeof job.message, "%s is larger than a picture of %dx%d needs", path,
                      max_width, max_height);
        break;
    default: std::snprintf(job.message, sizeof job.message, "cannot read %s", path); break;
    }
    if (!bytes) {
        set_error(error, error_size, job.message);
        return false;
    }
    job.bytes = bytes;
    job.size = static_cast<size_t>(size);
    // The length comes first because png_sig_cmp reads eight bytes. This also guarantees that
    // read_image can start at offset 8.
    if (job.size < 8 || png_sig_cmp(bytes, 0, 8) != 0) {
        std::free(bytes);
        std::snprintf(job.message, sizeof job.message, "%s is not a PNG file", path);
        set_error(error, error_size, job.message);
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    if (!ok) std::snprintf(job.message, sizeof job.message, "out of memory reading %s", path);
    if (ok) ok = run_guarded(png, info, &job, read_image);
    png_destroy_read_struct(&png, &info, nullptr);
    // The decoded picture is in job.rgb by now, and the png struct that read from these bytes has
    // just been destroyed, so nothing refers to them any more.
    std::free(bytes);
    uint32_t* out = nullptr;
    if (ok) {
        const size_t count = static_cast<size_t>(job.width) * static_cast<size_t>(job.height);
        out = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
        if (!out) {
            std::snprintf(job.message, sizeof job.message, "out of memory reading %s", path);
            ok = false;
        } else {
            for (size_t i = 0; i < count; i++) {
                const png_byte* p = job.rgb + 3 * i;
                // The reverse of the split in write_image: bytes 33 66 99 become 0x00336699, with
                // the top byte zero.
                out[i] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
            }
        }
    }
    // Reached on success and on failure. The job started zeroed, so a decode that stopped before
    // its allocations leaves null here, which free accepts.
    std::free(job.rgb);
    std::free(job.rows);
    if (!ok) {
        set_error(error, error_size, job.message);
        return false;
    }
    *pixels = out;
    *width = job.width;
    *height = job.height;
    return true;
}

#else

constexpr const char* kNoPng = "PNG support is not built in";

bool have_png_support() { return false; }

bool write_png_file(const char*, const uint32_t*, int, int, int, char* error, size_t error_size) {
    set_error(error, error_size, kNoPng);
    return false;
}

// Clears the results just as the libpng version does, so a caller sees a null picture of size 0
// after a failure in either build.
bool read_png_file(const char*, int, int, uint32_t** pixels, int* width, int* height, char* error,
                   size_t error_size) {
    *pixels = nullptr;
    *width = 0;
    *height = 0;
    set_error(error, error_size, kNoPng);
    return false;
}

#endif

// Pairs with the malloc in read_png_file; null is accepted.
void free_png_pixels(uint32_t* pixels) { std::free(pixels); }
