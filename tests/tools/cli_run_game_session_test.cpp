// corvane-cli run in game mode, on the test rig's game: the button schedule reaching the game,
// shots of the right frames, status lines, composed pictures and save states in and out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "game/context.h"
#include "game/save_state.h"
#include "machine/machine.h"
#include "machine/stage_clock.h"
#include "present/compose.h"
#include "tests/support/cli_session.h"
#include "tests/support/files.h"
#include "tests/support/game_rig.h"
#include "tests/support/picture_hash.h"
#include "tests/support/play_program.h"
#include "tests/support/temp_stream.h"
#include "tools/corvane-cli/game_runner.h"
#include "tools/corvane-cli/png_io.h"
#include "tools/corvane-cli/run_options.h"

namespace {

namespace fs = std::filesystem;

// Copies the buttons (as JoypadBits) into the mode byte all the time, and at every VBlank moves the
// red of BG colour 0 one step on, so that every frame's picture is flat and differs from the last.
const char kMainFormat[] = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 1
        ld (0xFFFF), a
        ei
main_loop:
)" RIG_READ_BUTTONS R"(
        ld (0x%04X), a
        ld a, (0xC0F0)
        and a
        jr z, main_loop
        xor a
        ld (0xC0F0), a
        ld a, (0xC300)
        inc a
        and 0x1F
        ld (0xC300), a
        ld b, a
        ld a, 0x80
        ld (0xFF68), a
        ld a, b
        ld (0xFF69), a
        xor a
        ld (0xFF69), a
        jr main_loop
)";

// The same buttons into the mode byte; at every VBlank BG colour 0 becomes white while any button is
// held and black otherwise, so that pressing one is a sudden flash the picture hold keeps back.
const char kFlashFormat[] = R"(
        org 0x2000
main:
        ld sp, 0xDFF0
        ld a, 1
        ld (0xFFFF), a
        ei
main_loop:
)" RIG_READ_BUTTONS R"(
        ld (0x%04X), a
        ld b, a
        ld a, (0xC0F0)
        and a
        jr z, main_loop
        xor a
        ld (0xC0F0), a
        ld a, 0x80
        ld (0xFF68), a
        ld a, b
        and a
        jr z, dark
        ld a, 0xFF
dark:
        ld (0xFF69), a
        and 0x7F
        ld (0xFF69), a
        jr main_loop
)";

// Sixteen zero-padded digits and the terminator fill the 17 bytes exactly. The fixed width
// matters, since the tests compare this text with the hash line the tool prints, and a hash with
// leading zeros must keep them.
std::string hex(uint64_t h) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Pixels lie row after row with no gap, so the stride is the width itself. The index in at() is
// not checked, so callers first make sure the picture has the size they expect.
struct Png {
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
// After a failed read the caller still gets a Png, so tests that walk the pixels assert width and
// height first.
Png read_png(const std::string& path) {
    Png p;
    uint32_t* pixels = nullptr;
    char error[256];
    EXPECT_TRUE(read_png_file(path.c_str(), 1024, 1024, &pixels, &p.width, &p.height, error, sizeof error))
        << error;
    if (pixels) {
        // The pixels are copied so that the buffer from the reader can go back at once through its
        // own release function, and a Png can then be copied and compared freely.
        p.pixels.assign(pixels, pixels + static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
        free_png_pixels(pixels);
    }
    return p;
}

// Only text ended by a newline counts as a line: "a\nb" gives just "a", and empty text gives no
// lines. An unfinished last line therefore shows up as a wrong line count in the tests.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    return lines;
}

// One parsed status line. The fields follow the order of the printed line, which parse_status
// relies on; stage and table are signed because they are -1 when the game is not in play.
struct StatusLine {
    long frame = 0;
    int mode = 0, stage = 0, table = 0;
    unsigned in_play = 0, play_live = 0, lcd_on = 0, whole = 0;
    int width = 0, height = 0, serial = 0;
};

// sscanf returns how many fields it converted, so 11 means that the whole line matched up to the
// serial number. On a mismatch the fields before it have already been overwritten, so the struct
// is of use only when this returns true.
bool parse_status(const std::string& line, StatusLine* s) {
    return std::sscanf(line.c_str(),
                       "frame %ld: mode %d stage %d table %d in_play %u play_live %u lcd_on %u whole %u "
                       "picture %dx%d serial %d",
                       &s->frame, &s->mode, &s->stage, &s->table, &s->in_play, &s->play_live, &s->lcd_on,
                       &s->whole, &s->width, &s->height, &s->serial) == 11;
}

using SessionResult = CliRun;

// Each test gets its own scratch directory and a rig freshly opened on the stepping program. Tests
// that compare several runs open further rigs and must close those themselves, as TearDown only
// knows this one.
class RunGameSession : public ::testing::Test {
protected:
    GameRig rig;
    fs::path dir;

    // When one of these assertions fails, gtest skips the test body but still calls TearDown, so
    // the closing code can also meet a rig or directory that was never set up.
    void SetUp() override {
        dir = make_scratch_dir("cli-game");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(open(&rig)) << rig.error;
    }
    void TearDown() override {
        rig_close(&rig);
        remove_scratch_dir(dir);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // blink: the red of BG colour 0 alternates between 0 and 31 instead of stepping on.
    static bool open_flash(GameRig* r) {
        // sizeof counts the terminator, and a 16-bit address prints as four digits, just as long
        // as the %04X it replaces. The 16 extra bytes are spare room.
        char source[sizeof kFlashFormat + 16];
        std::snprintf(source, sizeof source, kFlashFormat, unsigned{kGameProfiles[1].mode_addr});
        if (!rig_open(r, source)) return false;
        // The settings go into the context, which exists only once the rig is open. They turn on
        // the picture hold, without which the flash program's white picture would not be kept
        // back.
        apply_host_settings(r->ctx, false);
        return true;
    }

    // Opens the stepping program, or with blink set a variant of it that flips between two
    // colours. The source has to be complete before rig_open, so the variant is made by editing
    // the text.
    static bool open(GameRig* r, bool blink = false) {
        char source[sizeof kMainFormat + 16];
        std::snprintf(source, sizeof source, kMainFormat, unsigned{kGameProfiles[1].mode_addr});
        std::string text = source;
        // This must match the two lines in kMainFormat to the character, spaces included. If the
        // program is reworded, find returns npos and replace throws, so a blink test cannot
        // quietly run the stepping program.
        const std::string step = "        inc a\n        and 0x1F\n";
        // With xor the counter goes 0, 31, 0, 31, so pictures two frames apart are equal, where
        // the stepping program takes 32 frames to come round.
        if (blink) text.replace(text.find(step), step.size(), "        xor 0x1F\n");
        if (!rig_open(r, text.c_str())) return false;
        apply_host_settings(r->ctx, false);
        return true;
    }

    static SessionResult run_on(GameContext* ctx, std::vector<std::string> args) {
        return run_cli_session(ctx, std::move(args));
    }
    // Runs on the fixture's rig, which keeps its state between calls: a second call goes on from
    // the frame the first one reached. Tests that need a game at frame 0 again open another rig.
    SessionResult run(std::vector<std::string> args) { return run_cli_session(rig.ctx, std::move(args)); }
};

TEST_F(RunGameSession, ButtonsOfTheScheduleReachTheGameFrameByFrame) {
    // The program text is built with the mode address of profile 1 before any rig is open. This
    // checks that the rig runs under a profile with the same address; otherwise the buttons would
    // land in a byte that is not read as the mode.
    ASSERT_EQ(kGameProfiles[1].mode_addr, rig.profile.mode_addr);
    // An entry holds its buttons until the next entry, and "-" lets go of them all. So a (0x01)
    // covers frames 2 and 3, up+b (0x40 + 0x02 = 0x42) frames 4 and 5, and start+down (0x08 + 0x80
    // = 0x88) frames 7 and 8.
    const SessionResult r =
        run({"--frames", "8", "--input", "2=a,4=up+b,6=-,7=start+down", "--status-every", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    // Eight status lines and the hash line.
    ASSERT_EQ(lines.size(), 9u) << r.out;
    const int expected_mode[] = {0, 0x01, 0x01, 0x42, 0x42, 0x00, 0x88, 0x88};
    for (int f = 1; f <= 8; f++) {
        StatusLine s;
        ASSERT_TRUE(parse_status(lines[static_cast<size_t>(f - 1)], &s)) << lines[static_cast<size_t>(f - 1)];
        EXPECT_EQ(s.frame, f);
        EXPECT_EQ(s.mode, expected_mode[f - 1]) << "frame " << f;
        EXPECT_EQ(s.stage, -1) << "not in play";
        EXPECT_EQ(s.table, -1);
        EXPECT_EQ(s.in_play, 0u);
        EXPECT_EQ(s.lcd_on, 1u);
        EXPECT_EQ(s.whole, 0u);
        EXPECT_EQ(s.width, 160);
        EXPECT_EQ(s.height, 144);
        // Every frame is flat and new, so every one is published.
        EXPECT_EQ(s.serial, f);
    }
    // The run leaves the context open on its last frame, so the printed hash can be checked
    // against the picture still held there.
    EXPECT_EQ(lines[8], hex(picture_hash(game_picture(rig.ctx))));
}

TEST_F(RunGameSession, StatusLinesComeEveryKFramesAndOnceAfterTheRun) {
    struct Case {
        std::vector<std::string> args;
        std::vector<long> frames;
    };
    // With an interval the last frame is reported as well, but only once: 7 frames at every 3 give
    // 3, 6 and 7, while 6 frames give 3 and 6 and no second line for 6. An interval longer than
    // the run leaves just the final line.
    const Case cases[] = {
        {{"--frames", "7", "--status"}, {7}},
        {{"--frames", "7", "--status-every", "3"}, {3, 6, 7}},
        {{"--frames", "6", "--status-every", "3"}, {3, 6}},
        {{"--frames", "2", "--status-every", "5"}, {2}},
        {{"--frames", "2"}, {}},
    };
    for (const Case& c : cases) {
        GameRig fresh;
        ASSERT_TRUE(open(&fresh)) << fresh.error;
        const SessionResult r = run_on(fresh.ctx, c.args);
        // The rig is closed before the assertions, because a failing ASSERT returns from the test
        // at once and would leave it open.
        rig_close(&fresh);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), c.frames.size() + 1) << r.out;
        for (size_t i = 0; i < c.frames.size(); i++) {
            StatusLine s;
            ASSERT_TRUE(parse_status(lines[i], &s)) << lines[i];
            EXPECT_EQ(s.frame, c.frames[i]) << r.out;
        }
        EXPECT_EQ(lines.back().size(), 16u) << "the hash line comes last";
    }
}

TEST_F(RunGameSession, StatusIsTheFrameStepsWhileAFlashIsHeldBack) {
    GameRig flash;
    ASSERT_TRUE(open_flash(&flash)) << flash.error;
    // Button a goes down at frame 3 and b takes over at frame 6, so some button is held from frame
    // 3 to the end and the picture would stay white, never going back to black.
    const SessionResult r = run_on(flash.ctx, {"--frames", "9", "--input", "3=a,6=b", "--status-every", "1"});
    rig_close(&flash);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 10u) << r.out;
    // Indexed by frame number, so entry 0 stays unused. The same goes for the first value of
    // expected_mode below.
    std::vector<StatusLine> s(10);
    for (size_t f = 1; f <= 9; f++) ASSERT_TRUE(parse_status(lines[f - 1], &s[f])) << lines[f - 1];
    // The white picture is held back from frame 4 on, so nothing new is published after frame 3...
    EXPECT_EQ(s[3].serial, 3) << r.out;
    // Six frames, 4 to 9, pass without a new serial although the mode changes at frame 6. Status
    // values taken from the last published picture would fail the mode checks below.
    EXPECT_EQ(s[9].serial, 3) << r.out;
    // ... while the status follows the game frame by frame.
    const int expected_mode[] = {0, 0, 0, 0x01, 0x01, 0x01, 0x02, 0x02, 0x02, 0x02};
    for (size_t f = 1; f <= 9; f++) EXPECT_EQ(s[f].mode, expected_mode[f]) << "frame " << f << "\n" << r.out;
}

TEST_F(RunGameSession, InputFileRunsAsTheSameList) {
    const std::string file = path("script.txt");
    // Binary mode keeps the \r\n in the text as it is on every platform, so the parser really
    // meets a carriage return.
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The file form takes spaces and line ends as separators besides the comma, drops everything
    // from # to the end of the line, and skips empty lines. What is left is the list given to the
    // other run.
    std::fputs("# warm-up\n2=a   4=up+b # climb\r\n\n6=-,7=start+down\n", f);
    std::fclose(f);
    GameRig a, b;
    ASSERT_TRUE(open(&a)) << a.error;
    ASSERT_TRUE(open(&b)) << b.error;
    const SessionResult listed =
        run_on(a.ctx, {"--frames", "8", "--input", "2=a,4=up+b,6=-,7=start+down", "--status-every", "1"});
    const SessionResult scripted =
        run_on(b.ctx, {"--frames", "8", "--input-file", file, "--status-every", "1"});
    rig_close(&a);
    rig_close(&b);
    ASSERT_EQ(listed.code, 0) << listed.err;
    ASSERT_EQ(scripted.code, 0) << scripted.err;
    EXPECT_EQ(scripted.out, listed.out);
    // 136 is 0x88, start+down. Without this check two runs that both ignored their schedule would
    // also print the same text.
    EXPECT_NE(listed.out.find("mode 136"), std::string::npos) << "the last entry reached the game";
}

TEST_F(RunGameSession, PeekLinesFollowEachStatusLineAndTheEnd) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04X", unsigned{kGameProfiles[1].mode_addr});
    // Three ways to write an address: bare hex, hex with an 0x prefix and a byte count, and a bare
    // address at the very top of memory. The output drops the prefix and prints the two bytes of
    // the second item joined together.
    const std::string peek = std::string(mode) + ",0x" + mode + ":2,FFFF";
    GameRig plain;
    ASSERT_TRUE(open(&plain)) << plain.error;
    // The same run without peeking prints nothing but its hash line, which is the reference for
    // both cases below.
    const SessionResult without = run_on(plain.ctx, {"--frames", "5", "--input", "2=a,4=up+b"});
    rig_close(&plain);
    ASSERT_EQ(without.code, 0) << without.err;

    struct Case {
        std::vector<std::string> args;
        std::vector<long> peek_frames;
        bool status;
    };
    const Case cases[] = {
        {{"--frames", "5", "--input", "2=a,4=up+b", "--peek", peek, "--status-every", "2"}, {2, 4, 5}, true},
        {{"--frames", "5", "--input", "2=a,4=up+b", "--peek", peek}, {5}, false},
    };
    for (const Case& c : cases) {
        GameRig r;
        ASSERT_TRUE(open(&r)) << r.error;
        const SessionResult res = run_on(r.ctx, c.args);
        // These two bytes are read once, after the run, yet are expected in the peek line of every
        // frame. That holds because the program writes 1 to 0xFFFF before its main loop and not
        // again, and does not store to the byte after the mode.
        const uint8_t ie = r.ctx->machine.s.ie;
        const uint8_t after_mode = game_byte(r.ctx, static_cast<uint16_t>(kGameProfiles[1].mode_addr + 1));
        rig_close(&r);
        ASSERT_EQ(res.code, 0) << res.err;
        const std::vector<std::string> lines = lines_of(res.out);
        // With status lines on, a reported frame takes two lines, status first and peek second.
        // The peek of entry i is then at i * 2 + 1, and at i when there is no status.
        const size_t per = c.status ? 2 : 1;
        ASSERT_EQ(lines.size(), c.peek_frames.size() * per + 1) << res.out;
        for (size_t i = 0; i < c.peek_frames.size(); i++) {
            const long frame = c.peek_frames[i];
            // The schedule worked out by hand: nothing at frame 1, a (0x01) for frames 2 and 3,
            // up+b (0x42) from frame 4 on.
            const int m = frame < 2 ? 0 : (frame < 4 ? 0x01 : 0x42);
            char expected[96];
            std::snprintf(expected, sizeof expected, "frame %ld: peek %s:%02X %s:%02X%02X FFFF:%02X", frame,
                          mode, m, mode, m, unsigned{after_mode}, unsigned{ie});
            EXPECT_EQ(lines[i * per + per - 1], expected) << res.out;
            if (c.status) {
                StatusLine s;
                ASSERT_TRUE(parse_status(lines[i * per], &s)) << res.out;
                EXPECT_EQ(s.frame, frame);
            }
        }
        EXPECT_EQ(lines.back() + "\n", without.out) << "peeking changes nothing of the run";
    }
}

TEST_F(RunGameSession, ShotsHoldThePictureOfTheirFrame) {
    if (!have_png_support()) GTEST_SKIP() << "PNG support is not built in";
    // The same game stepped by hand gives each frame's picture.
    GameRig reference;
    ASSERT_TRUE(open(&reference)) << reference.error;
    std::vector<uint64_t> expected(7);
    for (int f = 1; f <= 6; f++) {
        // Stepped with no buttons, as the run below has no schedule either. Entry 0 of the hashes
        // stays unused, so the index is the frame number.
        game_frame_step(reference.ctx, 0);
        expected[static_cast<size_t>(f)] = picture_hash(game_picture(reference.ctx));
    }
    rig_close(&reference);
    // If neighbouring frames looked alike, a shot taken one frame early or late would still pass.
    ASSERT_NE(expected[2], expected[3]) << "the rig's pictures must differ from frame to frame";
    ASSERT_NE(expected[5], expected[6]);

    // The shots are deliberately out of order and ask for frame 5 twice, so the tool must neither
    // rely on a rising list nor stop at the first match. The --png picture is that of the last
    // frame.
    const SessionResult r =
        run({"--frames", "6", "--shot", "5=" + path("e.png"), "--shot", "2=" + path("b.png"), "--shot",
             "5=" + path("e2.png"), "--png", path("last.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    const struct {
        const char* name;
        int frame;
    } shots[] = {{"b.png", 2}, {"e.png", 5}, {"e2.png", 5}, {"last.png", 6}};
    for (const auto& s : shots) {
        const Png p = read_png(path(s.name));
        ASSERT_EQ(p.width, 160) << s.name;
        ASSERT_EQ(p.height, 144) << s.name;
        // Hashing the decoded pixels gives the stepped game's hash only if the picture went
        // through the PNG file without a single changed pixel.
        EXPECT_EQ(fnv1a64(p.pixels.data(), p.pixels.size()), expected[static_cast<size_t>(s.frame)])
            << s.name;
    }
    EXPECT_EQ(r.out, hex(expected[6]) + "\n");
}

TEST_F(RunGameSession, AShotThatCannotBeWrittenFailsTheRun) {
    if (!have_png_support()) GTEST_SKIP() << "PNG support is not built in";
    const SessionResult r = run({"--frames", "3", "--shot", "2=" + path("no-such-dir/x.png")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "") << "no hash for a failed run";
    // rfind with position 0 can match only at the very start, so this tests for the prefix without
    // searching the rest.
    EXPECT_EQ(r.err.rfind("corvane-cli run: ", 0), 0u) << r.err;
}

// One way of composing a shot: the scale is the client area as "WxH", and the four dest numbers
// are the rectangle in it where the game's picture is expected.
struct ComposeCase {
    const char* name;
    const char* scale;
    const char* filter;
    const char* colors;
    int dest_x, dest_y, dest_w, dest_h;
};

// The fixture is already a gtest Test, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class RunGameComposed : public RunGameSession, public ::testing::WithParamInterface<ComposeCase> {};

// Takes a colour as 0xRRGGBB and returns its weighted brightness from 0 to 1. The weights add up
// to 1, so white gives 1 up to float rounding.
float luminance(uint32_t c) {
    const float r = static_cast<float>((c >> 16) & 0xFF), g = static_cast<float>((c >> 8) & 0xFF),
                b = static_cast<float>(c & 0xFF);
    return g / 255.0f * 0.587f + r / 255.0f * 0.299f + b / 255.0f * 0.114f;
}

TEST_P(RunGameComposed, ShotIsTheWindowsPictureInABlackClientArea) {
    if (!have_png_support()) GTEST_SKIP() << "PNG support is not built in";
    const ComposeCase& c = GetParam();
    GameRig plain;
    ASSERT_TRUE(open(&plain)) << plain.error;
    const SessionResult bare_picture =
        run_on(plain.ctx, {"--frames", "5", "--shot", "5=" + path("plain.png")});
    rig_close(&plain);
    ASSERT_EQ(bare_picture.code, 0) << bare_picture.err;
    // The program paints the whole picture in one colour, so a single pixel stands for all of it.
    const uint32_t colour = read_png(path("plain.png")).at(0, 0);
    ASSERT_NE(colour, 0u) << "a black picture would not show the destination rectangle";

    const SessionResult r = run({"--frames", "5", "--scale", c.scale, "--filter", c.filter, "--colors",
                                 c.colors, "--shot", "5=" + path("shot.png"), "--png", path("last.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, bare_picture.out) << "the hash stays that of the game's picture";
    const Png shot = read_png(path("shot.png"));
    const Png last = read_png(path("last.png"));
    // The run is 5 frames long, so the shot of frame 5 and the picture after the run must be the
    // same composed image.
    EXPECT_EQ(shot.pixels, last.pixels);
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(c.scale, "%dx%d", &w, &h), 2);
    ASSERT_EQ(shot.width, w);
    ASSERT_EQ(shot.height, h);

    // Faults are counted and checked once after the loop. A check per pixel could print up to
    // 99000 failures for a 330x300 image.
    int outside_not_black = 0, inside_black = 0, off_pattern = 0;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const bool inside =
                x >= c.dest_x && x < c.dest_x + c.dest_w && y >= c.dest_y && y < c.dest_y + c.dest_h;
            const uint32_t p = shot.at(x, y);
            if (!inside) {
                outside_not_black += p != 0;
                continue;
            }
            // The game's colour is known not to be black, so a black pixel in here means that the
            // rectangle is too small or shifted. It also means that no filter or colour mode may
            // turn a pixel fully black.
            inside_black += p == 0;
            // A flat picture through a filter of factor 2 repeats every 2 pixels each way.
            if (std::strcmp(c.filter, "0") != 0 && x + 2 < c.dest_x + c.dest_w &&
                y + 2 < c.dest_y + c.dest_h) {
                // Both neighbours have to lie inside the destination as well, which is why the
                // last two columns and rows are left out; beyond them the comparison would run
                // into the black margin.
                off_pattern += p != shot.at(x + 2, y) || p != shot.at(x, y + 2);
            }
        }
    }
    EXPECT_EQ(outside_not_black, 0);
    EXPECT_EQ(inside_black, 0);
    EXPECT_EQ(off_pattern, 0);

    const uint32_t centre = shot.at(c.dest_x + c.dest_w / 2, c.dest_y + c.dest_h / 2);
    if (std::strcmp(c.filter, "0") == 0 && std::strcmp(c.colors, "0") == 0) {
        EXPECT_EQ(centre, colour);
    } else if (std::strcmp(c.filter, "0") == 0 && std::strcmp(c.colors, "1") == 0) {
        // Adding 0.5 before the cast rounds to the nearest level, and the multiplication copies
        // that byte into all three channels: 0x80 becomes 0x808080.
        const int grey = static_cast<int>(luminance(colour) * 255.0f + 0.5f);
        EXPECT_EQ(centre, static_cast<uint32_t>(grey * 0x010101)) << std::hex << colour;
    } else {
        // For the filtered cases only a change of colour is asked for, so this does not pin down
        // the exact shade. The pattern check above covers their regularity.
        EXPECT_NE(centre, colour) << "the filter shapes the cell";
    }
}

// The 160x144 picture is centred. In 330x300 it fits twice, 320x288, leaving margins of (330 -
// 320) / 2 = 5 and (300 - 288) / 2 = 6. A 100x100 area is too small, so it shrinks to 100 wide and
// 144 * 100 / 160 = 90 high, with 5 rows above.
INSTANTIATE_TEST_SUITE_P(Cases, RunGameComposed,
                         ::testing::Values(ComposeCase{"WholeScale", "330x300", "0", "0", 5, 6, 320, 288},
                                           ComposeCase{"Shrunk", "100x100", "0", "0", 0, 5, 100, 90},
                                           ComposeCase{"BlackAndWhite", "330x300", "0", "1", 5, 6, 320, 288},
                                           ComposeCase{"LcdFilter", "330x300", "2", "0", 5, 6, 320, 288},
                                           ComposeCase{"DotsGreen", "324x292", "1", "2", 2, 2, 320, 288}),
                         [](const ::testing::TestParamInfo<ComposeCase>& p) {
                             return std::string(p.param.name);
                         });

// The window paints every new frame, so its de-flicker has seen the frames before a shot.
TEST_F(RunGameSession, ComposedShotsAreDeflickeredOverTheFramesBefore) {
    if (!have_png_support()) GTEST_SKIP() << "PNG support is not built in";
    GameRig plain, blinking;
    ASSERT_TRUE(open(&plain, true)) << plain.error;
    ASSERT_TRUE(open(&blinking, true)) << blinking.error;
    const SessionResult p = run_on(
        plain.ctx, {"--frames", "9", "--shot", "8=" + path("p8.png"), "--shot", "9=" + path("p9.png")});
    // The scale equals the game's own picture size, so composing moves or stretches nothing and
    // pixel (80, 72) can be compared directly with the plain shots.
    const SessionResult c = run_on(blinking.ctx, {"--frames", "9", "--scale", "160x144", "--colors", "0",
                                                  "--shot", "3=" + path("c3.png"), "--png", path("c9.png")});
    rig_close(&plain);
    rig_close(&blinking);
    ASSERT_EQ(p.code, 0) << p.err;
    ASSERT_EQ(c.code, 0) << c.err;
    const uint32_t e = read_png(path("p9.png")).at(80, 72);
    const uint32_t f = read_png(path("p8.png")).at(80, 72);
    ASSERT_NE(e, f) << "the picture must blink";
    // The average of each colour channel, rounded down, without splitting the channels: shared
    // bits plus half of the differing ones. The mask removes the bit that the shift pushes into
    // the next channel. For 0xFF0000 and 0 the shifted value is 0x7F8000, and masking leaves
    // 0x7F0000.
    const uint32_t average = (e & f) + (((e ^ f) >> 1) & 0x7F7F7F);
    EXPECT_EQ(read_png(path("c9.png")).at(80, 72), average);
    const uint32_t early = read_png(path("c3.png")).at(80, 72);
    // Either colour will do, since the game shows only these two and the test does not depend on
    // which of them falls on frame 3. A blend would be a third value.
    EXPECT_TRUE(early == e || early == f) << "too few frames seen to blend at frame 3: " << std::hex << early;
}

TEST_F(RunGameSession, StateWrittenAfterTheRunContinuesWhereItStopped) {
    // The reference is nine frames in one go; the other two runs split them into six and three.
    const SessionResult straight = run({"--frames", "9", "--input", "3=b"});
    ASSERT_EQ(straight.code, 0) << straight.err;

    GameRig first, second;
    ASSERT_TRUE(open(&first)) << first.error;
    ASSERT_TRUE(open(&second)) << second.error;
    const std::string state = path("s.state");
    const SessionResult a = run_on(first.ctx, {"--frames", "6", "--input", "3=b", "--state-out", state});
    ASSERT_EQ(a.code, 0) << a.err;
    EXPECT_EQ(fs::file_size(state), kStateSize);
    // The schedule counts from the first frame of this run, so the button that has been held since
    // frame 3 of the game must be given again from frame 1.
    const SessionResult b =
        run_on(second.ctx, {"--frames", "3", "--input", "1=b", "--state-in", state, "--status"});
    ASSERT_EQ(b.code, 0) << b.err;
    const std::vector<std::string> lines = lines_of(b.out);
    ASSERT_EQ(lines.size(), 2u) << b.out;
    EXPECT_EQ(lines[1] + "\n", straight.out) << "the loaded game goes on as the one that saved it";
    // The frame number comes with the state: 6 saved and 3 run here. A loaded game that started
    // counting afresh would give 3.
    EXPECT_EQ(second.ctx->persist.frame_number, 9);
    rig_close(&first);
    rig_close(&second);
}

TEST_F(RunGameSession, RefusedOrMissingStatesStopBeforeTheFirstFrame) {
    const std::string junk = path("junk.state");
    // The file has exactly the size of a state, so it must be refused for its content and not for
    // its length.
    ASSERT_TRUE(write_file_bytes(junk, std::vector<uint8_t>(kStateSize, 0x5A))) << junk;
    // A genuine state with one byte of its work RAM changed, and one cut short.
    const std::string damaged = path("damaged.state");
    const std::string short_state = path("short.state");
    {
        GameRig source;
        ASSERT_TRUE(open(&source)) << source.error;
        std::vector<uint8_t> state(kStateSize);
        game_save_state(source.ctx, state.data());
        rig_close(&source);
        // Flipping one bit inside the snapshot leaves the size and the bytes before the snapshot
        // as they were, so only the checksum can notice it.
        state[kStateSnapshotAt + offsetof(MachineSnapshot, wram) + 5] ^= 0x10;
        // Both files come from the same changed bytes. The short one is therefore damaged too, and
        // since its message must speak of the size, the size has to be checked before the
        // checksum.
        for (const auto& [name, size] :
             {std::pair{damaged, kStateSize}, std::pair{short_state, kStateSize - 1}}) {
            ASSERT_TRUE(write_file_bytes(name, state.data(), size)) << name;
        }
    }
    struct Case {
        std::vector<std::string> args;
        const char* message_part;
    };
    // Each refusal names the check that refused the state.
    const Case cases[] = {
        {{"--frames", "2", "--state-in", junk}, "this saved state cannot be loaded: not a save state\n"},
        {{"--frames", "2", "--state-in", damaged}, "this saved state cannot be loaded: damaged (checksum)\n"},
        {{"--frames", "2", "--state-in", short_state}, "cannot be loaded: not a save state (wrong size)\n"},
        {{"--frames", "2", "--state-in", path("missing.state")}, "cannot open"},
        {{"--frames", "2", "--state-out", path("no-such-dir/s.state")}, "cannot create"},
    };
    for (const Case& c : cases) {
        // Taken anew for each case because all of them share the fixture's rig.
        const int32_t frame_before = rig.ctx->persist.frame_number;
        const SessionResult r = run(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
        // Exactly one newline: a refusal is a single line, with no second message from a caller
        // further up.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Looks at the third argument, so the cases must keep the order "--frames", number,
        // option. The case with --state-out is left out, as here nothing is claimed about how far
        // such a run gets.
        if (c.args[2] == "--state-in") {
            EXPECT_EQ(rig.ctx->persist.frame_number, frame_before) << "no frame runs after a refused state";
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(RunGameSession, BenchTimesWholeFrameSteps) {
    for (const bool precise : {false, true}) {
        GameRig r;
        ASSERT_TRUE(open(&r)) << r.error;
        BenchGameOptions o;
        // The report opens with this text. The game handed to bench_opened_game is already open.
        o.rom_path = "rig";
        o.frames = 4;
        o.precise = precise;
        std::FILE* out = temp_stream();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(bench_opened_game(r.ctx, &o, out), 0);
        EXPECT_EQ(r.ctx->persist.frame_number, 4) << "each frame is a frame step";
        rig_close(&r);
        const std::string text = read_back(out);
        EXPECT_EQ(text.rfind("rig: 4 frame steps of ", 0), 0u) << text;
        EXPECT_NE(text.find(precise ? "precise interpreter" : "fast interpreter"), std::string::npos) << text;
        // The instruction count belongs to the fast interpreter's report, so it must appear
        // exactly when precise is off.
        EXPECT_EQ(text.find("instructions:") != std::string::npos, !precise) << text;
    }
}

TEST_F(RunGameSession, BenchPlaysTheScheduleFromAStateAndProfilesTheStages) {
    const std::string state = path("s.state");
    ASSERT_EQ(run({"--frames", "5", "--input", "2=b", "--state-out", state}).code, 0);
    GameRig r;
    ASSERT_TRUE(open(&r)) << r.error;
    std::FILE* err = temp_stream();
    ASSERT_TRUE(load_state_file(r.ctx, state.c_str(), "bench", err));
    EXPECT_EQ(read_back(err), "");
    BenchGameOptions o;
    o.rom_path = "rig";
    o.frames = 4;
    o.profile = true;
    // Pairs of a frame and the buttons held from then on: a from frame 2, up+b from frame 3 to the
    // end.
    o.input = {{2, 0x01}, {3, 0x42}};
    std::FILE* out = temp_stream();
    EXPECT_EQ(bench_opened_game(r.ctx, &o, out), 0);
    EXPECT_EQ(r.ctx->persist.frame_number, 9) << "four frame steps after the state's five";
    EXPECT_EQ(game_byte(r.ctx, kGameProfiles[1].mode_addr), 0x42)
        << "the schedule counts from the bench's first frame";
    // Profiling times the stages through a clock in the machine's options. None may be left there
    // once the bench returns, as the context outlives the call.
    EXPECT_EQ(r.ctx->machine.options.stage_clock, nullptr);
    rig_close(&r);
    const std::vector<std::string> lines = lines_of(read_back(out));
    ASSERT_EQ(lines.size(), 4u);
    double fps = 0, us = 0;
    // Values read with %*f are skipped and not counted, so only the two stored numbers make up the
    // expected 2.
    EXPECT_EQ(
        std::sscanf(lines[1].c_str(), "time: %*f s, %lf frames/s (%*fx real time), %lf us/frame", &fps, &us),
        2)
        << lines[1];
    // Frames per second times microseconds per frame is one million. The slack of 1000, a tenth of
    // a percent, covers the rounding of the printed values.
    EXPECT_NEAR(fps * us, 1e6, 1e3) << lines[1];
    double share[5] = {}, per[5] = {};
    ASSERT_EQ(
        std::sscanf(lines[3].c_str(),
                    "profile: interpreter %lf%% (%lf us/frame), drawing %lf%% (%lf us/frame), sound %lf%% "
                    "(%lf us/frame), publishing %lf%% (%lf us/frame), adaptation %lf%% (%lf us/frame)",
                    &share[0], &per[0], &share[1], &per[1], &share[2], &per[2], &share[3], &per[3], &share[4],
                    &per[4]),
        10)
        << lines[3];
    double shares = 0, total = 0;
    for (int i = 0; i < 5; i++) {
        shares += share[i];
        total += per[i];
    }
    // Five separately rounded percentages need not add up to exactly 100.
    EXPECT_NEAR(shares, 100.0, 0.3) << lines[3];
    EXPECT_GT(share[0], 0.0) << "the game ran";
    EXPECT_GT(share[1], 0.0) << "lines were drawn";
    // Allows 5 percent and one microsecond for time spent between the stages and for rounding: at
    // 200 us per frame the sum may lie between 189 and 211.
    EXPECT_NEAR(total, us, us * 0.05 + 1.0) << "the stages make up the frame: " << lines[3];
}

// The ROM named here does not exist, so a bench that opened it first would complain about that
// file and not about the option.
TEST_F(RunGameSession, BenchRefusesBadOptionsBeforeReadingTheRom) {
    const struct {
        std::vector<std::string> args;
        const char* message_part;
    } cases[] = {
        {{"missing.gbc", "--input", "1=fire"}, "unknown button 'fire'"},
        {{"missing.gbc", "--input-file", path("none.txt")}, "cannot open"},
        {{"missing.gbc", "--input", "1=a", "--input-file", path("none.txt")}, "twice"},
        {{"missing.gbc", "--state-in"}, "'--state-in'"},
    };
    for (const auto& c : cases) {
        // A copy, because bench_game takes writable argument strings and a writable count. It must
        // stay alive and unchanged until the call returns, since argv points into its strings.
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        int argc = static_cast<int>(argv.size());
        std::FILE* out = temp_stream();
        std::FILE* err = temp_stream();
        int code = 0;
        // The return value is true although the options are bad; the failure is carried by the
        // exit code, 2 here, where a run that fails on its files gives 1.
        EXPECT_TRUE(bench_game(&argc, argv.data(), out, err, &code));
        EXPECT_EQ(code, 2);
        EXPECT_EQ(read_back(out), "");
        const std::string e = read_back(err);
        EXPECT_EQ(e.rfind("corvane-cli bench: ", 0), 0u) << e;
        EXPECT_NE(e.find(c.message_part), std::string::npos) << e;
    }
}

TEST_F(RunGameSession, HostSettingsAreThoseOfTheProgram) {
    for (const bool narrow : {false, true}) {
        GameRig r;
        // Opened with rig_open directly, since the fixture's open already applies the settings and
        // would hide which call set them.
        ASSERT_TRUE(rig_open(&r, kRigIdleMain)) << r.error;
        apply_host_settings(r.ctx, narrow);
        EXPECT_EQ(r.ctx->narrow_table, narrow ? 1 : 0);
        EXPECT_EQ(r.ctx->run_ahead_enabled, 1);
        EXPECT_EQ(r.ctx->speed_boost, 1);
        EXPECT_EQ(r.ctx->picture_hold, 1);
        rig_close(&r);
    }
}

// --- Painting a composed frame into the client area ---

struct PaintCase {
    const char* name;
    ComposedFrame frame;  // pixels filled in by the test: the 2 x 2 source below
    int width, height;
    std::vector<uint32_t> expected;
};

// Four different colours, so the expected images show which source pixel went where. The first is
// black like the margins, so the cases lean on the other three to tell picture from margin.
constexpr uint32_t kSource[4] = {0x000000, 0x0000FF, 0xFF0000, 0xFFFFFF};  // 2 x 2, stride 2

class PaintComposed : public ::testing::TestWithParam<PaintCase> {};

TEST_P(PaintComposed, FillsTheDestinationAndLeavesTheRestBlack) {
    const PaintCase& c = GetParam();
    ComposedFrame f = c.frame;
    // A default frame has width 0 and keeps its null pixel pointer, which is the case of having
    // nothing to show.
    if (f.width > 0) f.pixels = kSource;
    // The image starts in a colour that no case expects, so a pixel that paint_composed leaves
    // untouched is caught, margins included.
    std::vector<uint32_t> image(static_cast<size_t>(c.width * c.height), 0xABCDEF);
    paint_composed(&f, c.width, c.height, image.data());
    EXPECT_EQ(image, c.expected);
}

// The frame values are source width, height and stride, destination x, y, width and height, and
// the smooth flag. Without it a destination pixel takes the source pixel under its centre: halved
// to one pixel, the centre lies at 0.5 * 2 = 1, so column 1 of row 1, white. Smoothly, column 1 of
// 4 lies at 1.5 * 2 / 4 - 0.5 = 0.25, so blue is a quarter of 255, 0x40. With x = -1 the first
// source column falls outside and the second lands in column 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PaintComposed,
    ::testing::Values(
        PaintCase{"NothingToShow", ComposedFrame{}, 2, 1, {0, 0}},
        PaintCase{"SameSizeWithMargins",
                  ComposedFrame{nullptr, 2, 2, 2, 1, 0, 2, 2, 0},
                  4,
                  2,
                  {0, 0x000000, 0x0000FF, 0, 0, 0xFF0000, 0xFFFFFF, 0}},
        PaintCase{"DoubledByPixelRepeat",
                  ComposedFrame{nullptr, 2, 2, 2, 0, 0, 4, 2, 0},
                  4,
                  2,
                  {0x000000, 0x000000, 0x0000FF, 0x0000FF, 0xFF0000, 0xFF0000, 0xFFFFFF, 0xFFFFFF}},
        PaintCase{"HalvedByDroppingPixels", ComposedFrame{nullptr, 2, 2, 2, 0, 0, 1, 1, 0}, 1, 1, {0xFFFFFF}},
        PaintCase{"ClippedAtTheClientEdge",
                  ComposedFrame{nullptr, 2, 2, 2, -1, 0, 2, 2, 0},
                  2,
                  2,
                  {0x0000FF, 0, 0xFFFFFF, 0}},
        // Smoothly stretched to 4 x 1: the row lies halfway between the source rows, the ends take
        // the edge columns and the middle columns mix a quarter of the far neighbour in.
        PaintCase{"SmoothStretchMixesNeighbours",
                  ComposedFrame{nullptr, 2, 2, 2, 0, 0, 4, 1, 1},
                  4,
                  1,
                  {0x800000, 0x802040, 0x8060BF, 0x8080FF}}),
    [](const ::testing::TestParamInfo<PaintCase>& p) { return std::string(p.param.name); });

}  // namespace
