// The test-ROM judge: serial text, Blargg's cartridge-RAM report, the Mooneye register
// pattern and screenshot comparison, checked after every frame.
#include "tools/corvane-cli/testrom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"
#include "machine/ppu.h"
#include "machine/run.h"
#include "platform/platform.h"
#include "tools/corvane-cli/png_io.h"

namespace {

// After a serial verdict the ROM runs on until this many frames in a row bring no new byte, or
// until kSettleFramesMax extra frames have passed.
constexpr int kSettleQuietFrames = 10;
constexpr int kSettleFramesMax = 120;
constexpr uint8_t kFibonacci[6] = {3, 5, 8, 13, 21, 34};
constexpr uint8_t kMooneyeFail[6] = {0x42, 0x42, 0x42, 0x42, 0x42, 0x42};

// Plain byte search, so the needle may hold any values, zeros included. An empty needle never
// matches, which keeps an empty pass or fail word from deciding a run at once.
bool contains(const uint8_t* hay, size_t length, const void* needle, size_t needle_length) {
    if (needle_length == 0 || needle_length > length) return false;
    for (size_t i = 0; i + needle_length <= length; i++) {
        if (std::memcmp(hay + i, needle, needle_length) == 0) return true;
    }
    return false;
}

// Copies bytes as text, printable ASCII and newlines kept, everything else shown as '.'.
void copy_text(char* out, size_t out_size, const uint8_t* bytes, size_t length) {
    // The bound n + 1 < out_size keeps one place for the closing zero, so long input is cut short.
    // out_size must be at least 1.
    size_t n = 0;
    for (size_t i = 0; i < length && n + 1 < out_size; i++) {
        const uint8_t c = bytes[i];
        out[n++] = (c == '\n' || (c >= 0x20 && c < 0x7F)) ? static_cast<char>(c) : '.';
    }
    out[n] = 0;
}

// Called by the machine with each link-port byte; user must be the SerialLog that run_test_rom
// registered beside it.
void record_serial(Machine*, uint8_t byte, void* user) {
    serial_log_append(static_cast<SerialLog*>(user), byte);
}

void set_detail(TestRomResult* r, const char* text) {
    std::snprintf(r->detail, sizeof r->detail, "%s", text);
}

// A reference picture, 0x00RRGGBB.
struct Reference {
    uint32_t* pixels;
    int width;
    int height;
};

// The fields are cleared first, so that after a failed read the cleanup in run_test_rom does not
// meet stale values.
bool load_reference(const char* path, Reference* ref, char* error, size_t error_size) {
    ref->pixels = nullptr;
    ref->width = 0;
    ref->height = 0;
    return read_png_file(path, kReferenceMaxWidth, kReferenceMaxHeight, &ref->pixels, &ref->width,
                         &ref->height, error, error_size);
}

// Allocated with calloc and never constructed, so all-zero bytes must remain a valid start: an
// empty log and no reference picture.
struct RunState {
    SerialLog serial;
    Reference reference;
};

}  // namespace

// Screenshot judging is off by default because it needs a file that the caller has to name;
// run_test_rom reports an error if the bit is set without one.
TestRomOptions default_test_rom_options() {
    TestRomOptions o{};
    o.max_frames = kTestRomDefaultFrames;
    o.judges = kJudgeReported;
    o.pass_text = nullptr;
    o.fail_text = nullptr;
    o.screenshot_png = nullptr;
    o.precise = false;
    return o;
}

void serial_log_append(SerialLog* log, uint8_t byte) {
    // When all 8192 bytes are used, the newer 4096 move to the front and writing goes on at index
    // 4096. The kept bytes stay adjacent, so a word arriving across the cut can still be found.
    if (log->length == sizeof log->bytes) {
        const size_t half = sizeof log->bytes / 2;
        std::memmove(log->bytes, log->bytes + half, half);
        log->length = half;
    }
    log->bytes[log->length++] = byte;
}

// Searches the whole log on each call, so a word whose letters arrive over several frames is found
// once it is complete. The match is case-sensitive and also succeeds inside longer words.
int judge_serial_text(const SerialLog* log, const char* pass_text, const char* fail_text) {
    const char* pass = pass_text ? pass_text : "Passed";
    const char* fail = fail_text ? fail_text : "Failed";
    // A failure anywhere outweighs a later pass line.
    if (contains(log->bytes, log->length, fail, std::strlen(fail))) return kVerdictFail;
    if (contains(log->bytes, log->length, pass, std::strlen(pass))) return kVerdictPass;
    return kVerdictNone;
}

// Bytes 1 to 3 must hold the signature before byte 0 counts as a status, since RAM may hold
// anything until the ROM writes its report. Status 0x80 means still running: 80 DE B0 61 is
// undecided, 00 DE B0 61 passes and 03 DE B0 61 fails with code 3. *status is also written while
// the test is running, so it has meaning only together with a verdict.
int judge_blargg_memory(const uint8_t* cart_ram, uint32_t cart_ram_size, uint8_t* status) {
    if (cart_ram_size < 8) return kVerdictNone;
    if (cart_ram[1] != 0xDE || cart_ram[2] != 0xB0 || cart_ram[3] != 0x61) return kVerdictNone;
    if (status) *status = cart_ram[0];
    if (cart_ram[0] == 0x80) return kVerdictNone;
    return cart_ram[0] == 0 ? kVerdictPass : kVerdictFail;
}

// Looks at the registers as they stand at the moment of the call. As judge_frames asks after a
// whole frame, the ROM has to keep the pattern in place until a frame ends.
int judge_mooneye_registers(const Machine* m) {
    const uint8_t regs[6] = {m->s.b, m->s.c, m->s.d, m->s.e, m->s.h, m->s.l};
    if (std::memcmp(regs, kFibonacci, 6) == 0) return kVerdictPass;
    if (std::memcmp(regs, kMooneyeFail, 6) == 0) return kVerdictFail;
    return kVerdictNone;
}

// The same six values, sent over the link port as raw bytes in a row. The failure pattern is
// looked for first, so it wins if the log holds both.
int judge_mooneye_serial(const SerialLog* log) {
    if (contains(log->bytes, log->length, kMooneyeFail, 6)) return kVerdictFail;
    if (contains(log->bytes, log->length, kFibonacci, 6)) return kVerdictPass;
    return kVerdictNone;
}

// Rows are stepped by the picture's own stride but by width in the reference, which has no
// padding. The mask ignores the low three bits of each channel and the top byte: a full 5-bit
// channel widened to 0xF8 or to 0xFF gives 0xF8 either way and matches. A difference in size is a
// mismatch, never a partial comparison.
bool pictures_match(const PictureView& picture, const uint32_t* reference, int width, int height) {
    if (picture.width != width || picture.height != height) return false;
    for (int y = 0; y < height; y++) {
        const uint32_t* row = picture.pixels + static_cast<ptrdiff_t>(y) * picture.stride;
        const uint32_t* ref = reference + static_cast<ptrdiff_t>(y) * width;
        for (int x = 0; x < width; x++) {
            // The top three bits of each channel carry the 5-bit colour whatever rounding made it 8.
            if ((row[x] & 0xF8F8F8u) != (ref[x] & 0xF8F8F8u)) return false;
        }
    }
    return true;
}

// On success the caller owns *bytes and gives it back through free_test_rom_file. On failure both
// outputs stay null and zero, and error holds the reason.
bool read_test_rom_file(const char* path, uint8_t** bytes, size_t* length, char* error, size_t error_size) {
    *bytes = nullptr;
    *length = 0;
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    switch (platform_read_file(path, kTestRomMaxFile, &buffer, &size)) {
    case kReadFileDone:
        *bytes = buffer;
        *length = static_cast<size_t>(size);
        return true;
    case kReadFileMissing: {
        // The system's words must survive the cut of a very long path, which is shortened instead.
        constexpr size_t kShownPathBytes = 200;
        size_t shown = std::strlen(path);
        const bool shortened = shown > kShownPathBytes;
        if (shortened) {
            // The cut must not split a UTF-8 character, so it moves back over continuation bytes.
            // If a two-byte character occupies bytes 199 and 200, path[200] is a continuation byte
            // and shown drops to 199, leaving that character out whole.
            shown = kShownPathBytes;
            while (shown > 0 && (static_cast<unsigned char>(path[shown]) & 0xC0) == 0x80) shown--;
        }
        std::snprintf(error, error_size, "cannot open %.*s%s: %s", static_cast<int>(shown), path,
                      shortened ? "..." : "", file_problem_text(platform_read_problem(path)));
        break;
    }
    case kReadFileNotAFile: std::snprintf(error, error_size, "%s is not a regular file", path); break;
    case kReadFileEmpty: std::snprintf(error, error_size, "%s is empty", path); break;
    case kReadFileTooLarge: std::snprintf(error, error_size, "%s is larger than 8 MiB", path); break;
    default: std::snprintf(error, error_size, "cannot read %s", path); break;
    }
    return false;
}

void free_test_rom_file(uint8_t* bytes) { std::free(bytes); }

namespace {

// Runs frames until a judge decides or the limit passes, then fills in the verdict and the text.
void judge_frames(Machine* m, RunState* st, const TestRomOptions* options, TestRomResult* result) {
    // A reference picture is the whole verdict: some ROMs report failure by design in their text
    // (the combined OAM-bug ROM) and are judged by what they show.
    const unsigned judges = (options->judges & kJudgeScreenshot) ? kJudgeScreenshot : options->judges;
    // A single verdict variable serves all judges, and each later check runs only while it is
    // still undecided. Within one frame the order is therefore Mooneye registers, Mooneye serial,
    // cartridge RAM, serial text, and decided_by names the first that spoke.
    int verdict = kVerdictNone;
    unsigned decided_by = 0;
    uint8_t status = 0;
    int frame = 0;
    // Judging comes after the frame has run, so the verdict's frame is counted in frame. With
    // max_frames at zero or below nothing runs and the result is the one for reaching the limit.
    while (frame < options->max_frames && verdict == kVerdictNone) {
        run_frame(m);
        frame++;
        if (judges & kJudgeMooneye) {
            verdict = judge_mooneye_registers(m);
            if (verdict == kVerdictNone) verdict = judge_mooneye_serial(&st->serial);
            if (verdict != kVerdictNone) decided_by = kJudgeMooneye;
        }
        if (verdict == kVerdictNone && (judges & kJudgeBlarggMemory)) {
            verdict = judge_blargg_memory(m->s.cart_ram, m->s.cart_ram_size, &status);
            if (verdict != kVerdictNone) decided_by = kJudgeBlarggMemory;
        }
        if (verdict == kVerdictNone && (judges & kJudgeSerialText)) {
            verdict = judge_serial_text(&st->serial, options->pass_text, options->fail_text);
            if (verdict != kVerdictNone) decided_by = kJudgeSerialText;
        }
        // With the display off a frame ends without a picture; only completed frames are compared.
        if (verdict == kVerdictNone && (judges & kJudgeScreenshot) && m->frame_complete &&
            pictures_match(ppu_picture(m), st->reference.pixels, st->reference.width, st->reference.height)) {
            verdict = kVerdictPass;
            decided_by = kJudgeScreenshot;
        }
    }

    // A report may go on after the word that decided it (a failure code, a list); let the ROM
    // finish its text for the printout, without changing the verdict.
    if (decided_by == kJudgeSerialText) {
        // Counts consecutive frames without output; any change in the log's length sets it back to
        // zero.
        int quiet = 0;
        for (int extra = 0; extra < kSettleFramesMax && quiet < kSettleQuietFrames; extra++) {
            const size_t before = st->serial.length;
            run_frame(m);
            quiet = st->serial.length == before ? quiet + 1 : 0;
        }
    }

    // The frames spent letting the text finish are not included, so this is the frame at which the
    // verdict fell.
    result->frames = frame;
    result->decided_by = decided_by;
    // Reaching the frame limit counts as a failure, not an error; decided_by is then 0, which
    // tells it apart from a failure that a judge reported.
    result->outcome = verdict == kVerdictPass ? kTestRomPass : kTestRomFail;
    switch (decided_by) {
    case kJudgeMooneye:
        std::snprintf(result->detail, sizeof result->detail,
                      "mooneye: B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X", m->s.b, m->s.c, m->s.d, m->s.e,
                      m->s.h, m->s.l);
        break;
    case kJudgeBlarggMemory:
        std::snprintf(result->detail, sizeof result->detail, "cartridge RAM: result code %u",
                      static_cast<unsigned>(status));
        break;
    case kJudgeSerialText:
        set_detail(result, verdict == kVerdictPass ? "serial: pass text seen" : "serial: fail text seen");
        break;
    case kJudgeScreenshot: set_detail(result, "screenshot: picture matches"); break;
    default:
        std::snprintf(result->detail, sizeof result->detail, "no verdict within %d frames", frame);
        break;
    }

    // What the ROM printed: the cartridge-RAM text once that report is valid, else the link port.
    const uint8_t* ram = m->s.cart_ram;
    // Tests the caller's judges rather than the narrowed set, so a screenshot run can still print
    // the cartridge-RAM text if that bit was set too. The size is checked before ram is read, as a
    // cartridge may have little RAM or none.
    const bool memory_report = (options->judges & kJudgeBlarggMemory) && m->s.cart_ram_size >= 8 &&
                               ram[1] == 0xDE && ram[2] == 0xB0 && ram[3] == 0x61;
    if (memory_report) {
        // The text starts after the status and the three signature bytes. Without a closing zero
        // it extends to the end of the RAM, and copy_text then cuts it to fit result->text.
        const size_t limit = m->s.cart_ram_size - 4;
        const void* end = std::memchr(ram + 4, 0, limit);
        const size_t n = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - (ram + 4)) : limit;
        copy_text(result->text, sizeof result->text, ram + 4, n);
    } else if (decided_by != kJudgeMooneye) {
        // Skipped after a Mooneye verdict, whose serial output is six raw values and not text;
        // result->text then stays empty from the initial memset.
        copy_text(result->text, sizeof result->text, st->serial.bytes, st->serial.length);
    }
}

}  // namespace

// Starts from an error outcome that judge_frames alone replaces, so each failed step below needs
// to fill in no more than the detail. The steps form one else-if chain that ends at the shared
// cleanup.
int run_test_rom(const uint8_t* rom, size_t length, const TestRomOptions* options, TestRomResult* result) {
    std::memset(result, 0, sizeof *result);
    result->outcome = kTestRomError;

    // The machine and the logs are large: one zeroed allocation each, freed on the one way out.
    Machine* m = static_cast<Machine*>(std::calloc(1, sizeof(Machine)));
    RunState* st = static_cast<RunState*>(std::calloc(1, sizeof(RunState)));
    // Fits into result->detail along with its prefix: 19 characters and at most 1023 of message
    // stay below the 1100 there.
    char error[1024];
    if (!m || !st) {
        set_detail(result, "out of memory");
    } else if ((options->judges & kJudgeScreenshot) && !options->screenshot_png) {
        set_detail(result, "screenshot judging needs a reference picture");
    } else if ((options->judges & kJudgeScreenshot) &&
               !load_reference(options->screenshot_png, &st->reference, error, sizeof error)) {
        std::snprintf(result->detail, sizeof result->detail, "reference picture: %s", error);
    } else if (machine_load(m, rom, length, 48000) != 0) {
        set_detail(result, "not a ROM image the machine can load");
    } else {
        // The observer writes straight into st, so st must live as long as the machine runs; both
        // are freed together below.
        m->serial_observer = record_serial;
        m->serial_observer_user = &st->serial;
        // Without the fast runner the machine is left with the precise interpreter alone.
        if (options->precise) m->options.run_fast = nullptr;
        judge_frames(m, st, options, result);
    }

    if (st) free_png_pixels(st->reference.pixels);
    std::free(m);
    std::free(st);
    return result->outcome;
}
