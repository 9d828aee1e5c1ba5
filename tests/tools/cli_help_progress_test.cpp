// corvane-cli's help (the tool's and every command's) and the progress line of long runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <initializer_list>
#include <vector>

#include "tests/support/cli_call.h"
#include "tests/support/files.h"
#include "tests/support/rom_builder.h"
#include "tests/support/temp_stream.h"
#include "tools/corvane-cli/commands.h"
#ifdef CORVANE_HAVE_EXPORT
#include "tools/corvane-cli/cmd_export.h"
#endif
#include "tools/corvane-cli/progress.h"
#include "tools/corvane-cli/run_options.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#endif

namespace {

// Joined by appending: gcc 12 warns falsely (-Wrestrict) on some chains of operator+.
std::string cat(std::initializer_list<std::string_view> parts) {
    // Copies the parts one after another, so the views have to last just for the call. An empty
    // list gives an empty string.
    std::string s;
    for (std::string_view p : parts) s.append(p);
    return s;
}

// The --options a text names, in order of first appearance.
std::vector<std::string> options_in(const std::string& text) {
    std::vector<std::string> found;
    // The search resumes right behind the two dashes, not at the end of the name. A single dash
    // inside a name, as in --input-file, matches nothing there, so that name is found once and
    // whole.
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        size_t end = at + 2;
        // isalnum is undefined for negative values, hence the cast of a char that may be signed.
        // Accepting '-' keeps --state-in in one piece; a space, ']' or '=' ends the name.
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            end++;
        const std::string name = text.substr(at, end - at);
        // A bare "--" has size 2 and is dropped. A name seen before is skipped, so the size of the
        // result counts distinct options.
        if (name.size() > 2 && std::find(found.begin(), found.end(), name) == found.end())
            found.push_back(name);
    }
    return found;
}

// Calls a command four times, with both spellings of the flag, alone and behind other arguments.
// It then checks exit code, empty stderr, the usage line and the help of the listed options.
TEST(CliHelp, EveryCommandExplainsItsOptionsOnStdout) {
    struct Case {
        const char* name;
        CliCommand fn;
        // With an empty list, as for info, the option loop below does not run, and the search for
        // an example line inside it is skipped too.
        std::vector<std::string> options;  // every option the command takes
    };
    // The lists of testrom and bench are kept by hand, so a new option there has to be added here
    // to be checked. Those of run and export come from their usage strings through options_in and
    // grow by themselves.
    const Case cases[] = {
        {"info", cmd_info, {}},
        {"testrom", cmd_testrom, {"--frames", "--reference"}},
        {"bench",
         cmd_bench,
         {"--frames", "--input", "--input-file", "--state-in", "--profile", "--narrow", "--bare", "--precise",
          "--switch"}},
        // Whatever the usage line of run names, its help explains.
        {"run", cmd_run, options_in(kRunUsage)},
#ifdef CORVANE_HAVE_EXPORT
        {"export", cmd_export, options_in(kExportUsage)},
#endif
    };
    for (const Case& c : cases) {
        for (const char* flag : {"-h", "--help"}) {
            // The flag wins wherever it stands, also among other arguments.
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{flag},
                  std::vector<std::string>{"rom.gbc", "--frames", "5", flag}}) {
                // No rom.gbc is created by the test, so the help has to come before the ROM is
                // needed. For info the --frames 5 in front must not turn the call into an error
                // either.
                const CliResult r = call_cli(c.fn, args);
                const std::string what = cat({c.name, " ", args.back()});
                EXPECT_EQ(r.code, 0) << what << "\n" << r.err;
                EXPECT_EQ(r.err, "") << what;
                // rfind with position 0 can match at the very start alone, so this means "begins
                // with": nothing may be printed ahead of the usage line.
                EXPECT_EQ(r.out.rfind(cat({"usage: corvane-cli ", c.name}), 0), 0u) << what << "\n" << r.out;
                for (const std::string& o : c.options) {
                    // Listed as an option line ("  --frames N ...") and shown in an example.
                    EXPECT_NE(r.out.find(cat({"\n  ", o, " "})), std::string::npos) << what << ": " << o;
                    EXPECT_NE(r.out.find(cat({"example: corvane-cli ", c.name})), std::string::npos) << what;
                    bool in_example = false;
                    // Goes through all example lines, since a command may need several of them to
                    // show its options; one hit is enough for an option.
                    for (size_t at = r.out.find("example: "); at != std::string::npos;
                         at = r.out.find("example: ", at + 1)) {
                        // Cuts the line at its newline. If the last line has none, find gives
                        // npos, the length stays huge and substr clamps it to the end of the text.
                        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
                        // The spaces on both sides make it a whole-word match: --input is not
                        // found in "--input-file x". The one appended to the line lets an option
                        // at its very end count.
                        if (cat({line, " "}).find(cat({" ", o, " "})) != std::string::npos) in_example = true;
                    }
                    EXPECT_TRUE(in_example) << what << ": no example uses " << o;
                }
            }
        }
    }
    // The usage line of run lists the options its help explains, --input-file among them.
    EXPECT_NE(std::string(kRunUsage).find("--input-file"), std::string::npos);
    // Guards the loop above against passing for nothing: if options_in found no names in the usage
    // text, run would have no options to check.
    EXPECT_GE(options_in(kRunUsage).size(), 16u);
}

TEST(CliHelp, InfoTakesNoOptionAsAFileName) {
    const CliResult help = call_cli(cmd_info, {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.find("no such file"), std::string::npos);
    // An argument that begins with a dash is judged as an option before it is tried as a path.
    // That gives exit code 2 for a usage error, where a ROM that cannot be read gives 1.
    const CliResult bogus = call_cli(cmd_info, {"--bogus"});
    EXPECT_EQ(bogus.code, 2);
    EXPECT_EQ(bogus.out, "");
    EXPECT_NE(bogus.err.find("unknown option '--bogus'"), std::string::npos) << bogus.err;
    // A file of such a name is still reached through its folder.
    const CliResult dotted = call_cli(cmd_info, {"./--bogus"});
    // The leading "./" means the argument no longer starts with a dash, so it gets as far as the
    // file check. The message relies on no file of that name in the working directory.
    EXPECT_NE(dotted.err.find("./--bogus: no such file"), std::string::npos) << dotted.err;
}

TEST(CliHelp, TestromReferenceIsTheOldScreenshotOption) {
    // A reference picture that is not there: both names reach the same check.
    std::vector<uint8_t> rom = make_rom(2);
    // 0x100 is where the cartridge's code starts. The offset 0xFE is -2 and counts from the next
    // instruction at 0x102, so the jump lands on 0x100 again and the ROM loops for as long as it
    // is run.
    rom[0x100] = 0x18;  // jr -2
    rom[0x101] = 0xFE;
    const std::string path = ::testing::TempDir() + "corvane_cli_help_loop.gb";
    ASSERT_TRUE(write_file_bytes(path, rom)) << path;
    const std::string missing = ::testing::TempDir() + "corvane_cli_no_such_reference.png";
    // The two calls differ in the option's name alone. ROM, frame count and picture path are the
    // same, so exit code, output and message can be compared whole.
    const CliResult reference = call_cli(cmd_testrom, {path, "--frames", "2", "--reference", missing});
    const CliResult screenshot = call_cli(cmd_testrom, {path, "--frames", "2", "--screenshot", missing});
    EXPECT_EQ(reference.err.find("unknown option"), std::string::npos) << reference.err;
    EXPECT_EQ(reference.code, screenshot.code);
    EXPECT_EQ(reference.out, screenshot.out);
    EXPECT_EQ(reference.err, screenshot.err);
    // Equal results would also come from two runs that ignored the picture. The non-zero code
    // shows that the missing file was noticed.
    EXPECT_NE(reference.code, 0);
    std::remove(path.c_str());
}

// --- progress

std::string updates(ProgressMeter* m, const std::vector<std::pair<long, double>>& steps, bool finish) {
    std::FILE* s = temp_stream();
    // The meter keeps its state from one call of this helper to the next, while the stream is new.
    // A second call with the same meter thus returns just the text added since the first.
    for (const auto& [done, now] : steps) progress_update(m, done, now, s);
    if (finish) progress_finish(m, s);
    return read_back(s);
}

TEST(CliProgress, ShownOnlyForLongRunsOnATerminal) {
    struct Case {
        const char* what;
        bool terminal;
        long total;
        std::vector<std::pair<long, double>> steps;  // frames done, seconds since the start
        bool shown;
    };
    // The limit is about two seconds of run time, reached or foreseen. 300 of 1000 frames in 0.6 s
    // forecast 2 s and stay hidden; 200 of 10000 in 0.6 s forecast 30 s and show the line. 900 of
    // 1000 in 0.9 s look short, but at 2.1 s the run has passed the limit.
    const Case cases[] = {
        {"short run", true, 600, {{100, 0.1}, {300, 0.3}, {500, 0.5}, {600, 0.6}}, false},
        {"just under two seconds", true, 1000, {{300, 0.6}, {700, 1.3}, {999, 1.95}}, false},
        {"looks long after half a second", true, 10000, {{100, 0.25}, {200, 0.6}}, true},
        {"slowed down past two seconds", true, 1000, {{900, 0.9}, {950, 2.1}}, true},
        {"not a terminal", false, 100000, {{100, 1.0}, {200, 5.0}, {300, 9.0}}, false},
    };
    for (const Case& c : cases) {
        ProgressMeter m;
        // The clock starts at 100, not at 0, so a meter that took the time as the seconds elapsed
        // would fail here. The steps are shifted by the same 100 below.
        progress_start(&m, "corvane-cli run", c.total, c.terminal, 100.0);
        std::vector<std::pair<long, double>> steps;
        for (const auto& [done, t] : c.steps) steps.emplace_back(done, 100.0 + t);
        // Finishing is part of the check: where no line was shown, progress_finish must not write
        // blanks either, or the text would not be empty.
        const std::string text = updates(&m, steps, true);
        EXPECT_EQ(!text.empty(), c.shown) << c.what << ": " << text;
    }
}

TEST(CliProgress, LineIsRewrittenInPlaceAndBlankedAtTheEnd) {
    ProgressMeter m;
    progress_start(&m, "corvane-cli run", 60000, true, 10.0);
    // Updates closer than a quarter second apart are skipped.
    const std::string text = updates(&m, {{1200, 12.0}, {1300, 12.1}, {30000, 14.0}, {59999, 20.0}}, true);
    // The start is 10.0, so 1200 frames at 12.0 took 2 s: 600 frames/s, and 1200 of 60000 is 2%.
    // At 20.0 the 59999 frames took 10 s; the rate 5999.9 is rounded to 6000, but 99.998% is cut
    // to 99, so 100% is not claimed early.
    const std::string first = "\rcorvane-cli run: frame 1200 of 60000 (2%), 600 frames/s";
    const std::string second = "\rcorvane-cli run: frame 30000 of 60000 (50%), 7500 frames/s";
    const std::string third = "\rcorvane-cli run: frame 59999 of 60000 (99%), 6000 frames/s";
    // A longer line leaves nothing to blank; the blank at the end covers the longest.
    const std::string blank = cat({"\r", std::string(third.size() - 1, ' '), "\r"});
    // The update at 12.1 comes 0.1 s after the one at 12.0 and leaves no trace between the first
    // and second line.
    EXPECT_EQ(text, cat({first, second, third, blank}));
    EXPECT_EQ(text.find('\n'), std::string::npos);

    // A shorter line than the one before is padded over it.
    ProgressMeter n;
    progress_start(&n, "x", 1000000, true, 0.0);
    // Both lines have the same length, 50000 and 40000 frames/s, so no padding is due. The meter
    // is not finished, because the next call goes on with it.
    const std::string shrink = updates(&n, {{100000, 2.0}, {100001, 2.5}}, false);
    EXPECT_EQ(shrink,
              "\rx: frame 100000 of 1000000 (10%), 50000 frames/s"
              "\rx: frame 100001 of 1000000 (10%), 40000 frames/s");
    // 200000 frames in 200 s are 1000 frames/s, one digit fewer than the 40000 before. One space
    // at the end covers the last character of the old line.
    const std::string shorter = updates(&n, {{200000, 200.0}}, false);
    EXPECT_EQ(shorter, "\rx: frame 200000 of 1000000 (20%), 1000 frames/s ");
}

// Only the frames done, so that the cases show which updates wrote a line.
void frames_only(const ProgressMeter*, long done, double, char* text, size_t size) {
    // Has the signature that the meter's text member calls. The size bounds the write, and the
    // result carries no prefix, no "\r" and no newline; the meter adds those.
    std::snprintf(text, size, "%ld", done);
}

TEST(CliProgress, PlainLinesAtEachTenthOffATerminal) {
    struct Case {
        const char* what;
        bool lines;
        long total;
        const char* shown;  // every frame updated, a hundredth of a second apart
    };
    // The first frame gets a line, then the first frame at or past each tenth. With 95 frames the
    // tenths lie at 9.5, 19, 28.5 and so on, giving 10, 19, 29. With 3 frames several tenths fall
    // on one frame, which is still written once.
    const Case cases[] = {
        {"twenty frames", true, 20, "1\n2\n4\n6\n8\n10\n12\n14\n16\n18\n20\n"},
        {"tenths between frames", true, 95, "1\n10\n19\n29\n38\n48\n57\n67\n76\n86\n95\n"},
        {"fewer frames than tenths", true, 3, "1\n2\n3\n"},
        {"one frame", true, 1, "1\n"},
        {"not asked for", false, 20, ""},
    };
    for (const Case& c : cases) {
        ProgressMeter m;
        progress_start(&m, "x", c.total, false, 50.0);
        // Both members are set between progress_start and the first update, so the whole run is
        // written in this form.
        m.lines = c.lines;
        m.text = frames_only;
        std::vector<std::pair<long, double>> steps;
        // Twenty frames last 0.2 s here. The lines must come all the same: neither the two-second
        // limit nor the quarter second between updates of the terminal line applies to them.
        for (long f = 1; f <= c.total; f++) steps.emplace_back(f, 50.0 + 0.01 * static_cast<double>(f));
        // The lines stay: finishing blanks nothing and adds nothing.
        EXPECT_EQ(updates(&m, steps, true), c.shown) << c.what;
    }

    // The meter's own wording, as a line of its own.
    ProgressMeter w;
    progress_start(&w, "corvane-cli run", 20, false, 100.0);
    w.lines = true;
    // Frame 1 at half a second and frame 2 at one second both give 2 frames/s. Finishing at frame
    // 2 of 20 adds no closing line.
    EXPECT_EQ(updates(&w, {{1, 100.5}, {2, 101.0}}, true),
              "corvane-cli run: frame 1 of 20 (5%), 2 frames/s\n"
              "corvane-cli run: frame 2 of 20 (10%), 2 frames/s\n");

    // On a terminal the line is rewritten in place as ever.
    ProgressMeter t;
    progress_start(&t, "x", 1000000, true, 0.0);
    t.lines = true;
    t.text = frames_only;
    // With both terminal and lines set, the terminal form wins: "\r" in front, no newline, and six
    // blanks at the end for the six digits.
    EXPECT_EQ(updates(&t, {{100000, 2.0}, {200000, 3.0}}, true), "\r100000\r200000\r      \r");
}

#ifndef _WIN32
// The real tool on a pseudo-terminal and on a pipe: a long bare run of a ROM that loops.
std::string run_tool_for(const std::vector<std::string>& args, bool on_pty, double seconds) {
    std::vector<std::string> all = {CORVANE_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, which must not be changed or resized until execv
    // has used them. The closing null marks the end of the list for execv.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fd = -1;
    pid_t pid = -1;
    if (on_pty) {
        // forkpty makes the terminal the child's stdin, stdout and stderr, so here both output
        // streams are read. The pipe below carries stderr alone.
        pid = forkpty(&fd, nullptr, nullptr, nullptr);
    } else {
        int p[2];
        if (pipe(p) != 0) return "pipe failed";
        pid = fork();
        if (pid == 0) {
            // Stderr goes into the pipe and stdout to /dev/null, so a result printed on stdout
            // cannot be taken for a progress line.
            dup2(p[1], 2);
            const int null_out = open("/dev/null", O_WRONLY);
            dup2(null_out, 1);
        }
        // Parent and child both pass here. The parent has to give up its write end, or read would
        // not report the end when the tool exits; the child still has its copy as descriptor 2.
        close(p[1]);
        fd = p[0];
    }
    // execv returns only on failure. _exit then leaves without running the test program's exit
    // handlers or flushing its copied buffers a second time.
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Stops at the first complete progress line, so the time is an upper bound when one is
    // expected. A tool that stays silent is watched for the whole time, unless it ends before.
    while (std::chrono::steady_clock::now() < end && seen.find("frames/s") == std::string::npos) {
        // select overwrites the set, and on Linux the timeout as well, so both are made anew on
        // each pass. The wait of 0.1 s lets the loop look at the deadline even if nothing arrives.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, 100000};
        if (select(fd + 1, &set, nullptr, nullptr, &tv) > 0) {
            char buf[512];
            const ssize_t n = read(fd, buf, sizeof buf);
            // A closed pipe gives 0, and a pseudo-terminal whose other side is gone gives an error
            // on Linux. Either way nothing more will come.
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
    }
    // The run is usually far from its last frame here, so it is stopped by force. waitpid then
    // collects the child, which would otherwise remain as a zombie.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fd);
    return seen;
}

// The tool's own help: its commands on standard output with exit code 0; "help COMMAND" is that
// command's --help.
TEST(CliHelp, TheToolListsItsCommands) {
    struct Case {
        const char* args;
        int code;
        const char* starts;  // standard output
    };
    // An unknown command gives 2 both as a command and behind help. "help run" must begin with the
    // usage of run itself, not with the tool's list.
    const Case cases[] = {
        {"-h", 0, "usage: corvane-cli COMMAND"},
        {"--help", 0, "usage: corvane-cli COMMAND"},
        {"help", 0, "usage: corvane-cli COMMAND"},
        {"help run", 0, "usage: corvane-cli run ROM"},
        {"help bogus", 2, ""},
        {"bogus", 2, ""},
    };
    for (const Case& c : cases) {
        // The shell splits the arguments, so "help run" arrives as two. Stderr is dropped because
        // popen reads stdout alone and the messages would clutter the test log.
        const std::string command = cat({CORVANE_CLI_PATH, " ", c.args, " 2>/dev/null"});
        std::FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        const int status = pclose(p);
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.args;
        // An empty start matches whatever was printed, so the two cases with code 2 check the exit
        // code and nothing else.
        EXPECT_EQ(out.rfind(c.starts, 0), 0u) << c.args << ": " << out;
        if (c.code == 0 && std::string(c.args) != "help run") {
            // export is left out of the names because it is built only with CORVANE_HAVE_EXPORT.
            // The newline and two spaces in front ask for a list entry, not a mention in a
            // sentence.
            for (const char* name : {"info", "run", "testrom", "bench"})
                EXPECT_NE(out.find(cat({"\n  ", name, " "})), std::string::npos) << c.args << ": " << name;
        }
    }
}

TEST(CliProgress, TheToolShowsItOnATerminalOnly) {
    std::vector<uint8_t> rom = make_rom(2);
    rom[0x100] = 0x18;  // jr -2
    rom[0x101] = 0xFE;
    const std::string path = ::testing::TempDir() + "corvane_cli_progress_loop.gb";
    ASSERT_TRUE(write_file_bytes(path, rom)) << path;
    // --bare is needed since this ROM is not the game and would be refused. A million frames keep
    // the tool busy long enough to pass the two-second limit.
    const std::vector<std::string> args = {"run", path, "--bare", "--frames", "1000000"};
    const std::string pty = run_tool_for(args, true, 20.0);
    EXPECT_NE(pty.find("\rcorvane-cli run: frame "), std::string::npos) << pty;
    EXPECT_NE(pty.find(" of 1000000 ("), std::string::npos) << pty;
    EXPECT_NE(pty.find("frames/s"), std::string::npos) << pty;
    // Three seconds are past the point where a terminal would show the line, so silence here comes
    // from the pipe and not from a run that is still too young.
    EXPECT_EQ(run_tool_for(args, false, 3.0), "");
    std::remove(path.c_str());
}
#endif

}  // namespace
