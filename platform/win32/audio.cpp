#include "platform/win32/win32_shared.h"

#include <mmsystem.h>

#include <algorithm>
#include <cstring>

#include "platform/window.h"

namespace {

constexpr int kBlocks = 12;

struct WaveOut {
    HWAVEOUT handle;
    HANDLE event;  // for CALLBACK_EVENT; nobody waits on it, the done marks are polled
    WAVEHDR headers[kBlocks];
    uint32_t written_bytes;  // bytes of the blocks the device took, wraps at 2^32
    double bytes_per_second;
    // The position told: moves at the nominal rate from its last anchor, held between what the done
    // marks say was played and what the device says.
    bool anchored;
    uint32_t anchor_bytes;
    double anchor_time;
};

double seconds_now() {
    LARGE_INTEGER count;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

WaveOut g_wave;
AudioDevice g_device;

bool valid_block(int block) { return g_wave.handle && block >= 0 && block < kBlocks; }

// The device sets the done mark from its own thread.
DWORD read_flags(const WAVEHDR& h) { return *static_cast<const volatile DWORD*>(&h.dwFlags); }

// Some outputs take sound slowly for up to two seconds after they open (Wine's on a sound server
// that was idle); blocks written meanwhile would stay queued ahead of the picture. Silence is played
// until a run of blocks comes back done at the nominal pace, then the device starts afresh.
void wait_for_pace(HWAVEOUT handle, double bytes_per_second) {
    constexpr int kPrime = 4;
    constexpr DWORD kBytes = 2048;
    static uint8_t silence[kPrime][kBytes];
    WAVEHDR h[kPrime];
    std::memset(h, 0, sizeof h);
    for (int i = 0; i < kPrime; i++) {
        h[i].lpData = reinterpret_cast<LPSTR>(silence[i]);
        h[i].dwBufferLength = kBytes;
        if (waveOutPrepareHeader(handle, &h[i], sizeof h[i]) != MMSYSERR_NOERROR) return;
        if (waveOutWrite(handle, &h[i], sizeof h[i]) != MMSYSERR_NOERROR) return;
    }
    const double start = seconds_now();
    double run_start = start;
    int run = 0;
    while (seconds_now() - start < 3.0) {
        for (WAVEHDR& b : h) {
            if (!(read_flags(b) & WHDR_DONE)) continue;
            run++;
            waveOutWrite(handle, &b, sizeof b);
        }
        // Eight blocks (85 ms) in no more than 10 % over their time.
        if (run >= 8) {
            const double took = seconds_now() - run_start;
            if (took <= 1.1 * run * kBytes / bytes_per_second) break;
            run = 0;
            run_start = seconds_now();
        }
        Sleep(1);
    }
    waveOutReset(handle);
    for (WAVEHDR& b : h) waveOutUnprepareHeader(handle, &b, sizeof b);
}

bool wave_open(void*, uint32_t rate) {
    if (g_wave.handle) return true;
    WAVEFORMATEX format;
    std::memset(&format, 0, sizeof format);
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = rate;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = rate * 4;
    format.wBitsPerSample = 16;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) return false;
    HWAVEOUT handle = nullptr;
    if (waveOutOpen(&handle, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT) !=
        MMSYSERR_NOERROR) {
        CloseHandle(event);
        return false;
    }
    wait_for_pace(handle, format.nAvgBytesPerSec);
    g_wave.handle = handle;
    g_wave.event = event;
    std::memset(g_wave.headers, 0, sizeof g_wave.headers);
    g_wave.written_bytes = 0;
    g_wave.bytes_per_second = format.nAvgBytesPerSec;
    g_wave.anchored = false;
    return true;
}

bool wave_prepare(void*, int block, uint8_t* data, uint32_t bytes) {
    if (!valid_block(block)) return false;
    WAVEHDR* h = &g_wave.headers[block];
    std::memset(h, 0, sizeof *h);
    h->lpData = reinterpret_cast<LPSTR>(data);
    h->dwBufferLength = bytes;
    if (waveOutPrepareHeader(g_wave.handle, h, sizeof *h) != MMSYSERR_NOERROR) return false;
    // A fresh block is free.
    h->dwFlags |= WHDR_DONE;
    return true;
}

bool wave_block_done(void*, int block) {
    return valid_block(block) && (read_flags(g_wave.headers[block]) & WHDR_DONE) != 0;
}

bool wave_write(void*, int block) {
    if (!valid_block(block)) return false;
    WAVEHDR* h = &g_wave.headers[block];
    h->dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    if (waveOutWrite(g_wave.handle, h, sizeof *h) == MMSYSERR_NOERROR) {
        g_wave.written_bytes += h->dwBufferLength;
        return true;
    }
    h->dwFlags |= WHDR_DONE;
    return false;
}

// Whether a is after b on the wrapping byte count.
bool after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// Bytes played as far as the done marks tell: every block the device gave back (low), and at most the
// next two (high): a driver may mark blocks done only at its own period, a block or so late.
void played_bounds(uint32_t* low, uint32_t* high) {
    uint32_t queued = 0;
    uint32_t playing = 0;
    for (const WAVEHDR& h : g_wave.headers) {
        const DWORD flags = read_flags(h);
        if ((flags & WHDR_PREPARED) && !(flags & WHDR_DONE)) {
            queued += h.dwBufferLength;
            playing = h.dwBufferLength;
        }
    }
    *low = g_wave.written_bytes - queued;
    *high = *low + std::min(queued, 2 * playing);
}

int wave_position(void*, uint32_t* value) {
    if (!g_wave.handle) return 0;
    MMTIME time;
    std::memset(&time, 0, sizeof time);
    time.wType = TIME_BYTES;
    if (waveOutGetPosition(g_wave.handle, &time, sizeof time) != MMSYSERR_NOERROR) return 0;
    // The driver may answer in another unit than the one asked for.
    uint32_t bytes = 0;
    if (time.wType == TIME_BYTES) {
        bytes = time.u.cb;
    } else if (time.wType == TIME_SAMPLES) {
        bytes = time.u.sample * 4u;
    } else {
        return 0;
    }
    // Some drivers (Wine's) count what went into their own mixing buffer, up to 100 ms ahead of
    // what was heard; with less than that queued the position would equal the written total. The
    // blocks the device still holds say what it has not played, but only a block at a time, so the
    // position runs on at the nominal rate within those bounds.
    uint32_t low = 0;
    uint32_t high = 0;
    played_bounds(&low, &high);
    if (after(high, bytes)) high = bytes;
    if (after(low, high)) low = high;
    const double now = seconds_now();
    uint32_t told = low;
    if (g_wave.anchored) {
        const double run = (now - g_wave.anchor_time) * g_wave.bytes_per_second;
        told = g_wave.anchor_bytes + (run > 0 && run < 4e9 ? static_cast<uint32_t>(run) & ~3u : 0u);
    }
    if (!g_wave.anchored || after(low, told) || after(told, high)) {
        told = after(low, told) || !g_wave.anchored ? low : high;
        g_wave.anchored = true;
        g_wave.anchor_bytes = told;
        g_wave.anchor_time = now;
    }
    *value = told;
    return 1;
}

void wave_pause(void*) {
    if (g_wave.handle) waveOutPause(g_wave.handle);
}

void wave_restart(void*) {
    if (g_wave.handle) waveOutRestart(g_wave.handle);
}

void wave_reset(void*) {
    if (!g_wave.handle) return;
    waveOutReset(g_wave.handle);
    // The device's position starts again at 0, and what it held was never played.
    g_wave.written_bytes = 0;
    g_wave.anchored = false;
}

void wave_unprepare(void*, int block) {
    if (!valid_block(block)) return;
    WAVEHDR* h = &g_wave.headers[block];
    if (h->dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(g_wave.handle, h, sizeof *h);
}

void wave_close(void*) {
    if (!g_wave.handle) return;
    waveOutClose(g_wave.handle);
    CloseHandle(g_wave.event);
    g_wave.handle = nullptr;
    g_wave.event = nullptr;
}

}  // namespace

const AudioDevice* platform_audio_device() {
    g_device.user = nullptr;
    g_device.open = wave_open;
    g_device.prepare = wave_prepare;
    g_device.block_done = wave_block_done;
    g_device.write = wave_write;
    g_device.position = wave_position;
    g_device.pause = wave_pause;
    g_device.restart = wave_restart;
    g_device.reset = wave_reset;
    g_device.unprepare = wave_unprepare;
    g_device.close = wave_close;
    return &g_device;
}

void platform_audio_mute() {
    if (g_wave.handle) waveOutSetVolume(g_wave.handle, 0);
}
