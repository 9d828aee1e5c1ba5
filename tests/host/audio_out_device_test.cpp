// The output around the rate control: blocks, staging, positions, with a device the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/audio_out.h"

namespace {

// A device without a clock. Its functions record what they are asked, and the test decides when
// blocks come back and how far playing has got.
struct FakeDevice {
    bool open_ok = true;
    bool write_ok = true;
    // True while the output may fill the block. prepare sets it, write clears it, and the test or
    // finish_all sets it again.
    bool done[kAudioBlocks] = {};
    // Buffers handed over by prepare; the fake does not own them.
    uint8_t* data[kAudioBlocks] = {};
    int unit = 1;  // position answer: 0 none, 1 bytes, 2 samples
    uint32_t position = 0;
    std::vector<int> writes;                   // blocks queued, in order
    std::vector<std::vector<uint8_t>> played;  // their bytes at the time of the write
    int opens = 0, prepares = 0, pauses = 0, restarts = 0, resets = 0, unprepares = 0, closes = 0;

    // The lambdas capture nothing and reach the fake through user, so the fake must stay at its
    // address while the device is in use.
    AudioDevice device() {
        AudioDevice d{};
        d.user = this;
        d.open = [](void* u, uint32_t rate) {
            auto* f = static_cast<FakeDevice*>(u);
            EXPECT_EQ(rate, 48000u);
            f->opens++;
            return f->open_ok;
        };
        d.prepare = [](void* u, int block, uint8_t* bytes, uint32_t size) {
            auto* f = static_cast<FakeDevice*>(u);
            // 512 frames of 4 bytes, two 16-bit channels.
            EXPECT_EQ(size, 2048u);
            f->data[block] = bytes;
            f->done[block] = true;
            f->prepares++;
            return true;
        };
        d.block_done = [](void* u, int block) { return static_cast<FakeDevice*>(u)->done[block]; };
        d.write = [](void* u, int block) {
            auto* f = static_cast<FakeDevice*>(u);
            // A refused write leaves done set and records nothing, so the block stays free.
            if (!f->write_ok) return false;
            f->done[block] = false;
            f->writes.push_back(block);
            // A copy, because the output fills the same buffer again later.
            f->played.emplace_back(f->data[block], f->data[block] + 2048);
            return true;
        };
        d.position = [](void* u, uint32_t* value) {
            auto* f = static_cast<FakeDevice*>(u);
            *value = f->position;
            return f->unit;
        };
        d.pause = [](void* u) { static_cast<FakeDevice*>(u)->pauses++; };
        d.restart = [](void* u) { static_cast<FakeDevice*>(u)->restarts++; };
        d.reset = [](void* u) { static_cast<FakeDevice*>(u)->resets++; };
        d.unprepare = [](void* u, int) { static_cast<FakeDevice*>(u)->unprepares++; };
        d.close = [](void* u) { static_cast<FakeDevice*>(u)->closes++; };
        return d;
    }
    void finish_all() {
        for (bool& b : done) b = true;
    }
};

// Frames numbered from 1 on, so that order and losses show.
struct FakeSound {
    // Starts at 1 so that a frame of silence, which is 0, cannot be taken for a numbered one.
    uint32_t next = 1;
    uint32_t pending = 0;
    std::vector<double> rates;

    AudioSource source() {
        AudioSource s{};
        s.user = this;
        // Hands out at most what is pending and returns the number, so a short count tells the
        // caller that the source is empty.
        s.pop = [](void* u, uint32_t* destination, uint32_t n) {
            auto* f = static_cast<FakeSound*>(u);
            const uint32_t count = std::min(n, f->pending);
            for (uint32_t i = 0; i < count; i++) destination[i] = f->next++;
            f->pending -= count;
            return count;
        };
        s.set_rate = [](void* u, double rate) { static_cast<FakeSound*>(u)->rates.push_back(rate); };
        return s;
    }
};

// Joins a fake device and a fake source to one output opened at time 100.0. The steps in the tests
// pass later times on the same clock, in seconds.
struct Rig {
    FakeDevice fake;
    AudioDevice dev{};
    FakeSound sound;
    AudioSource src{};
    std::unique_ptr<AudioOut> out = std::make_unique<AudioOut>();

    explicit Rig(bool open_ok = true) {
        fake.open_ok = open_ok;
        dev = fake.device();
        src = sound.source();
        audio_open(out.get(), &dev, 100.0);
    }
    // Adds frames to the source and runs one write with the sound on. That write takes everything
    // pending, whether or not the device has room.
    void produce(uint32_t frames) {
        sound.pending += frames;
        audio_write(out.get(), &src, true);
    }
};

// Puts the low byte first. The top byte is widened before the shift, since an int shifted by 24
// would run into the sign bit from 128 on.
uint32_t frame_at(const std::vector<uint8_t>& bytes, uint32_t i) {
    return bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 | uint32_t(bytes[4 * i + 3]) << 24;
}

TEST(AudioOutput, WithoutADeviceEverythingIsQuiet) {
    Rig r(false);
    EXPECT_FALSE(r.out->open);
    EXPECT_EQ(r.out->device, nullptr);
    r.produce(3000);
    EXPECT_EQ(r.sound.pending, 0u) << "the sound unit is still drained";
    EXPECT_EQ(r.out->staging_count, 0);
    EXPECT_EQ(audio_step(r.out.get(), 101.0, 1, 60, &r.src), kAudioNothing);
    EXPECT_TRUE(r.sound.rates.empty()) << "the sound unit keeps its last rate";
    audio_pause(r.out.get());
    audio_resume(r.out.get());
    audio_close(r.out.get());
    // The sum is 0 only if pausing, resuming and closing all left the device alone.
    EXPECT_EQ(r.fake.pauses + r.fake.restarts + r.fake.closes, 0);
}

TEST(AudioOutput, OpenPreparesTwelveFreeBlocks) {
    Rig r;
    EXPECT_TRUE(r.out->open);
    EXPECT_EQ(r.fake.prepares, kAudioBlocks);
    // The target is 2048 frames, four blocks. Measuring starts half a second after the opening,
    // and the minimum starts so high that the first real value replaces it.
    EXPECT_EQ(r.out->rc.target, 2048.0);
    EXPECT_EQ(r.out->rc.meas_start_time, 100.5);
    EXPECT_EQ(r.out->stats.waiting_min, 1e9);
}

TEST(AudioOutput, WriteHandsWholeBlocksInOrder) {
    Rig r;
    // 1300 frames make two blocks of 512 and leave 276 in staging, beginning with frame 1025.
    r.produce(1300);
    ASSERT_EQ(r.fake.writes, (std::vector<int>{0, 1}));
    EXPECT_EQ(r.out->written_frames, 1024u);
    EXPECT_EQ(r.out->staging_count, 1300 - 1024);
    EXPECT_EQ(frame_at(r.fake.played[0], 0), 1u);
    EXPECT_EQ(frame_at(r.fake.played[0], 511), 512u);
    EXPECT_EQ(frame_at(r.fake.played[1], 0), 513u);
    EXPECT_EQ(r.out->staging[0], 1025u);
    // Block 0 comes back first and is used before the later ones.
    r.fake.done[0] = true;
    // 276 staged and 300 new frames make 576, enough for one block. It must begin with frame 1025,
    // so the staged frames go out before the new ones.
    r.produce(300);
    EXPECT_EQ(r.fake.writes.back(), 0);
    EXPECT_EQ(frame_at(r.fake.played.back(), 0), 1025u);
}

TEST(AudioOutput, SoundOffWritesSilenceAtTheSamePace) {
    Rig r;
    r.sound.pending = 1024;
    audio_write(r.out.get(), &r.src, false);
    ASSERT_EQ(r.fake.writes.size(), 2u);
    for (const auto& block : r.fake.played) {
        // Nothing was heard before, so there is nothing to fade out and the block is zero from its
        // first byte.
        for (uint8_t b : block) ASSERT_EQ(b, 0);
    }
    EXPECT_EQ(r.out->written_frames, 1024u);
}

TEST(AudioOutput, FullDeviceLeavesFramesStagedAndABacklogLosesItsOldest) {
    Rig r;
    // 3 x 2048 = 6144 frames fill exactly the twelve blocks of 512. None is given back, so later
    // frames have to stay in staging.
    for (int i = 0; i < 3; i++) r.produce(2048);
    EXPECT_EQ(r.fake.writes.size(), static_cast<size_t>(kAudioBlocks));
    r.produce(3000);
    EXPECT_EQ(r.out->staging_count, 3000) << "never waits for the device";
    r.produce(2000);
    EXPECT_EQ(r.out->staging_count, kStagingFrames);
    // 5000 staged into 4096: the first 904 of them are gone.
    EXPECT_EQ(r.out->staging[0], 512u * kAudioBlocks + 905);
    // The newest frame survives: 6144 + 5000 = 11144. The oldest one kept is 6144 + 905 = 7049.
    EXPECT_EQ(r.out->staging[kStagingFrames - 1], 512u * kAudioBlocks + 5000);
}

TEST(AudioOutput, FailedWriteLosesTheBlockButKeepsItFree) {
    Rig r;
    r.fake.write_ok = false;
    // The first 512 frames go with the refused write and are not counted as written; 88 remain
    // staged.
    r.produce(600);
    EXPECT_EQ(r.out->written_frames, 0u);
    EXPECT_EQ(r.out->staging_count, 600 - 512);
    r.fake.write_ok = true;
    // 88 + 500 = 588 frames give one block. It goes to block 0 again and starts with frame 513,
    // which shows that the lost frames are not sent twice.
    r.produce(500);
    ASSERT_EQ(r.fake.writes, (std::vector<int>{0}));
    EXPECT_EQ(frame_at(r.fake.played[0], 0), 513u);
}

TEST(AudioOutput, PlayedPositionInBytesSamplesAndAcrossTheWrap) {
    struct Case {
        int unit;
        uint32_t start, end;  // device positions as answered
        // A sample position counts frames of 4 bytes, so 1024 samples are 4096 bytes. Across the
        // wrap the 32-bit difference counts: 0x800 - 0xFFFFF000 = 0x1800.
        uint64_t bytes;       // played bytes they mean
    };
    const Case cases[] = {
        {1, 0, 4096, 4096},
        {2, 0, 1024, 4096},
        {1, 0xFFFFF000u, 0x00000800u, 0x1800},  // the 32-bit byte position wraps
        {0, 0, 4096, 0},                        // no answer: nothing moves
        {3, 0, 4096, 0},                        // an answer in another unit is ignored
    };
    for (const Case& c : cases) {
        Rig r;
        // 24576 bytes are written, more than any case plays, so the limit checked at the end of
        // the test does not interfere here.
        for (int i = 0; i < 3; i++) r.produce(2048);
        r.fake.unit = c.unit;
        r.fake.position = c.start;
        // The output keeps its last position in bytes. Without this line the start position itself
        // would count as played in the first step.
        r.out->last_device_pos = c.unit == 2 ? c.start * 4 : c.start;  // where the device stood
        audio_step(r.out.get(), 101.0, 1, 60, &r.src);
        const uint64_t before = r.out->played_bytes;
        r.fake.position = c.end;
        audio_step(r.out.get(), 101.02, 1, 60, &r.src);
        EXPECT_EQ(r.out->played_bytes - before, c.bytes) << "unit " << c.unit;
    }
    // Never more played than written.
    Rig r;
    r.produce(512);
    r.fake.position = 1000000;
    audio_step(r.out.get(), 101.0, 1, 60, &r.src);
    // One block of 2048 bytes was written, so the answer of 1000000 is cut to that.
    EXPECT_EQ(r.out->played_bytes, 2048u);
}

TEST(AudioOutput, StepAppliesTheDecisionToStaging) {
    // Empty queue: silence padded to the target.
    Rig r;
    EXPECT_EQ(audio_step(r.out.get(), 100.1, 1, 60, &r.src), kAudioAddSilence);
    // Nothing was queued, so the whole target of 2048 frames is added.
    EXPECT_EQ(r.out->staging_count, 2048);
    EXPECT_EQ(r.out->staging[0], 0u);
    ASSERT_EQ(r.sound.rates.size(), 1u);
    EXPECT_GT(r.sound.rates[0], 0.0);

    // A raised target beyond staging's size: the silence stops at 4096 frames.
    Rig high;
    high.out->rc.target = 6144;
    EXPECT_EQ(audio_step(high.out.get(), 100.1, 1, 60, &high.src), kAudioAddSilence);
    EXPECT_EQ(high.out->staging_count, kStagingFrames);

    // Far too much queued: staging is dropped, the device keeps its blocks.
    Rig ahead;
    // With every block busy, the 4096 frames that follow stay in staging.
    for (int i = 0; i < kAudioBlocks; i++) ahead.fake.done[i] = false;
    ahead.produce(4096);
    // Stands for twelve full blocks in the device. With the 4096 staged frames the queue is 10240
    // against a target of 2048.
    ahead.out->written_frames = 6144;
    EXPECT_EQ(audio_step(ahead.out.get(), 100.1, 1, 60, &ahead.src), kAudioDrop);
    EXPECT_EQ(ahead.out->staging_count, 0);
    EXPECT_EQ(ahead.out->written_frames, 6144u);
}

TEST(AudioOutput, TrimRemovesTheOldestStagedFrames) {
    Rig r;
    for (bool& b : r.fake.done) b = false;  // the device holds everything: staging keeps what comes
    // 2000 frames in the device and 4000 in staging make the queue of 6000.
    r.out->written_frames = 2000;
    r.produce(4000);
    double t = 100.0;
    uint32_t pos = 0;
    int code = kAudioNothing;
    const uint32_t first = r.out->staging[0];
    // The card plays its 800 frames a refresh; the test keeps the queue at 6000.
    while (code != kAudioTrim && t < 130) {
        t += 1.0 / 60;
        // 3200 bytes are 800 frames, one refresh at 48000 Hz and 60 Hz. As many are added to
        // written_frames, so the device part of the queue stays at 2000.
        pos += 3200;
        r.out->written_frames += 800;
        r.fake.position = pos;
        code = audio_step(r.out.get(), t, 1, 60, &r.src);
    }
    ASSERT_EQ(code, kAudioTrim);
    // Cutting 6000 back to 2048 takes 3952 frames, all from staging, and leaves 48.
    EXPECT_EQ(r.out->staging_count, 4000 - (6000 - 2048));
    EXPECT_EQ(r.out->staging[0], first + 6000 - 2048);
}

TEST(AudioOutput, SelfTestStatistics) {
    Rig r;
    // Counting starts at 103.0. The step at 102.0 still adds its silence, but no statistic may
    // change.
    audio_count_statistics(r.out.get(), 103.0);
    audio_step(r.out.get(), 102.0, 1, 60, &r.src);
    EXPECT_EQ(r.out->stats.silences_added, 0u) << "the warm-up is not counted";
    EXPECT_EQ(r.out->stats.starving, 0u);
    // Takes away the silence from the step before, so that the next step finds an empty queue
    // again.
    r.out->staging_count = 0;
    audio_step(r.out.get(), 103.5, 1, 60, &r.src);
    EXPECT_EQ(r.out->stats.silences_added, 1u);
    EXPECT_EQ(r.out->stats.starving, 1u) << "all twelve blocks free";
    EXPECT_EQ(r.out->stats.waiting_min, 0.0);
    audio_write(r.out.get(), &r.src, true);  // 2048 staged frames go to four blocks
    // Now 2048 frames wait in the device and eight blocks are free, so the step counts as fed:
    // starving stays at 1.
    audio_step(r.out.get(), 103.52, 1, 60, &r.src);
    EXPECT_EQ(r.out->stats.starving, 1u);
    EXPECT_EQ(r.out->stats.waiting_max, 2048.0);
}

TEST(AudioOutput, PauseResumeAndClose) {
    Rig r;
    audio_pause(r.out.get());
    audio_resume(r.out.get());
    EXPECT_EQ(r.fake.pauses, 1);
    EXPECT_EQ(r.fake.restarts, 1);
    audio_close(r.out.get());
    EXPECT_EQ(r.fake.resets, 1);
    EXPECT_EQ(r.fake.unprepares, kAudioBlocks);
    EXPECT_EQ(r.fake.closes, 1);
    EXPECT_FALSE(r.out->open);
    EXPECT_EQ(r.out->device, nullptr);
    // The output is closed already, so neither this call nor the pause after it may reach the
    // device.
    audio_close(r.out.get());
    audio_pause(r.out.get());
    EXPECT_EQ(r.fake.closes, 1);
    EXPECT_EQ(r.fake.pauses, 1);
}

TEST(AudioOutput, MachineSourceWithoutAGameGivesNothing) {
    const AudioSource s = audio_source_for_machine(nullptr);
    uint32_t frames[4] = {};
    // Even for a null machine both functions can be called; the source then just looks empty.
    EXPECT_EQ(s.pop(s.user, frames, 4), 0u);
    s.set_rate(s.user, 48000);  // harmless
}

}  // namespace

namespace {

// Going silent and coming back ramp over kAudioFadeFrames frames each way, channel by channel, so
// that neither step clicks.
TEST(AudioOutput, MutingAndUnmutingFadeWithoutAStep) {
    Rig r;
    constexpr int16_t kLeft = 12000;
    constexpr int16_t kRight = -9000;
    struct Level {
        uint32_t pending = 0;
        uint32_t frame = 0;
    } level;
    // The left channel is in the low 16 bits, the right one in the high 16. Going through uint16_t
    // keeps the sign of -9000 from spreading: it becomes 0xDCD8.
    level.frame = static_cast<uint16_t>(kLeft) | static_cast<uint32_t>(static_cast<uint16_t>(kRight)) << 16;
    AudioSource src{};
    src.user = &level;
    src.pop = [](void* u, uint32_t* destination, uint32_t n) {
        auto* l = static_cast<Level*>(u);
        const uint32_t count = std::min(n, l->pending);
        for (uint32_t i = 0; i < count; i++) destination[i] = l->frame;
        l->pending -= count;
        return count;
    };
    std::vector<int> left;
    std::vector<int> right;
    // One block each of sound, mute and sound: frames 0-511, 512-1023 and 1024-1535 of what was
    // played.
    for (bool sound : {true, false, true}) {
        level.pending = 512;
        r.fake.finish_all();
        audio_write(r.out.get(), &src, sound);
    }
    ASSERT_EQ(r.fake.played.size(), 3u);
    for (const auto& block : r.fake.played) {
        for (size_t i = 0; i < block.size(); i += 4) {
            // The cast to int16_t brings back the sign that was lost when the two bytes were
            // joined.
            left.push_back(static_cast<int16_t>(block[i] | block[i + 1] << 8));
            right.push_back(static_cast<int16_t>(block[i + 2] | block[i + 3] << 8));
        }
    }
    EXPECT_EQ(left[511], kLeft);
    EXPECT_EQ(right[511], kRight);
    int largest = 0;
    // Runs across the block borders too, where a hard mute would show a step of 12000.
    for (size_t i = 1; i < left.size(); i++) {
        largest = std::max({largest, std::abs(left[i] - left[i - 1]), std::abs(right[i] - right[i - 1])});
    }
    // A straight ramp from full level to 0 takes kLeft / kAudioFadeFrames a frame; the 1 allows
    // for rounding.
    EXPECT_LE(largest, kLeft / kAudioFadeFrames + 1);
    // Silent from the end of the fade on, heard whole again at the end of the fade back.
    EXPECT_NE(left[512 + kAudioFadeFrames - 2], 0);
    EXPECT_EQ(left[512 + kAudioFadeFrames], 0);
    EXPECT_EQ(left[1023], 0);
    EXPECT_EQ(right[1023], 0);
    // The first frame after the mute has to start near zero, below 1200, and not at the full
    // level.
    EXPECT_LT(left[1024], kLeft / 10);
    EXPECT_EQ(left[1024 + kAudioFadeFrames], kLeft);
    EXPECT_EQ(right[1535], kRight);
}

}  // namespace
