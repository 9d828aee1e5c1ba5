// Random programs from random states, with hooks and write watches at random
// places: the fast interpreter (both dispatches) and the precise one alone must
// agree after every frame and after runs with small budgets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machine/cpu.h"
#include "machine/cpu_fast.h"
#include "machine/machine.h"
#include "machine/run.h"
#include "tests/support/rom_builder.h"

namespace {

constexpr int kSeeds = 48;
constexpr int kFrames = 12;

using Rng = std::mt19937;

int pick(Rng& rng, int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
uint8_t byte(Rng& rng) { return static_cast<uint8_t>(rng()); }

// Writes code into one 16 KB bank and remembers where instructions start.
struct CodeWriter {
    std::vector<uint8_t>* rom;
    uint32_t bank_offset;  // ROM offset of the bank
    uint16_t base;         // CPU address of the bank's first byte
    uint16_t pos;          // CPU address of the next byte
    uint16_t end;
    std::vector<uint16_t>* starts;

    bool room(int n) const { return pos + n < end; }
    void emit(uint8_t b) {
        (*rom)[bank_offset + (pos - base)] = b;
        pos++;
    }
    void op(std::initializer_list<int> bytes) {
        if (starts) starts->push_back(pos);
        for (int b : bytes) emit(static_cast<uint8_t>(b));
    }
};

// Addresses worth reading and writing: all the regions the bus tells apart.
uint16_t interesting_address(Rng& rng) {
    switch (pick(rng, 9)) {
    case 0: return static_cast<uint16_t>(0xC000 + pick(rng, 0x2000));
    case 1: return static_cast<uint16_t>(0xC000 + pick(rng, 0x10));  // where watches sit
    case 2: return static_cast<uint16_t>(0xFF80 + pick(rng, 0x7F));
    case 3: return static_cast<uint16_t>(0x8000 + pick(rng, 0x2000));
    case 4: return static_cast<uint16_t>(0xFE00 + pick(rng, 0x100));
    case 5: return static_cast<uint16_t>(0xA000 + pick(rng, 0x2000));
    case 6: return static_cast<uint16_t>(0xE000 + pick(rng, 0x1E00));
    case 7: return static_cast<uint16_t>(0xD000 + pick(rng, 0x1000));
    default: return static_cast<uint16_t>(0xFF00 + pick(rng, 0x80));
    }
}

// I/O registers that change banking, time, interrupts or the display, with values that matter.
void io_write(CodeWriter& w, Rng& rng) {
    static constexpr uint8_t kRegs[] = {0x04, 0x05, 0x06, 0x07, 0x0F, 0x40, 0x41, 0x45, 0x4D, 0x4F,
                                        0x70, 0x02, 0x26, 0x12, 0x14, 0x68, 0x69, 0xFF, 0x46, 0x44};
    const uint8_t reg = kRegs[pick(rng, static_cast<int>(sizeof kRegs))];
    uint8_t value = byte(rng);
    if (reg == 0x40) value = pick(rng, 2) ? 0x91 : 0x11;
    if (reg == 0x02) value = pick(rng, 2) ? 0x81 : 0x83;
    if (reg == 0x46) value = static_cast<uint8_t>(0xC0 + pick(rng, 0x20));
    w.op({0x3E, value});  // LD A,n
    w.op({0xE0, reg});    // LDH (n),A
}

// A straight run of register, memory and stack operations.
void plain_block(CodeWriter& w, Rng& rng) {
    static constexpr uint8_t kSafe[] = {0x00, 0x04, 0x05, 0x0C, 0x0D, 0x14, 0x15, 0x1C, 0x1D, 0x24, 0x25,
                                        0x2C, 0x2D, 0x3C, 0x3D, 0x07, 0x0F, 0x17, 0x1F, 0x27, 0x2F, 0x37,
                                        0x3F, 0x03, 0x0B, 0x13, 0x1B, 0x23, 0x2B, 0x09, 0x19, 0x29, 0x39};
    const int n = 1 + pick(rng, 8);
    for (int i = 0; i < n && w.room(8); i++) {
        switch (pick(rng, 12)) {
        case 0: w.op({kSafe[pick(rng, static_cast<int>(sizeof kSafe))]}); break;
        case 1: {  // LD r,r', not HALT
            const int v = 0x40 + pick(rng, 0x40);
            w.op({v == 0x76 ? 0x00 : v});
            break;
        }
        case 2: w.op({0x80 + pick(rng, 0x40)}); break;
        case 3: w.op({0xC6 + 8 * pick(rng, 8), byte(rng)}); break;
        case 4: w.op({0xCB, byte(rng)}); break;
        case 5: {
            const uint16_t a = interesting_address(rng);
            w.op({0x11 + 0x10 * pick(rng, 3), a & 0xFF, a >> 8});  // LD DE/HL/SP,nn
            break;
        }
        case 6: {
            const uint16_t a = interesting_address(rng);
            w.op({pick(rng, 2) ? 0xEA : 0xFA, a & 0xFF, a >> 8});
            break;
        }
        case 7: w.op({0x01 + 0x10 * pick(rng, 3), byte(rng), byte(rng)}); break;
        case 8:
            w.op({0xC5 + 0x10 * pick(rng, 4)});
            w.op({0xC1 + 0x10 * pick(rng, 4)});
            break;
        case 9: w.op({0x02 + 0x10 * pick(rng, 2) + 8 * pick(rng, 2)}); break;
        case 10: w.op({0x70 + pick(rng, 6)}); break;
        default: w.op({0xE8 + 0x10 * pick(rng, 2), byte(rng)}); break;
        }
    }
}

// One piece of code: plain work, I/O, banking, control flow, special instructions or raw bytes.
void snippet(CodeWriter& w, Rng& rng, uint16_t sub) {
    if (!w.room(24)) return;
    switch (pick(rng, 16)) {
    case 0:
    case 1:
    case 2:
    case 3: plain_block(w, rng); break;
    case 4: io_write(w, rng); break;
    case 5: {  // ROM bank switch
        w.op({0x3E, 1 + pick(rng, 3)});
        w.op({0xEA, 0x00, 0x21 + pick(rng, 0x1F)});
        break;
    }
    case 6: {  // cartridge RAM on or off
        w.op({0x3E, pick(rng, 2) ? 0x0A : 0x00});
        w.op({0xEA, 0x00, 0x00});
        break;
    }
    case 7: {
        // A short counted loop.
        w.op({0x06, 1 + pick(rng, 20)});  // LD B,n
        const uint16_t top = w.pos;
        plain_block(w, rng);
        w.op({0x05});  // DEC B
        w.op({0x20, static_cast<uint8_t>(top - (w.pos + 2)) & 0xFF});
        break;
    }
    case 8: w.op({0xCD, sub & 0xFF, sub >> 8}); break;
    case 9: {  // the copy loop
        const uint16_t src = interesting_address(rng);
        const uint16_t dst = interesting_address(rng);
        w.op({0x21, src & 0xFF, src >> 8});
        w.op({0x11, dst & 0xFF, dst >> 8});
        w.op({0x01, pick(rng, 0x300), 0});
        w.op({0x2A});
        w.op({0x12});
        w.op({0x13});
        w.op({0x0B});
        w.op({0x79});
        w.op({0xB0});
        w.op({0x20, 0xF8});
        break;
    }
    case 10: {  // the wait loop, on a byte an interrupt handler may set
        const uint16_t a = pick(rng, 2) ? 0xFF90 : 0xC010;
        w.op({0x21, a & 0xFF, a >> 8});
        w.op({0x7E});
        w.op({0xA7});
        w.op({0x28, 0xFC});
        break;
    }
    case 11: {
        static constexpr uint8_t kSpecial[] = {0xF3, 0xFB, 0x76, 0xFB, 0xF3, 0xD9};
        w.op({kSpecial[pick(rng, static_cast<int>(sizeof kSpecial))]});
        break;
    }
    case 12: w.op({0x10, 0x00}); break;
    case 13: w.op({0x18, pick(rng, 4)}); break;  // JR forward over a few bytes
    case 14: {
        // Polling LY or STAT.
        w.op({0xF0, pick(rng, 2) ? 0x44 : 0x41});
        w.op({0xFE, byte(rng)});
        break;
    }
    default: {  // raw bytes: any opcode at all
        const int n = 1 + pick(rng, 4);
        for (int i = 0; i < n; i++) w.op({byte(rng)});
        break;
    }
    }
}

struct Program {
    std::vector<uint8_t> rom;
    std::vector<uint16_t> starts;           // instruction starts, handlers and subroutine first
    std::vector<uint16_t> hot_starts;       // the ones that run often: handlers, subroutine, early main code
    std::vector<uint16_t> one_byte_starts;  // hot starts of one-byte instructions
};

Program make_program(Rng& rng) {
    Program p;
    p.rom = make_rom(4, 0x1B, 3);
    // Interrupt handlers: a little work, then RETI, or now and then RET, which leaves interrupts off.
    for (int i = 0; i < 5; i++) {
        const uint16_t vector = static_cast<uint16_t>(0x40 + 8 * i);
        CodeWriter w{&p.rom, 0, 0, vector, static_cast<uint16_t>(vector + 7), &p.starts};
        if (pick(rng, 2)) {
            w.op({0xC3, 0x00, 0x02 + i});  // JP to a longer handler
        } else {
            w.op({0xD9});
        }
        const uint16_t handler = static_cast<uint16_t>(0x200 + 0x100 * i);
        CodeWriter h{&p.rom, 0, 0, handler, static_cast<uint16_t>(handler + 0xF0), &p.starts};
        h.op({0xF5});  // PUSH AF
        if (i == 2) {  // the timer handler releases the wait loops
            h.op({0x3E, 1});
            h.op({0xE0, 0x90});
            h.op({0xEA, 0x10, 0xC0});
        }
        snippet(h, rng, 0x0180);
        h.op({0xF1});  // POP AF
        h.op({pick(rng, 4) ? 0xD9 : 0xC9});
    }
    // A subroutine.
    CodeWriter s{&p.rom, 0, 0, 0x0180, 0x01F0, &p.starts};
    plain_block(s, rng);
    s.op({0xC9});
    // Main code in bank 0, jumping on into the switchable bank now and then.
    for (uint32_t bank = 0; bank < 4; bank++) {
        const uint16_t base = bank == 0 ? 0x0000 : 0x4000;
        const uint16_t first = bank == 0 ? 0x0700 : 0x4000;
        CodeWriter w{&p.rom, bank * 16384, base, first, static_cast<uint16_t>(base + 0x3F00), &p.starts};
        while (w.room(40)) {
            snippet(w, rng, 0x0180);
            if (bank == 0 && pick(rng, 40) == 0) w.op({0xCD, 0x00, 0x40});  // into the switchable bank
        }
        w.op({bank == 0 ? 0xC3 : 0xC9, 0x00, 0x07});  // bank 0 starts over; the others return
    }
    for (uint16_t a : p.starts) {
        if (a >= 0x0700 + 0x180) continue;
        p.hot_starts.push_back(a);
        const uint8_t b = p.rom[a];
        if (b == 0x00 || (b >= 0x40 && b < 0x80 && b != 0x76) || (b >= 0x80 && b < 0xC0)) {
            p.one_byte_starts.push_back(a);
        }
    }
    return p;
}

// What the host routines saw; each machine has its own.
struct Trace {
    std::vector<uint32_t> events;  // (kind << 24) | (address << 8) | value
};

enum HookKind { kHookDeclines, kHookSkips, kHookRunsOn, kHookCallsFrozen };

struct HookUser {
    Trace* trace;
    HookKind kind;
    int depth;  // a nested run may come back to the hook; it then declines
};

// Declines, skips a one-byte instruction, or nests a run inside the run: a few
// instructions on with time running, or the subroutine with time frozen.
int random_hook(Machine* m, void* user) {
    HookUser* u = static_cast<HookUser*>(user);
    u->trace->events.push_back((1u << 24) | (uint32_t{m->s.pc} << 8) | m->s.a);
    m->s.e = static_cast<uint8_t>(m->s.e ^ 0x5A);
    if (u->depth > 0) return 0;
    u->depth++;
    int handled = 0;
    switch (u->kind) {
    case kHookSkips:
        m->s.pc = static_cast<uint16_t>(m->s.pc + 1);
        handled = 1;
        break;
    case kHookRunsOn: {
        int64_t budget = 1 + (m->s.pc & 63);
        const int r = run_until(m, kNoStop, kNoStop, &budget);
        u->trace->events.push_back((5u << 24) | static_cast<uint32_t>(r));
        break;
    }
    case kHookCallsFrozen:
        u->trace->events.push_back((6u << 24) |
                                   static_cast<uint32_t>(call_routine_frozen(m, 0x0180, false, 300)));
        break;
    default: break;
    }
    u->depth--;
    return handled;
}

void random_watch(Machine* m, uint16_t address, uint8_t value, void* user) {
    static_cast<Trace*>(user)->events.push_back((2u << 24) | (uint32_t{address} << 8) | value);
    m->s.c = static_cast<uint8_t>(m->s.c + value);
}

void random_reti(Machine* m, void* user) {
    static_cast<Trace*>(user)->events.push_back((3u << 24) | (uint32_t{m->s.pc} << 8));
}

void random_interrupt(Machine* m, int interrupt, void* user) {
    static_cast<Trace*>(user)->events.push_back((4u << 24) | (uint32_t{m->s.pc} << 8) |
                                                static_cast<uint32_t>(interrupt));
}

struct Runner {
    RunFastFn fast;
    std::unique_ptr<Machine> m = std::make_unique<Machine>();
    Trace trace;
    std::vector<HookUser> hook_users;
};

std::string difference(const Runner& a, const Runner& b) {
    const uint8_t* x = reinterpret_cast<const uint8_t*>(&a.m->s);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(&b.m->s);
    for (uint32_t i = 0; i < kSnapshotSize; i++) {
        if (x[i] != y[i]) {
            return "snapshot byte " + std::to_string(i) + ": " + std::to_string(x[i]) + " vs " +
                   std::to_string(y[i]) + " (pc " + std::to_string(a.m->s.pc) + " vs " +
                   std::to_string(b.m->s.pc) + ")";
        }
    }
    if (std::memcmp(a.m->picture, b.m->picture, sizeof a.m->picture) != 0) return "picture";
    if (a.trace.events != b.trace.events) {
        return "host calls: " + std::to_string(a.trace.events.size()) + " vs " +
               std::to_string(b.trace.events.size());
    }
    return "";
}

// The same random machine for every runner: state, hooks, watches and observers.
void set_up(Runner* r, const Program& p, uint32_t seed) {
    Machine* m = r->m.get();
    ASSERT_EQ(machine_load(m, p.rom.data(), p.rom.size(), 48000), 0);
    Rng rng(seed);
    MachineSnapshot& s = m->s;
    s.a = byte(rng);
    s.f = static_cast<uint8_t>(byte(rng) & 0xF0);
    s.b = byte(rng);
    s.c = byte(rng);
    s.d = byte(rng);
    s.e = byte(rng);
    s.h = byte(rng);
    s.l = byte(rng);
    static constexpr uint16_t kStacks[] = {0xDFF0, 0xFFFE, 0xC800, 0xFFA0};
    s.sp = kStacks[pick(rng, 4)];
    s.pc = 0x0700;
    s.ime = static_cast<uint8_t>(pick(rng, 2));
    s.ie = byte(rng);
    s.if_ = static_cast<uint8_t>(byte(rng) & 0x1F);
    s.tac = static_cast<uint8_t>(pick(rng, 8));
    s.div_counter = static_cast<uint16_t>(rng());
    for (auto& bank : s.wram) {
        for (uint8_t& b : bank) b = byte(rng);
    }
    for (uint8_t& b : s.hram) b = byte(rng);
    if (pick(rng, 3) == 0) bus_write(m, 0xFF40, 0x00);
    if (pick(rng, 4) == 0) speed_switch(m);

    r->hook_users.assign(kMaxHooks, HookUser{&r->trace, kHookDeclines, 0});
    const int hooks = pick(rng, 9);
    for (int i = 0; i < hooks && !p.hot_starts.empty(); i++) {
        HookKind kind = static_cast<HookKind>(pick(rng, 4));
        if (kind == kHookSkips && p.one_byte_starts.empty()) kind = kHookDeclines;
        const std::vector<uint16_t>& from = kind == kHookSkips ? p.one_byte_starts : p.hot_starts;
        const uint16_t a = from[static_cast<size_t>(pick(rng, static_cast<int>(from.size())))];
        // A hook inside the subroutine must not call it again.
        if (kind == kHookCallsFrozen && a >= 0x0180 && a < 0x0200) kind = kHookDeclines;
        r->hook_users[static_cast<size_t>(i)] = HookUser{&r->trace, kind, 0};
        ASSERT_EQ(add_hook(m, pick(rng, 2) ? -1 : 1 + pick(rng, 3), a, random_hook,
                           &r->hook_users[static_cast<size_t>(i)]),
                  0);
    }
    const int watches = pick(rng, 9);
    for (int i = 0; i < watches; i++) {
        const int offset = pick(rng, 3) ? pick(rng, 0x10) : pick(rng, 0x2000);
        const uint16_t a = static_cast<uint16_t>(0xC000 + offset);
        ASSERT_EQ(add_write_watch(m, a, random_watch, &r->trace), 0);
    }
    if (pick(rng, 2)) {
        m->reti_observer = random_reti;
        m->interrupt_observer = random_interrupt;
        m->observer_user = &r->trace;
    }
}

void frame(Runner* r) {
    r->m->options.run_fast = r->fast;
    run_frame(r->m.get());
}

int slice(Runner* r, int32_t stop_pc, int32_t stop_sp, int64_t* budget) {
    r->m->options.run_fast = r->fast;
    return run_until(r->m.get(), stop_pc, stop_sp, budget);
}

class FastRandom : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FastRandom, SameAsThePreciseInterpreter) {
    const uint32_t seed = GetParam();
    Rng rng(seed * 7919u + 1);
    const Program program = make_program(rng);
    Runner runners[3];
    runners[0].fast = nullptr;
    runners[1].fast = run_fast;
    runners[2].fast = run_fast_switch;
    for (Runner& r : runners) {
        set_up(&r, program, seed);
        if (HasFatalFailure()) return;
    }
    for (int f = 0; f < kFrames; f++) {
        for (Runner& r : runners) frame(&r);
        for (int i = 1; i < 3; i++)
            ASSERT_EQ(difference(runners[0], runners[i]), "") << "runner " << i << " frame " << f;
    }
    // Runs to a stop point with small budgets: the stop, the budget and the accelerations' share of it.
    for (int n = 0; n < 30; n++) {
        const int64_t budget = 1 + pick(rng, 400);
        const uint16_t stop =
            program.starts[static_cast<size_t>(pick(rng, static_cast<int>(program.starts.size())))];
        int results[3];
        int64_t left[3];
        for (int i = 0; i < 3; i++) {
            left[i] = budget;
            results[i] = slice(&runners[i], stop, runners[i].m->s.sp, &left[i]);
        }
        for (int i = 1; i < 3; i++) {
            ASSERT_EQ(results[0], results[i]) << "runner " << i << " slice " << n;
            ASSERT_EQ(left[0], left[i]) << "runner " << i << " slice " << n;
            ASSERT_EQ(difference(runners[0], runners[i]), "") << "runner " << i << " slice " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, FastRandom, ::testing::Range(1u, 1u + kSeeds));

// The random programs are only worth as much as the paths they take: every
// kind of hand-over, the careful tables, the accelerations and the host calls.
TEST(FastRandomPrograms, ReachEveryPath) {
    FastStats stats{};
    size_t watch_calls = 0;
    size_t nested_runs = 0;
    for (uint32_t seed = 1; seed <= kSeeds; seed++) {
        Rng rng(seed * 7919u + 1);
        const Program program = make_program(rng);
        Runner r;
        r.fast = run_fast;
        set_up(&r, program, seed);
        r.m->options.fast_stats = &stats;
        for (int f = 0; f < kFrames; f++) frame(&r);
        r.m->options.fast_stats = nullptr;
        for (uint32_t e : r.trace.events) {
            watch_calls += (e >> 24) == 2;
            nested_runs += (e >> 24) >= 5;
        }
    }
    EXPECT_GT(stats.careful, 0u);
    EXPECT_GT(stats.accelerated, 0u);
    EXPECT_GT(stats.exits[kRunBudgetOut], 0u);
    EXPECT_GT(stats.exits[kRunStopped], 0u);
    EXPECT_GT(stats.handed_instructions, 0u);
    EXPECT_GT(stats.handed_interrupts, 0u);
    EXPECT_GT(stats.handed_halted, 0u);
    EXPECT_GT(stats.handed_hooks, 0u);
    EXPECT_GT(watch_calls, 0u);
    EXPECT_GT(nested_runs, 0u);
}

}  // namespace
