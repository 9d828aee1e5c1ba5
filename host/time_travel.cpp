#include "host/time_travel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/rewind.h"
#include "host/bindings.h"
#include "host/pacer.h"
#include "host/replays.h"
#include "host/rom_files.h"
#include "host/status.h"
#include "platform/window.h"

namespace {

// The sound of one fast-forward slot: up to kMaxFast frames of a fast sound unit (about 804 frames
// of 48000 Hz each, more while the rate control lifts the rate).
constexpr uint32_t kFastSoundFrames = kFastForwardMax * 1024;
uint32_t g_fast_sound[kFastSoundFrames];
uint32_t g_silence[2048];

// A source handing out frames from memory.
struct MemorySource {
    const uint32_t* frames;
    uint32_t count;
    uint32_t at;
};

uint32_t pop_memory(void* user, uint32_t* destination, uint32_t n) {
    MemorySource* m = static_cast<MemorySource*>(user);
    const uint32_t left = m->count - m->at;
    const uint32_t take = n < left ? n : left;
    std::memcpy(destination, m->frames + m->at, sizeof(uint32_t) * take);
    m->at += take;
    return take;
}

void write_frames(AudioOut* audio, const uint32_t* frames, uint32_t count, bool sound) {
    MemorySource m{frames, count, 0};
    const AudioSource source{&m, pop_memory, nullptr};
    audio_write(audio, &source, sound);
}

// The tag of a game in the buffer: its edition, so that the remembered ROM of that edition opens it
// again.
uint32_t game_tag(const App* app) {
    if (!app->game || !app->game->profile) return 0;
    return static_cast<uint32_t>(app->game->profile->edition) + 1;
}

// The RAM a rewind brought back counts as on disk: the save stays as the game last wrote it.
void keep_battery_file(App* app) {
    if (app->battery_failing) return;
    uint32_t len = 0;
    const uint8_t* ram = game_battery_ram(app->game, &len);
    if (!ram || len < 1 || len > kBatteryBytes) return;
    std::memcpy(app->battery_copy, ram, len);
    app->battery_copy_len = len;
}

// Opens the game whose entries a rewind reached; false when its ROM is not remembered or fails.
bool open_tagged_game(App* app, uint32_t tag) {
    if (tag == 0) return false;
    const char* path = tag == 2 ? app->settings.remembered_rom_tenvale : app->settings.remembered_rom;
    if (!path[0]) return false;
    char copy[kPathBytes];
    std::snprintf(copy, sizeof copy, "%s", path);
    char error[512];
    app->travel_reopening = true;
    const bool opened = app_open_rom(app, copy, error, sizeof error);
    app->travel_reopening = false;
    return opened;
}

void post_rewind_status(App* app) {
    char text[96];
    const double seconds = static_cast<double>(travel_frames_available(app)) / kFrameRate;
    std::snprintf(text, sizeof text, "Rewinding: %.0f s left to rewind", seconds);
    show_status(app, text);
}

void clear_status(App* app) {
    app->message[0] = 0;
    app->message_until = 0;
    app->ui.message[0] = 0;
    app->ui.message_until = 0;
}

}  // namespace

bool travel_key_held(const App* app, int32_t slot) {
    if (slot < kGameBoySlots || slot >= kBindingSlots) return false;
    const Bindings& b = app->settings.bindings;
    const uint32_t pads = app->pad_state > 0 ? static_cast<uint32_t>(app->pad_state) : 0;
    for (int i = 0; i < kBindingEntries; i++) {
        const uint32_t key = b.keys[slot][i];
        if (key >= 1 && key <= 255 && app->key_down[key]) return true;
        const uint8_t pad = b.pads[slot][i];
        if (pad >= 1 && pad <= kPadButtons && (pads >> (pad - 1) & 1)) return true;
    }
    return false;
}

TravelMode travel_mode(App* app, bool selftest) {
    app->in_selftest = selftest;
    // The pause menu and a missing game leave the keys to the menu.
    const bool usable = app->game && !(app->settings.handheld && app->ui.menu_open);
    const bool back = usable && travel_key_held(app, kSlotRewind);
    const bool fast = usable && travel_key_held(app, kSlotFastForward);
    TravelMode mode = back ? kTravelRewind : fast ? kTravelFast : kTravelNormal;
    if (mode != kTravelNormal && (selftest || (back && app->rewind_unavailable))) {
        if (app->travel_refused != mode) {
            show_status(app, selftest ? (back ? "Rewind is off during the self-test"
                                              : "Fast-forward is off during the self-test")
                                      : "Rewind is not available: not enough memory");
        }
        app->travel_refused = mode;
        mode = kTravelNormal;
    } else if (mode == kTravelNormal) {
        app->travel_refused = kTravelNormal;
    }
    if (mode == kTravelNormal && app->travel_mode != kTravelNormal) clear_status(app);
    if (mode != kTravelRewind) travel_settle(app);
    if (mode == kTravelRewind) post_rewind_status(app);
    if (mode == kTravelFast) {
        char text[64];
        std::snprintf(text, sizeof text, "Fast-forward (%dx)", app->settings.fast_forward);
        show_status(app, text);
    }
    if (mode != kTravelNormal) {
        // Taps made meanwhile are not played after it.
        std::memset(app->key_pressed, 0, sizeof app->key_pressed);
    }
    app->travel_mode = mode;
    return mode;
}

void travel_record(App* app) {
    if (!app->game || app->rewind_unavailable) return;
    if (!app->rewind) {
        RewindBuffer* rb = static_cast<RewindBuffer*>(std::calloc(1, sizeof(RewindBuffer)));
        if (!rb || !rewind_create(rb, RewindConfig{})) {
            std::free(rb);
            app->rewind_unavailable = true;
            return;
        }
        app->rewind = rb;
        rewind_start(rb, app->game, game_tag(app));
        app->travel_loads_seen = app->replays.loads;
        return;
    }
    // A replay loaded a state before this frame: the frame cannot be played again from the entry
    // before it, so the state is kept whole, as after a quick load.
    if (app->replays.loads != app->travel_loads_seen) {
        app->travel_loads_seen = app->replays.loads;
        rewind_record_jump(app->rewind, app->game, game_tag(app));
        return;
    }
    rewind_record_after_frame(app->rewind, app->game, app->game_buttons);
}

void travel_note_replaced(App* app) {
    if (!app->rewind || !app->game || app->travel_reopening) return;
    rewind_record_jump(app->rewind, app->game, game_tag(app));
}

int64_t travel_frames_available(const App* app) {
    return app->rewind ? rewind_frames_available(app->rewind) : 0;
}

int64_t travel_back(App* app, int64_t frames) {
    if (!app->rewind || !app->game) return 0;
    const int64_t available = rewind_frames_available(app->rewind);
    if (frames > available) frames = available;
    if (frames < 1) return 0;
    RewindResult r = rewind_back(app->rewind, app->game, game_tag(app), frames);
    if (r == kRewindOtherGame) {
        if (!open_tagged_game(app, rewind_game_at(app->rewind, frames))) {
            show_status(app, "The other game's ROM cannot be opened: rewind stops here");
            return 0;
        }
        r = rewind_back(app->rewind, app->game, game_tag(app), frames);
    }
    if (r != kRewindDone) {
        if (r == kRewindRefused) show_status(app, "This point cannot be rewound to");
        return 0;
    }
    keep_battery_file(app);
    app_forget_lookahead(app);
    app->travel_rewound += frames;
    if (app->settings.handheld) ui_copy_game_state(&app->ui, app->game);
    if (app->hooks.draw_frame) app->hooks.draw_frame(app);
    return frames;
}

void travel_settle(App* app) {
    if (app->travel_rewound <= 0) return;
    const int64_t n = app->travel_rewound;
    app->travel_rewound = 0;
    replays_after_rewind(app, static_cast<uint64_t>(n));
}

void travel_rewind_frame(App* app, AudioOut* audio, double frame_rate) {
    travel_back(app, app->rewind ? app->rewind->config.step : 1);
    // The sound unit stays as the buffer put it back; the device gets silence for the frame's time.
    app->silence_owed += kAudioRate / (frame_rate > 0 ? frame_rate : kFrameRate);
    const uint32_t n = app->silence_owed < 2048 ? static_cast<uint32_t>(app->silence_owed) : 2048;
    app->silence_owed -= n;
    write_frames(audio, g_silence, n, false);
}

void travel_fast_frames(App* app, AudioOut* audio, const AudioSource* source, double deadline) {
    const int32_t factor = app->settings.fast_forward;
    uint32_t have = 0;
    int32_t ran = 0;
    for (int32_t k = 0; k < factor; k++) {
        if (k > 0 && platform_now() > deadline) break;
        if (!app->hooks.run_frame || !app->hooks.run_frame(app)) break;
        ran++;
        if (source && source->pop) {
            for (;;) {
                uint32_t scratch[512];
                uint32_t* into = have < kFastSoundFrames ? g_fast_sound + have : scratch;
                const uint32_t room = have < kFastSoundFrames ? kFastSoundFrames - have : 512;
                const uint32_t n = source->pop(source->user, into, room < 512 ? room : 512);
                if (n == 0) break;
                if (into != scratch) have += n;
            }
        }
        travel_record(app);
    }
    if (ran == 0) {
        // Nothing ran (paused by a key this turn): the sound goes on as a normal frame's would.
        audio_write(audio, source, app->settings.sound);
        return;
    }
    // One frame's worth: each output frame the mean of `ran` frames in a row, channel by channel.
    const uint32_t out = have / static_cast<uint32_t>(ran);
    for (uint32_t i = 0; i < out; i++) {
        int32_t left = 0;
        int32_t right = 0;
        for (int32_t k = 0; k < ran; k++) {
            const uint32_t f = g_fast_sound[i * static_cast<uint32_t>(ran) + static_cast<uint32_t>(k)];
            left += static_cast<int16_t>(static_cast<uint16_t>(f));
            right += static_cast<int16_t>(static_cast<uint16_t>(f >> 16));
        }
        left /= ran;
        right /= ran;
        g_fast_sound[i] = static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(left))) |
                          static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(right))) << 16;
    }
    write_frames(audio, g_fast_sound, out, app->settings.sound && app->settings.fast_forward_sound);
}
