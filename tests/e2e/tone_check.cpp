// Judges a recording of the tone stand-in (raw 16-bit little-endian stereo at 48000 Hz, as parec
// writes it): from one second after the tone begins to the end, the left channel must rise through
// zero once a period, each period within a few frames of the mean, the mean within 1 % of the
// expected period, with no gap and no block of 512 frames played twice in a row.
//
//     corvane_tone_check RECORDING PERIOD_FRAMES    prints what it found; exit 0 good, 1 not
//     corvane_tone_check --self-check              the judge on made-up recordings
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 512;
// Louder than any rounding or filter tail, far below the tone.
constexpr int kSilence = 300;
// A period off by more than this is a jump in the sound: a resampling step moves an edge by one
// frame at most, and the rate control changes the pitch by 0.5 % (half a frame) at most.
constexpr double kPeriodSlack = 4.0;

struct Verdict {
    bool tone = false;  // a tone was found at all
    double period = 0;  // mean frames between rising zero crossings
    int odd_periods = 0;
    int gaps = 0;  // runs of silence longer than half a period
    int repeats = 0;
    double seconds = 0;  // judged
    bool good = false;
};

// frames: left in the low 16 bits.
Verdict judge(const std::vector<uint32_t>& frames, double expected) {
    Verdict v;
    auto left = [&](size_t i) { return static_cast<int16_t>(frames[i] & 0xFFFF); };
    size_t start = 0;
    while (start < frames.size() && std::abs(left(start)) < 4 * kSilence) start++;
    if (start == frames.size()) return v;
    v.tone = true;
    start += kRate;
    const size_t end = frames.size();
    if (end <= start + 4 * static_cast<size_t>(expected)) return v;
    v.seconds = static_cast<double>(end - start) / kRate;

    std::vector<double> rises;
    size_t quiet = 0;
    for (size_t i = start + 1; i < end; i++) {
        const int a = left(i - 1);
        const int b = left(i);
        if (a < 0 && b >= 0) rises.push_back(static_cast<double>(i - 1) + static_cast<double>(-a) / (b - a));
        quiet = std::abs(b) < kSilence ? quiet + 1 : 0;
        if (quiet == static_cast<size_t>(expected / 2)) v.gaps++;
    }
    if (rises.size() < 3) return v;
    v.period = (rises.back() - rises.front()) / static_cast<double>(rises.size() - 1);
    for (size_t i = 1; i < rises.size(); i++) {
        if (std::fabs(rises[i] - rises[i - 1] - v.period) > kPeriodSlack) v.odd_periods++;
    }
    for (size_t i = start + kBlock; i + kBlock <= end; i++) {
        if (std::memcmp(&frames[i], &frames[i - kBlock], kBlock * sizeof(uint32_t)) == 0) {
            v.repeats++;
            i += kBlock - 1;
        }
    }
    v.good =
        std::fabs(v.period / expected - 1) <= 0.01 && v.odd_periods == 0 && v.gaps == 0 && v.repeats == 0;
    return v;
}

void print(const Verdict& v, double expected) {
    std::printf(
        "tone %s  period %.3f frames (expected %.3f, %+.2f %%)  odd periods %d  gaps %d  repeated blocks %d"
        "  judged %.1f s\n",
        v.tone ? "found" : "NOT found", v.period, expected,
        v.period > 0 ? (v.period / expected - 1) * 100 : 0.0, v.odd_periods, v.gaps, v.repeats, v.seconds);
}

// A square tone of the given period through a high-pass, as the sound unit makes it.
std::vector<uint32_t> made_up(double period, double seconds) {
    std::vector<uint32_t> out;
    double cap = 0;
    for (int i = 0; i < static_cast<int>(seconds * kRate); i++) {
        const double level = std::fmod(i, period) < period / 2 ? 12000 : -12000;
        const double o = level - cap;
        cap = level - 0.996 * (level - cap);
        const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::lround(o)));
        out.push_back(s | (uint32_t{s} << 16));
    }
    return out;
}

int self_check() {
    const double p = 93.75;
    struct Case {
        const char* name;
        std::vector<uint32_t> frames;
        bool good;
    };
    std::vector<Case> cases;
    cases.push_back({"clean", made_up(p, 4), true});
    cases.push_back({"0.5 % high", made_up(p * 0.995, 4), true});
    cases.push_back({"2 % high", made_up(p * 0.98, 4), false});
    {
        std::vector<uint32_t> f = made_up(p, 4);
        std::fill(f.begin() + 2 * kRate, f.begin() + 2 * kRate + 300, 0u);
        cases.push_back({"gap", f, false});
    }
    {
        std::vector<uint32_t> f = made_up(p, 4);
        const std::vector<uint32_t> block(f.begin() + 2 * kRate, f.begin() + 2 * kRate + kBlock);
        f.insert(f.begin() + 2 * kRate + kBlock, block.begin(), block.end());
        cases.push_back({"repeated block", f, false});
    }
    {
        std::vector<uint32_t> f = made_up(p, 4);
        f.erase(f.begin() + 2 * kRate, f.begin() + 2 * kRate + kBlock);
        cases.push_back({"lost block", f, false});
    }
    {
        // Silence, then the tone: the first second of the tone is not judged, a gap in it is fine.
        std::vector<uint32_t> f(kRate / 2, 0u);
        std::vector<uint32_t> t = made_up(p, 4);
        std::fill(t.begin() + kRate / 4, t.begin() + kRate / 4 + 500, 0u);
        f.insert(f.end(), t.begin(), t.end());
        cases.push_back({"late start, gap in the first second", f, true});
    }
    cases.push_back({"silence", std::vector<uint32_t>(4 * kRate, 0u), false});
    int wrong = 0;
    for (const Case& c : cases) {
        const Verdict v = judge(c.frames, p);
        const bool ok = v.good == c.good;
        std::printf("%-40s %s: ", c.name, ok ? "ok" : "WRONG");
        print(v, p);
        wrong += !ok;
    }
    return wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--self-check") == 0) return self_check();
    if (argc != 3) {
        std::fprintf(stderr, "usage: corvane_tone_check RECORDING PERIOD_FRAMES | --self-check\n");
        return 2;
    }
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "corvane_tone_check: cannot open %s\n", argv[1]);
        return 2;
    }
    std::vector<uint32_t> frames;
    uint8_t b[4];
    while (std::fread(b, 1, 4, f) == 4) {
        frames.push_back(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
    }
    std::fclose(f);
    const double expected = std::stod(argv[2]);
    const Verdict v = judge(frames, expected);
    print(v, expected);
    return v.good ? 0 : 1;
}
