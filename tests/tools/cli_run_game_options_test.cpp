// corvane-cli run: the --input parser, the button schedule, option errors, and the refusal of a ROM
// that is not the game.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/context.h"
#include "tests/support/asm.h"
#include "tests/support/files.h"
#include "tests/support/temp_stream.h"
#include "tools/corvane-cli/commands.h"
#include "tools/corvane-cli/game_runner.h"
#include "tools/corvane-cli/run_options.h"

namespace {

// A text for --input and the entries it must give: a frame counted from 1 and the mask of the
// buttons held from there on.
struct GoodSpec {
    const char* text;
    std::vector<InputEntry> entries;
};

class InputSpecGood : public ::testing::TestWithParam<GoodSpec> {};

TEST_P(InputSpecGood, GivesTheEntries) {
    std::vector<InputEntry> entries;
    char error[256] = "";
    ASSERT_TRUE(parse_input_spec(GetParam().text, &entries, error, sizeof error)) << error;
    // Stops the test if the counts differ, because the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(entries.size(), GetParam().entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        EXPECT_EQ(entries[i].frame, GetParam().entries[i].frame) << i;
        EXPECT_EQ(entries[i].buttons, GetParam().entries[i].buttons) << i;
    }
}

// From bit 0 upwards the mask holds a, b, select, start, right, left, up, down. The order in the
// text does not matter: down+a is 0x80 | 0x01 = 0x81. A lone '-' gives 0, and 1000000 is the
// highest frame, as 1000001 is refused below.
INSTANTIATE_TEST_SUITE_P(Specs, InputSpecGood,
                         ::testing::Values(GoodSpec{"1=a", {{1, 0x01}}}, GoodSpec{"7=-", {{7, 0x00}}},
                                           GoodSpec{"1=a+b+select+start+right+left+up+down", {{1, 0xFF}}},
                                           GoodSpec{"2=down+a", {{2, 0x81}}}, GoodSpec{"3=left", {{3, 0x20}}},
                                           GoodSpec{"3=right", {{3, 0x10}}}, GoodSpec{"3=up", {{3, 0x40}}},
                                           GoodSpec{"1=start,60=-,61=b+select",
                                                    {{1, 0x08}, {60, 0x00}, {61, 0x06}}},
                                           GoodSpec{"1000000=a", {{1000000, 0x01}}}));

struct BadSpec {
    const char* text;
    const char* message_part;  // the message must name what is wrong
};

class InputSpecBad : public ::testing::TestWithParam<BadSpec> {};

TEST_P(InputSpecBad, IsRefusedWithAMessage) {
    // Starts with an entry left in the list, so that finding it empty shows that a refused text
    // clears the caller's list.
    std::vector<InputEntry> entries{{1, 1}};
    char error[256] = "";
    EXPECT_FALSE(parse_input_spec(GetParam().text, &entries, error, sizeof error));
    EXPECT_TRUE(entries.empty());
    EXPECT_NE(std::string(error).find(GetParam().message_part), std::string::npos) << error;
}

// The refusals fall into three groups: an entry of the wrong shape or with a frame outside 1 to
// 1000000, a bad button list, and frames that do not rise. Button names are lower case, '-' must
// stand alone, and an empty name around '+' is reported as ''. An equal frame is refused like an
// earlier one.
INSTANTIATE_TEST_SUITE_P(
    Specs, InputSpecBad,
    ::testing::Values(BadSpec{"", "FRAME=BUTTONS"}, BadSpec{"a", "FRAME=BUTTONS"},
                      BadSpec{"=a", "FRAME=BUTTONS"}, BadSpec{"0=a", "FRAME=BUTTONS"},
                      BadSpec{"-1=a", "FRAME=BUTTONS"}, BadSpec{"x=a", "FRAME=BUTTONS"},
                      BadSpec{"1000001=a", "FRAME=BUTTONS"}, BadSpec{"1=a,", "FRAME=BUTTONS"},
                      BadSpec{"1=a,,2=b", "FRAME=BUTTONS"}, BadSpec{"1=", "no buttons"},
                      BadSpec{"1=jump", "unknown button 'jump'"}, BadSpec{"1=A", "unknown button 'A'"},
                      BadSpec{"1=a+", "unknown button ''"}, BadSpec{"1=a++b", "unknown button ''"},
                      BadSpec{"1=-+a", "unknown button '-'"}, BadSpec{"1=a+a", "'a' twice"},
                      BadSpec{"5=a,5=b", "does not come after frame 5"},
                      BadSpec{"5=a,3=b", "does not come after frame 5"}));

// message_part decides how a case is read: null means the text is accepted, even with no entries,
// as for a text of comments alone.
struct TextCase {
    const char* text;
    std::vector<InputEntry> entries;  // empty: refused
    const char* message_part;
};

TEST(InputText, LinesCommentsAndSeparators) {
    const TextCase cases[] = {
        {"", {}, nullptr},
        {"# only a comment\n\n   \n", {}, nullptr},
        {"1=a\n2=b\n", {{1, 0x01}, {2, 0x02}}, nullptr},
        {"1=a,2=b 3=-\t4=up # 5=down\n6=start",
         {{1, 0x01}, {2, 0x02}, {3, 0}, {4, 0x40}, {6, 0x08}},
         nullptr},
        {"1=a\r\n2=b\r\n", {{1, 0x01}, {2, 0x02}}, nullptr},
        {"  ,1=a, ,\n#\n2=a+b#held", {{1, 0x01}, {2, 0x03}}, nullptr},
        {"1=a\n2=b\n3=fire\n", {}, "s.txt line 3: entry '3=fire': unknown button 'fire'"},
        {"5=a\n# comment\n\n4=b\n", {}, "s.txt line 4: entry '4=b' does not come after frame 5"},
        {"1=a 2 = b\n", {}, "s.txt line 1: entry '2' is not FRAME=BUTTONS"},
        {"1=a\n2=a\n\n0=b", {}, "line 4"},
        {"1=a # 1=b\n1=b", {}, "line 2: entry '1=b' does not come after frame 1"},
    };
    for (const TextCase& c : cases) {
        // The leftover entry must be gone either way: cleared when the text is refused, replaced
        // when it is accepted.
        std::vector<InputEntry> entries{{9, 9}};
        char error[512] = "";
        const bool ok = parse_input_text(c.text, std::strlen(c.text), "s.txt", &entries, error, sizeof error);
        EXPECT_EQ(ok, c.message_part == nullptr) << c.text;
        if (c.message_part) {
            EXPECT_NE(std::string(error).find(c.message_part), std::string::npos) << error;
            EXPECT_TRUE(entries.empty());
            // A refused text has no entries to compare.
            continue;
        }
        ASSERT_EQ(entries.size(), c.entries.size()) << c.text;
        for (size_t i = 0; i < entries.size(); i++) {
            EXPECT_EQ(entries[i].frame, c.entries[i].frame) << c.text << " #" << i;
            EXPECT_EQ(entries[i].buttons, c.entries[i].buttons) << c.text << " #" << i;
        }
    }
}

TEST(InputText, ANulByteIsNoEndOfText) {
    // An octal escape takes at most three digits, so this is a zero byte followed by "2=b". The
    // length is passed as sizeof text - 1, which counts that byte. A parser that stopped at it
    // would accept 1=a and miss the bad second line.
    const char text[] = "1=a\n\0002=b\n";
    std::vector<InputEntry> entries;
    char error[512] = "";
    EXPECT_FALSE(parse_input_text(text, sizeof text - 1, "s.txt", &entries, error, sizeof error));
    EXPECT_NE(std::string(error).find("line 2"), std::string::npos) << error;
}

TEST(PeekSpec, RangesAndRefusals) {
    struct Case {
        const char* text;
        std::vector<PeekRange> ranges;  // empty: refused
        const char* message_part;
    };
    // Addresses are hexadecimal, with or without 0x and in either case; lengths are decimal, from
    // 1 to 256, and 1 if left out. The last byte must not pass FFFF: FF00:256 ends exactly there,
    // while FF01:256 would end at 10000.
    const Case cases[] = {
        {"D4AC", {{0xD4AC, 1}}, nullptr},
        {"0xd4ac:2,ff44,0:256", {{0xD4AC, 2}, {0xFF44, 1}, {0x0000, 256}}, nullptr},
        {"FFFF:1", {{0xFFFF, 1}}, nullptr},
        {"FF00:256", {{0xFF00, 256}}, nullptr},
        {"FFFF:2", {}, "runs past FFFF"},
        {"FF01:256", {}, "runs past FFFF"},
        {"10000", {}, "ADDR[:LEN]"},
        {"", {}, "ADDR[:LEN]"},
        {"0x", {}, "ADDR[:LEN]"},
        {"C000:", {}, "ADDR[:LEN]"},
        {"C000:0", {}, "ADDR[:LEN]"},
        {"C000:257", {}, "ADDR[:LEN]"},
        {"C000,", {}, "ADDR[:LEN]"},
        {"G000", {}, "ADDR[:LEN]"},
        {"C000:1:2", {}, "ADDR[:LEN]"},
    };
    for (const Case& c : cases) {
        // The range put in beforehand shows that a refusal empties the list and that success
        // replaces what was there.
        std::vector<PeekRange> ranges{{1, 1}};
        char error[256] = "";
        const bool ok = parse_peek_spec(c.text, &ranges, error, sizeof error);
        EXPECT_EQ(ok, c.message_part == nullptr) << c.text;
        if (c.message_part) {
            EXPECT_NE(std::string(error).find(c.message_part), std::string::npos) << c.text << ": " << error;
            EXPECT_TRUE(ranges.empty());
            continue;
        }
        ASSERT_EQ(ranges.size(), c.ranges.size()) << c.text;
        for (size_t i = 0; i < ranges.size(); i++) {
            EXPECT_EQ(ranges[i].address, c.ranges[i].address) << c.text;
            EXPECT_EQ(ranges[i].length, c.ranges[i].length) << c.text;
        }
    }
    std::string many;
    // The loop includes the limit itself and so builds one range too many: C100,C101 and so on.
    // Each one is valid alone, so the count is the only reason left to refuse.
    for (int i = 0; i <= static_cast<int>(kPeekMaxRanges); i++)
        many += (i ? ",C" : "C") + std::to_string(100 + i);
    std::vector<PeekRange> ranges;
    char error[256] = "";
    EXPECT_FALSE(parse_peek_spec(many.c_str(), &ranges, error, sizeof error));
    EXPECT_NE(std::string(error).find("at most"), std::string::npos) << error;
}

TEST(InputSchedule, EachEntryHoldsUntilTheNext) {
    // Frames 1 and 2 come before the first entry and have no buttons. Entry 3 holds for 3 and 4,
    // entry 5 for 5 to 8, and the zero at 9 releases them for the rest.
    const std::vector<InputEntry> entries{{3, 0x01}, {5, 0x82}, {9, 0x00}};
    const uint8_t expected[] = {0, 0, 0x01, 0x01, 0x82, 0x82, 0x82, 0x82, 0, 0, 0};
    // The cursor belongs to the caller, starts at 0 and is handed to each call for the same list.
    // It must not affect the answer, as the step back to frame 4 shows.
    size_t cursor = 0;
    for (long f = 1; f <= 11; f++) EXPECT_EQ(input_buttons_at(entries, f, &cursor), expected[f - 1]) << f;
    // A frame asked for again out of order still gives its own entry's buttons.
    EXPECT_EQ(input_buttons_at(entries, 4, &cursor), 0x01);
    size_t empty_cursor = 0;
    // Without entries there is nothing the cursor could point to; the answer is no buttons.
    EXPECT_EQ(input_buttons_at({}, 1, &empty_cursor), 0);
}

TEST(RunOptions, ShotsAreOrderedByFrameKeepingTheOrderGivenWithinOne) {
    // The list starts with the ROM, with no program or command name in front, and the count passed
    // below must match its 11 strings.
    const char* args[] = {"rom.gbc", "--frames", "9",       "--shot",         "7=a.png", "--shot",
                          "2=b.png", "--shot",   "7=c.png", "--status-every", "3"};
    RunOptions o;
    char error[512] = "";
    ASSERT_TRUE(parse_run_options(11, const_cast<char**>(args), &o, error, sizeof error)) << error;
    ASSERT_EQ(o.shots.size(), 3u);
    // The shot of frame 2 was given second and comes first. The two of frame 7 keep their order, a
    // before c, so the sort has to be stable.
    EXPECT_EQ(o.shots[0].frame, 2);
    EXPECT_STREQ(o.shots[1].path, "a.png");
    EXPECT_STREQ(o.shots[2].path, "c.png");
    EXPECT_TRUE(o.status) << "--status-every implies the status lines";
    EXPECT_EQ(o.status_every, 3);
    EXPECT_FALSE(o.bare);
    // No --scale was given, so the picture is not composed.
    EXPECT_FALSE(o.compose);
}

TEST(RunOptions, ScaleFilterAndColours) {
    const char* args[] = {"rom.gbc", "--frames", "1", "--scale", "330x300", "--filter", "2", "--colors", "1"};
    RunOptions o;
    char error[512] = "";
    ASSERT_TRUE(parse_run_options(9, const_cast<char**>(args), &o, error, sizeof error)) << error;
    // Set by --scale. The filter and the colours depend on it; without a scale they are refused,
    // as the cases further down show.
    EXPECT_TRUE(o.compose);
    EXPECT_EQ(o.scale_w, 330);
    EXPECT_EQ(o.scale_h, 300);
    EXPECT_EQ(o.filter, 2);
    EXPECT_EQ(o.colors, 1);
}

// The name becomes part of the gtest name, so it must be unique and made of letters, digits or
// underscores.
struct BadOptions {
    const char* name;
    std::vector<std::string> args;
    const char* message_part;
};

class RunOptionsBad : public ::testing::TestWithParam<BadOptions> {};

TEST_P(RunOptionsBad, AreRefusedWithOneLine) {
    // A copy, because GetParam() is const and the parser takes char*. argv points into these
    // strings, so the copy must stay unchanged while argv is in use, through the call of cmd_run
    // too.
    std::vector<std::string> args = GetParam().args;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    RunOptions o;
    char error[512] = "";
    EXPECT_FALSE(parse_run_options(static_cast<int>(argv.size()), argv.data(), &o, error, sizeof error));
    const std::string e = error;
    EXPECT_NE(e.find(GetParam().message_part), std::string::npos) << e;
    // The command puts its own prefix and newline round the message, so the text itself must have
    // none.
    EXPECT_EQ(e.find('\n'), std::string::npos) << e;

    // The command reports the same with exit code 2 before it opens any file.
    std::FILE* out = temp_stream();
    std::FILE* err = temp_stream();
    ASSERT_TRUE(out && err);
    // r.gbc does not exist, and code 2 instead of 1 shows that the options were judged before the
    // ROM was looked for.
    EXPECT_EQ(cmd_run(static_cast<int>(argv.size()), argv.data(), out, err), 2);
    // The stream stands at its end after writing, so it has to go back before the line can be
    // read.
    std::rewind(err);
    char line[1024] = "";
    ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
    EXPECT_EQ(std::string(line), "corvane-cli run: " + e + "\n");
    std::fclose(out);
    std::fclose(err);
}

// Several cases also fix which check comes first. With --input and --input-file together the
// answer is "twice", although the file does not exist, so the repeat is noticed before the file is
// opened. --narrow stands in front of the ROM in one case: options need not follow it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunOptionsBad,
    ::testing::Values(
        BadOptions{"NoRom", {"--frames", "3"}, "usage:"},
        BadOptions{"ShotAfterTheLastFrame",
                   {"r.gbc", "--frames", "3", "--shot", "4=a.png"},
                   "after the last frame 3"},
        BadOptions{"ShotWithoutPath", {"r.gbc", "--frames", "3", "--shot", "2="}, "FRAME=PATH"},
        BadOptions{"ShotWithoutFrame", {"r.gbc", "--frames", "3", "--shot", "a.png"}, "FRAME=PATH"},
        BadOptions{"ShotFrameZero", {"r.gbc", "--frames", "3", "--shot", "0=a.png"}, "FRAME=PATH"},
        BadOptions{"BadInput", {"r.gbc", "--frames", "3", "--input", "1=fire"}, "unknown button 'fire'"},
        BadOptions{"InputTwice", {"r.gbc", "--frames", "3", "--input", "1=a", "--input", "2=b"}, "twice"},
        BadOptions{"InputAndInputFile",
                   {"r.gbc", "--frames", "3", "--input", "1=a", "--input-file", "/nonexistent/s.txt"},
                   "twice"},
        BadOptions{"InputFileMissing",
                   {"r.gbc", "--frames", "3", "--input-file", "/nonexistent/s.txt"},
                   "cannot open /nonexistent/s.txt"},
        BadOptions{
            "InputFileNotAFile", {"r.gbc", "--frames", "3", "--input-file", "."}, "not a regular file"},
        BadOptions{"PeekBad", {"r.gbc", "--frames", "3", "--peek", "C000:0"}, "--peek range 'C000:0'"},
        BadOptions{"PeekTwice", {"r.gbc", "--frames", "3", "--peek", "C000", "--peek", "C001"}, "twice"},
        BadOptions{"StatusEveryZero", {"r.gbc", "--frames", "3", "--status-every", "0"}, "--status-every"},
        BadOptions{
            "FilterThree", {"r.gbc", "--frames", "3", "--scale", "10x10", "--filter", "3"}, "--filter"},
        BadOptions{
            "ColoursWord", {"r.gbc", "--frames", "3", "--scale", "10x10", "--colors", "green"}, "--colors"},
        BadOptions{"FilterWithoutScale", {"r.gbc", "--frames", "3", "--filter", "1"}, "needs --scale"},
        BadOptions{"ColoursWithoutScale", {"r.gbc", "--frames", "3", "--colors", "2"}, "needs --scale"},
        BadOptions{"ScaleWithoutHeight", {"r.gbc", "--frames", "3", "--scale", "100x"}, "WIDTHxHEIGHT"},
        BadOptions{"ScaleZero", {"r.gbc", "--frames", "3", "--scale", "0x100"}, "WIDTHxHEIGHT"},
        BadOptions{"ScaleTooBig", {"r.gbc", "--frames", "3", "--scale", "16385x100"}, "WIDTHxHEIGHT"},
        BadOptions{"ScaleOneNumber", {"r.gbc", "--frames", "3", "--scale", "640"}, "WIDTHxHEIGHT"},
        BadOptions{"StateInWithoutPath", {"r.gbc", "--frames", "3", "--state-in"}, "'--state-in'"},
        BadOptions{
            "BareWithStatus", {"r.gbc", "--frames", "3", "--bare", "--status"}, "--status needs the game"},
        BadOptions{
            "BareWithStateOut", {"r.gbc", "--bare", "--frames", "3", "--state-out", "s"}, "--state-out"},
        BadOptions{"BareWithNarrow", {"--narrow", "r.gbc", "--frames", "3", "--bare"}, "--narrow"},
        BadOptions{"BareWithScale", {"r.gbc", "--frames", "3", "--bare", "--scale", "9x9"}, "--scale"}),
    [](const ::testing::TestParamInfo<BadOptions>& p) { return std::string(p.param.name); });

// The name contains a number from std::rand, so a caller has to keep the returned string to find
// and remove the file again.
std::string temp_path(const char* name) {
    return (::testing::TempDir() + "cli-run-game-" + std::to_string(std::rand()) + "-" + name);
}

// Both run and bench open the ROM as the program does and give the game's own refusal.
TEST(RunGame, ARomThatIsNotTheGameIsRefusedWithTheRefusalText) {
    Assembler as;
    // A loop of one jump is enough: the image is a ROM that runs but is not the game.
    ASSERT_TRUE(assemble(&as, "loop: jr loop\n")) << as.error;
    const std::string rom = temp_path("other.gbc");
    ASSERT_TRUE(write_file_bytes(rom, as.rom)) << rom;

    GameContext* ctx = static_cast<GameContext*>(std::calloc(1, sizeof(GameContext)));
    ASSERT_NE(ctx, nullptr);
    // The expected text is taken from the game itself, not written down here, so the test holds
    // when the wording changes. Non-zero means that the image was refused.
    ASSERT_NE(game_open(ctx, as.rom.data(), as.rom.size(), kHostSampleRate), 0);
    // Copied into a string before the context is closed and freed, because the text lives inside
    // the context.
    const std::string refusal = ctx->error_text;
    game_close(ctx);
    std::free(ctx);
    ASSERT_NE(refusal.find("ROM not recognised"), std::string::npos) << refusal;

    struct Case {
        const char* command;
        int (*run)(int, char**, std::FILE*, std::FILE*);
        std::vector<std::string> args;
    };
    // The second case asks for status lines and a scaled picture as well. None of that may be
    // printed or change the message when the ROM is refused.
    const Case cases[] = {
        {"run", cmd_run, {rom, "--frames", "2"}},
        {"run", cmd_run, {rom, "--frames", "2", "--status", "--scale", "320x288"}},
        {"bench", cmd_bench, {rom, "--frames", "2"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        std::FILE* out = temp_stream();
        std::FILE* err = temp_stream();
        ASSERT_TRUE(out && err);
        EXPECT_EQ(c.run(static_cast<int>(argv.size()), argv.data(), out, err), 1) << c.command;
        const std::string text = read_back(err);
        // Compares all of stderr, so a second line or a progress line would fail the test.
        EXPECT_EQ(text, std::string("corvane-cli ") + c.command + ": " + refusal + "\n");
        // A position of 0 in the fresh stream means that nothing was written to it.
        EXPECT_EQ(std::ftell(out), 0) << c.command << " printed a result for a refused ROM";
        std::fclose(out);
    }
    std::remove(rom.c_str());
}

TEST(RunGame, BareRunsAnyRomOnTheMachineAlone) {
    Assembler as;
    ASSERT_TRUE(assemble(&as, "loop: jr loop\n")) << as.error;
    const std::string rom = temp_path("bare.gbc");
    ASSERT_TRUE(write_file_bytes(rom, as.rom)) << rom;
    struct Case {
        int (*run)(int, char**, std::FILE*, std::FILE*);
        std::vector<std::string> args;
        const char* output_part;
    };
    // The same kind of ROM that was refused above is accepted with --bare, wherever the option
    // stands. For run it is enough that a line is printed; for bench the output must name the two
    // frames or the precise interpreter.
    const Case cases[] = {
        {cmd_run, {"--bare", rom, "--frames", "2"}, "\n"},
        {cmd_bench, {rom, "--bare", "--frames", "2"}, "2 frames"},
        {cmd_bench, {rom, "--frames", "2", "--bare", "--precise"}, "precise interpreter"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        std::FILE* out = temp_stream();
        ASSERT_NE(out, nullptr);
        // Errors go straight to the test's own stderr, so the reason can be seen in the log if a
        // run fails.
        EXPECT_EQ(c.run(static_cast<int>(argv.size()), argv.data(), out, stderr), 0) << args[0];
        std::rewind(out);
        char text[4096] = "";
        // Reads one byte less than the buffer holds, which leaves room for the terminator set
        // next.
        const size_t n = std::fread(text, 1, sizeof text - 1, out);
        text[n] = '\0';
        std::fclose(out);
        EXPECT_NE(std::string(text).find(c.output_part), std::string::npos) << text;
    }
    std::remove(rom.c_str());
}

}  // namespace
