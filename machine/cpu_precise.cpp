// The precise SM83 interpreter: a time check at every machine cycle, and every
// special state (interrupt entry, HALT, the EI delay, hooks, observers).
#include <bit>
#include <cstdint>
#include <limits>

#include "machine/cpu.h"
#include "machine/machine.h"
#include "machine/stage_clock.h"

namespace {

// Register file indices: the SM83 r-field order, with F in the slot of (HL),
// which is never addressed as a register.
enum : int { kB = 0, kC, kD, kE, kH, kL, kF, kA };

// F holds its four flags in the upper half of the byte; load and POP AF mask the lower half away.
constexpr uint8_t kFlagZ = 0x80;
constexpr uint8_t kFlagN = 0x40;
constexpr uint8_t kFlagH = 0x20;
constexpr uint8_t kFlagC = 0x10;

// Narrowing keeps the low bits, so results wrap as the registers do: u8(-1) is 0xFF and u8(0x100)
// is 0.
constexpr uint8_t u8(int v) { return static_cast<uint8_t>(v); }
constexpr uint16_t u16(int v) { return static_cast<uint16_t>(v); }

// The working copy of the processor for one call: registers and the clock live
// here and are written back only around calls out and at exit.
struct Core {
    Machine* m;
    uint8_t r[8];
    uint16_t sp;
    uint16_t pc;
    // Runs ahead of the record's clock between calls out; store brings the record level again.
    uint64_t now;
    // Set while synthetic_status_depth is above zero. Cycles then cost nothing, store leaves the
    // record's clock alone and no interrupt is entered.
    bool frozen;
    int mode;  // run mode without the single-step flag
    int32_t stop_pc;
    int64_t* budget;
    // Read for the length limit of a frame run with the display off.
    uint64_t start_time;
};

// Interrupt and halt state is missing here on purpose: the interpreter edits ime, halted and the
// like directly in the record, so no working copy of them can go stale.
void store(Core& k) {
    MachineSnapshot& s = k.m->s;
    s.b = k.r[kB];
    s.c = k.r[kC];
    s.d = k.r[kD];
    s.e = k.r[kE];
    s.h = k.r[kH];
    s.l = k.r[kL];
    s.f = k.r[kF];
    s.a = k.r[kA];
    s.sp = k.sp;
    s.pc = k.pc;
    if (!k.frozen) move_time(k.m, k.now);
}

void load(Core& k) {
    const MachineSnapshot& s = k.m->s;
    k.r[kB] = s.b;
    k.r[kC] = s.c;
    k.r[kD] = s.d;
    k.r[kE] = s.e;
    k.r[kH] = s.h;
    k.r[kL] = s.l;
    // The low four bits of F do not exist, so a record that carries some must not leak them into
    // PUSH AF.
    k.r[kF] = s.f & 0xF0;
    k.r[kA] = s.a;
    k.sp = s.sp;
    k.pc = s.pc;
    k.now = s.now;
    k.frozen = k.m->synthetic_status_depth > 0;
}

// Anything called out may change the whole record.
void after_call_out(Core& k) {
    // Expects store to have run before the call out; otherwise load would replace newer registers
    // with the old ones in the record.
    rebuild_pages(k.m);
    load(k);
}

// Charges n clocks (one or two machine cycles). Only the cycle that reaches the
// deadline goes through advance; all others are a plain addition.
inline void charge(Core& k, uint32_t n) {
    if (k.frozen) return;
    // The comparison is strict: with now at 100 and the deadline at 104, a charge of 4 lands on
    // the deadline and takes the slow path below.
    if (k.now + n < k.m->bus.event_deadline) {
        k.now += n;
        return;
    }
    // advance counts from the record's clock, so that clock must first be brought up to k.now.
    // Afterwards just the time and the deadline are picked up again; the registers in the core are
    // still current.
    store(k);
    advance(k.m, n);
    update_deadline(k.m);
    k.now = k.m->s.now;
}

inline void tick(Core& k) { charge(k, 4); }

inline uint8_t read(Core& k, uint16_t a) {
    Machine* m = k.m;
    // Page pointers are biased: they are indexed with the full address, not with the offset inside
    // the 4 KB page. A null entry means the address needs one of the routes below. hram_base and
    // oam_biased are indexed the same way.
    const uint8_t* page = m->bus.read_pages[a >> 12];
    if (page) return page[a];
    if (a >= 0xFF80 && a != 0xFFFF) return m->bus.hram_base[a];
    if (a >= 0xFE00 && a < 0xFEA0) return m->bus.oam_biased[a];
    // While frozen, the cached LY and STAT are bypassed and the clock stays put, so bus_read
    // answers from the record as it stands.
    if (!k.frozen) {
        if (a == 0xFF44) return m->bus.cached_ly;
        if (a == 0xFF41) return m->bus.cached_stat;
        // Registers read through the bus can depend on time, so the record must have reached the
        // current cycle first.
        move_time(m, k.now);
    }
    return bus_read(m, a);
}

inline bool watched(const Machine* m, uint16_t a) {
    // The table covers 8 KB and is indexed by the low 13 bits, so 0xD123 looks at entry 0x1123. A
    // null table watches nothing.
    return (a & 0xE000) == 0xC000 && m->bus.watch_table != nullptr && m->bus.watch_table[a & 0x1FFF] != 0;
}

inline void write(Core& k, uint16_t a, uint8_t v) {
    Machine* m = k.m;
    uint8_t* page = m->bus.write_pages[a >> 12];
    // A watched byte skips the direct store although its page is mapped, and falls through to
    // bus_write at the end.
    if (page && !watched(m, a)) {
        page[a] = v;
        return;
    }
    if (a >= 0xFF80 && a != 0xFFFF) {
        m->bus.hram_base[a] = v;
        return;
    }
    if (a >= 0xFE00 && a < 0xFEA0) {
        m->bus.oam_biased[a] = v;
        return;
    }
    if (a >= 0x8000 && a < 0xA000) {
        vram_route_write(m, a, v);
        return;
    }
    // A bank switch changes nothing but the ROM mapping here, so repointing those pages replaces
    // the full store and reload.
    if (a >= 0x2000 && a < 0x4000 && m->bus.inline_rom_bank) {
        cartridge_write(m, a, v);
        repoint_rom_pages(m);
        return;
    }
    // Whatever is left may have side effects on the whole record. Callers must therefore have
    // their register changes in the core before they call write, and must expect the registers to
    // be reloaded after it.
    store(k);
    bus_write(m, a, v);
    after_call_out(k);
}

inline uint8_t fetch(Core& k) {
    // The cycle is charged before the access, so the read sees the machine as it is at the end of
    // that cycle. The other memory accesses keep the same order.
    tick(k);
    return read(k, k.pc++);
}

inline uint16_t fetch16(Core& k) {
    // Two statements fix the order of the fetches: the bytes 0x34, 0x12 give 0x1234.
    const uint8_t lo = fetch(k);
    const uint8_t hi = fetch(k);
    return u16(lo | (hi << 8));
}

// The two stores of a push, a cycle each; callers charge the internal cycle before.
inline void push16(Core& k, uint16_t v) {
    // The high byte goes first, to the higher address. With SP at 0xFFFE, pushing 0x1234 puts 0x12
    // at 0xFFFD and 0x34 at 0xFFFC, where SP ends.
    tick(k);
    k.sp--;
    write(k, k.sp, u8(v >> 8));
    tick(k);
    k.sp--;
    write(k, k.sp, u8(v));
}

inline uint16_t pop16(Core& k) {
    tick(k);
    const uint8_t lo = read(k, k.sp++);
    tick(k);
    const uint8_t hi = read(k, k.sp++);
    return u16(lo | (hi << 8));
}

// Works because the two halves of a pair sit side by side in the register file; hi must be kB, kD
// or kH.
inline uint16_t pair(const Core& k, int hi) { return u16((k.r[hi] << 8) | k.r[hi + 1]); }
inline void set_pair(Core& k, int hi, uint16_t v) {
    k.r[hi] = u8(v >> 8);
    k.r[hi + 1] = u8(v);
}
inline uint16_t hl(const Core& k) { return pair(k, kH); }

// rp table of the opcode map: BC, DE, HL, SP.
inline uint16_t get_rp(const Core& k, int i) { return i == 3 ? k.sp : pair(k, i * 2); }
// The index comes from the opcode's high digit: 0x21 >> 4 is 2, which selects register slot 4, H
// and L.
inline void set_rp(Core& k, int i, uint16_t v) {
    if (i == 3) {
        k.sp = v;
    } else {
        set_pair(k, i * 2, v);
    }
}

// The condition order is NZ, Z, NC, C, taken from opcode bits 3 and 4: 0x38 gives 3, so it asks
// for carry.
inline bool condition(const Core& k, int cc) {
    const uint8_t f = k.r[kF];
    switch (cc & 3) {
    case 0: return !(f & kFlagZ);
    case 1: return (f & kFlagZ) != 0;
    case 2: return !(f & kFlagC);
    default: return (f & kFlagC) != 0;
    }
}

inline uint8_t zero(uint8_t v) { return v == 0 ? kFlagZ : 0; }

// Callers pass the opcode shifted right by three, and the mask leaves the operation: 0xFE >> 3 is
// 0x1F, which becomes 7, CP.
void alu(Core& k, int op, uint8_t v) {
    const uint8_t a = k.r[kA];
    const int carry = (k.r[kF] & kFlagC) ? 1 : 0;
    switch (op & 7) {
    case 0:    // ADD
    case 1: {  // ADC
        const int c = (op & 7) == 1 ? carry : 0;
        // Kept as an int so that bit 8 survives for the carry. The half carry is summed
        // separately: 0x0F + 0x00 with carry in gives 0x10 and sets H but not C.
        const int sum = a + v + c;
        const uint8_t res = u8(sum);
        k.r[kF] =
            u8(zero(res) | (((a & 0xF) + (v & 0xF) + c) > 0xF ? kFlagH : 0) | (sum > 0xFF ? kFlagC : 0));
        k.r[kA] = res;
        return;
    }
    case 2:    // SUB
    case 3:    // SBC
    case 7: {  // CP
        const int c = (op & 7) == 3 ? carry : 0;
        // A negative difference means a borrow. For 0x10 - 0x01 the low digit borrows, so H is
        // set, while the result 0x0F leaves C clear.
        const int diff = a - v - c;
        const uint8_t res = u8(diff);
        k.r[kF] = u8(zero(res) | kFlagN | ((a & 0xF) < (v & 0xF) + c ? kFlagH : 0) | (diff < 0 ? kFlagC : 0));
        // CP is a subtraction that keeps its flags and drops its result.
        if ((op & 7) != 7) k.r[kA] = res;
        return;
    }
    case 4:  // AND
        k.r[kA] = a & v;
        k.r[kF] = u8(zero(k.r[kA]) | kFlagH);
        return;
    case 5:  // XOR
        k.r[kA] = a ^ v;
        k.r[kF] = zero(k.r[kA]);
        return;
    default:  // OR
        k.r[kA] = a | v;
        k.r[kF] = zero(k.r[kA]);
        return;
    }
}

uint8_t inc8(Core& k, uint8_t v) {
    const uint8_t res = u8(v + 1);
    // C is carried over unchanged. A low digit of 0 after adding one can come just from 0xF, so
    // the result alone tells the half carry: 0x0F becomes 0x10.
    k.r[kF] = u8((k.r[kF] & kFlagC) | zero(res) | ((res & 0xF) == 0 ? kFlagH : 0));
    return res;
}

uint8_t dec8(Core& k, uint8_t v) {
    const uint8_t res = u8(v - 1);
    // The mirror case: a low digit of 0xF after the decrement means that it borrowed, as in 0x10
    // to 0x0F.
    k.r[kF] = u8((k.r[kF] & kFlagC) | zero(res) | kFlagN | ((res & 0xF) == 0xF ? kFlagH : 0));
    return res;
}

// The rotate and shift group of the CB table (also RLCA, RRCA, RLA, RRA with Z forced to 0).
uint8_t rotate(Core& k, int op, uint8_t v) {
    // Must be taken before F is rewritten below; RL and RR shift this old carry into the free bit.
    const int carry_in = (k.r[kF] & kFlagC) ? 1 : 0;
    int res = 0;
    int carry_out = 0;
    switch (op & 7) {
    case 0:
        carry_out = v >> 7;
        res = (v << 1) | carry_out;
        break;  // RLC
    case 1:
        carry_out = v & 1;
        res = (v >> 1) | (carry_out << 7);
        break;  // RRC
    case 2:
        carry_out = v >> 7;
        res = (v << 1) | carry_in;
        break;  // RL
    case 3:
        carry_out = v & 1;
        res = (v >> 1) | (carry_in << 7);
        break;  // RR
    case 4:
        carry_out = v >> 7;
        res = v << 1;
        break;  // SLA
    case 5:
        carry_out = v & 1;
        // Bit 7 is put back, so the sign survives the shift: 0x82 becomes 0xC1.
        res = (v >> 1) | (v & 0x80);
        break;                                 // SRA
    // The carry stays 0. 0xAB gives 0xABA in the int, and the narrowing below leaves 0xBA.
    case 6: res = (v >> 4) | (v << 4); break;  // SWAP
    default:
        carry_out = v & 1;
        res = v >> 1;
        break;  // SRL
    }
    const uint8_t out = u8(res);
    k.r[kF] = u8(zero(out) | (carry_out ? kFlagC : 0));
    return out;
}

void daa(Core& k) {
    uint8_t a = k.r[kA];
    const uint8_t f = k.r[kF];
    uint8_t carry = f & kFlagC;
    if (!(f & kFlagN)) {
        // The high digit is corrected first because its test needs the uncorrected value. After
        // 0x99 + 0x01, A is 0x9A: adding 0x60 gives 0xFA and sets carry, then adding 6 wraps to
        // 0x00, the decimal 100.
        if ((f & kFlagC) || a > 0x99) {
            a = u8(a + 0x60);
            carry = kFlagC;
        }
        if ((f & kFlagH) || (a & 0x0F) > 0x09) a = u8(a + 0x06);
    } else {
        // After a subtraction the flags alone decide; the digits are not looked at. 0x10 - 0x01
        // leaves 0x0F with H set, and taking off 6 gives 0x09.
        if (f & kFlagC) a = u8(a - 0x60);
        if (f & kFlagH) a = u8(a - 0x06);
    }
    k.r[kA] = a;
    k.r[kF] = u8(zero(a) | (f & kFlagN) | carry);
}

// SP plus a signed byte, with the flags of an unsigned add of the low byte.
uint16_t sp_offset(Core& k, uint8_t e) {
    const int sp = k.sp;
    // The flags treat e as unsigned, the result treats it as signed. For SP 0xFFF8 and e 0xFE the
    // low bytes sum to 0x1F6, so H and C are set, while the result is 0xFFF6. Z and N end up
    // clear.
    k.r[kF] = u8((((sp & 0xF) + (e & 0xF)) > 0xF ? kFlagH : 0) | (((sp & 0xFF) + e) > 0xFF ? kFlagC : 0));
    return u16(sp + static_cast<int8_t>(e));
}

void execute_cb(Core& k) {
    const uint8_t op = fetch(k);
    // The opcode splits into group, bit number and register: 0x7E is group 1, bit 7, register 6,
    // so BIT 7,(HL). Index 6 means memory here, not the F slot.
    const int reg = op & 7;
    const int group = op >> 6;
    const int bit = (op >> 3) & 7;
    uint8_t v;
    if (reg == 6) {
        tick(k);
        v = read(k, hl(k));
    } else {
        v = k.r[reg];
    }
    uint8_t res;
    switch (group) {
    case 0: res = rotate(k, op >> 3, v); break;
    // Returns before the write-back, so testing a bit of (HL) costs one cycle less than changing
    // it. C is kept.
    case 1: k.r[kF] = u8((k.r[kF] & kFlagC) | kFlagH | ((v >> bit) & 1 ? 0 : kFlagZ)); return;
    case 2: res = u8(v & ~(1 << bit)); break;
    default: res = u8(v | (1 << bit)); break;
    }
    if (reg == 6) {
        tick(k);
        write(k, hl(k), res);
    } else {
        k.r[reg] = res;
    }
}

// --- Loop accelerations ---

constexpr uint8_t kWaitLoop[4] = {0x7E, 0xA7, 0x28, 0xFC};
// The closing 0x20, 0xF8 are the values jump_relative looks for before it calls copy_loop. 0xF8 is
// -8 as a signed byte, the length of this table, so PC is on the first byte when the comparison
// starts.
constexpr uint8_t kCopyLoop[8] = {0x2A, 0x12, 0x13, 0x0B, 0x79, 0xB0, 0x20, 0xF8};

// How many whole iterations of the loop at PC may be done at once: none of them
// can see an event, an interrupt, a hook or the stop point.
int64_t loop_iterations(const Core& k, const uint8_t* bytes, uint16_t len, uint64_t clocks, int64_t instrs) {
    const Machine* m = k.m;
    const MachineSnapshot& s = m->s;
    const uint16_t target = k.pc;
    // Either state changes how the next instruction runs, so that instruction has to be taken as a
    // single step.
    if (s.ei_pending || s.halt_repeat) return 0;
    if (s.ime == 1 && (s.ie & s.if_ & 0x1F) != 0 && !k.frozen) return 0;
    if (k.mode == kRunFrame && m->frame_complete) return 0;
    if (target >= 0x8000) return 0;
    const uint8_t* page = m->bus.read_pages[target >> 12];
    if (!page) return 0;
    // The bytes are compared through one page pointer, so the loop must not cross into the next 4
    // KB page.
    if ((target & 0xFFFu) + len > 0x1000u) return 0;
    for (uint16_t i = 0; i < len; i++) {
        if (page[target + i] != bytes[i]) return 0;
    }
    // The last byte is the jump's operand, where no instruction of the loop starts, so neither a
    // hook nor the stop point there matters.
    for (uint16_t i = 0; i + 1 < len; i++) {
        if (m->address_flags[target + i] & kAddrHook) return 0;
    }
    if (k.mode == kRunUntil && k.stop_pc >= target && k.stop_pc < target + len - 1) return 0;

    int64_t n;
    // With time frozen no event can end the loop, so the budget is the sole limit. A frame run has
    // none to offer and is refused.
    if (k.frozen) {
        if (k.mode != kRunUntil) return 0;
        n = std::numeric_limits<int64_t>::max();
    } else {
        uint64_t h = m->bus.event_deadline;
        if (k.mode == kRunFrame && !(s.io[kLCDC] & 0x80)) {
            // A frame is 70224 clocks at normal speed and twice that when speed_shift is 1.
            const uint64_t end = k.start_time + (uint64_t{70224} << s.speed_shift);
            if (end < h) h = end;
        }
        if (k.now + clocks >= h) return 0;
        // Leaves the clock strictly below the limit: with 49 clocks to go and 24 per pass the
        // result is 2, with 48 to go it is 1. The check above also keeps the unsigned subtraction
        // from wrapping.
        n = static_cast<int64_t>((h - k.now - 1) / clocks);
    }
    if (k.mode == kRunUntil) {
        // Rounds down to whole passes: a budget of 20 with 7 instructions each allows 2, and the
        // rest is run normally.
        const int64_t by_budget = *k.budget / instrs;
        if (by_budget < n) n = by_budget;
    }
    return n;
}

// Reads memory that has no side effects and does not depend on the clock. Registers, OAM and the
// like return false with out untouched, which makes the accelerations give way to normal steps.
inline bool direct_read(const Machine* m, uint16_t a, uint8_t* out) {
    const uint8_t* page = m->bus.read_pages[a >> 12];
    if (page) {
        *out = page[a];
        return true;
    }
    if (a >= 0xFF80 && a != 0xFFFF) {
        *out = m->bus.hram_base[a];
        return true;
    }
    return false;
}

void wait_loop(Core& k) {
    uint8_t v = 1;
    // These are the values that a pass leaves behind when it has read zero: A is 0 and F holds Z
    // and H. Starting from them, another pass changes no register, so skipping needs to move just
    // the clock and the budget.
    if (k.r[kA] != 0 || k.r[kF] != 0xA0 || !direct_read(k.m, hl(k), &v) || v != 0) return;
    const int64_t n = loop_iterations(k, kWaitLoop, 4, 24, 3);
    if (n <= 0) return;
    if (!k.frozen) k.now += 24 * static_cast<uint64_t>(n);
    if (k.mode == kRunUntil) *k.budget -= 3 * n;
}

void copy_loop(Core& k) {
    const uint16_t bc = pair(k, kB);
    int64_t n = loop_iterations(k, kCopyLoop, 8, 52, 7);
    // The final pass is left to normal execution because its jump is not taken and so costs less.
    // BC at 1 gives 0 and BC at 0 gives -1; both return below.
    if (bc - 1 < n) n = bc - 1;
    if (n <= 0) return;
    Machine* m = k.m;
    uint16_t src = hl(k);
    uint16_t dst = pair(k, kD);
    int64_t done = 0;
    // One byte at a time, reading before writing, so overlapping areas come out as in the real
    // loop. It stops at the first address that would need a call out, and whole passes done so far
    // still count.
    for (; done < n; done++) {
        uint8_t v;
        if (!direct_read(m, src, &v)) break;
        uint8_t* page = m->bus.write_pages[dst >> 12];
        if (page && !watched(m, dst)) {
            page[dst] = v;
        } else if (dst >= 0xFF80 && dst != 0xFFFF) {
            m->bus.hram_base[dst] = v;
        } else if (dst >= 0x8000 && dst < 0xA000) {
            vram_route_write(m, dst, v);
        } else {
            break;
        }
        src++;
        dst++;
    }
    if (done == 0) return;
    // At least one byte remains, since done is at most BC - 1. B | C is therefore nonzero and F is
    // 0, the state after a taken jump. BC 0x0105 after 4 passes gives 0x0101 and A 0x01.
    const uint16_t left = static_cast<uint16_t>(bc - done);
    set_pair(k, kH, src);
    set_pair(k, kD, dst);
    set_pair(k, kB, left);
    k.r[kA] = u8(k.r[kB] | k.r[kC]);
    k.r[kF] = 0;
    if (!k.frozen) k.now += 52 * static_cast<uint64_t>(done);
    if (k.mode == kRunUntil) *k.budget -= 7 * done;
}

void jump_relative(Core& k, uint8_t op, uint8_t offset) {
    tick(k);
    // PC is already past the operand, so the distance counts from the next instruction: 0x0154
    // with 0xFC gives 0x0150. The accelerations come after this because they expect PC at the head
    // of the loop.
    k.pc = u16(k.pc + static_cast<int8_t>(offset));
    if (op == 0x28 && offset == 0xFC) {
        wait_loop(k);
    } else if (op == 0x20 && offset == 0xF8) {
        copy_loop(k);
    }
}

void execute(Core& k, uint8_t op) {
    Machine* m = k.m;
    MachineSnapshot& s = m->s;

    // 0x76 would be a load from (HL) to (HL) by its bits, but it is HALT and is handled in the
    // switch.
    if (op >= 0x40 && op < 0x80 && op != 0x76) {  // LD r,r'
        const int dst = (op >> 3) & 7;
        const int src = op & 7;
        if (src == 6) {
            tick(k);
            k.r[dst] = read(k, hl(k));
        } else if (dst == 6) {
            tick(k);
            write(k, hl(k), k.r[src]);
        } else {
            k.r[dst] = k.r[src];
        }
        return;
    }
    if (op >= 0x80 && op < 0xC0) {  // ALU A,r
        const int src = op & 7;
        uint8_t v;
        if (src == 6) {
            tick(k);
            v = read(k, hl(k));
        } else {
            v = k.r[src];
        }
        alu(k, op >> 3, v);
        return;
    }

    switch (op) {
    case 0x00: return;
    case 0x01:
    case 0x11:
    case 0x21:
    case 0x31: set_rp(k, op >> 4, fetch16(k)); return;
    case 0x02:
        tick(k);
        write(k, pair(k, kB), k.r[kA]);
        return;
    case 0x12:
        tick(k);
        write(k, pair(k, kD), k.r[kA]);
        return;
    case 0x22:
        tick(k);
        write(k, hl(k), k.r[kA]);
        // HL is read again after the write, since a write that calls out may have reloaded the
        // registers.
        set_pair(k, kH, u16(hl(k) + 1));
        return;
    case 0x32:
        tick(k);
        write(k, hl(k), k.r[kA]);
        set_pair(k, kH, u16(hl(k) - 1));
        return;
    case 0x0A:
        tick(k);
        k.r[kA] = read(k, pair(k, kB));
        return;
    case 0x1A:
        tick(k);
        k.r[kA] = read(k, pair(k, kD));
        return;
    case 0x2A:
        tick(k);
        k.r[kA] = read(k, hl(k));
        set_pair(k, kH, u16(hl(k) + 1));
        return;
    case 0x3A:
        tick(k);
        k.r[kA] = read(k, hl(k));
        set_pair(k, kH, u16(hl(k) - 1));
        return;
    case 0x03:
    case 0x13:
    case 0x23:
    case 0x33:
        tick(k);
        set_rp(k, op >> 4, u16(get_rp(k, op >> 4) + 1));
        return;
    case 0x0B:
    case 0x1B:
    case 0x2B:
    case 0x3B:
        tick(k);
        set_rp(k, op >> 4, u16(get_rp(k, op >> 4) - 1));
        return;
    case 0x09:
    case 0x19:
    case 0x29:
    case 0x39: {
        tick(k);
        const uint32_t a = hl(k);
        const uint32_t b = get_rp(k, op >> 4);
        // Z survives. H is the carry out of bit 11: 0x0FFF + 1 sets it, and C needs a sum above
        // 0xFFFF.
        k.r[kF] = u8((k.r[kF] & kFlagZ) | (((a & 0xFFF) + (b & 0xFFF)) > 0xFFF ? kFlagH : 0) |
                     (a + b > 0xFFFF ? kFlagC : 0));
        set_pair(k, kH, u16(a + b));
        return;
    }
    case 0x04:
    case 0x0C:
    case 0x14:
    case 0x1C:
    case 0x24:
    case 0x2C:
    // The shifted opcode is the register index: 0x3C >> 3 is 7, A. Index 6 would hit F, so the
    // (HL) forms have their own case.
    case 0x3C: k.r[op >> 3] = inc8(k, k.r[op >> 3]); return;
    case 0x05:
    case 0x0D:
    case 0x15:
    case 0x1D:
    case 0x25:
    case 0x2D:
    case 0x3D: k.r[op >> 3] = dec8(k, k.r[op >> 3]); return;
    case 0x34:
    case 0x35: {
        tick(k);
        const uint16_t a = hl(k);
        const uint8_t v = read(k, a);
        // The flags are set before the write, so a call out made by that write already stores
        // them.
        const uint8_t res = op == 0x34 ? inc8(k, v) : dec8(k, v);
        tick(k);
        write(k, a, res);
        return;
    }
    case 0x06:
    case 0x0E:
    case 0x16:
    case 0x1E:
    case 0x26:
    case 0x2E:
    case 0x3E: k.r[op >> 3] = fetch(k); return;
    case 0x36: {
        const uint8_t v = fetch(k);
        tick(k);
        write(k, hl(k), v);
        return;
    }
    case 0x07:
    case 0x0F:
    case 0x17:
    case 0x1F:
        k.r[kA] = rotate(k, op >> 3, k.r[kA]);
        // The accumulator forms clear Z even when the result is 0, unlike their CB counterparts.
        k.r[kF] &= kFlagC;
        return;
    case 0x08: {
        const uint16_t a = fetch16(k);
        tick(k);
        write(k, a, u8(k.sp));
        tick(k);
        write(k, u16(a + 1), u8(k.sp >> 8));
        return;
    }
    case 0x10:  // STOP: only the speed switch; there is no low-power mode.
        // The byte after STOP is consumed whether or not a speed switch follows.
        fetch(k);
        if (s.io[kKEY1] & 1) {
            store(k);
            speed_switch(m);
            after_call_out(k);
        }
        return;
    case 0x18: jump_relative(k, op, fetch(k)); return;
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38: {
        // The operand is fetched before the condition is tested, so a jump not taken still costs 8
        // clocks; a taken one costs 12.
        const uint8_t e = fetch(k);
        if (condition(k, (op >> 3) & 3)) jump_relative(k, op, e);
        return;
    }
    case 0x27: daa(k); return;
    case 0x2F:
        k.r[kA] = u8(~k.r[kA]);
        k.r[kF] |= kFlagN | kFlagH;
        return;
    case 0x37: k.r[kF] = u8((k.r[kF] & kFlagZ) | kFlagC); return;
    case 0x3F: k.r[kF] = u8((k.r[kF] & kFlagZ) | ((k.r[kF] & kFlagC) ^ kFlagC)); return;
    case 0x76:
        // With interrupts off and one already pending the CPU does not sleep. Instead,
        // step_precise reads the next opcode without moving PC, so that byte is used twice.
        if (s.ime == 0 && (s.ie & s.if_ & 0x1F) != 0) {
            s.halt_repeat = 1;
        } else {
            s.halted = 1;
        }
        return;
    case 0xC0:
    case 0xC8:
    case 0xD0:
    case 0xD8:
        // This cycle is paid even when the return is not taken: 8 clocks then, 20 when it is.
        tick(k);
        if (condition(k, (op >> 3) & 3)) {
            k.pc = pop16(k);
            tick(k);
        }
        return;
    case 0xC9:
        k.pc = pop16(k);
        tick(k);
        return;
    case 0xD9:
        k.pc = pop16(k);
        tick(k);
        // Takes effect at once, without the one-instruction delay of EI.
        s.ime = 1;
        if (m->reti_observer) {
            store(k);
            m->reti_observer(m, m->observer_user);
            after_call_out(k);
        }
        return;
    case 0xC1:
    case 0xD1:
    case 0xE1: set_rp(k, (op >> 4) - 0xC, pop16(k)); return;
    case 0xF1: {
        const uint16_t v = pop16(k);
        k.r[kA] = u8(v >> 8);
        k.r[kF] = u8(v & 0xF0);
        return;
    }
    case 0xC5:
    case 0xD5:
    case 0xE5:
        tick(k);
        push16(k, get_rp(k, (op >> 4) - 0xC));
        return;
    case 0xF5:
        tick(k);
        push16(k, u16((k.r[kA] << 8) | k.r[kF]));
        return;
    case 0xC2:
    case 0xCA:
    case 0xD2:
    case 0xDA: {
        const uint16_t a = fetch16(k);
        if (condition(k, (op >> 3) & 3)) {
            tick(k);
            k.pc = a;
        }
        return;
    }
    case 0xC3: {
        const uint16_t a = fetch16(k);
        tick(k);
        k.pc = a;
        return;
    }
    case 0xE9: k.pc = hl(k); return;
    case 0xC4:
    case 0xCC:
    case 0xD4:
    case 0xDC: {
        const uint16_t a = fetch16(k);
        // PC is past both operand bytes by now, so it is the return address. Not taken costs 12
        // clocks, taken 24.
        if (condition(k, (op >> 3) & 3)) {
            tick(k);
            push16(k, k.pc);
            k.pc = a;
        }
        return;
    }
    case 0xCD: {
        const uint16_t a = fetch16(k);
        tick(k);
        push16(k, k.pc);
        k.pc = a;
        return;
    }
    case 0xC7:
    case 0xCF:
    case 0xD7:
    case 0xDF:
    case 0xE7:
    case 0xEF:
    case 0xF7:
    case 0xFF:
        tick(k);
        push16(k, k.pc);
        // The target is part of the opcode: 0xEF & 0x38 is 0x28.
        k.pc = u16(op & 0x38);
        return;
    case 0xC6:
    case 0xCE:
    case 0xD6:
    case 0xDE:
    case 0xE6:
    case 0xEE:
    case 0xF6:
    case 0xFE: alu(k, op >> 3, fetch(k)); return;
    case 0xCB: execute_cb(k); return;
    case 0xE0: {
        const uint8_t n = fetch(k);
        tick(k);
        write(k, u16(0xFF00 | n), k.r[kA]);
        return;
    }
    case 0xF0: {
        const uint8_t n = fetch(k);
        tick(k);
        k.r[kA] = read(k, u16(0xFF00 | n));
        return;
    }
    case 0xE2:
        tick(k);
        write(k, u16(0xFF00 | k.r[kC]), k.r[kA]);
        return;
    case 0xF2:
        tick(k);
        k.r[kA] = read(k, u16(0xFF00 | k.r[kC]));
        return;
    case 0xEA: {
        const uint16_t a = fetch16(k);
        tick(k);
        write(k, a, k.r[kA]);
        return;
    }
    case 0xFA: {
        const uint16_t a = fetch16(k);
        tick(k);
        k.r[kA] = read(k, a);
        return;
    }
    case 0xE8: {
        const uint8_t e = fetch(k);
        k.sp = sp_offset(k, e);
        charge(k, 8);
        return;
    }
    case 0xF8: {
        const uint8_t e = fetch(k);
        set_pair(k, kH, sp_offset(k, e));
        tick(k);
        return;
    }
    case 0xF9:
        tick(k);
        k.sp = hl(k);
        return;
    case 0xF3:
        s.ime = 0;
        // Also drops an EI that has not taken effect yet.
        s.ei_pending = 0;
        return;
    // step_precise turns this into ime after its interrupt check, so one more instruction runs
    // before an interrupt can enter.
    case 0xFB: s.ei_pending = 1; return;
    default: return;  // the eleven unused opcodes do nothing
    }
}

void enter_interrupt(Core& k, uint8_t pending) {
    Machine* m = k.m;
    // The lowest bit wins: pending 0x06 picks interrupt 1 and the vector 0x48. pending must not be
    // 0, because the count would then be 8, which is no interrupt.
    const int i = std::countr_zero(pending);
    m->s.ime = 0;
    charge(k, 8);
    push16(k, k.pc);
    // Clears just the chosen bit, and reads if_ afresh, so requests raised during the push cycles
    // are kept. The whole entry takes 20 clocks.
    m->s.if_ = u8(m->s.if_ & ~(1 << i));
    tick(k);
    k.pc = u16(0x40 + 8 * i);
    if (m->interrupt_observer) {
        store(k);
        m->interrupt_observer(m, i, m->observer_user);
        after_call_out(k);
    }
}

// Runs the hooks at PC; true when one of them handled the instruction.
bool dispatch_hooks(Core& k) {
    Machine* m = k.m;
    const uint16_t pc = k.pc;
    // Lets the instruction at this address run once without its hooks, then disarms itself.
    if (m->hook_skip_once == pc) {
        m->hook_skip_once = -1;
        return false;
    }
    // Below 0x4000 the bank is -1, so just the hooks registered for any bank can match there.
    const int bank = pc >= 0x4000 ? static_cast<int>(effective_rom_bank(m)) : -1;
    store(k);
    bool handled = false;
    // Hooks at the same address run in table order until one reports that it handled the
    // instruction.
    for (int i = 0; i < m->hook_count && !handled; i++) {
        const HookEntry& h = m->hooks[i];
        if (h.address != pc || (h.bank != -1 && h.bank != bank)) continue;
        const int was = stage_switch(m, kTimedAdaptation);
        handled = (h.routine(m, h.user) & 0xFF) != 0;
        stage_switch(m, was);
    }
    after_call_out(k);
    return handled;
}

// A halted CPU with nothing pending jumps straight to the next event.
void halted_step(Core& k) {
    Machine* m = k.m;
    // Time cannot move, so nothing could wake the CPU. Emptying the budget makes the next check
    // return kRunBudgetOut.
    if (k.frozen) {
        if (k.mode == kRunUntil) *k.budget = 0;
        return;
    }
    const uint64_t deadline = m->bus.event_deadline;
    if (k.now + 4 >= deadline) {
        tick(k);
        return;
    }
    // The most cycles that end before the deadline: at 100 with the deadline at 121 this is 5,
    // ending at 120. It is at least 1 because of the check above.
    uint64_t g = (deadline - k.now - 1) / 4;
    if (k.mode == kRunUntil) {
        const uint64_t left = static_cast<uint64_t>(*k.budget);
        // The current step is already paid for, so g cycles cost g - 1 more. With g at 10 and 3
        // steps left, 3 are taken, the clock moves 16 and the budget reaches 0.
        const uint64_t skip = left < g - 1 ? left : g - 1;
        *k.budget -= static_cast<int64_t>(skip);
        k.now += (skip + 1) * 4;
        return;
    }
    if (!(m->s.io[kLCDC] & 0x80)) {
        const uint64_t end = k.start_time + (uint64_t{70224} << m->s.speed_shift);
        // Rounds up so that the frame's end is really reached: 5 clocks to go make 2 cycles. The
        // minimum of 1 keeps the clock moving.
        uint64_t to_end = end > k.now ? (end - k.now + 3) / 4 : 0;
        if (to_end < 1) to_end = 1;
        if (to_end < g) g = to_end;
    }
    k.now += g * 4;
}

// What ends a run before a step: the stop point or the budget, or a completed frame.
// -1 when the step is to be taken. step_precise keeps its own copy of this and of
// the next check: calls there, inlined or not, cost its loop several per cent.
inline int before_step(Core& k, int32_t stop_pc, int32_t stop_sp) {
    if (k.mode == kRunUntil) {
        // SP must match as well, so a nested call that passes the same address does not end the
        // run. This comes before the budget is charged, so reaching the stop point costs nothing.
        if (k.pc == stop_pc && k.sp == stop_sp) return kRunStopped;
        // A budget of N allows N steps and stands at -1 when the run ends.
        if (--*k.budget < 0) return kRunBudgetOut;
    } else if (k.m->frame_complete) {
        return kRunStopped;
    }
    return -1;
}

// With the display off, a frame run ends when a frame's time has passed.
inline bool display_off_frame_done(const Core& k) {
    const MachineSnapshot& s = k.m->s;
    // The first comparison guards the unsigned subtraction against a clock that is behind
    // start_time.
    return k.mode == kRunFrame && !(s.io[kLCDC] & 0x80) && k.now >= k.start_time &&
           k.now - k.start_time >= (uint64_t{70224} << s.speed_shift);
}

void setup(Core& k, Machine* m, int mode, int32_t stop_pc, int64_t* budget, int64_t* unlimited,
           uint64_t start_time) {
    k.m = m;
    k.mode = mode & 0xFF;
    k.stop_pc = stop_pc;
    // A null budget means no limit. unlimited belongs to the caller, as the core keeps the pointer
    // for the whole run.
    k.budget = budget ? budget : unlimited;
    k.start_time = start_time;
    load(k);
}

}  // namespace

int step_precise_asleep(Machine* m, int mode, int32_t stop_pc, int32_t stop_sp, int64_t* budget,
                        uint64_t start_time) {
    int64_t unlimited = std::numeric_limits<int64_t>::max();
    Core k{};
    setup(k, m, mode, stop_pc, budget, &unlimited, start_time);
    const MachineSnapshot& s = m->s;
    for (;;) {
        const int r = before_step(k, stop_pc, stop_sp);
        if (r >= 0) {
            store(k);
            return r;
        }
        // Runs before halted is looked at, so the caller must have found the CPU halted with
        // nothing pending.
        halted_step(k);
        if (display_off_frame_done(k)) {
            store(k);
            return kRunStopped;
        }
        if (!s.halted || (s.ie & s.if_ & 0x1F) != 0) {
            store(k);
            return kRunStepDone;
        }
    }
}

int step_precise(Machine* m, int mode, int32_t stop_pc, int32_t stop_sp, int64_t* budget,
                 uint64_t start_time) {
    // With kHandOver the page tables are used as the caller left them, so they must already be up
    // to date.
    if (!(mode & kHandOver)) rebuild_pages(m);
    int64_t unlimited = std::numeric_limits<int64_t>::max();
    Core k{};
    k.m = m;
    k.mode = mode & 0xFF;
    k.stop_pc = stop_pc;
    k.budget = budget ? budget : &unlimited;
    k.start_time = start_time;
    load(k);
    const bool single = (mode & kSingleStep) != 0;
    MachineSnapshot& s = m->s;

    for (;;) {
        if (k.mode == kRunUntil) {
            if (k.pc == stop_pc && k.sp == stop_sp) {
                store(k);
                return kRunStopped;
            }
            if (--*k.budget < 0) {
                store(k);
                return kRunBudgetOut;
            }
        } else if (m->frame_complete) {
            store(k);
            return kRunStopped;
        }

        // Taken afresh at each step, since the previous one may have raised, cleared or enabled an
        // interrupt.
        const uint8_t pending = s.ie & s.if_ & 0x1F;
        if (s.halted && pending == 0) {
            halted_step(k);
        } else {
            // A pending interrupt ends HALT even when ime is 0; execution then just goes on after
            // it.
            s.halted = 0;
            if (s.ime == 1 && pending != 0 && !k.frozen) {
                enter_interrupt(k, pending);
            } else {
                // Placed after the interrupt check on purpose: ime is on from here, but the
                // instruction below still runs first.
                if (s.ei_pending) {
                    s.ime = 1;
                    s.ei_pending = 0;
                }
                // Cheap tests come first; dispatch_hooks stores and reloads everything, so it is
                // reached just for flagged addresses.
                const bool handled = m->hook_count > 0 && k.pc < 0x8000 &&
                                     (m->address_flags[k.pc] & kAddrHook) && dispatch_hooks(k);
                if (!handled) {
                    tick(k);
                    const uint8_t op = read(k, k.pc);
                    // With HALT at 0x0150 and INC A at 0x0151, PC stays at 0x0151 this time and A
                    // is incremented twice.
                    if (s.halt_repeat) {
                        s.halt_repeat = 0;
                    } else {
                        k.pc++;
                    }
                    execute(k, op);
                }
            }
        }

        if (k.mode == kRunFrame && !(s.io[kLCDC] & 0x80) && k.now >= start_time &&
            k.now - start_time >= (uint64_t{70224} << s.speed_shift)) {
            store(k);
            return kRunStopped;
        }
        if (single) {
            store(k);
            return kRunStepDone;
        }
    }
}
