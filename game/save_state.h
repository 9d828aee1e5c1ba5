// Save states: the whole running game in one block (header, MachineSnapshot, persisted block),
// checked thoroughly before anything of the running game changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/context.h"
#include "machine/machine.h"

constexpr uint32_t kStateSize = 166376;
constexpr uint32_t kStateVersion = 6;
constexpr uint32_t kLayoutHash = 0x42AC5F37;
constexpr uint32_t kEditionSalt = 0x9E3779B9;

// Byte offsets of the state block.
constexpr size_t kStateSignatureAt = 0;
constexpr size_t kStateVersionAt = 4;
constexpr size_t kStateLayoutAt = 8;
constexpr size_t kStateChecksumAt = 12;
constexpr size_t kStateSnapshotAt = 16;
constexpr size_t kStatePersistedAt = kStateSnapshotAt + kSnapshotSize;
static_assert(kStatePersistedAt == 165240);
static_assert(kStatePersistedAt + kPersistedSize == kStateSize);

// 32-bit FNV-1a: offset basis 0x811C9DC5, prime 0x01000193, each byte XORed in, then multiplied.
constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 0x01000193u;
constexpr uint32_t fnv1a32_step(uint32_t hash, uint8_t byte) { return (hash ^ byte) * kFnvPrime; }
uint32_t fnv1a32(const uint8_t* bytes, size_t n, uint32_t hash = kFnvBasis);

// The layout check stored in word 2: kLayoutHash XOR (edition x kEditionSalt), modulo 2^32.
constexpr uint32_t state_layout_check(int32_t edition) {
    return kLayoutHash ^ (static_cast<uint32_t>(edition) * kEditionSalt);
}

// Which check of game_load_state refused a state, in the order they are made.
enum StateCheck : int32_t {
    kStateLoaded = 0,
    kStateNoScratch,     // the context has no staging buffer
    kStateWrongSize,     // not 166376 bytes
    kStateNoSignature,   // does not begin with the signature
    kStateOtherVersion,  // another version of the format
    kStateOtherEdition,  // the other edition of the game, or another layout
    kStateBadChecksum,   // damaged: the checksum does not match
    kStateOtherCartRam,  // a cartridge RAM of another size than the running game's
    kStateBadMachine,    // damaged: a machine field no running game can hold
    kStateBadGame,       // damaged: a field of the adaptation no running game can hold
    kStateFrameCounter,  // a frame counter beyond what the program can continue
};
// A short text for the check, e.g. "not a save state".
const char* state_check_text(StateCheck check);

// Fills kStateSize bytes; changes nothing in the game.
void game_save_state(const GameContext* ctx, uint8_t* buffer);
// 0 when the state was loaded, -1 when it was refused; the check that refused it into *why when
// given. A refused state leaves the game as it was; only the scratch buffer call_snapshot may have
// been overwritten. What the state does not hold is reset to fixed values, so that how the game
// goes on depends on the state alone, not on what ran before the load.
int game_load_state(GameContext* ctx, const uint8_t* bytes, size_t length, StateCheck* why = nullptr);
