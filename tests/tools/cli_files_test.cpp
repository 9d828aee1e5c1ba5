// corvane-cli's files: every file it reads is refused unless regular and of a size its format can
// have, pictures beyond what the runner can compare are refused before they cost memory, and a state
// it writes replaces the old one whole or not at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <chrono>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "game/save_state.h"
#include "tests/support/cli_call.h"
#include "tests/support/cli_session.h"
#include "tests/support/fifo.h"
#include "tests/support/files.h"
#include "tests/support/game_rig.h"
#include "tests/support/rom_builder.h"
#include "tools/corvane-cli/commands.h"
#include "tools/corvane-cli/png_io.h"
#include "tools/corvane-cli/run_options.h"
#include "tools/corvane-cli/testrom.h"

namespace {

namespace fs = std::filesystem;

// The rig's game, driven as `corvane-cli run` drives it.
CliResult run_session(GameContext* ctx, std::vector<std::string> args) {
    CliRun r = run_cli_session(ctx, std::move(args));
    return {r.parsed ? r.code : -1, std::move(r.out), std::move(r.err)};
}

void put_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(write_file_bytes(path, bytes)) << path;
}

class CliFiles : public ::testing::Test {
protected:
    fs::path dir;
    GameRig rig;

    void SetUp() override {
        dir = make_scratch_dir("cli-files");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(rig_open(&rig, kRigIdleMain)) << rig.error;
    }
    void TearDown() override {
        rig_close(&rig);
        remove_scratch_dir(dir);
    }
    std::string path(const char* name) const { return (dir / name).string(); }
};

#ifndef _WIN32
// Each way a file comes into the tool, given a FIFO nobody writes to.
TEST_F(CliFiles, EveryReaderRefusesAFifoAtOnce) {
    const std::string fifo = path("fifo");
    ASSERT_TRUE(make_fifo(fifo));
    const std::string rom = path("rom.gb");
    put_bytes(rom, make_rom(2));
    struct Case {
        const char* name;
        std::function<CliResult()> run;
    };
    const Case cases[] = {
        {"info", [&] { return call_cli(cmd_info, {fifo}); }},
        {"run_rom",
         [&] {
             return call_cli(cmd_run, {fifo, "--bare", "--frames", "1"});
         }},
        {"testrom_rom", [&] { return call_cli(cmd_testrom, {fifo}); }},
        {"bench_rom",
         [&] {
             return call_cli(cmd_bench, {fifo, "--frames", "1"});
         }},
        {"state_in",
         [&] {
             return run_session(rig.ctx, {"--frames", "1", "--state-in", fifo});
         }},
        {"reference_png",
         [&] {
             return call_cli(cmd_testrom, {rom, "--frames", "1", "--screenshot", fifo});
         }},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "reference_png" && !have_png_support()) continue;
        CliResult r;
        EXPECT_TRUE(returns_without_writer(fifo, [&] { r = c.run(); })) << c.name << ": waited on the FIFO";
        EXPECT_NE(r.code, 0) << c.name;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << c.name << ": " << r.err;
    }
}
#endif

TEST_F(CliFiles, StateInLargerThanAStateIsRefusedUnread) {
    const std::string big = path("big.state");
    put_bytes(big, {'Q', 'V', 'R', 'X'});
    fs::resize_file(big, uint64_t{1} << 32);
    const int32_t frame_before = rig.ctx->persist.frame_number;
    const CliResult r = run_session(rig.ctx, {"--frames", "1", "--state-in", big});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("this saved state cannot be loaded"), std::string::npos) << r.err;
    EXPECT_EQ(rig.ctx->persist.frame_number, frame_before);
}

// A minimal chunk with its CRC, for pictures that claim what the writer never makes.
void put_chunk(std::vector<uint8_t>* png, const char* type, const std::vector<uint8_t>& data) {
    auto put32 = [png](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) png->push_back(static_cast<uint8_t>(v >> s));
    };
    put32(static_cast<uint32_t>(data.size()));
    const size_t start = png->size();
    png->insert(png->end(), type, type + 4);
    png->insert(png->end(), data.begin(), data.end());
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = start; i < png->size(); i++) {
        crc ^= (*png)[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put32(crc ^ 0xFFFFFFFFu);
}

// 16384 x 16384 grey: a few bytes that once made the reader ask for gigabytes.
std::vector<uint8_t> huge_claim_png() {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    put_chunk(&png, "IHDR", {0, 0, 0x40, 0, 0, 0, 0x40, 0, 8, 0, 0, 0, 0});
    put_chunk(&png, "IDAT", {0x78, 0x9C, 0x63, 0, 0, 0, 1, 0, 1});
    put_chunk(&png, "IEND", {});
    return png;
}

TEST_F(CliFiles, PicturesBeyondTheLimitAreRefused) {
    if (!have_png_support()) GTEST_SKIP() << "PNG support is not built in";
    char error[256] = "";
    const std::vector<uint32_t> wide(257 * 2, 0x123456);
    ASSERT_TRUE(write_png_file(path("wide.png").c_str(), wide.data(), 257, 2, 257, error, sizeof error))
        << error;
    const std::vector<uint32_t> tall(321, 0x123456);
    ASSERT_TRUE(write_png_file(path("tall.png").c_str(), tall.data(), 1, 321, 1, error, sizeof error))
        << error;
    put_bytes(path("claim.png"), huge_claim_png());
    put_bytes(path("long.png"), {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    fs::resize_file(path("long.png"), 8u << 20);
    struct Case {
        const char* name;
        const char* message_part;
    };
    for (const Case& c : {Case{"wide.png", "too large"}, Case{"tall.png", "too large"},
                          Case{"claim.png", "too large"}, Case{"long.png", "larger than"}}) {
        uint32_t* pixels = nullptr;
        int w = -1, h = -1;
        error[0] = 0;
        EXPECT_FALSE(read_png_file(path(c.name).c_str(), kReferenceMaxWidth, kReferenceMaxHeight, &pixels, &w,
                                   &h, error, sizeof error))
            << c.name;
        EXPECT_EQ(pixels, nullptr);
        EXPECT_NE(std::string(error).find(c.message_part), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(std::string(error).find(c.name), std::string::npos) << error;
    }
    // The limit itself is inclusive.
    uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    EXPECT_TRUE(read_png_file(path("wide.png").c_str(), 257, 2, &pixels, &w, &h, error, sizeof error))
        << error;
    free_png_pixels(pixels);

    // The runner asks for no more than the machine's largest picture.
    const std::vector<uint8_t> rom = make_rom(2);
    TestRomOptions o = default_test_rom_options();
    o.judges = kJudgeScreenshot;
    o.max_frames = 1;
    const std::string wide_path = path("wide.png");
    o.screenshot_png = wide_path.c_str();
    auto result = std::make_unique<TestRomResult>();
    EXPECT_EQ(run_test_rom(rom.data(), rom.size(), &o, result.get()), kTestRomError);
    EXPECT_NE(std::strstr(result->detail, "reference picture: "), nullptr) << result->detail;
    EXPECT_NE(std::strstr(result->detail, "too large"), nullptr) << result->detail;
}

// The state goes to a temporary file first and takes the old one's place only when whole: another
// name of the old file keeps its bytes, and a write that cannot finish leaves the old state.
TEST_F(CliFiles, StateOutReplacesTheOldStateWholeOrNotAtAll) {
    const std::string state = path("s.state");
    const std::vector<uint8_t> old_bytes(kStateSize, 0x11);
    put_bytes(state, old_bytes);
    std::error_code ec;
    fs::create_hard_link(state, path("other-name.state"), ec);
    const bool linked = !ec;

    CliResult r = run_session(rig.ctx, {"--frames", "2", "--state-out", state});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<uint8_t> written = read_file_bytes(state);
    ASSERT_EQ(written.size(), kStateSize);
    EXPECT_EQ(std::memcmp(written.data(), "QVRX", 4), 0);
    if (linked) {
        EXPECT_TRUE(read_file_bytes(path("other-name.state")) == old_bytes) << "written in place";
    }
    EXPECT_FALSE(fs::exists(state + ".tmp"));

    fs::create_directory(state + ".tmp");  // the temporary file cannot be made
    r = run_session(rig.ctx, {"--frames", "1", "--state-out", state});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot create"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file_bytes(state) == written) << "the old state changed";
}

#ifndef _WIN32
// Each output the user names, given a thing that is no regular file: a device is written as it is, a
// FIFO goes to its reader or is refused at once without one, and a folder is refused; none of them
// is ever replaced by a file.
TEST_F(CliFiles, OutputsToDevicesAndFifosAreWrittenInPlace) {
    struct Output {
        const char* option;
        bool needs_png;
    };
    const Output outputs[] = {{"--state-out", false}, {"--wav", false}, {"--png", true}};
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.option);
        if (o.needs_png && !have_png_support()) continue;
        const std::string device = path("device");
        if (make_null_device(device)) {
            const CliResult r = run_session(rig.ctx, {"--frames", "2", o.option, device});
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_TRUE(is_null_device(device)) << "the device was replaced";
            EXPECT_FALSE(fs::exists(device + ".tmp"));
            fs::remove(device);
        } else {
            std::printf("skipped the device: mknod needs root\n");
        }

        const std::string fifo = path("fifo");
        ASSERT_TRUE(make_fifo(fifo));
        CliResult r;
        EXPECT_TRUE(returns_without_reader(fifo, [&] {
            r = run_session(rig.ctx, {"--frames", "2", o.option, fifo});
        })) << "waited for a reader";
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("cannot create " + fifo + ": nobody reads the FIFO"), std::string::npos)
            << r.err;
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));

        // With a reader, everything written arrives there.
        std::vector<uint8_t> got;
        std::thread reader([&] {
            std::FILE* f = std::fopen(fifo.c_str(), "rb");
            if (!f) return;
            int c;
            while ((c = std::fgetc(f)) != EOF) got.push_back(static_cast<uint8_t>(c));
            std::fclose(f);
        });
        r.code = -1;
        for (int i = 0; i < 500 && r.code != 0; i++) {
            r = run_session(rig.ctx, {"--frames", "2", o.option, fifo});
            if (r.code != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        reader.join();
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_GT(got.size(), 8u);
        if (std::string(o.option) == "--state-out") {
            EXPECT_EQ(got.size(), kStateSize);
            EXPECT_EQ(std::memcmp(got.data(), "QVRX", 4), 0);
        }
        if (std::string(o.option) == "--wav") {
            EXPECT_EQ(std::memcmp(got.data(), "RIFF", 4), 0);
        }
        if (std::string(o.option) == "--png") {
            EXPECT_EQ(std::memcmp(got.data(), "\x89PNG", 4), 0);
        }
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
        fs::remove(fifo);

        const std::string folder = path("folder");
        fs::create_directory(folder);
        r = run_session(rig.ctx, {"--frames", "2", o.option, folder});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("cannot create " + folder + ": it is a folder"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(fs::is_empty(folder));
        fs::remove(folder);
    }
}

// A read-only output file is the user's word that it must not change.
TEST_F(CliFiles, ReadOnlyOutputIsRefusedAndKept) {
    const std::string state = path("locked.state");
    const std::vector<uint8_t> old_bytes(kStateSize, 0x22);
    put_bytes(state, old_bytes);
    ASSERT_EQ(::chmod(state.c_str(), 0444), 0);
    const CliResult r = run_session(rig.ctx, {"--frames", "1", "--state-out", state});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot create " + state + ": the file is read-only"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file_bytes(state) == old_bytes);
    EXPECT_EQ(fs::status(state).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// run and info tell what the system said about a ROM path, not only that it is missing.
TEST_F(CliFiles, RomPathMessagesSayWhatTheSystemSaid) {
    fs::create_symlink("loop.gb", dir / "loop.gb");
    fs::create_directory(dir / "closed");
    put_bytes(path("closed/rom.gb"), make_rom(2));
    ::chmod(path("closed").c_str(), 0);
    struct Case {
        std::string rom;
        const char* why;
    };
    const Case cases[] = {
        {path("loop.gb"), "too many levels of symbolic links"},
        {path("closed/rom.gb"), "permission denied"},
        {path("") + std::string(5000, 'n'), "name too long"},
        {path("missing.gb"), "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (std::string(c.why) == "permission denied" && ::geteuid() == 0) {
            std::printf("skipped the folder that may not be entered: root enters every folder\n");
            continue;
        }
        const CliResult run = call_cli(cmd_run, {c.rom, "--bare", "--frames", "1"});
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(std::string(": ") + c.why + "\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("cannot open"), std::string::npos) << run.err;
        const CliResult info = call_cli(cmd_info, {c.rom});
        EXPECT_NE(info.code, 0);
        EXPECT_NE(info.err.find(std::string(": ") + c.why + "\n"), std::string::npos) << info.err;
    }
    ::chmod(path("closed").c_str(), 0700);
}
#endif

}  // namespace
