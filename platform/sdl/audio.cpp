// The wave output on SDL audio: 48 kHz stereo 16-bit blocks of 512 frames played by SDL's callback.
#include <SDL.h>

#include "platform/sdl/audio_ring.h"
#include "platform/window.h"

namespace {

constexpr Uint32 kStartWaitMs = 3000;

struct SdlAudio {
    SDL_AudioDeviceID device;
    double rate;  // frames a second the device plays
    AudioRing ring;
};

SdlAudio g_audio;

double seconds_now() {
    return static_cast<double>(SDL_GetPerformanceCounter()) /
           static_cast<double>(SDL_GetPerformanceFrequency());
}

void SDLCALL audio_callback(void*, Uint8* stream, int length) {
    // SDL holds the device's lock while the callback runs.
    audio_ring_fill(&g_audio.ring, stream, static_cast<uint32_t>(length), seconds_now());
}

bool audio_open(void*, uint32_t rate) {
    if (g_audio.device || !SDL_WasInit(SDL_INIT_AUDIO)) return false;
    audio_ring_init(&g_audio.ring);
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 512;
    want.callback = audio_callback;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts when the card wants another format.
    g_audio.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!g_audio.device) return false;
    g_audio.rate = have.freq > 0 ? have.freq : rate;
    // Plays at once, silence until blocks come, like a wave device that was just opened.
    SDL_PauseAudioDevice(g_audio.device, 0);
    // A sound server may take the stream's first buffer and then ask for nothing for up to two
    // seconds. Blocks written meanwhile would stay queued ahead of the picture for good, since the
    // rate control can only slowly shed them: the output is open once the server asks again.
    const Uint32 start = SDL_GetTicks();
    while (audio_ring_fills(&g_audio.ring) < 2 && SDL_GetTicks() - start < kStartWaitMs) SDL_Delay(2);
    return true;
}

bool audio_prepare(void*, int block, uint8_t* data, uint32_t bytes) {
    if (!g_audio.device) return false;
    SDL_LockAudioDevice(g_audio.device);
    const bool ok = audio_ring_prepare(&g_audio.ring, block, data, bytes);
    SDL_UnlockAudioDevice(g_audio.device);
    return ok;
}

bool audio_block_done(void*, int block) { return audio_ring_block_done(&g_audio.ring, block); }

bool audio_write(void*, int block) {
    if (!g_audio.device) return false;
    SDL_LockAudioDevice(g_audio.device);
    const bool ok = audio_ring_queue(&g_audio.ring, block);
    SDL_UnlockAudioDevice(g_audio.device);
    return ok;
}

int audio_position(void*, uint32_t* value) {
    if (!g_audio.device) return 0;
    // The count moves a callback's worth at a time; the sound of one plays over its length.
    SDL_LockAudioDevice(g_audio.device);
    *value = audio_ring_position(&g_audio.ring, seconds_now(), g_audio.rate);
    SDL_UnlockAudioDevice(g_audio.device);
    return 2;
}

void audio_pause(void*) {
    if (g_audio.device) SDL_PauseAudioDevice(g_audio.device, 1);
}

void audio_restart(void*) {
    if (g_audio.device) SDL_PauseAudioDevice(g_audio.device, 0);
}

void audio_reset(void*) {
    if (!g_audio.device) return;
    SDL_LockAudioDevice(g_audio.device);
    audio_ring_drop(&g_audio.ring);
    SDL_UnlockAudioDevice(g_audio.device);
}

void audio_unprepare(void*, int block) {
    if (!g_audio.device) return;
    SDL_LockAudioDevice(g_audio.device);
    audio_ring_unprepare(&g_audio.ring, block);
    SDL_UnlockAudioDevice(g_audio.device);
}

void audio_close(void*) {
    if (!g_audio.device) return;
    SDL_CloseAudioDevice(g_audio.device);
    g_audio.device = 0;
}

const AudioDevice kDevice = {
    .user = nullptr,
    .open = audio_open,
    .prepare = audio_prepare,
    .block_done = audio_block_done,
    .write = audio_write,
    .position = audio_position,
    .pause = audio_pause,
    .restart = audio_restart,
    .reset = audio_reset,
    .unprepare = audio_unprepare,
    .close = audio_close,
};

}  // namespace

const AudioDevice* platform_audio_device() { return SDL_WasInit(SDL_INIT_AUDIO) ? &kDevice : nullptr; }

void platform_audio_mute() { g_audio.ring.mute.store(true); }
