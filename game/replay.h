// Replays: a game played again exactly, from its start (power-on or a full save state) and the
// buttons of every frame. The recorder and the player work on a running GameContext; files are
// bytes here, read and written by the caller.
//
// File layout, all numbers little-endian:
//   header (kReplayHeaderSize bytes, offsets below)
//   battery contents at the start, packed as runs (PackBits: a byte n of 0-127 is followed by n + 1
//   bytes as they are, a byte n of 129-255 by one byte repeated 257 - n times)
//   segments, each: segment header (kReplaySegmentHeaderSize), the save state when it starts from
//   one (kStateSize bytes), then its records
//   checksum: 32-bit FNV-1a of every byte before it
// A record is 3 bytes: buttons (JoypadBits) and a 16-bit frame count of 1 to 65535, the frames for
// which those buttons are held; a frame count of 0 marks a change of settings instead, its first
// byte the new settings (kReplay* bits), in effect from the next frame on.
// A quick load while recording starts a new segment from the loaded state; a rewind takes frames
// off the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct GameContext;

constexpr uint8_t kReplayMagic[4] = {'Q', 'V', 'R', 'P'};
constexpr uint32_t kReplayVersion = 1;

constexpr size_t kReplayMagicAt = 0;
constexpr size_t kReplayVersionAt = 4;
constexpr size_t kReplayHeaderSizeAt = 8;
constexpr size_t kReplayEditionAt = 12;
constexpr size_t kReplayRomSha1At = 16;  // 20 bytes
constexpr size_t kReplaySettingsAt = 36;
constexpr size_t kReplayFramesAt = 40;
constexpr size_t kReplaySegmentsAt = 44;
constexpr size_t kReplayBatteryAt = 48;        // its size in bytes
constexpr size_t kReplayBatteryPackedAt = 52;  // the bytes it takes packed
constexpr size_t kReplayBodyAt = 56;           // bytes from the end of the header to the checksum
constexpr size_t kReplayReservedAt = 60;       // 0
constexpr size_t kReplayHeaderSize = 64;
static_assert(kReplayRomSha1At + 20 == kReplaySettingsAt);
static_assert(kReplayReservedAt + 4 == kReplayHeaderSize);

constexpr size_t kReplaySegStartAt = 0;  // 0 power-on, 1 a save state follows
constexpr size_t kReplaySegSettingsAt = 4;
constexpr size_t kReplaySegFramesAt = 8;
constexpr size_t kReplaySegRecordBytesAt = 12;
constexpr size_t kReplaySegmentHeaderSize = 16;
constexpr size_t kReplayRecordSize = 3;
constexpr size_t kReplayChecksumSize = 4;
constexpr uint32_t kReplayMaxRunFrames = 0xFFFF;
static_assert(kReplaySegRecordBytesAt + 4 == kReplaySegmentHeaderSize);
static_assert(kReplayRecordSize == 1 + 2);

// Settings that change how the game goes on.
constexpr uint8_t kReplayNarrow = 1u << 0;      // the narrow table (160 pixels wide)
constexpr uint8_t kReplaySpeedBoost = 1u << 1;  // double speed while a stage is played (US edition)
constexpr uint8_t kReplayRunAhead = 1u << 2;    // the game's late work finished in zero time
constexpr uint8_t kReplayPaletteLatch = 1u << 3;
constexpr uint8_t kReplayPictureHold = 1u << 4;  // flashes held back in the published picture
constexpr uint8_t kReplayKnownSettings = 0x1F;

// Why a replay was refused, in the order of the checks.
enum ReplayCheck : int32_t {
    kReplayOk = 0,
    kReplayNotAReplay,     // no magic
    kReplayNewerVersion,   // written by a newer version of the program
    kReplayTruncated,      // shorter than its sizes say
    kReplayBadChecksum,    // damaged: the checksum does not match
    kReplayBadLayout,      // damaged: sizes, counts or fields that do not fit together
    kReplayFrameMismatch,  // damaged: the frame count does not match the recorded frames
    kReplayOtherRom,       // recorded with another ROM
    kReplayBadState,       // a start state the running game refuses
    kReplayWrongStart,     // a power-on replay handed a game that has already run
};
// A short text for the check, e.g. "damaged (checksum)".
const char* replay_check_text(ReplayCheck check);

struct ReplayRun {
    uint8_t buttons;
    uint8_t settings;
    uint32_t frames;  // 1 or more
};

struct ReplaySegment {
    uint8_t from_state;          // 0: power-on (the first segment only)
    uint8_t settings;            // at the segment's start
    std::vector<uint8_t> state;  // kStateSize bytes when from_state
    std::vector<ReplayRun> runs;
    uint64_t frames;
};

struct Replay {
    int32_t edition;
    uint8_t rom_sha1[20];
    std::vector<uint8_t> battery;  // the cartridge RAM at the start
    std::vector<ReplaySegment> segments;
    uint64_t frames;  // of all segments
};

// The settings of a running game as kReplay* bits.
uint8_t replay_settings_of(GameContext* ctx);
// Gives the running game these settings; only those that differ are set.
void replay_apply_settings(GameContext* ctx, uint8_t settings);

// --- Recording ---
// The host calls replay_record_frame with the buttons of every frame right before the frame step.

// Starts a recording of a game just opened (its settings and battery save already given).
void replay_record_power_on(Replay* r, GameContext* ctx);
// Starts a recording from where the game is now, or, when r already holds a recording, a new
// segment of it (after a quick load). The game is saved and loaded back at once, so that how it goes
// on depends on the recorded state alone, as it will in playback. False when that load is refused
// (the game then goes on as it was and r is unchanged).
bool replay_record_from_state(Replay* r, GameContext* ctx);
void replay_record_frame(Replay* r, GameContext* ctx, uint8_t buttons);
// Takes the last k frames off, for a rewind that puts the game back exactly as it was k frames ago
// (a segment left without frames is dropped: the state rewound to is the one before its load).
// A rewind that loads a save state instead goes on as loaded states do: follow it with
// replay_record_from_state. Returns the frames taken off.
uint64_t replay_truncate(Replay* r, uint64_t k);

// The file's bytes.
std::vector<uint8_t> replay_encode(const Replay* r);

// --- Playing back ---

// Reads and checks a file; kReplayOk with *out filled, or the reason (*out then empty).
ReplayCheck replay_decode(const uint8_t* bytes, size_t length, Replay* out);
// Whether the replay was recorded with this ROM image.
ReplayCheck replay_check_rom(const Replay* r, const uint8_t* image, size_t size);

struct ReplayPlayer {
    const Replay* replay;
    size_t segment;
    size_t run;
    uint32_t in_run;   // frames of the current run played
    uint64_t played;   // frames handed out
    bool segment_due;  // the current segment's start is still to be loaded
    bool active;
};

// Starts playback on ctx: a power-on replay needs a game just opened, with no frame run yet; a
// replay from a state loads it into any running game of that ROM. The settings and the battery
// contents come from the replay. kReplayOk, or why it cannot be played (the game is then unchanged).
ReplayCheck replay_play_begin(ReplayPlayer* p, const Replay* r, GameContext* ctx);
// The next frame's buttons, with the settings changes and segment starts before it applied to ctx;
// false at the end (playback is then over). The caller runs the frame step with them.
bool replay_play_next(ReplayPlayer* p, GameContext* ctx, uint8_t* buttons);
// The player takes over: the game goes on from here with the player's own buttons.
void replay_play_stop(ReplayPlayer* p);
