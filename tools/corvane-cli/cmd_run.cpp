// corvane-cli run: runs a ROM on the bare machine for a number of frames and reports a hash of
// the last picture, optionally saving the picture as PNG and the sound as WAV.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/apu.h"
#include "machine/machine.h"
#include "machine/ppu.h"
#include "machine/run.h"
#include "tools/corvane-cli/commands.h"
#include "tools/corvane-cli/png_io.h"
#include "tools/corvane-cli/testrom.h"

namespace {

constexpr long kMaxFrames = 1000000;  // keeps a WAV of every frame below the 4 GiB size limit
constexpr uint32_t kSampleRate = 48000;
constexpr uint32_t kWavHeaderSize = 44;

const char kUsage[] = "usage: corvane-cli run ROM --frames N [--png OUT.png] [--wav OUT.wav]";

// FNV-1a 64 over the pixels as little-endian 32-bit values, row by row.
uint64_t picture_hash(const PictureView& view) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (int y = 0; y < view.height; y++) {
        const uint32_t* row = view.pixels + static_cast<size_t>(y) * static_cast<size_t>(view.stride);
        for (int x = 0; x < view.width; x++) {
            for (int b = 0; b < 4; b++) {
                h ^= (row[x] >> (8 * b)) & 0xFF;
                h *= 0x100000001B3ull;
            }
        }
    }
    return h;
}

void put_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    put_u16(p, v);
    put_u16(p + 2, v >> 16);
}

// A 16-bit stereo PCM header for data_bytes of samples.
void wav_header(uint8_t* h, uint32_t data_bytes) {
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, 36 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, 2);
    put_u32(h + 24, kSampleRate);
    put_u32(h + 28, kSampleRate * 4);
    put_u16(h + 32, 4);
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_bytes);
}

struct WavOut {
    std::FILE* file;
    uint64_t data_bytes;
    bool failed;
};

// Moves every frame waiting in the sound ring to the file; a frame is left in the low half.
void drain_sound(Machine* m, WavOut* wav) {
    uint32_t frames[2048];
    uint8_t bytes[sizeof frames];
    for (;;) {
        const uint32_t n = apu_pop_frames(m, frames, 2048);
        if (n == 0) return;
        if (!wav->file || wav->failed) continue;
        for (uint32_t i = 0; i < n; i++) put_u32(bytes + 4 * i, frames[i]);
        if (std::fwrite(bytes, 4, n, wav->file) != n) wav->failed = true;
        wav->data_bytes += uint64_t{n} * 4;
    }
}

bool finish_wav(WavOut* wav) {
    uint8_t header[kWavHeaderSize];
    wav_header(header, static_cast<uint32_t>(wav->data_bytes));
    bool ok = !wav->failed && std::fseek(wav->file, 0, SEEK_SET) == 0 &&
              std::fwrite(header, 1, sizeof header, wav->file) == sizeof header;
    if (std::fclose(wav->file) != 0) ok = false;
    wav->file = nullptr;
    return ok;
}

bool parse_frames(const char* text, long* frames) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 1 || v > kMaxFrames) return false;
    *frames = v;
    return true;
}

}  // namespace

int cmd_run(int argc, char** argv, std::FILE* out, std::FILE* err) {
    const char* rom_path = nullptr;
    const char* png_path = nullptr;
    const char* wav_path = nullptr;
    long frames = 0;
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        const bool has_value = i + 1 < argc;
        if (std::strcmp(a, "--frames") == 0 && has_value) {
            if (!parse_frames(argv[++i], &frames)) {
                std::fprintf(err, "corvane-cli run: --frames needs a whole number from 1 to %ld\n",
                             kMaxFrames);
                return 2;
            }
        } else if (std::strcmp(a, "--png") == 0 && has_value) {
            png_path = argv[++i];
        } else if (std::strcmp(a, "--wav") == 0 && has_value) {
            wav_path = argv[++i];
        } else if (a[0] == '-' && a[1] != '\0') {
            std::fprintf(err, "corvane-cli run: unknown or incomplete option '%s'; %s\n", a, kUsage);
            return 2;
        } else if (!rom_path) {
            rom_path = a;
        } else {
            std::fprintf(err, "corvane-cli run: more than one ROM given; %s\n", kUsage);
            return 2;
        }
    }
    if (!rom_path || frames == 0) {
        std::fprintf(err, "corvane-cli run: %s\n", kUsage);
        return 2;
    }
    if (png_path && !have_png_support()) {
        std::fprintf(err, "corvane-cli run: PNG support is not built in\n");
        return 1;
    }

    char error[256];
    uint8_t* rom = nullptr;
    size_t rom_size = 0;
    if (!read_test_rom_file(rom_path, &rom, &rom_size, error, sizeof error)) {
        std::fprintf(err, "corvane-cli run: %s\n", error);
        return 1;
    }
    Machine* m = static_cast<Machine*>(std::calloc(1, sizeof(Machine)));
    if (!m) {
        free_test_rom_file(rom);
        std::fprintf(err, "corvane-cli run: out of memory\n");
        return 1;
    }
    int status = 0;
    WavOut wav{nullptr, 0, false};
    if (machine_load(m, rom, rom_size, static_cast<int>(kSampleRate)) != 0) {
        std::fprintf(err, "corvane-cli run: %s is not a ROM image the machine can load\n", rom_path);
        status = 1;
    } else if (wav_path && !(wav.file = std::fopen(wav_path, "wb"))) {
        std::fprintf(err, "corvane-cli run: cannot create %s\n", wav_path);
        status = 1;
    }
    if (status == 0 && wav.file) {
        // The sizes are filled in once the run is over.
        uint8_t header[kWavHeaderSize];
        wav_header(header, 0);
        if (std::fwrite(header, 1, sizeof header, wav.file) != sizeof header) wav.failed = true;
    }
    if (status == 0) {
        for (long f = 0; f < frames; f++) {
            run_frame(m);
            drain_sound(m, &wav);
        }
        if (wav.file && !finish_wav(&wav)) {
            std::fprintf(err, "corvane-cli run: cannot write %s\n", wav_path);
            status = 1;
        }
    }
    if (status == 0) {
        const PictureView view = ppu_picture(m);
        std::fprintf(out, "%016llx\n", static_cast<unsigned long long>(picture_hash(view)));
        if (png_path && !write_png_file(png_path, view.pixels, view.width, view.height, view.stride, error,
                                        sizeof error)) {
            std::fprintf(err, "corvane-cli run: %s\n", error);
            status = 1;
        }
    }
    if (wav.file) std::fclose(wav.file);
    std::free(m);
    free_test_rom_file(rom);
    return status;
}
