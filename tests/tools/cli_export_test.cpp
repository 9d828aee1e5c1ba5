// corvane-cli export on the test rig's game: the MP4 that ffprobe reads back (codec, size, frame
// count, the game's own rate, the sound stream), its last picture against the run's own --shot,
// parts of a replay, and refusals.
#include <gtest/gtest.h>

#ifdef CORVANE_HAVE_EXPORT

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "game/context.h"
#include "game/replay.h"
#include "tests/support/cli_session.h"
#include "tests/support/game_rig.h"
#include "tests/support/play_program.h"
#include "tests/support/temp_stream.h"
#include "tools/corvane-cli/cmd_export.h"
#include "tools/corvane-cli/commands.h"
#include "tools/corvane-cli/game_runner.h"
#include "tools/corvane-cli/png_io.h"
#include "tools/corvane-cli/run_options.h"
#include "tools/corvane-cli/run_replay.h"

namespace {

namespace fs = std::filesystem;

std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool have_ffmpeg_tools() {
    return std::system("ffprobe -version >/dev/null 2>&1 && ffmpeg -version >/dev/null 2>&1") == 0;
}

// ffprobe's entries of each stream, "key=value" lines, by codec type.
std::map<std::string, std::map<std::string, std::string>> probe(const std::string& video,
                                                                const std::string& out) {
    const std::string cmd =
        "ffprobe -v error -count_frames -show_entries "
        "stream=codec_type,codec_name,width,height,nb_read_frames,r_frame_rate,avg_frame_rate,"
        "sample_rate,channels -of default=nw=1 '" +
        video + "' >'" + out + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << file_text(out);
    std::map<std::string, std::map<std::string, std::string>> streams;
    std::map<std::string, std::string> current;
    const auto flush = [&] {
        if (current.count("codec_type")) streams[current["codec_type"]] = current;
        current.clear();
    };
    std::string text = file_text(out);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = text.substr(start, nl - start);
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        if (key == "codec_name" && !current.empty()) flush();
        current[key] = line.substr(eq + 1);
    }
    flush();
    return streams;
}

// The rig's play program with a picture worth comparing: tile 0, which fills the screen, is a
// checkerboard of 4 by 4 pixel blocks in four colours of a table's kind (navy, teal, yellow, white).
// Single pixels of strong colours side by side are smeared by the video's halved colour resolution
// (4:2:0, which players and browsers expect) whatever the encoder does.
const char kPatternSetup[] = R"(
        xor a
        ld (0xFF40), a
        ld hl, 0x8000
        ld b, 4
pattern_top:
        ld a, 0x0F
        ld (hl), a
        inc hl
        xor a
        ld (hl), a
        inc hl
        dec b
        jr nz, pattern_top
        ld b, 4
pattern_bottom:
        ld a, 0xF0
        ld (hl), a
        inc hl
        ld a, 0xFF
        ld (hl), a
        inc hl
        dec b
        jr nz, pattern_bottom
        ld a, 0x80
        ld (0xFF68), a
        ld a, 0x82
        ld (0xFF69), a
        ld a, 0x30
        ld (0xFF69), a
        ld a, 0x44
        ld (0xFF69), a
        ld a, 0x4A
        ld (0xFF69), a
        ld a, 0x1C
        ld (0xFF69), a
        ld a, 0x1B
        ld (0xFF69), a
        ld a, 0xFF
        ld (0xFF69), a
        ld a, 0x7F
        ld (0xFF69), a
        ld a, 0x91
        ld (0xFF40), a
)";

std::string pattern_program() {
    std::string text = kRigPlayMain;
    const std::string ei = "        ei\n";
    text.insert(text.find(ei) + ei.size(), kPatternSetup);
    return text;
}

class CliExport : public CliRigTest {
protected:
    CliExport() : CliRigTest("export") {}

    void SetUp() override {
        if (!have_ffmpeg_tools())
            GTEST_SKIP() << "ffprobe and ffmpeg not found (scripts/deps.sh installs them)";
        CliRigTest::SetUp();
    }

    GameContext* fresh() { return fresh_game(pattern_program().c_str()); }

    int run(std::vector<std::string> args, std::string* err_text = nullptr) {
        const CliRun r = run_cli_session(fresh(), std::move(args));
        if (!r.parsed) ADD_FAILURE() << r.err;
        if (err_text) *err_text = r.err;
        return r.code;
    }

    int export_video(std::vector<std::string> args, std::string* out_text, std::string* err_text) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        ExportOptions o;
        char error[512] = "";
        if (!parse_export_options(static_cast<int>(argv.size()), argv.data(), &o, error, sizeof error)) {
            *err_text = error;
            return 2;
        }
        Replay r;
        std::FILE* out = temp_stream();
        std::FILE* err = temp_stream();
        int code = 1;
        if (read_replay_file(o.replay_path, &r, "export", err))
            code = export_replay(fresh(), &r, &o, out, err);
        *out_text = read_back(out);
        *err_text = read_back(err);
        return code;
    }
};

const char kScript[] = "5=a,40=left+a,41=left,90=-,120=right,121=right+b,200=a+b,230=-";

TEST_F(CliExport, VideoOfTheWholeTable) {
    ASSERT_EQ(run({"--frames", "240", "--input", kScript, "--record", path("r"), "--scale", "576x870",
                   "--shot", "240=" + path("last.png")}),
              0);
    std::string out, err;
    ASSERT_EQ(export_video({path("r"), "--video", path("v.mp4")}, &out, &err), 0) << err;
    EXPECT_NE(err.find("export: 240/240 frames (100.0%)"), std::string::npos) << err;
    EXPECT_NE(out.find("240 frames, 576x870"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(path("v.mp4.tmp")));

    auto streams = probe(path("v.mp4"), path("probe.txt"));
    auto& video = streams["video"];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], "576");
    EXPECT_EQ(video["height"], "870");
    EXPECT_EQ(video["nb_read_frames"], "240");
    EXPECT_EQ(video["r_frame_rate"], "262144/4389");  // 59.7275, not 60
    EXPECT_EQ(video["avg_frame_rate"], "262144/4389");
    auto& audio = streams["audio"];
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], "2");

    // +faststart: the index comes before the pictures.
    const std::string bytes = file_text(path("v.mp4"));
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));

    // The last picture of the video against the run's own composed shot.
    const std::string cmd = "ffmpeg -v error -i '" + path("v.mp4") +
                            "' -vf 'select=eq(n\\,239)' -frames:v 1 -pix_fmt rgb24 -f rawvideo -y '" +
                            path("last.rgb") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string rgb = file_text(path("last.rgb"));
    uint32_t* shot = nullptr;
    int w = 0, h = 0;
    char error[256];
    ASSERT_TRUE(read_png_file(path("last.png").c_str(), 1024, 1024, &shot, &w, &h, error, sizeof error))
        << error;
    ASSERT_EQ(w, 576);
    ASSERT_EQ(h, 870);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    double squares = 0;
    for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h); i++) {
        for (int c = 0; c < 3; c++) {
            const int want = static_cast<int>((shot[i] >> (16 - 8 * c)) & 0xFF);
            const int got = static_cast<unsigned char>(rgb[3 * i + static_cast<size_t>(c)]);
            squares += (want - got) * (want - got);
        }
    }
    free_png_pixels(shot);
    const double mse = squares / (static_cast<double>(w) * h * 3);
    const double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
    std::printf("PSNR of the last picture against the shot: %.1f dB\n", psnr);
    EXPECT_GE(psnr, 30.0);
}

TEST_F(CliExport, PartOfAReplayWithAFilter) {
    ASSERT_EQ(run({"--frames", "200", "--input", kScript, "--record", path("r")}), 0);
    std::string out, err;
    ASSERT_EQ(export_video({path("r"), "--video", path("part.mp4"), "--scale", "2", "--filter", "lcd",
                            "--colors", "green", "--from", "101", "--to", "160"},
                           &out, &err),
              0)
        << err;
    auto streams = probe(path("part.mp4"), path("probe.txt"));
    EXPECT_EQ(streams["video"]["width"], "384");
    EXPECT_EQ(streams["video"]["height"], "580");
    EXPECT_EQ(streams["video"]["nb_read_frames"], "60");
    EXPECT_EQ(streams["audio"]["codec_name"], "aac");
}

TEST_F(CliExport, Refusals) {
    ASSERT_EQ(run({"--frames", "30", "--record", path("r")}), 0);
    std::string text = file_text(path("r"));
    text[text.size() - 7] ^= 0x20;
    std::ofstream(path("bad"), std::ios::binary) << text;
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {{path("bad"), "--video", path("o.mp4")}, 1, "this replay cannot be played: damaged (checksum)"},
        {{path("r"), "--video", path("o.mp4"), "--to", "31"}, 1, "the replay has 30 frames"},
        {{path("r"), "--video", path("o.mp4"), "--from", "9", "--to", "8"}, 2, "--from 9 is after --to 8"},
        {{path("r"), "--video", path("o.mp4"), "--filter", "soft"}, 2, "--filter needs none, dots or lcd"},
        {{path("r"), "--video", path("o.mp4"), "--scale", "0"},
         2,
         "--scale needs a whole number from 1 to 8"},
        {{path("r")}, 2, "usage: corvane-cli export"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(export_video(c.args, &out, &err), c.code) << c.says;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(path("o.mp4")));
        EXPECT_FALSE(fs::exists(path("o.mp4.tmp")));
    }
}

// The command itself: the ROM comes from --rom, and the message names the one the replay wants.
TEST_F(CliExport, TheRomIsGivenWithRom) {
    ASSERT_EQ(run({"--frames", "20", "--record", path("r")}), 0);
    std::ofstream(path("other.gbc"), std::ios::binary) << std::string(0x8000, '\0');
    const std::vector<std::vector<std::string>> cases = {
        {path("r"), "--video", path("o.mp4")},
        {path("r"), "--rom", path("other.gbc"), "--video", path("o.mp4")},
    };
    for (std::vector<std::string> args : cases) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        std::FILE* out = temp_stream();
        std::FILE* err = temp_stream();
        const int code = cmd_export(static_cast<int>(argv.size()), argv.data(), out, err);
        read_back(out);
        const std::string e = read_back(err);
        EXPECT_NE(code, 0);
        EXPECT_NE(e.find("give the ROM the replay was recorded with: --rom FILE (Quillon Pinball"),
                  std::string::npos)
            << e;
        EXPECT_FALSE(fs::exists(path("o.mp4")));
    }
}

}  // namespace

#endif  // CORVANE_HAVE_EXPORT
