// The fast interpreter. Every step it takes leaves the Machine exactly as the
// precise interpreter would. It is fast because an instruction that starts at
// least 24 clocks before the next event needs no time check, because memory is
// reached through direct page lookups, and because every handler ends with its
// own copy of the dispatch. Whatever is rare (interrupt entry, hooks, HALT, the
// EI delay, a completed frame) is left to the precise interpreter.
#include "machine/cpu_fast.h"

#include <cstdint>
#include <limits>

#include "machine/cpu.h"
#include "machine/io.h"
#include "machine/machine.h"

#if defined(__GNUC__)
// The helpers are inlined by flattening run_fast_impl. Forcing each of them
// inline at every call site instead costs the compiler's inliner about ten
// minutes and gigabytes of memory on this file.
#define FAST_INLINE inline
#define FAST_FLATTEN __attribute__((flatten))
#define FAST_NOINLINE __attribute__((noinline, cold))
#define FAST_LIKELY(x) __builtin_expect(!!(x), 1)
#define FAST_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define FAST_COMPUTED_GOTO 1
// Labels only the switch dispatch jumps to.
#define FAST_UNUSED_LABEL __attribute__((unused))
#else
#define FAST_INLINE inline
#define FAST_FLATTEN
#define FAST_NOINLINE
#define FAST_LIKELY(x) (x)
#define FAST_UNLIKELY(x) (x)
#define FAST_COMPUTED_GOTO 0
#define FAST_UNUSED_LABEL
#endif

namespace {

// Register indices: the SM83 r-field order, with F in the slot of (HL).
enum : int { kB = 0, kC, kD, kE, kH, kL, kF, kA };
// Pair indices of the rp field: BC, DE, HL, SP.
enum : int { kBC = 0, kDE, kHL, kSP };

constexpr uint8_t kFlagZ = 0x80;
constexpr uint8_t kFlagN = 0x40;
constexpr uint8_t kFlagH = 0x20;
constexpr uint8_t kFlagC = 0x10;

constexpr uint8_t u8(int v) { return static_cast<uint8_t>(v); }
constexpr uint16_t u16(int v) { return static_cast<uint16_t>(v); }

// The working state of one call. It stays in locals and is written to the
// Machine only around calls out and at exit. The registers are held as pairs,
// four host registers rather than eight, so that the compiler can keep all of
// them out of memory.
struct Fast {
    Machine* m;
    uint32_t af;  // each pair below 0x10000
    uint32_t bc;
    uint32_t de;
    uint32_t hl;
    uint32_t sp;  // below 0x10000 too; full-width so that no two fields share a host register
    uint32_t pc;
    uint64_t now;  // drifts while time is frozen, and is then never stored
    uint64_t limit;
    int64_t budget;
    int64_t* budget_ptr;
    int64_t skipped;  // instructions done by loop accelerations
    bool frozen;
};

FAST_INLINE void save(Fast& k) {
    MachineSnapshot& s = k.m->s;
    s.a = u8(static_cast<int>(k.af >> 8));
    s.f = u8(static_cast<int>(k.af));
    s.b = u8(static_cast<int>(k.bc >> 8));
    s.c = u8(static_cast<int>(k.bc));
    s.d = u8(static_cast<int>(k.de >> 8));
    s.e = u8(static_cast<int>(k.de));
    s.h = u8(static_cast<int>(k.hl >> 8));
    s.l = u8(static_cast<int>(k.hl));
    s.sp = u16(static_cast<int>(k.sp));
    s.pc = u16(static_cast<int>(k.pc));
    if (!k.frozen) move_time(k.m, k.now);
}

FAST_INLINE void restore(Fast& k) {
    const Machine* m = k.m;
    const MachineSnapshot& s = m->s;
    k.af = (uint32_t{s.a} << 8) | (s.f & 0xF0u);
    k.bc = (uint32_t{s.b} << 8) | s.c;
    k.de = (uint32_t{s.d} << 8) | s.e;
    k.hl = (uint32_t{s.h} << 8) | s.l;
    k.sp = s.sp;
    k.pc = s.pc;
    k.now = s.now;
    k.frozen = m->synthetic_status_depth > 0;
    k.limit = m->bus.fast_limit;
}

// Every call out that may run host code or change the banking is bracketed by
// these: the whole working state goes to the Machine (and the budget to its
// pointer) and comes back afterwards. Then no register value lives across such
// a call, which lets the compiler keep the working state in registers.
FAST_INLINE void spill(Fast& k) {
    save(k);
    *k.budget_ptr = k.budget;
}

FAST_INLINE void fill(Fast& k) {
    restore(k);
    k.budget = *k.budget_ptr;
}

// --- Calls out, kept out of line so that the handlers stay small ---

FAST_NOINLINE void event(Machine* m, uint32_t clocks) {
    advance(m, clocks);
    update_deadline(m);
}

// Everything a read page and high RAM do not cover. Only the clock matters to a
// read, so only the clock is stored, and the registers stay where they are.
FAST_NOINLINE uint8_t slow_read(Machine* m, uint16_t a, uint64_t now, bool frozen) {
    Bus& bus = m->bus;
    uint8_t v;
    if (a >= 0xFE00 && a < 0xFEA0) {
        v = bus.oam_biased[a];
    } else if (a == 0xFF44 && !frozen) {
        v = bus.cached_ly;  // polled in tight loops
    } else if (a == 0xFF41 && !frozen) {
        v = bus.cached_stat;
    } else {
        if (!frozen) move_time(m, now);
        // The registers (the timer, the joypad) skip the walk through the map.
        v = (a >= 0xFF00 && a < 0xFF80) ? io_read(m, u8(a & 0x7F)) : bus_read(m, a);
    }
    bus.scratch = v;
    return v;
}

// Everything a fine write page and high RAM do not cover. OAM, routed VRAM,
// inline ROM-bank switches and work RAM that no watch covers are stored here;
// the rest goes through bus_write and a rebuild.
FAST_NOINLINE void slow_write(Machine* m, uint16_t a, uint8_t v) {
    Bus& bus = m->bus;
    if (a >= 0xFE00 && a < 0xFEA0) {
        bus.oam_biased[a] = v;
        return;
    }
    if (a >= 0x8000 && a < 0xA000) {
        const bool high = a >= 0x9C00;
        uint8_t* page = high ? bus.vram_write_high : bus.vram_write_low;
        uint8_t* mirror = high ? bus.mirror_write_high : bus.mirror_write_low;
        page[a] = v;
        if (mirror != nullptr && a >= bus.mirror_first && a < bus.mirror_end) mirror[a] = v;
        return;
    }
    if (a >= 0x2000 && a < 0x4000 && bus.inline_rom_bank) {
        cartridge_write(m, a, v);
        repoint_rom_pages(m);
        return;
    }
    uint8_t* page = bus.write_pages[a >> 12];
    const bool watched =
        (a & 0xE000) == 0xC000 && bus.watch_table != nullptr && bus.watch_table[a & 0x1FFF] != 0;
    if (page != nullptr && !watched) {
        page[a] = v;
        return;
    }
    bus_write(m, a, v);
    rebuild_pages(m);
}

FAST_NOINLINE void stop_effect(Machine* m) {
    if (m->s.io[kKEY1] & 1) speed_switch(m);
    rebuild_pages(m);
}

FAST_NOINLINE void halt_effect(Machine* m) {
    MachineSnapshot& s = m->s;
    if (s.ime == 0 && (s.ie & s.if_ & 0x1F) != 0) {
        s.halt_repeat = 1;
    } else {
        s.halted = 1;
    }
    rebuild_pages(m);
}

FAST_NOINLINE void di_effect(Machine* m) {
    m->s.ime = 0;
    m->s.ei_pending = 0;
    rebuild_pages(m);
}

FAST_NOINLINE void ei_effect(Machine* m) {
    m->s.ei_pending = 1;
    rebuild_pages(m);
}

FAST_NOINLINE void reti_effect(Machine* m) {
    m->s.ime = 1;
    if (m->reti_observer) m->reti_observer(m, m->observer_user);
    rebuild_pages(m);
}

// Runs a call out on the spilled state.
template <typename Fn, typename... Args>
FAST_INLINE void call_out(Fast& k, Fn fn, Args... args) {
    spill(k);
    fn(k.m, args...);
    fill(k);
}

// --- Time and memory ---

// A normal handler only adds: its instruction ends before the deadline. A
// careful one checks every cycle, exactly as the precise interpreter does.
template <bool Careful>
FAST_INLINE void charge(Fast& k, uint32_t clocks) {
    if constexpr (!Careful) {
        k.now += clocks;
    } else {
        if (k.frozen) return;
        if (FAST_LIKELY(k.now + clocks < k.m->bus.event_deadline)) {
            k.now += clocks;
            return;
        }
        call_out(k, event, clocks);
    }
}

template <bool Careful>
FAST_INLINE void tick(Fast& k) {
    charge<Careful>(k, 4);
}

// The cycle after a write inside PUSH, CALL, RST and LD (a16),SP: a slow write
// (TAC, say) may have brought the deadline into this very instruction.
template <bool Careful>
FAST_INLINE void tick_after_write(Fast& k) {
    if constexpr (Careful) {
        tick<true>(k);
    } else if (FAST_LIKELY(k.now + 4 < k.m->bus.event_deadline)) {
        k.now += 4;
    } else {
        call_out(k, event, 4u);
    }
}

// Addresses are below 0x10000; taking them full-width spares the compiler a
// truncation before every page lookup.
FAST_INLINE uint8_t read(Fast& k, uint32_t a) {
    const Bus& bus = k.m->bus;
    const uint8_t* page = bus.read_pages[a >> 12];
    if (FAST_LIKELY(page != nullptr)) return page[a];
    if (a >= 0xFF80 && a != 0xFFFF) return bus.hram_base[a];
    return slow_read(k.m, u16(static_cast<int>(a)), k.now, k.frozen);
}

FAST_INLINE void write(Fast& k, uint32_t a, uint8_t v) {
    Machine* m = k.m;
    uint8_t* page = m->bus.fine_write_pages[a >> 8];
    if (FAST_LIKELY(page != nullptr)) {
        page[a] = v;
        return;
    }
    if (a >= 0xFF80 && a != 0xFFFF) {
        m->bus.hram_base[a] = v;
        return;
    }
    call_out(k, slow_write, u16(static_cast<int>(a)), v);
}

// LDH and LD (C): high RAM first, since its page is never a direct one; the
// registers go the slow way.
FAST_INLINE uint8_t read_high(Fast& k, uint32_t low) {
    const uint32_t a = 0xFF00u | low;
    if (FAST_LIKELY(low >= 0x80 && low != 0xFF)) return k.m->bus.hram_base[a];
    return slow_read(k.m, u16(static_cast<int>(a)), k.now, k.frozen);
}

FAST_INLINE void write_high(Fast& k, uint32_t low, uint8_t v) {
    const uint32_t a = 0xFF00u | low;
    if (FAST_LIKELY(low >= 0x80 && low != 0xFF)) {
        k.m->bus.hram_base[a] = v;
        return;
    }
    call_out(k, slow_write, u16(static_cast<int>(a)), v);
}

FAST_INLINE uint8_t fetch_byte(Fast& k) {
    const uint8_t v = read(k, k.pc);
    k.pc = (k.pc + 1) & 0xFFFF;
    return v;
}

template <bool Careful>
FAST_INLINE uint8_t fetch(Fast& k) {
    tick<Careful>(k);
    return fetch_byte(k);
}

template <bool Careful>
FAST_INLINE uint16_t fetch16(Fast& k) {
    const uint8_t lo = fetch<Careful>(k);
    const uint8_t hi = fetch<Careful>(k);
    return u16(lo | (hi << 8));
}

// The internal cycle and the two stores of PUSH, CALL and RST.
template <bool Careful>
FAST_INLINE void push16(Fast& k, uint16_t v) {
    tick<Careful>(k);
    tick<Careful>(k);
    k.sp = (k.sp - 1) & 0xFFFF;
    write(k, k.sp, u8(v >> 8));
    tick_after_write<Careful>(k);
    k.sp = (k.sp - 1) & 0xFFFF;
    write(k, k.sp, u8(v));
}

template <bool Careful>
FAST_INLINE uint16_t pop16(Fast& k) {
    tick<Careful>(k);
    const uint8_t lo = read(k, k.sp);
    k.sp = (k.sp + 1) & 0xFFFF;
    tick<Careful>(k);
    const uint8_t hi = read(k, k.sp);
    k.sp = (k.sp + 1) & 0xFFFF;
    return u16(lo | (hi << 8));
}

// --- Registers and flags ---

template <int P>
FAST_INLINE uint32_t& pair_ref(Fast& k) {
    if constexpr (P == kBC) return k.bc;
    if constexpr (P == kDE) return k.de;
    return k.hl;
}

template <int P>
FAST_INLINE uint16_t get_rp(Fast& k) {
    if constexpr (P == kSP) {
        return u16(static_cast<int>(k.sp));
    } else {
        return u16(static_cast<int>(pair_ref<P>(k)));
    }
}

template <int P>
FAST_INLINE void set_rp(Fast& k, uint16_t v) {
    if constexpr (P == kSP) {
        k.sp = v;
    } else {
        pair_ref<P>(k) = v;
    }
}

// Register R of the r field (F in the (HL) slot).
template <int R>
FAST_INLINE uint8_t get(Fast& k) {
    if constexpr (R == kA) return u8(static_cast<int>(k.af >> 8));
    if constexpr (R == kF) return u8(static_cast<int>(k.af));
    if constexpr (R == kB || R == kD || R == kH) return u8(static_cast<int>(pair_ref<R / 2>(k) >> 8));
    return u8(static_cast<int>(pair_ref<R / 2>(k) & 0xFF));
}

template <int R>
FAST_INLINE void set(Fast& k, uint8_t v) {
    if constexpr (R == kA) {
        k.af = (k.af & 0xFF) | (uint32_t{v} << 8);
    } else if constexpr (R == kF) {
        k.af = (k.af & 0xFF00) | v;
    } else if constexpr (R == kB || R == kD || R == kH) {
        pair_ref<R / 2>(k) = (pair_ref<R / 2>(k) & 0xFF) | (uint32_t{v} << 8);
    } else {
        pair_ref<R / 2>(k) = (pair_ref<R / 2>(k) & 0xFF00) | v;
    }
}

FAST_INLINE void set_flags(Fast& k, unsigned f) { k.af = (k.af & 0xFF00) | (f & 0xFF); }
FAST_INLINE uint32_t hl(const Fast& k) { return k.hl; }

template <int Cc>
FAST_INLINE bool condition(const Fast& k) {
    const unsigned f = k.af;
    if constexpr (Cc == 0) return !(f & kFlagZ);
    if constexpr (Cc == 1) return (f & kFlagZ) != 0;
    if constexpr (Cc == 2) return !(f & kFlagC);
    return (f & kFlagC) != 0;
}

FAST_INLINE const uint8_t* flags(const Fast& k, int table) { return k.m->bus.flag_tables[table]; }

// The host flag byte of an 8-bit addition or subtraction, in the x86-64 layout
// the tables take: carry in bit 0, half carry in bit 4, zero in bit 6. Bit 8 of
// the wide result is the carry (or borrow); bit 4 of a ^ v ^ result is the carry
// (or borrow) into bit 4.
FAST_INLINE unsigned host_flags(unsigned a, unsigned v, unsigned wide) {
    return ((wide >> 8) & 1) | ((a ^ v ^ wide) & 0x10) | ((wide & 0xFF) == 0 ? 0x40 : 0);
}

template <int Op>
FAST_INLINE void alu(Fast& k, uint8_t v) {
    const unsigned a = k.af >> 8;
    const unsigned carry = (k.af >> 4) & 1;
    if constexpr (Op == 0 || Op == 1) {  // ADD, ADC
        const unsigned sum = a + v + (Op == 1 ? carry : 0);
        k.af = ((sum & 0xFF) << 8) | flags(k, kFlagsAdd)[host_flags(a, v, sum)];
    } else if constexpr (Op == 2 || Op == 3) {  // SUB, SBC
        const unsigned diff = a - v - (Op == 3 ? carry : 0);
        k.af = ((diff & 0xFF) << 8) | flags(k, kFlagsSub)[host_flags(a, v, diff)];
    } else if constexpr (Op == 7) {  // CP
        const unsigned diff = a - v;
        k.af = (a << 8) | flags(k, kFlagsSub)[host_flags(a, v, diff)];
    } else {
        const unsigned r = Op == 4 ? (a & v) : Op == 5 ? (a ^ v) : (a | v);
        k.af = (r << 8) | flags(k, Op == 4 ? kFlagsAnd : kFlagsZero)[r];
    }
}

FAST_INLINE uint8_t inc8(Fast& k, uint8_t v) {
    const uint8_t res = u8(v + 1);
    set_flags(k, (k.af & kFlagC) | flags(k, kFlagsInc)[res]);
    return res;
}

FAST_INLINE uint8_t dec8(Fast& k, uint8_t v) {
    const uint8_t res = u8(v - 1);
    set_flags(k, (k.af & kFlagC) | flags(k, kFlagsDec)[res]);
    return res;
}

// The rotate and shift group of the CB table; RLCA, RRCA, RLA and RRA clear Z afterwards.
template <int Op>
FAST_INLINE uint8_t rotate(Fast& k, uint8_t v) {
    const unsigned in = (k.af >> 4) & 1;
    unsigned res;
    unsigned out;
    if constexpr (Op == 0) {  // RLC
        out = v >> 7;
        res = (unsigned{v} << 1) | out;
    } else if constexpr (Op == 1) {  // RRC
        out = v & 1u;
        res = (unsigned{v} >> 1) | (out << 7);
    } else if constexpr (Op == 2) {  // RL
        out = v >> 7;
        res = (unsigned{v} << 1) | in;
    } else if constexpr (Op == 3) {  // RR
        out = v & 1u;
        res = (unsigned{v} >> 1) | (in << 7);
    } else if constexpr (Op == 4) {  // SLA
        out = v >> 7;
        res = unsigned{v} << 1;
    } else if constexpr (Op == 5) {  // SRA
        out = v & 1u;
        res = (unsigned{v} >> 1) | (v & 0x80u);
    } else if constexpr (Op == 6) {  // SWAP
        out = 0;
        res = (unsigned{v} >> 4) | (unsigned{v} << 4);
    } else {  // SRL
        out = v & 1u;
        res = unsigned{v} >> 1;
    }
    const uint8_t r = u8(static_cast<int>(res & 0xFF));
    set_flags(k, flags(k, kFlagsZero)[r] | (out << 4));
    return r;
}

FAST_INLINE void daa(Fast& k) {
    unsigned a = k.af >> 8;
    const unsigned f = k.af & 0xFF;
    unsigned carry = f & kFlagC;
    if (!(f & kFlagN)) {
        if (carry || a > 0x99) {
            a += 0x60;
            carry = kFlagC;
        }
        if ((f & kFlagH) || (a & 0x0F) > 0x09) a += 0x06;
    } else {
        if (carry) a -= 0x60;
        if (f & kFlagH) a -= 0x06;
    }
    a &= 0xFF;
    k.af = (a << 8) | flags(k, kFlagsZero)[a] | (f & kFlagN) | carry;
}

// SP plus a signed byte, with the flags of an unsigned add of the low byte.
FAST_INLINE uint16_t sp_offset(Fast& k, uint8_t e) {
    const unsigned sp = k.sp;
    set_flags(k, (((sp & 0xF) + (e & 0xFu)) > 0xF ? kFlagH : 0u) | (((sp & 0xFF) + e) > 0xFF ? kFlagC : 0u));
    return u16(static_cast<int>(sp) + static_cast<int8_t>(e));
}

// --- Loop accelerations ---

constexpr uint8_t kWaitLoop[4] = {0x7E, 0xA7, 0x28, 0xFC};
constexpr uint8_t kCopyLoop[8] = {0x2A, 0x12, 0x13, 0x0B, 0x79, 0xB0, 0x20, 0xF8};

// How many whole iterations of the loop at pc can be done at once: none of them
// may reach an event, enter an interrupt, or pass a hook or a stop point.
int64_t loop_iterations(const Machine* m, int64_t budget, const uint8_t* bytes, uint16_t len, uint64_t clocks,
                        int64_t instrs) {
    const MachineSnapshot& s = m->s;
    const Bus& bus = m->bus;
    const uint16_t pc = s.pc;
    const bool frozen = m->synthetic_status_depth > 0;
    if (s.ei_pending || s.halt_repeat) return 0;
    if (s.ime == 1 && (s.ie & s.if_ & 0x1F) != 0 && !frozen) return 0;
    if (bus.run_mode == kRunFrame && m->frame_complete) return 0;
    if (pc >= 0x8000) return 0;
    const uint8_t* page = bus.read_pages[pc >> 12];
    if (page == nullptr || (pc & 0xFFFu) + len > 0x1000u) return 0;
    for (uint16_t i = 0; i < len; i++) {
        if (page[pc + i] != bytes[i]) return 0;
    }
    for (uint16_t i = 0; i + 1 < len; i++) {
        if (m->address_flags[pc + i] & (kAddrHook | kAddrStop)) return 0;
    }
    int64_t n;
    if (frozen) {
        if (bus.run_mode != kRunUntil) return 0;
        n = std::numeric_limits<int64_t>::max();
    } else {
        const uint64_t h =
            bus.event_deadline < bus.lcd_off_frame_end ? bus.event_deadline : bus.lcd_off_frame_end;
        if (s.now + clocks >= h) return 0;
        n = static_cast<int64_t>((h - s.now - 1) / clocks);
    }
    if (bus.run_mode == kRunUntil && budget / instrs < n) n = budget / instrs;
    return n;
}

// Charges n iterations; returns the instructions they stand for.
int64_t charge_iterations(Machine* m, int64_t* budget, int64_t n, uint64_t clocks, int64_t instrs) {
    if (m->synthetic_status_depth == 0) move_time(m, m->s.now + clocks * static_cast<uint64_t>(n));
    if (m->bus.run_mode == kRunUntil) *budget -= instrs * n;
    return instrs * n;
}

// LD A,(HL); AND A; JR Z,-4 waiting for a byte that nothing can change before the next event.
// Works on the spilled state; returns the instructions skipped.
FAST_NOINLINE int64_t wait_loop(Machine* m, int64_t* budget) {
    const MachineSnapshot& s = m->s;
    if (s.a != 0 || s.f != 0xA0) return 0;
    const Bus& bus = m->bus;
    const uint16_t a = u16((s.h << 8) | s.l);
    const uint8_t* page = bus.read_pages[a >> 12];
    uint8_t v;
    if (page != nullptr) {
        v = page[a];
    } else if (a >= 0xFF80 && a != 0xFFFF) {
        v = bus.hram_base[a];
    } else {
        return 0;
    }
    if (v != 0) return 0;
    const int64_t n = loop_iterations(m, *budget, kWaitLoop, 4, 24, 3);
    if (n <= 0) return 0;
    return charge_iterations(m, budget, n, 24, 3);
}

// LD A,(HL+); LD (DE),A; INC DE; DEC BC; LD A,C; OR B; JR NZ,-8 over direct pages only.
FAST_NOINLINE int64_t copy_loop(Machine* m, int64_t* budget) {
    MachineSnapshot& s = m->s;
    const uint16_t bc = u16((s.b << 8) | s.c);
    int64_t n = loop_iterations(m, *budget, kCopyLoop, 8, 52, 7);
    if (bc - 1 < n) n = bc - 1;
    if (n <= 0) return 0;
    const Bus& bus = m->bus;
    uint16_t src = u16((s.h << 8) | s.l);
    uint16_t dst = u16((s.d << 8) | s.e);
    int64_t done = 0;
    for (; done < n; done++) {
        const uint8_t* from = bus.read_pages[src >> 12];
        uint8_t* to = bus.fine_write_pages[dst >> 8];
        if (from == nullptr || to == nullptr) break;
        to[dst] = from[src];
        src++;
        dst++;
    }
    if (done == 0) return 0;
    const uint16_t left = u16(bc - static_cast<int>(done));
    s.h = u8(src >> 8);
    s.l = u8(src);
    s.d = u8(dst >> 8);
    s.e = u8(dst);
    s.b = u8(left >> 8);
    s.c = u8(left);
    // A = C OR B of the new count, which is not 0, so F = 0.
    s.a = u8(s.b | s.c);
    s.f = 0;
    return charge_iterations(m, budget, done, 52, 7);
}

template <bool Copy>
FAST_INLINE void accelerate(Fast& k) {
    // Only a loop that starts with the right byte is worth spilling for.
    const uint8_t* page = k.m->bus.read_pages[k.pc >> 12];
    if (page == nullptr || page[k.pc] != (Copy ? kCopyLoop[0] : kWaitLoop[0])) return;
    spill(k);
    const int64_t done = Copy ? copy_loop(k.m, k.budget_ptr) : wait_loop(k.m, k.budget_ptr);
    fill(k);
    k.skipped += done;
}

template <int Op, bool Careful>
FAST_INLINE void jump_relative(Fast& k, uint8_t e) {
    tick<Careful>(k);
    k.pc = (k.pc + static_cast<uint32_t>(static_cast<int8_t>(e))) & 0xFFFF;
    if constexpr (Op == 0x28) {
        if (FAST_UNLIKELY(e == 0xFC)) accelerate<false>(k);
    } else if constexpr (Op == 0x20) {
        if (FAST_UNLIKELY(e == 0xF8)) accelerate<true>(k);
    }
}

// --- The opcodes ---

template <int Op, bool Careful>
FAST_INLINE void op_cb(Fast& k) {
    constexpr int reg = Op & 7;
    constexpr int group = Op >> 6;
    constexpr int bit = (Op >> 3) & 7;
    uint8_t v;
    if constexpr (reg == 6) {
        tick<Careful>(k);
        v = read(k, hl(k));
    } else {
        v = get<reg>(k);
    }
    uint8_t res;
    if constexpr (group == 0) {
        res = rotate<bit>(k, v);
    } else if constexpr (group == 1) {
        set_flags(k, (k.af & kFlagC) | kFlagH | ((v >> bit) & 1 ? 0 : kFlagZ));
        return;
    } else if constexpr (group == 2) {
        res = u8(v & ~(1 << bit));
    } else {
        res = u8(v | (1 << bit));
    }
    if constexpr (reg == 6) {
        tick<Careful>(k);
        write(k, hl(k), res);
    } else {
        set<reg>(k, res);
    }
}

template <int Op, bool Careful>
FAST_INLINE void op_main(Fast& k) {
    constexpr int y = (Op >> 3) & 7;
    constexpr int z = Op & 7;
    constexpr int p = (Op >> 4) & 3;

    if constexpr (Op >= 0x40 && Op < 0x80 && Op != 0x76) {  // LD r,r'
        if constexpr (z == 6) {
            tick<Careful>(k);
            set<y>(k, read(k, hl(k)));
        } else if constexpr (y == 6) {
            tick<Careful>(k);
            write(k, hl(k), get<z>(k));
        } else {
            set<y>(k, get<z>(k));
        }
    } else if constexpr (Op >= 0x80 && Op < 0xC0) {  // ALU A,r
        if constexpr (z == 6) {
            tick<Careful>(k);
            alu<y>(k, read(k, hl(k)));
        } else {
            alu<y>(k, get<z>(k));
        }
    } else if constexpr (Op == 0x00) {
    } else if constexpr (Op == 0x01 || Op == 0x11 || Op == 0x21 || Op == 0x31) {
        set_rp<p>(k, fetch16<Careful>(k));
    } else if constexpr (Op == 0x02 || Op == 0x12) {
        tick<Careful>(k);
        write(k, get_rp<p>(k), get<kA>(k));
    } else if constexpr (Op == 0x22 || Op == 0x32) {
        tick<Careful>(k);
        write(k, hl(k), get<kA>(k));
        k.hl = u16(hl(k) + (Op == 0x22 ? 1 : -1));
    } else if constexpr (Op == 0x0A || Op == 0x1A) {
        tick<Careful>(k);
        set<kA>(k, read(k, get_rp<p>(k)));
    } else if constexpr (Op == 0x2A || Op == 0x3A) {
        tick<Careful>(k);
        set<kA>(k, read(k, hl(k)));
        k.hl = u16(hl(k) + (Op == 0x2A ? 1 : -1));
    } else if constexpr (Op == 0x03 || Op == 0x13 || Op == 0x23 || Op == 0x33) {
        tick<Careful>(k);
        set_rp<p>(k, u16(get_rp<p>(k) + 1));
    } else if constexpr (Op == 0x0B || Op == 0x1B || Op == 0x2B || Op == 0x3B) {
        tick<Careful>(k);
        set_rp<p>(k, u16(get_rp<p>(k) - 1));
    } else if constexpr (Op == 0x09 || Op == 0x19 || Op == 0x29 || Op == 0x39) {
        tick<Careful>(k);
        const uint32_t a = k.hl;
        const uint32_t b = get_rp<p>(k);
        set_flags(k, (k.af & kFlagZ) | (((a & 0xFFF) + (b & 0xFFF)) > 0xFFF ? kFlagH : 0u) |
                         (a + b > 0xFFFF ? kFlagC : 0u));
        k.hl = (a + b) & 0xFFFF;
    } else if constexpr (z == 4 && Op < 0x40 && Op != 0x34) {
        set<y>(k, inc8(k, get<y>(k)));
    } else if constexpr (z == 5 && Op < 0x40 && Op != 0x35) {
        set<y>(k, dec8(k, get<y>(k)));
    } else if constexpr (Op == 0x34 || Op == 0x35) {
        tick<Careful>(k);
        const uint32_t a = hl(k);
        const uint8_t v = read(k, a);
        const uint8_t res = Op == 0x34 ? inc8(k, v) : dec8(k, v);
        tick<Careful>(k);
        write(k, a, res);
    } else if constexpr (z == 6 && Op < 0x40 && Op != 0x36) {
        set<y>(k, fetch<Careful>(k));
    } else if constexpr (Op == 0x36) {
        const uint8_t v = fetch<Careful>(k);
        tick<Careful>(k);
        write(k, hl(k), v);
    } else if constexpr (Op == 0x07 || Op == 0x0F || Op == 0x17 || Op == 0x1F) {
        set<kA>(k, rotate<y>(k, get<kA>(k)));
        set_flags(k, k.af & kFlagC);
    } else if constexpr (Op == 0x08) {
        const uint16_t a = fetch16<Careful>(k);
        tick<Careful>(k);
        write(k, a, u8(k.sp));
        tick_after_write<Careful>(k);
        write(k, u16(a + 1), u8(k.sp >> 8));
    } else if constexpr (Op == 0x10) {  // STOP: only the speed switch
        fetch<Careful>(k);
        call_out(k, stop_effect);
    } else if constexpr (Op == 0x18) {
        jump_relative<Op, Careful>(k, fetch<Careful>(k));
    } else if constexpr (Op == 0x20 || Op == 0x28 || Op == 0x30 || Op == 0x38) {
        const uint8_t e = fetch<Careful>(k);
        if (condition<y & 3>(k)) jump_relative<Op, Careful>(k, e);
    } else if constexpr (Op == 0x27) {
        daa(k);
    } else if constexpr (Op == 0x2F) {
        k.af = (k.af ^ 0xFF00) | kFlagN | kFlagH;
    } else if constexpr (Op == 0x37) {
        set_flags(k, (k.af & kFlagZ) | kFlagC);
    } else if constexpr (Op == 0x3F) {
        set_flags(k, (k.af & kFlagZ) | ((k.af & kFlagC) ^ kFlagC));
    } else if constexpr (Op == 0x76) {
        call_out(k, halt_effect);
    } else if constexpr (Op == 0xC0 || Op == 0xC8 || Op == 0xD0 || Op == 0xD8) {
        tick<Careful>(k);
        if (condition<y & 3>(k)) {
            k.pc = pop16<Careful>(k);
            tick<Careful>(k);
        }
    } else if constexpr (Op == 0xC9) {
        k.pc = pop16<Careful>(k);
        tick<Careful>(k);
    } else if constexpr (Op == 0xD9) {
        k.pc = pop16<Careful>(k);
        tick<Careful>(k);
        call_out(k, reti_effect);
    } else if constexpr (Op == 0xC1 || Op == 0xD1 || Op == 0xE1) {
        set_rp<p>(k, pop16<Careful>(k));
    } else if constexpr (Op == 0xF1) {
        k.af = pop16<Careful>(k) & 0xFFF0u;
    } else if constexpr (Op == 0xC5 || Op == 0xD5 || Op == 0xE5) {
        push16<Careful>(k, get_rp<p>(k));
    } else if constexpr (Op == 0xF5) {
        push16<Careful>(k, u16(static_cast<int>(k.af)));
    } else if constexpr (Op == 0xC2 || Op == 0xCA || Op == 0xD2 || Op == 0xDA) {
        const uint16_t a = fetch16<Careful>(k);
        if (condition<y & 3>(k)) {
            tick<Careful>(k);
            k.pc = a;
        }
    } else if constexpr (Op == 0xC3) {
        const uint16_t a = fetch16<Careful>(k);
        tick<Careful>(k);
        k.pc = a;
    } else if constexpr (Op == 0xE9) {
        k.pc = hl(k);
    } else if constexpr (Op == 0xC4 || Op == 0xCC || Op == 0xD4 || Op == 0xDC) {
        const uint16_t a = fetch16<Careful>(k);
        if (condition<y & 3>(k)) {
            push16<Careful>(k, u16(static_cast<int>(k.pc)));
            k.pc = a;
        }
    } else if constexpr (Op == 0xCD) {
        const uint16_t a = fetch16<Careful>(k);
        push16<Careful>(k, u16(static_cast<int>(k.pc)));
        k.pc = a;
    } else if constexpr (z == 7 && Op >= 0xC0) {  // RST
        push16<Careful>(k, u16(static_cast<int>(k.pc)));
        k.pc = u16(Op & 0x38);
    } else if constexpr (z == 6 && Op >= 0xC0) {  // ALU A,n
        alu<y>(k, fetch<Careful>(k));
    } else if constexpr (Op == 0xE0) {
        const uint8_t n = fetch<Careful>(k);
        tick<Careful>(k);
        write_high(k, n, get<kA>(k));
    } else if constexpr (Op == 0xF0) {
        const uint8_t n = fetch<Careful>(k);
        tick<Careful>(k);
        set<kA>(k, read_high(k, n));
    } else if constexpr (Op == 0xE2) {
        tick<Careful>(k);
        write_high(k, get<kC>(k), get<kA>(k));
    } else if constexpr (Op == 0xF2) {
        tick<Careful>(k);
        set<kA>(k, read_high(k, get<kC>(k)));
    } else if constexpr (Op == 0xEA) {
        const uint16_t a = fetch16<Careful>(k);
        tick<Careful>(k);
        write(k, a, get<kA>(k));
    } else if constexpr (Op == 0xFA) {
        const uint16_t a = fetch16<Careful>(k);
        tick<Careful>(k);
        set<kA>(k, read(k, a));
    } else if constexpr (Op == 0xE8) {
        const uint8_t e = fetch<Careful>(k);
        k.sp = sp_offset(k, e);
        charge<Careful>(k, 8);
    } else if constexpr (Op == 0xF8) {
        const uint8_t e = fetch<Careful>(k);
        k.hl = sp_offset(k, e);
        tick<Careful>(k);
    } else if constexpr (Op == 0xF9) {
        tick<Careful>(k);
        k.sp = hl(k);
    } else if constexpr (Op == 0xF3) {
        call_out(k, di_effect);
    } else if constexpr (Op == 0xFB) {
        call_out(k, ei_effect);
    }
    // 0xCB is dispatched by the caller; the eleven unused opcodes do nothing.
}

// What the precise step after a hand-over is going to do, for the counters.
void note_handover(const Machine* m, int64_t budget, FastStats* stats) {
    const MachineSnapshot& s = m->s;
    const Bus& bus = m->bus;
    if (bus.run_mode == kRunUntil) {
        if (s.pc == bus.stop_pc && s.sp == bus.stop_sp) return;
        if (budget <= 0) return;
    } else if (m->frame_complete) {
        return;
    }
    const uint8_t pending = s.ie & s.if_ & 0x1F;
    if (s.halted && pending == 0) {
        stats->handed_halted++;
    } else if (s.ime == 1 && pending != 0 && m->synthetic_status_depth == 0) {
        stats->handed_interrupts++;
    } else if (m->hook_count > 0 && s.pc < 0x8000 && (m->address_flags[s.pc] & kAddrHook)) {
        stats->handed_hooks++;
    } else {
        stats->handed_instructions++;
    }
}

// clang-format off
#define FAST_OPCODES(X)                                                                             \
    X(00) X(01) X(02) X(03) X(04) X(05) X(06) X(07) X(08) X(09) X(0A) X(0B) X(0C) X(0D) X(0E) X(0F) \
    X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(1A) X(1B) X(1C) X(1D) X(1E) X(1F) \
    X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(2A) X(2B) X(2C) X(2D) X(2E) X(2F) \
    X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(3A) X(3B) X(3C) X(3D) X(3E) X(3F) \
    X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(4A) X(4B) X(4C) X(4D) X(4E) X(4F) \
    X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(5A) X(5B) X(5C) X(5D) X(5E) X(5F) \
    X(60) X(61) X(62) X(63) X(64) X(65) X(66) X(67) X(68) X(69) X(6A) X(6B) X(6C) X(6D) X(6E) X(6F) \
    X(70) X(71) X(72) X(73) X(74) X(75) X(76) X(77) X(78) X(79) X(7A) X(7B) X(7C) X(7D) X(7E) X(7F) \
    X(80) X(81) X(82) X(83) X(84) X(85) X(86) X(87) X(88) X(89) X(8A) X(8B) X(8C) X(8D) X(8E) X(8F) \
    X(90) X(91) X(92) X(93) X(94) X(95) X(96) X(97) X(98) X(99) X(9A) X(9B) X(9C) X(9D) X(9E) X(9F) \
    X(A0) X(A1) X(A2) X(A3) X(A4) X(A5) X(A6) X(A7) X(A8) X(A9) X(AA) X(AB) X(AC) X(AD) X(AE) X(AF) \
    X(B0) X(B1) X(B2) X(B3) X(B4) X(B5) X(B6) X(B7) X(B8) X(B9) X(BA) X(BB) X(BC) X(BD) X(BE) X(BF) \
    X(C0) X(C1) X(C2) X(C3) X(C4) X(C5) X(C6) X(C7) X(C8) X(C9) X(CA) X(CB) X(CC) X(CD) X(CE) X(CF) \
    X(D0) X(D1) X(D2) X(D3) X(D4) X(D5) X(D6) X(D7) X(D8) X(D9) X(DA) X(DB) X(DC) X(DD) X(DE) X(DF) \
    X(E0) X(E1) X(E2) X(E3) X(E4) X(E5) X(E6) X(E7) X(E8) X(E9) X(EA) X(EB) X(EC) X(ED) X(EE) X(EF) \
    X(F0) X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(FA) X(FB) X(FC) X(FD) X(FE) X(FF)

// Jumps to the handler of op in one of the four tables: through the label table
// with computed jumps, else through that table's switch.
#if FAST_COMPUTED_GOTO
#define FAST_JUMP(table, sw, op)      \
    do {                              \
        if constexpr (kGoto) {        \
            goto* table[op];          \
        } else {                      \
            sel = (op);               \
            goto sw;                  \
        }                             \
    } while (0)
#else
#define FAST_JUMP(table, sw, op) \
    do {                         \
        sel = (op);              \
        goto sw;                 \
    } while (0)
#endif

// The common case of every step: one comparison with fast_limit, the budget, the
// clock and the fetch through the fetch pages. A null fetch page (a hook or a stop
// point in the page, or no direct read) has the address's flags tested here, so
// that a page with a hook still dispatches from every handler; high RAM goes to
// flags_check, and anything else to the careful check.
#define FAST_DISPATCH()                                                              \
    do {                                                                             \
        if (FAST_UNLIKELY(k.now >= k.limit)) goto careful_check;                     \
        const uint8_t* code_ = m->bus.code_pages[k.pc >> 6];                         \
        if (code_ == nullptr) {                                                      \
            if (m->address_flags[k.pc] & (kAddrHook | kAddrStop)) goto careful_check; \
            code_ = m->bus.read_pages[k.pc >> 12];                                   \
            if (FAST_UNLIKELY(code_ == nullptr)) goto flags_check;                   \
        }                                                                            \
        if (kCounted && FAST_UNLIKELY(--k.budget < 0)) goto budget_out;              \
        k.now += 4;                                                                  \
        const uint8_t op_ = code_[k.pc];                                             \
        k.pc = (k.pc + 1) & 0xFFFF;                                                  \
        FAST_JUMP(main_normal, switch_main_normal, op_);                             \
    } while (0)

#define FAST_MAIN_HANDLER(prefix, careful, cb_table, cb_switch, hh) \
    prefix##hh : if constexpr (0x##hh == 0xCB) {                   \
        tick<careful>(k);                                           \
        const uint8_t cb_ = fetch_byte(k);                          \
        FAST_JUMP(cb_table, cb_switch, cb_);                        \
    }                                                               \
    else {                                                          \
        op_main<0x##hh, careful>(k);                                \
        FAST_DISPATCH();                                            \
    }

#define FAST_CB_HANDLER(prefix, careful, hh) \
    prefix##hh : op_cb<0x##hh, careful>(k);  \
    FAST_DISPATCH();

#define FAST_MN(hh) FAST_MAIN_HANDLER(MN_, false, cb_normal, switch_cb_normal, hh)
#define FAST_MC(hh) FAST_MAIN_HANDLER(MC_, true, cb_careful, switch_cb_careful, hh)
#define FAST_BN(hh) FAST_CB_HANDLER(BN_, false, hh)
#define FAST_BC(hh) FAST_CB_HANDLER(BC_, true, hh)

#define FAST_LABEL_MN(hh) &&MN_##hh,
#define FAST_LABEL_MC(hh) &&MC_##hh,
#define FAST_LABEL_BN(hh) &&BN_##hh,
#define FAST_LABEL_BC(hh) &&BC_##hh,

#define FAST_CASE_MN(hh) \
    case 0x##hh: goto MN_##hh;
#define FAST_CASE_MC(hh) \
    case 0x##hh: goto MC_##hh;
#define FAST_CASE_BN(hh) \
    case 0x##hh: goto BN_##hh;
#define FAST_CASE_BC(hh) \
    case 0x##hh: goto BC_##hh;

// clang-format on

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif

// Without kCounted the budget is left alone: a frame run's budget is run()'s own
// 2^63 - 1 and can never run out, and leaving it spares a step of every dispatch.
template <bool kGoto, bool kCounted>
FAST_FLATTEN int run_fast_impl(Machine* m, int64_t* budget) {
    FastStats* const stats = kCounted ? m->options.fast_stats : nullptr;
    Fast k;
    k.m = m;
    restore(k);
    k.budget = *budget;
    k.budget_ptr = budget;
    k.skipped = 0;
    const int64_t budget_at_entry = k.budget;
    int result = kRunStepDone;
    unsigned sel = 0;

    const void* const* main_normal = nullptr;
    const void* const* main_careful = nullptr;
    const void* const* cb_normal = nullptr;
    const void* const* cb_careful = nullptr;
#if FAST_COMPUTED_GOTO
    if constexpr (kGoto) {
        static const void* const kMainNormal[256] = {FAST_OPCODES(FAST_LABEL_MN)};
        static const void* const kMainCareful[256] = {FAST_OPCODES(FAST_LABEL_MC)};
        static const void* const kCbNormal[256] = {FAST_OPCODES(FAST_LABEL_BN)};
        static const void* const kCbCareful[256] = {FAST_OPCODES(FAST_LABEL_BC)};
        main_normal = kMainNormal;
        main_careful = kMainCareful;
        cb_normal = kCbNormal;
        cb_careful = kCbCareful;
    }
#endif
    (void)main_normal;
    (void)main_careful;
    (void)cb_normal;
    (void)cb_careful;

    FAST_DISPATCH();

    FAST_OPCODES(FAST_MN)
    FAST_OPCODES(FAST_MC)
    FAST_OPCODES(FAST_BN)
    FAST_OPCODES(FAST_BC)

flags_check:
    if (m->address_flags[k.pc] & (kAddrHook | kAddrStop)) goto careful_check;
    {
        if (kCounted && FAST_UNLIKELY(--k.budget < 0)) goto budget_out;
        k.now += 4;
        const uint8_t op = fetch_byte(k);
        FAST_JUMP(main_normal, switch_main_normal, op);
    }

careful_check : {
    const Bus& bus = m->bus;
    if (k.now >= bus.lcd_off_frame_end) {
        result = kRunStopped;
        goto done;
    }
    if (bus.needs_precise || (m->address_flags[k.pc] & kAddrHook)) {
        result = kRunStepDone;
        goto done;
    }
    if (static_cast<int32_t>(k.pc) == bus.stop_pc && static_cast<int32_t>(k.sp) == bus.stop_sp) {
        result = kRunStopped;
        goto done;
    }
    if (kCounted && --k.budget < 0) goto budget_out;
    if (k.now < bus.deadline_margin) {
        k.now += 4;
        const uint8_t op = fetch_byte(k);
        FAST_JUMP(main_normal, switch_main_normal, op);
    }
    tick<true>(k);
    if (stats) stats->careful++;
    const uint8_t op = fetch_byte(k);
    FAST_JUMP(main_careful, switch_main_careful, op);
}

switch_main_normal:
    FAST_UNUSED_LABEL;
    switch (sel) { FAST_OPCODES(FAST_CASE_MN) }
switch_main_careful:
    FAST_UNUSED_LABEL;
    switch (sel) { FAST_OPCODES(FAST_CASE_MC) }
switch_cb_normal:
    FAST_UNUSED_LABEL;
    switch (sel) { FAST_OPCODES(FAST_CASE_BN) }
switch_cb_careful:
    FAST_UNUSED_LABEL;
    switch (sel) { FAST_OPCODES(FAST_CASE_BC) }

budget_out:
    result = kRunBudgetOut;
done:
    save(k);
    *budget = k.budget;
    if (stats) {
        const int64_t unbudgeted = m->bus.run_mode == kRunUntil ? 0 : k.skipped;
        const int64_t unrun = result == kRunBudgetOut ? 1 : 0;
        stats->instructions += static_cast<uint64_t>(budget_at_entry - k.budget - unrun + unbudgeted);
        stats->accelerated += static_cast<uint64_t>(k.skipped);
        stats->exits[result & 3]++;
        if (result == kRunStepDone) note_handover(m, k.budget, stats);
    }
    return result;
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace

int run_fast(Machine* m, int64_t* budget) {
    constexpr bool kGoto = FAST_COMPUTED_GOTO != 0;
    if (m->options.fast_stats == nullptr) {
        // What the first careful check would decide, without loading and storing
        // the working state: a halted CPU comes here once or twice for every event.
        const Bus& bus = m->bus;
        if (bus.needs_precise && m->s.now < bus.lcd_off_frame_end) return kRunStepDone;
        if (bus.run_mode == kRunFrame) return run_fast_impl<kGoto, false>(m, budget);
    }
    return run_fast_impl<kGoto, true>(m, budget);
}

int run_fast_switch(Machine* m, int64_t* budget) { return run_fast_impl<false, true>(m, budget); }

bool fast_uses_computed_goto() { return FAST_COMPUTED_GOTO != 0; }
