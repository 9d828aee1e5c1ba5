// Every opcode's length, cycle count and fixed flag results against the published
// SM83 table, and the test assembler's encodings against the same table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/cpu.h"
#include "machine/machine.h"
#include "machine/run.h"
#include "tests/support/asm.h"
#include "tests/support/json_reader.h"
#include "tests/support/rom_builder.h"

namespace {

// Reads the opcode table from a JSON file and uses it as the reference for both the interpreter
// and the test assembler. load_opcode_table turns each entry into an OpcodeEntry, and the fixture
// loads the table before each test and skips the test if that fails. The first test runs
// instructions one at a time through step_one and compares clocks, PC and flags. The second
// rebuilds the assembler's spelling with table_text, then assembles it with concrete operands and
// compares the bytes.
struct OpcodeEntry {
    bool cb;
    uint8_t opcode;
    std::string mnemonic;
    int bytes;
    int cycles_taken;
    int cycles_not_taken;  // -1 for unconditional instructions
    std::vector<std::string> operands;
    std::vector<bool> operand_immediate;
    std::vector<int> operand_step;  // +1 increment, -1 decrement
    std::string flags;              // Z, N, H, C rules: '0', '1', '-' or a letter
};

std::string lower(std::string s) {
    // The cast matters because tolower is undefined for a negative char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Loads both tables; false (with a reason) when the file is missing or malformed.
bool load_opcode_table(std::vector<OpcodeEntry>* out, std::string* why) {
    const std::string path = std::string(CORVANE_SHARED_DIR) + "/reference/sm83-opcodes.json";
    std::string text;
    if (!read_text_file(path, &text)) {
        *why = "opcode table not found at " + path;
        return false;
    }
    JsonValue root;
    if (!json_parse(text, &root, why)) return false;
    for (int cb = 0; cb < 2; cb++) {
        const JsonValue* table = json_member(root, cb ? "cbprefixed" : "unprefixed");
        // Exactly 256 entries are required, so a truncated file counts as a failed load instead of
        // testing fewer opcodes.
        if (!table || table->kind != JsonValue::kObject || table->items.size() != 256) {
            *why = "opcode table lacks a full table";
            return false;
        }
        for (size_t i = 0; i < table->items.size(); i++) {
            const JsonValue& e = table->items[i];
            OpcodeEntry o;
            o.cb = cb != 0;
            // The key is the opcode in hexadecimal; stoi in base 16 also accepts a 0x prefix.
            o.opcode = static_cast<uint8_t>(std::stoi(table->keys[i], nullptr, 16));
            o.mnemonic = lower(json_member(e, "mnemonic")->text);
            o.bytes = static_cast<int>(json_member(e, "bytes")->number);
            const JsonValue& cycles = *json_member(e, "cycles");
            // A conditional instruction lists two counts, the taken one first: JR NZ has 12, then
            // 8.
            o.cycles_taken = static_cast<int>(cycles.items.at(0).number);
            o.cycles_not_taken = cycles.items.size() > 1 ? static_cast<int>(cycles.items[1].number) : -1;
            for (const JsonValue& op : json_member(e, "operands")->items) {
                o.operands.push_back(lower(json_member(op, "name")->text));
                const JsonValue* imm = json_member(op, "immediate");
                o.operand_immediate.push_back(imm && imm->boolean);
                const JsonValue* inc = json_member(op, "increment");
                const JsonValue* dec = json_member(op, "decrement");
                o.operand_step.push_back(inc && inc->boolean ? 1 : dec && dec->boolean ? -1 : 0);
            }
            const JsonValue* flags = json_member(e, "flags");
            // Keeps one character per flag in the order Z, N, H, C, which matches bits 0x80 >> i
            // in the flag check.
            for (const char* f : {"Z", "N", "H", "C"}) o.flags += json_member(*flags, f)->text.at(0);
            out->push_back(o);
        }
    }
    return true;
}

bool is_unused(const OpcodeEntry& o) { return o.mnemonic.rfind("illegal", 0) == 0; }

// Sets F so that the condition named by the first operand holds or fails.
uint8_t flags_for(const std::string& cond, bool taken) {
    // For "nz" to be taken Z must be clear, so want_set is false, differs from taken, and the
    // result is 0; not taken gives 0x80. "c" and "nc" work the same way with 0x10.
    const bool want_set = cond == "z" || cond == "c";
    const uint8_t bit = (cond == "z" || cond == "nz") ? 0x80 : 0x10;
    return (want_set == taken) ? bit : 0;
}

struct OpcodeTableTest : ::testing::Test {
    std::vector<OpcodeEntry> table;
    std::vector<uint8_t> rom = make_rom(4);
    std::unique_ptr<Machine> m = std::make_unique<Machine>();

    void SetUp() override {
        std::string why;
        // A skip inside SetUp also keeps the test body from running, so it does not pass on an
        // empty table.
        if (!load_opcode_table(&table, &why)) GTEST_SKIP() << why;
    }

    struct Outcome {
        uint64_t clocks;
        uint16_t pc;
        uint16_t sp;
        uint8_t f;
    };

    // One step of the instruction at 0x0200, operand bytes 0x80 then 0xC0.
    Outcome step_one(const OpcodeEntry& o, uint8_t f) {
        uint16_t at = 0x200;
        if (o.cb) rom[at++] = 0xCB;
        rom[at++] = o.opcode;
        // The operand bytes form the address 0xC080 in work RAM, the high-page address 0xFF80, or
        // a jump displacement of -128. They are written for shorter instructions too, which simply
        // do not reach them.
        rom[at++] = 0x80;
        rom[at++] = 0xC0;
        // Loading again for each step resets the machine, so memory or registers changed by one
        // opcode do not affect the next.
        EXPECT_EQ(machine_load(m.get(), rom.data(), rom.size(), 48000), 0);
        MachineSnapshot& s = m->s;
        s.pc = 0x200;
        // A push from here lands at 0xCFFF and 0xCFFE, the last two bytes of work RAM bank 0,
        // where pushed_return_address looks.
        s.sp = 0xD000;
        s.a = 0x3C;
        s.f = f;
        // BC, DE and HL become 0xC200, 0xC300 and 0xC100, so accesses through the pairs stay in
        // work RAM, clear of the code and the stack.
        s.b = 0xC2;
        s.c = 0x00;  // LD (C),A reaches P1
        s.d = 0xC3;
        s.e = 0x00;
        s.h = 0xC1;
        s.l = 0x00;
        const uint64_t before = s.now;
        int64_t budget = 10;
        EXPECT_EQ(step_precise(m.get(), kRunUntil | kSingleStep, kNoStop, kNoStop, &budget, 0), kRunStepDone);
        return Outcome{s.now - before, s.pc, s.sp, s.f};
    }

    uint16_t pushed_return_address() const {
        return static_cast<uint16_t>(m->s.wram[0][0xFFE] | (m->s.wram[0][0xFFF] << 8));
    }
};

TEST_F(OpcodeTableTest, LengthsCyclesAndFixedFlagsMatchThePublishedTable) {
    int checked = 0;
    for (const OpcodeEntry& o : table) {
        if (!o.cb && o.opcode == 0xCB) continue;  // the prefix is measured with each CB opcode
        SCOPED_TRACE((o.cb ? "CB " : "") + std::to_string(o.opcode) + " " + o.mnemonic);
        const uint16_t start = 0x200;
        const uint16_t next = static_cast<uint16_t>(start + o.bytes);
        // STOP's operand byte is fetched as a cycle of its own here.
        const int stop_extra = (!o.cb && o.opcode == 0x10) ? 4 : 0;

        // Two counts mean a conditional instruction. It runs once with the condition false and
        // once with it true, and the flag rules further down are not applied to it.
        if (o.cycles_not_taken >= 0) {
            const std::string& cond = o.operands.at(0);
            const Outcome not_taken = step_one(o, flags_for(cond, false));
            EXPECT_EQ(not_taken.clocks, static_cast<uint64_t>(o.cycles_not_taken)) << "not taken";
            EXPECT_EQ(not_taken.pc, next) << "not taken";
            const Outcome taken = step_one(o, flags_for(cond, true));
            EXPECT_EQ(taken.clocks, static_cast<uint64_t>(o.cycles_taken)) << "taken";
            // The target depends on the kind: JP and CALL go to 0xC080, JR to 0x202 - 128 = 0x182.
            // The test therefore asks only that the next instruction was not reached.
            EXPECT_NE(taken.pc, next) << "taken";
            if (o.mnemonic == "call") {
                EXPECT_EQ(pushed_return_address(), next);
            }
            checked++;
            continue;
        }

        // Both starting values are needed: a flag forced to 0 shows only if it was set before, one
        // forced to 1 only if it was clear, and an untouched one has to survive both.
        for (uint8_t f : {uint8_t{0x00}, uint8_t{0xF0}}) {
            const Outcome r = step_one(o, f);
            EXPECT_EQ(r.clocks, static_cast<uint64_t>(o.cycles_taken + stop_extra)) << "F=" << int{f};
            const bool jumps = o.mnemonic == "jp" || o.mnemonic == "jr" || o.mnemonic == "call" ||
                               o.mnemonic == "ret" || o.mnemonic == "reti" || o.mnemonic == "rst";
            if (!jumps) {
                EXPECT_EQ(r.pc, next) << "F=" << int{f};
            }
            if (o.mnemonic == "call" || o.mnemonic == "rst") {
                EXPECT_EQ(pushed_return_address(), next);
            }
            // POP AF fills F from the stack, so there is no fixed result to compare.
            if (o.mnemonic == "pop" && o.operands.at(0) == "af") continue;
            for (int i = 0; i < 4; i++) {
                const uint8_t bit = static_cast<uint8_t>(0x80 >> i);
                // A letter means the flag depends on the operands; it matches none of the three
                // rules and goes unchecked.
                const char rule = o.flags[i];
                if (rule == '0') {
                    EXPECT_EQ(r.f & bit, 0) << "flag "
                                            << "ZNHC"[i] << " F=" << int{f};
                }
                if (rule == '1') {
                    EXPECT_EQ(r.f & bit, bit) << "flag "
                                              << "ZNHC"[i] << " F=" << int{f};
                }
                if (rule == '-') {
                    EXPECT_EQ(r.f & bit, f & bit) << "flag "
                                                  << "ZNHC"[i] << " F=" << int{f};
                }
            }
            EXPECT_EQ(r.f & 0x0F, 0);
        }
        checked++;
    }
    // Two tables of 256 entries, less the CB prefix itself.
    EXPECT_EQ(checked, 511);
}

// The table's operand list in the assembler's spelling.
std::string table_text(const OpcodeEntry& o) {
    std::string text = o.mnemonic;
    // The table calls the forms that address through C "ldh"; the assembler writes them as "ld".
    if (text == "ldh" && o.operands.size() == 2 && (o.operands[0] == "c" || o.operands[1] == "c"))
        text = "ld";
    std::vector<std::string> ops;
    for (size_t i = 0; i < o.operands.size(); i++) {
        std::string name = o.operands[i];
        // Restart targets such as $38 become 0x38.
        if (name.size() == 3 && name[0] == '$') name = "0x" + name.substr(1);
        if (o.operand_step[i] > 0) name += "+";
        if (o.operand_step[i] < 0) name += "-";
        // The step sign goes on first, so a stepping HL ends up as "(hl+)" and not "(hl)+".
        if (!o.operand_immediate[i]) name = "(" + name + ")";
        ops.push_back(name);
    }
    if (text == "stop") ops.clear();
    // ADD SP and LD HL,SP+ take a signed byte, not a jump target.
    if ((text == "add" && ops.size() == 2 && ops[0] == "sp") || (ops.size() == 3 && ops[1] == "sp+")) {
        ops.back() = "s8";
    }
    if (ops.size() == 3 && ops[1] == "sp+") {
        // Joins three operands into two, giving "hl,sp+s8". This comes after the rename to s8,
        // which has to find the last operand still separate.
        ops[1] += ops[2];
        ops.pop_back();
    }
    // SUB, AND, XOR, OR and CP are written without the A.
    if ((text == "sub" || text == "and" || text == "xor" || text == "or" || text == "cp") &&
        ops.size() == 2) {
        ops.erase(ops.begin());
    }
    for (size_t i = 0; i < ops.size(); i++) text += (i ? "," : " ") + ops[i];
    return text;
}

TEST_F(OpcodeTableTest, AssemblerEncodesEveryOpcodeAsTheTableSpellsIt) {
    for (const OpcodeEntry& o : table) {
        const std::string tmpl = sm83_template(o.cb, o.opcode);
        SCOPED_TRACE((o.cb ? "CB " : "") + std::to_string(o.opcode) + " " + tmpl);
        if (is_unused(o) || (!o.cb && o.opcode == 0xCB)) {
            // Unused opcodes and the bare prefix have no template.
            EXPECT_TRUE(tmpl.empty());
            continue;
        }
        EXPECT_EQ(tmpl, table_text(o));

        // Assemble the template with concrete operands and compare the bytes.
        std::string line = tmpl;
        std::vector<uint8_t> expect;
        if (o.cb) expect.push_back(0xCB);
        expect.push_back(o.opcode);
        // STOP is two bytes long although its template shows no operand.
        if (!o.cb && o.opcode == 0x10) expect.push_back(0x00);
        // Swaps a placeholder for a concrete operand and appends the bytes it should encode to. A
        // placeholder that the line lacks adds nothing, so the list of calls below can run for
        // each template.
        auto put = [&](const std::string& from, const std::string& to, std::vector<uint8_t> bytes) {
            const size_t p = line.find(from);
            if (p == std::string::npos) return;
            line.replace(p, from.size(), to);
            expect.insert(expect.end(), bytes.begin(), bytes.end());
        };
        put("n16", "0xC080", {0x80, 0xC0});
        put("(a16)", "(0xC080)", {0x80, 0xC0});
        put("a16", "0xC080", {0x80, 0xC0});
        put("(a8)", "(0xFF80)", {0x80});
        put("n8", "0x80", {0x80});
        put("s8", "-3", {0xFD});
        // $ is the address of the instruction, but the displacement counts from its end: for a
        // two-byte JR, -3 - 2 = -5, or 0xFB.
        put("e8", "$-3", {static_cast<uint8_t>(-3 - o.bytes)});

        Assembler as;
        asm_init(&as, 2);
        // Bank 1 at 0x4000 starts at ROM offset 16384, where the result is read back below.
        asm_org(&as, 1, 0x4000);
        ASSERT_TRUE(asm_text(&as, line.c_str()) && asm_finish(&as)) << as.error;
        EXPECT_EQ(static_cast<int>(expect.size()), o.bytes);
        EXPECT_EQ(as.address - 0x4000u, expect.size());
        const std::vector<uint8_t> got(as.rom.begin() + 16384, as.rom.begin() + 16384 + expect.size());
        EXPECT_EQ(got, expect) << line;
    }
}

}  // namespace
