// The emulated Game Boy Color: one flat record, its persisted snapshot block
// and the bus that connects the processor to it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "machine/apu_state.h"

static_assert(std::endian::native == std::endian::little,
              "the snapshot block is stored raw and is little-endian");

struct Machine;

// Host routines handed to the machine. A hook returns a value whose low byte is
// non-zero when it handled the instruction at its address.
using HookFn = int (*)(Machine* m, void* user);
using WatchFn = void (*)(Machine* m, uint16_t address, uint8_t value, void* user);
using DmaObserverFn = void (*)(Machine* m, uint8_t source_page, void* user);
using InterruptObserverFn = void (*)(Machine* m, int interrupt, void* user);
using RetiObserverFn = void (*)(Machine* m, void* user);
using SerialObserverFn = void (*)(Machine* m, uint8_t byte, void* user);

struct FastStats;
struct StageClock;

// The fast interpreter that run() hands the machine to; null runs the precise one alone.
using RunFastFn = int (*)(Machine* m, int64_t* budget);

// How this machine runs, for comparisons, counting and timing. Kept outside the snapshot, so that
// states are the same bytes whatever is chosen, and per machine, so that machines sharing a process
// never see each other's choices. machine_load sets the defaults.
struct MachineOptions {
    RunFastFn run_fast;       // run_fast by default
    FastStats* fast_stats;    // counted into while non-null
    StageClock* stage_clock;  // stages timed into while non-null
    // The sound channels' timer steps between sequencer steps run in a tight loop; off only to
    // compare with plain stepping, which gives the same frames and state.
    uint8_t apu_step_shortcut;
    // Tiles and sprite rows coloured with SSSE3 where the processor has it; off gives the same
    // pixels through the plain path.
    uint8_t ssse3;
    // With ssse3 on, tiles decoded and coloured with AVX2 where the processor and the system
    // have it; off gives the same pixels through the SSSE3 path.
    uint8_t avx2;
    // With avx2 on, tiles decoded and coloured with AVX-512 where the processor and the system
    // have it; off gives the same pixels through the AVX2 path.
    uint8_t avx512;
    // With avx2 on, tiles decoded with affine transforms (GFNI) where the processor has them (on
    // the AVX-512 path, with the byte permutes of VBMI too); off gives the same pixels through the
    // AVX2 or AVX-512 decoding.
    uint8_t gfni;
};

constexpr uint64_t kNever = ~uint64_t{0};
constexpr int kMaxHooks = 64;
constexpr int kMaxWatches = 8;
constexpr uint32_t kSnapshotSize = 165224;
constexpr uint32_t kCartRamMax = 32768;

// AddressFlags bits.
constexpr uint8_t kAddrHook = 0x01;
constexpr uint8_t kAddrStop = 0x02;

struct VideoSet {
    uint8_t vram[2][8192];
    uint8_t oam[160];
    uint8_t bg_palette[64];
    uint8_t obj_palette[64];
};
static_assert(sizeof(VideoSet) == 16672);

struct LineRoute {
    uint8_t set;
    uint8_t first_line;
    uint8_t line_count;
    uint16_t dest_row;
    uint8_t flags;
    uint8_t param;
};
static_assert(sizeof(LineRoute) == 8);
static_assert(offsetof(LineRoute, dest_row) == 4);
static_assert(offsetof(LineRoute, param) == 7);

// Stores a route into the snapshot with its padding byte zeroed, so that equal
// machine states always give equal snapshot bytes.
inline void store_route(LineRoute* destination, const LineRoute& route) {
    unsigned char* raw = reinterpret_cast<unsigned char*>(destination);
    for (size_t i = 0; i < sizeof(LineRoute); i++) raw[i] = 0;
    destination->set = route.set;
    destination->first_line = route.first_line;
    destination->line_count = route.line_count;
    destination->dest_row = route.dest_row;
    destination->flags = route.flags;
    destination->param = route.param;
}

// Route flags.
constexpr uint8_t kRouteNoWindow = 0x01;
constexpr uint8_t kRouteFrameLcdc = 0x02;
constexpr uint8_t kRouteClipWindow = 0x04;
constexpr uint8_t kRouteWindowBelowParam = 0x08;
constexpr uint8_t kRouteWindowBlock = 0x10;

// The persisted block: save states and the sandbox copy it raw, so every
// offset below is a file format.
struct MachineSnapshot {
    uint8_t a, f, b, c, d, e, h, l;
    uint16_t sp;
    uint16_t pc;
    uint8_t ime;
    uint8_t ei_pending;
    uint8_t halted;
    uint8_t halt_repeat;
    uint64_t now;
    uint16_t rom_bank;
    uint8_t ram_bank;
    uint8_t ram_enable;
    uint8_t rumble;
    uint8_t cart_ram[kCartRamMax];
    uint8_t reserved_a[3];
    uint32_t cart_ram_size;
    uint8_t wram[8][4096];
    uint8_t wram_bank;
    uint8_t hram[127];
    uint8_t reserved_b;
    uint8_t io[128];
    uint8_t ie;
    uint8_t if_;
    uint8_t vbk;
    uint8_t bcps;
    uint8_t ocps;
    uint16_t div_counter;
    uint8_t tima;
    uint8_t tma;
    uint8_t tac;
    uint8_t serial_pending;
    uint64_t serial_done;
    uint8_t joypad;
    VideoSet sets[2];
    uint8_t reserved_c[3];
    int32_t write_set;
    LineRoute routes[4];
    int32_t route_count;
    int32_t picture_width;
    int32_t picture_height;
    uint8_t reserved_d[4];
    int32_t ppu_mode;
    uint8_t ly;
    uint8_t reserved_e[3];
    uint64_t line_start;
    uint64_t next_event;
    uint8_t stat_line;
    uint8_t window_line;
    uint8_t window_reached;
    uint8_t window_drawn;
    uint8_t frame_lcdc;
    uint8_t reserved_f[3];
    ApuState apu;
    uint64_t frame_counter;
    uint8_t reserved_g[8];
    uint8_t reserved_h[4];
    uint8_t speed_shift;
    uint8_t reserved_i[3];
    uint64_t sound_epoch_now;   // machine time of the last speed switch
    uint64_t sound_epoch_time;  // normal-speed time accumulated up to it
};

static_assert(offsetof(MachineSnapshot, a) == 0);
static_assert(offsetof(MachineSnapshot, l) == 7);
static_assert(offsetof(MachineSnapshot, sp) == 8);
static_assert(offsetof(MachineSnapshot, pc) == 10);
static_assert(offsetof(MachineSnapshot, ime) == 12);
static_assert(offsetof(MachineSnapshot, ei_pending) == 13);
static_assert(offsetof(MachineSnapshot, halted) == 14);
static_assert(offsetof(MachineSnapshot, halt_repeat) == 15);
static_assert(offsetof(MachineSnapshot, now) == 16);
static_assert(offsetof(MachineSnapshot, rom_bank) == 24);
static_assert(offsetof(MachineSnapshot, ram_bank) == 26);
static_assert(offsetof(MachineSnapshot, ram_enable) == 27);
static_assert(offsetof(MachineSnapshot, rumble) == 28);
static_assert(offsetof(MachineSnapshot, cart_ram) == 29);
static_assert(offsetof(MachineSnapshot, reserved_a) == 32797);
static_assert(offsetof(MachineSnapshot, cart_ram_size) == 32800);
static_assert(offsetof(MachineSnapshot, wram) == 32804);
static_assert(offsetof(MachineSnapshot, wram_bank) == 65572);
static_assert(offsetof(MachineSnapshot, hram) == 65573);
static_assert(offsetof(MachineSnapshot, reserved_b) == 65700);
static_assert(offsetof(MachineSnapshot, io) == 65701);
static_assert(offsetof(MachineSnapshot, ie) == 65829);
static_assert(offsetof(MachineSnapshot, if_) == 65830);
static_assert(offsetof(MachineSnapshot, vbk) == 65831);
static_assert(offsetof(MachineSnapshot, bcps) == 65832);
static_assert(offsetof(MachineSnapshot, ocps) == 65833);
static_assert(offsetof(MachineSnapshot, div_counter) == 65834);
static_assert(offsetof(MachineSnapshot, tima) == 65836);
static_assert(offsetof(MachineSnapshot, tma) == 65837);
static_assert(offsetof(MachineSnapshot, tac) == 65838);
static_assert(offsetof(MachineSnapshot, serial_pending) == 65839);
static_assert(offsetof(MachineSnapshot, serial_done) == 65840);
static_assert(offsetof(MachineSnapshot, joypad) == 65848);
static_assert(offsetof(MachineSnapshot, sets) == 65849);
static_assert(offsetof(MachineSnapshot, reserved_c) == 99193);
static_assert(offsetof(MachineSnapshot, write_set) == 99196);
static_assert(offsetof(MachineSnapshot, routes) == 99200);
static_assert(offsetof(MachineSnapshot, route_count) == 99232);
static_assert(offsetof(MachineSnapshot, picture_width) == 99236);
static_assert(offsetof(MachineSnapshot, picture_height) == 99240);
static_assert(offsetof(MachineSnapshot, reserved_d) == 99244);
static_assert(offsetof(MachineSnapshot, ppu_mode) == 99248);
static_assert(offsetof(MachineSnapshot, ly) == 99252);
static_assert(offsetof(MachineSnapshot, line_start) == 99256);
static_assert(offsetof(MachineSnapshot, next_event) == 99264);
static_assert(offsetof(MachineSnapshot, stat_line) == 99272);
static_assert(offsetof(MachineSnapshot, frame_lcdc) == 99276);
static_assert(offsetof(MachineSnapshot, apu) == 99280);
static_assert(offsetof(MachineSnapshot, frame_counter) == 165184);
static_assert(offsetof(MachineSnapshot, reserved_g) == 165192);
static_assert(offsetof(MachineSnapshot, reserved_h) == 165200);
static_assert(offsetof(MachineSnapshot, speed_shift) == 165204);
static_assert(offsetof(MachineSnapshot, sound_epoch_now) == 165208);
static_assert(offsetof(MachineSnapshot, sound_epoch_time) == 165216);
static_assert(sizeof(MachineSnapshot) == kSnapshotSize);

// A snapshot buffer whose banked RAM (work-RAM banks, cartridge RAM, the video RAM banks of both
// VideoSets) is saved lazily: a region is copied in before the bus or anything else can first
// write it (bit k: work-RAM bank k, bit 8: the cartridge RAM, bit 9 + 2 * set + bank: video RAM).
// Unsaved regions still hold, in the Machine, what they held at the save.
struct RamJournal {
    uint8_t* buffer;  // laid out as a MachineSnapshot
    uint16_t saved;
};
constexpr int kMaxRamJournals = 8;
constexpr uint16_t kJournalCartRam = 0x100;
constexpr uint16_t kJournalVram = 0x1E00;
constexpr uint16_t kJournalAll = 0x1FFF;
constexpr uint16_t journal_vram_bit(int set, int bank) {
    return static_cast<uint16_t>(0x200u << ((set & 1) * 2 + (bank & 1)));
}

struct HookEntry {
    int32_t bank;  // -1 matches any bank; forced for addresses below 0x4000
    uint16_t address;
    HookFn routine;
    void* user;
};

struct ExtraSpriteList {
    uint8_t oam[160];
    uint8_t count;
    int8_t source_set;  // -1 = none
    uint8_t private_tiles;
    uint8_t tiles[40 * 32];  // one 8x16 image per sprite, 2 bytes a row
};

// Converted colours of one (set, kind) pair, redone only when the raw bytes change.
struct PaletteTable {
    uint8_t raw[64];
    uint32_t colors[32];
    uint8_t valid;
};

// Page tables and the values derived from the banking state. Page pointers are
// pre-biased: page[a] is the byte for address a.
struct Bus {
    const uint8_t* read_pages[16];
    uint8_t* write_pages[16];
    uint8_t* fine_write_pages[256];
    uint8_t* oam;
    uint8_t* oam_biased;  // oam - 0xFE00
    uint8_t* hram_base;   // base[a] is high RAM for 0xFF80-0xFFFE
    uint8_t* watch_table; // watch_flags, or null without watches
    uint8_t* address_flags;
    uint64_t event_deadline;
    uint64_t deadline_margin;
    uint64_t lcd_off_frame_end;
    uint64_t fast_limit;
    uint8_t* vram_write_low;    // 0x8000-0x9BFF, current VBK
    uint8_t* vram_write_high;   // 0x9C00-0x9FFF
    uint8_t* mirror_write_low;  // effective mirror set, or null
    uint8_t* mirror_write_high;
    uint32_t mirror_first;  // mirror_lo + 0x8000
    uint32_t mirror_end;    // mirror_hi + 0x8000
    uint8_t needs_precise;
    uint8_t frozen;
    uint8_t scratch;
    uint8_t flag_tables_built;
    uint8_t inline_rom_bank;
    uint8_t cached_stat;
    uint8_t cached_ly;
    int32_t stop_pc;  // 0x10000 = none
    int32_t stop_sp;
    int32_t run_mode;
    uint64_t run_start;
    uint8_t flag_tables[6][256];  // add, sub, inc, dec, zero, and
    uint64_t cache_key;
    const Machine* cache_owner;
    // Opcode fetch pages of 64 bytes, pre-biased like the read pages: null where the read page
    // is, and where the 64 bytes hold a hook or a stop point, so that the fast interpreter tests
    // an address's flags only there. code_sources holds the read pages they were made from.
    const uint8_t* code_pages[1024];
    const uint8_t* code_sources[16];
};

enum FlagTable { kFlagsAdd = 0, kFlagsSub, kFlagsInc, kFlagsDec, kFlagsZero, kFlagsAnd };

struct Machine {
    // Cartridge reference: the image belongs to the caller and must outlive the Machine.
    const uint8_t* rom;
    uint32_t rom_size;
    uint32_t bank_count;
    uint32_t bank_mask;  // bank_count - 1 for a power of two, else 0

    MachineSnapshot s;

    uint32_t picture[320 * 256];
    uint8_t frame_complete;

    HookEntry hooks[kMaxHooks];
    int32_t hook_count;
    uint8_t address_flags[65536];
    uint8_t flagged_pages[1024];  // non-zero where a 64-byte fetch page has a hook or a stop flag
    uint8_t watch_flags[8192];

    Bus bus;

    int32_t hook_skip_once;  // -1 none
    int32_t host_call_depth;

    DmaObserverFn dma_observer;
    void* dma_observer_user;

    uint16_t watch_address[kMaxWatches];
    WatchFn watch_routine[kMaxWatches];
    void* watch_user[kMaxWatches];
    int32_t watch_count;

    int32_t synthetic_status_depth;
    uint8_t lcd_hidden;
    uint8_t synthetic_ly;
    uint8_t synthetic_phase;

    int32_t upper_map_set;  // -1 none
    int32_t mirror_set;     // -1 none
    uint16_t mirror_lo;
    uint16_t mirror_hi;

    ExtraSpriteList extra_sprites[2];
    PaletteTable palette_tables[4];  // set * 2 + kind (0 BG, 1 OBJ)

    int64_t frozen_call_budget;

    InterruptObserverFn interrupt_observer;
    RetiObserverFn reti_observer;
    void* observer_user;

    int32_t mirror_depth_limit;

    uint8_t palette_latch_on;
    uint8_t palette_latch[256];  // set 0 BG, set 0 OBJ, set 1 BG, set 1 OBJ

    uint8_t split_calls;

    // Test tools only: sees every byte sent when a transfer starts (SC written with bits 7 and 0).
    SerialObserverFn serial_observer;
    void* serial_observer_user;

    MachineOptions options;

    // Last, so that the fields the interpreters use keep their offsets.
    RamJournal ram_journals[kMaxRamJournals];
    int32_t ram_journal_count;
};

// I/O register indices (address AND 0x7F).
enum IoReg : uint8_t {
    kP1 = 0x00, kSB = 0x01, kSC = 0x02, kDIV = 0x04, kTIMA = 0x05, kTMA = 0x06, kTAC = 0x07,
    kIF = 0x0F, kLCDC = 0x40, kSTAT = 0x41, kSCY = 0x42, kSCX = 0x43, kLY = 0x44, kLYC = 0x45,
    kDMA = 0x46, kBGP = 0x47, kOBP0 = 0x48, kOBP1 = 0x49, kWY = 0x4A, kWX = 0x4B, kKEY1 = 0x4D,
    kVBK = 0x4F, kRP = 0x56, kBCPS = 0x68, kBCPD = 0x69, kOCPS = 0x6A, kOCPD = 0x6B, kSVBK = 0x70,
};

// --- bus.cpp ---
uint8_t bus_read(Machine* m, uint16_t address);
void bus_write(Machine* m, uint16_t address, uint8_t value);
void rebuild_pages(Machine* m);
void update_deadline(Machine* m);
void advance(Machine* m, uint32_t clocks);
void speed_switch(Machine* m);
void snapshot_save(const Machine* m, uint8_t* destination);
int snapshot_load(Machine* m, const uint8_t* source, size_t length);
int add_hook(Machine* m, int bank, uint16_t address, HookFn routine, void* user);
int add_write_watch(Machine* m, uint16_t address, WatchFn routine, void* user);
uint32_t effective_rom_bank(const Machine* m);
// Recomputes the four ROM-bank read pages from the bank register alone.
void repoint_rom_pages(Machine* m);
// Brings the opcode fetch pages up to date after address_flags changed at `address`.
void refresh_code_page(Machine* m, uint16_t address);
// Stores one byte by the VRAM routing rule (address 0x8000-0x9FFF).
void vram_route_write(Machine* m, uint16_t address, uint8_t value);
// The timer tap bit for TAC's low two bits.
int timer_tap(uint8_t tac);
// One TIMA tick: increment, or reload from TMA with the timer interrupt.
void timer_tick(Machine* m);
// The TIMA ticks of `clocks` clocks from the divider value `counter` on, all at once.
void timer_run(Machine* m, uint32_t counter, uint64_t clocks);

// Moves the clock (and the divider) to `now`, with the timer's ticks on the way. TIMA is brought
// up to date only here: between its overflows the timer sets no deadline, so the interpreters run
// past its ticks and every store of their clock comes through this.
inline void move_time(Machine* m, uint64_t now) {
    MachineSnapshot& s = m->s;
    const uint64_t clocks = now - s.now;
    const uint32_t c = s.div_counter;
    s.now = now;
    s.div_counter = static_cast<uint16_t>(c + clocks);
    if (s.tac & 4) timer_run(m, c, clocks);
}
// Builds the fast interpreter's flag lookup tables.
void build_flag_tables(Machine* m);

// --- cartridge.cpp ---
int machine_load(Machine* m, const uint8_t* rom, size_t length, int sample_rate);
uint32_t ram_size_for_code(uint8_t code);
// Applies a CPU write to 0x0000-0x7FFF to the bank registers.
void cartridge_write(Machine* m, uint16_t address, uint8_t value);
uint8_t* cartridge_ram(Machine* m, uint32_t* size);
void load_cartridge_ram(Machine* m, const uint8_t* bytes, size_t length);

// --- ram_journal.cpp ---
// The banked regions the Machine can write from now on: work-RAM banks 0 and 1 (the game's own
// code reaches bank 1 directly, whatever is mapped), the mapped bank, the cartridge RAM while it is
// enabled, the selected video RAM bank of both VideoSets (the routes pick the set). The banks the
// page tables were last built for count too.
uint16_t ram_reachable(const Machine* m);
// Starts (or restarts) a journal on buffer and copies the reachable regions into it. False when
// every journal is in use: nothing is copied then.
bool ram_journal_open(Machine* m, uint8_t* buffer);
// The buffer is no longer a journal: it is written whole, or going away.
void ram_journal_forget(Machine* m, const uint8_t* buffer);
bool ram_journal_is_open(const Machine* m, const uint8_t* buffer);
void ram_journal_close_all(Machine* m);
// The regions a buffer holds: kJournalAll when it is not a journal.
uint16_t ram_journal_saved(const Machine* m, const uint8_t* buffer);
// Every open journal saves these regions, if not yet saved; called before they are written.
void ram_journal_save(Machine* m, uint16_t regions);
// After the mapped work-RAM bank, the video RAM bank or the cartridge RAM's enable changed. Out of
// line and called last, so that the bank-register writers stay leaf functions (a tail call).
void ram_journal_reach(Machine* m);
// Offset and length of one region in a MachineSnapshot (bit as in RamJournal::saved).
size_t ram_region_at(int bit);
size_t ram_region_size(const Machine* m, int bit);
