/*
 * Turns SM83 assembly text into bytes of a ROM image in two passes. asm_text walks the source line
 * by line, records labels, and matches each instruction against a table built from sm83_template,
 * so one decoder defines both the opcode texts and what the assembler accepts. Operand values are
 * written as zeros at first and queued as fixups; asm_finish evaluates them once the labels are
 * known and patches the image. The Assembler struct carries the state between calls: image, bank
 * and address, labels, pending fixups and the first error. asm_init has to come first and
 * asm_finish last.
 */
#include "tests/support/asm.h"

#include <cctype>
#include <cstdio>

#include "tests/support/rom_builder.h"

namespace {

// How store_value checks and encodes an operand. The first two and the last two fill one byte,
// kAbs16 fills two; kSigned8 is the one its default branch handles.
enum FixupKind { kAbs8, kHigh8, kAbs16, kRel8, kSigned8 };

// Indexed by the three-bit register field of an opcode, so the order is fixed by the encoding;
// index 6 is memory at hl, not a register.
const char* const kR[8] = {"b", "c", "d", "e", "h", "l", "(hl)", "a"};
const char* const kRp[4] = {"bc", "de", "hl", "sp"};
// Used by push and pop, where the fourth pair is af instead of sp.
const char* const kRp2[4] = {"bc", "de", "hl", "af"};
const char* const kCc[4] = {"nz", "z", "nc", "c"};
// The entries carry their own space or "a," so that a register or "n8" can be appended directly.
// Only add, adc and sbc name the accumulator, which is why assemble_instruction drops a leading
// "a" for the others.
const char* const kAlu[8] = {"add a,", "adc a,", "sub ", "sbc a,", "and ", "xor ", "or ", "cp "};
const char* const kRot[8] = {"rlc", "rrc", "rl", "rr", "sla", "sra", "swap", "srl"};

// One opcode's canonical text, already split the same way as a source line, so that both sides can
// be compared as strings.
struct Template {
    bool cb;
    uint8_t opcode;
    std::string mnemonic;
    std::vector<std::string> operands;
};

std::string trim(const std::string& s) {
    size_t a = 0;
    size_t b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
    return s.substr(a, b - a);
}

std::string lower(std::string s) {
    // The cast to unsigned char matters: the C character functions are undefined for negative
    // values other than EOF, which a plain char may hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string squeeze(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(c);
    }
    return out;
}

// Splits at commas and removes all whitespace inside each operand, so "a, ( hl+ )" gives "a" and
// "(hl+)". Blank text gives no operands, but a stray comma gives an empty one, which then fails to
// match or evaluate.
std::vector<std::string> split_operands(const std::string& rest) {
    std::vector<std::string> out;
    if (trim(rest).empty()) return out;
    std::string cur;
    for (char c : rest) {
        if (c == ',') {
            out.push_back(squeeze(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    out.push_back(squeeze(cur));
    return out;
}

void split_instruction(const std::string& text, std::string* mnemonic, std::vector<std::string>* operands) {
    const std::string t = trim(text);
    size_t i = 0;
    while (i < t.size() && !std::isspace(static_cast<unsigned char>(t[i]))) i++;
    *mnemonic = t.substr(0, i);
    *operands = split_operands(t.substr(i));
}

const std::vector<Template>& templates() {
    // Built on first use and kept for the rest of the run. The order is by opcode, plain opcodes
    // before CB ones, and assemble_instruction takes the first match.
    static const std::vector<Template> table = [] {
        std::vector<Template> t;
        for (int cb = 0; cb < 2; cb++) {
            for (int op = 0; op < 256; op++) {
                const std::string text = sm83_template(cb != 0, static_cast<uint8_t>(op));
                // Opcodes without a text are left out, so no source line can produce them.
                if (text.empty()) continue;
                Template e;
                e.cb = cb != 0;
                e.opcode = static_cast<uint8_t>(op);
                split_instruction(text, &e.mnemonic, &e.operands);
                t.push_back(e);
            }
        }
        return t;
    }();
    return table;
}

// Names that can't be labels. Without this, "ld a,b" could also fit "ld a,n8" with b read as a
// label still to come.
bool is_register_name(const std::string& s) {
    static const char* const kNames[] = {"a",  "b",  "c",  "d",  "e",  "h", "l",  "f",   "af",
                                         "bc", "de", "hl", "sp", "nz", "z", "nc", "hli", "hld"};
    for (const char* n : kNames) {
        if (s == n) return true;
    }
    return false;
}

bool is_ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Linear search for a name already in lower case, as labels are stored; with equal names the first
// one wins.
int label_index(const Assembler* as, const std::string& name) {
    for (size_t i = 0; i < as->label_names.size(); i++) {
        if (as->label_names[i] == name) return static_cast<int>(i);
    }
    return -1;
}

// Evaluates "term (+|- term)*". False on a syntax error; *unresolved is set when
// a label is not defined yet.
bool eval(const Assembler* as, const std::string& e, uint16_t here, int64_t* value, bool* unresolved) {
    *unresolved = false;
    *value = 0;
    // The spaces are already gone here, since split_operands squeezed them out. One leading sign
    // is allowed; after that, signs only stand between terms, so "1+-2" is refused.
    size_t i = 0;
    int sign = 1;
    if (i < e.size() && (e[i] == '-' || e[i] == '+')) {
        sign = e[i] == '-' ? -1 : 1;
        i++;
    }
    bool any = false;
    for (;;) {
        // Reached with an empty expression or after a trailing operator, as in "label+".
        if (i >= e.size()) return false;
        int64_t term = 0;
        const char c = e[i];
        // A dollar sign starts a hex number only if a hex digit follows: "$ff" is 255, while "$"
        // and "$+2" use the current address.
        if (c == '$' && (i + 1 >= e.size() || !std::isxdigit(static_cast<unsigned char>(e[i + 1])))) {
            term = here;
            i++;
        } else if (c == '$' || (c == '0' && i + 1 < e.size() && (e[i + 1] == 'x' || e[i + 1] == 'b'))) {
            int base = 16;
            if (c == '$') {
                i++;
            } else {
                base = e[i + 1] == 'x' ? 16 : 2;
                i += 2;
            }
            const size_t start = i;
            // Scans hex digits even for binary, so "0b12" is refused at the 2 and not cut short
            // after the 1.
            while (i < e.size() && std::isxdigit(static_cast<unsigned char>(e[i]))) {
                const char d = e[i];
                const int digit =
                    std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : std::tolower(d) - 'a' + 10;
                if (digit >= base) return false;
                term = term * base + digit;
                i++;
            }
            // A prefix with no digits after it, such as "0x".
            if (i == start) return false;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i < e.size() && std::isdigit(static_cast<unsigned char>(e[i])))
                term = term * 10 + (e[i++] - '0');
        } else if (is_ident_start(c)) {
            const size_t start = i;
            while (i < e.size() && is_ident_char(e[i])) i++;
            const std::string name = e.substr(start, i - start);
            if (is_register_name(name)) return false;
            const int li = label_index(as, name);
            // An unknown label counts as 0 and parsing goes on, so the syntax of the rest is still
            // checked. The value means nothing while *unresolved is set.
            if (li < 0) {
                *unresolved = true;
            } else {
                term = as->label_addresses[li];
            }
        } else {
            return false;
        }
        *value += sign * term;
        any = true;
        if (i == e.size()) break;
        if (e[i] != '+' && e[i] != '-') return false;
        sign = e[i] == '-' ? -1 : 1;
        i++;
    }
    return any;
}

// Keeps the first error and ignores later ones. It returns false so that callers can report and
// leave in one statement.
bool fail(Assembler* as, const std::string& message) {
    if (as->error.empty()) as->error = "line " + std::to_string(as->line) + ": " + message;
    return false;
}

// Maps a CPU address to an image offset. Below 0x4000 it is bank 0 whatever the current bank;
// above, bank 3 at 0x4123 gives 0xC000 + 0x123 = 0xC123. Each emitted byte passes through here, so
// code that grows into the header, past 0x7FFF or past the image stops with an error.
bool rom_offset(Assembler* as, uint32_t address, uint32_t* offset) {
    if (address >= 0x8000) return fail(as, "code must lie below 0x8000");
    const uint32_t off = address < 0x4000 ? address : as->bank * 16384 + (address - 0x4000);
    if (off >= as->rom.size()) return fail(as, "bank beyond the ROM image");
    if (off >= 0x104 && off < 0x150) return fail(as, "code overlaps the cartridge header");
    *offset = off;
    return true;
}

// The address moves on only after a successful write.
bool emit(Assembler* as, uint8_t v) {
    uint32_t off = 0;
    if (!rom_offset(as, as->address, &off)) return false;
    as->rom[off] = v;
    as->address++;
    return true;
}

// Writes a resolved operand value, checking its range.
bool store_value(Assembler* as, const AsmFixup& f, int64_t v) {
    switch (f.kind) {
    case kAbs8:
        // Accepts both signed and unsigned spellings of a byte: -1 and 255 both store 0xFF.
        if (v < -128 || v > 255) return fail(as, "byte out of range: " + f.expr);
        as->rom[f.offset] = static_cast<uint8_t>(v);
        return true;
    case kHigh8:
        // Takes the full address or just its low byte: 0xFF44 and 0x44 both store 0x44.
        if (!((v >= 0 && v <= 0xFF) || (v >= 0xFF00 && v <= 0xFFFF)))
            return fail(as, "not a 0xFFxx address: " + f.expr);
        as->rom[f.offset] = static_cast<uint8_t>(v);
        return true;
    case kAbs16:
        if (v < -32768 || v > 0xFFFF) return fail(as, "word out of range: " + f.expr);
        // Low byte first, as the CPU reads words: 0x1234 is stored as 34 12.
        as->rom[f.offset] = static_cast<uint8_t>(v);
        as->rom[f.offset + 1] = static_cast<uint8_t>(v >> 8);
        return true;
    case kRel8: {
        // The distance counts from the end of the instruction. A jr at 0x154 ends at 0x156, so a
        // target of 0x153 gives -3, stored as 0xFD.
        const int64_t d = v - f.next_address;
        if (d < -128 || d > 127) return fail(as, "jump target out of reach: " + f.expr);
        as->rom[f.offset] = static_cast<uint8_t>(d);
        return true;
    }
    default:
        if (v < -128 || v > 127) return fail(as, "signed byte out of range: " + f.expr);
        as->rom[f.offset] = static_cast<uint8_t>(v);
        return true;
    }
}

// Emits the placeholder bytes of one operand and resolves it now or later.
bool emit_operand(Assembler* as, int kind, const std::string& expr, uint16_t instr_address, int size) {
    AsmFixup f;
    // The offset is taken before the zero bytes go out, because emitting them moves the address
    // past the operand.
    if (!rom_offset(as, as->address, &f.offset)) return false;
    for (int i = 0; i < size; i++) {
        if (!emit(as, 0)) return false;
    }
    f.instr_address = instr_address;
    f.next_address = 0;  // set by the caller once the instruction is complete
    f.kind = kind;
    f.line = as->line;
    f.expr = expr;
    // Queued even if the value is already known, so that range checks and encoding happen in one
    // place, store_value.
    as->fixups.push_back(f);
    return true;
}

// Does the operand text fit the template operand? Sets the operand's
// expression, kind and size when it is a placeholder.
bool match_operand(const Assembler* as, const std::string& pattern, const std::string& text,
                   std::string* expr, int* kind, int* size) {
    int64_t v = 0;
    bool unresolved = false;
    // Only the syntax counts here: labels may still be undefined and the value is dropped, so 0
    // serves as the current address.
    auto is_expr = [&](const std::string& e) { return eval(as, e, 0, &v, &unresolved); };
    auto inner = [](const std::string& s) -> std::string {
        if (s.size() < 3 || s.front() != '(' || s.back() != ')') return "";
        return s.substr(1, s.size() - 2);
    };
    *size = 0;
    if (pattern == "n8" || pattern == "e8" || pattern == "s8" || pattern == "n16" || pattern == "a16") {
        // A leading parenthesis means a memory operand, so "ld a,(0xC000)" skips the immediate
        // form "ld a,n8" and goes on to "ld a,(a16)".
        if (text.empty() || text.front() == '(' || !is_expr(text)) return false;
        *expr = text;
        *kind = pattern == "n8" ? kAbs8 : pattern == "e8" ? kRel8 : pattern == "s8" ? kSigned8 : kAbs16;
        *size = (pattern == "n16" || pattern == "a16") ? 2 : 1;
        return true;
    }
    if (pattern == "(a8)" || pattern == "(a16)") {
        const std::string in = inner(text);
        // Register names fail as expressions, so "(hl)" or "(c)" is not taken for an address.
        if (in.empty() || !is_expr(in)) return false;
        *expr = in;
        *kind = pattern == "(a8)" ? kHigh8 : kAbs16;
        *size = pattern == "(a8)" ? 1 : 2;
        return true;
    }
    if (pattern == "sp+s8") {
        if (text.size() < 4 || text.compare(0, 2, "sp") != 0 || (text[2] != '+' && text[2] != '-'))
            return false;
        // Keeps the minus but drops the plus: "sp-3" leaves "-3" and "sp+3" leaves "3".
        const std::string e = text[2] == '-' ? "-" + text.substr(3) : text.substr(3);
        if (!is_expr(e)) return false;
        *expr = e;
        *kind = kSigned8;
        *size = 1;
        return true;
    }
    // Fixed operands such as "hl", "(hl+)" or the bit number in "bit 7,h" must be the same text;
    // size 0 tells the caller there is nothing to emit.
    return pattern == text;
}

bool assemble_instruction(Assembler* as, std::string mnemonic, std::vector<std::string> ops) {
    const uint16_t here = static_cast<uint16_t>(as->address);
    // Accepted spellings beside the canonical ones.
    if (mnemonic == "jp" && ops.size() == 1 && ops[0] == "(hl)") ops[0] = "hl";
    // The templates spell the forms with "(c)" as ld, so ldh has to be renamed to find them.
    if (mnemonic == "ldh" && ops.size() == 2 && (ops[0] == "(c)" || ops[1] == "(c)")) mnemonic = "ld";
    if ((mnemonic == "sub" || mnemonic == "and" || mnemonic == "xor" || mnemonic == "or" ||
         mnemonic == "cp") &&
        ops.size() == 2 && ops[0] == "a") {
        ops.erase(ops.begin());
    }
    // Handled apart from the table, whose rst entries hold fixed text such as "0x18". Evaluating
    // the operand lets 24 or $18 work too. The vector is itself the opcode's middle bits: 0xC7 |
    // 0x18 = 0xDF. It must be known now, because it goes into the opcode and leaves no fixup.
    if (mnemonic == "rst") {
        int64_t v = 0;
        bool unresolved = false;
        if (ops.size() != 1 || !eval(as, ops[0], here, &v, &unresolved) || unresolved || v < 0 || v > 0x38 ||
            (v & 7) != 0) {
            return fail(as, "rst needs one of 0x00, 0x08, ..., 0x38");
        }
        return emit(as, static_cast<uint8_t>(0xC7 | v));
    }

    for (const Template& t : templates()) {
        if (t.mnemonic != mnemonic || t.operands.size() != ops.size()) continue;
        std::vector<std::string> exprs(ops.size());
        std::vector<int> kinds(ops.size());
        std::vector<int> sizes(ops.size());
        bool ok = true;
        for (size_t i = 0; i < ops.size() && ok; i++) {
            ok = match_operand(as, t.operands[i], ops[i], &exprs[i], &kinds[i], &sizes[i]);
        }
        if (!ok) continue;

        // Remembers where this instruction's fixups start, so that the loop after the operands can
        // fill in next_address, known only once the last byte is out.
        const size_t first_fixup = as->fixups.size();
        if (t.cb && !emit(as, 0xCB)) return false;
        if (!emit(as, t.opcode)) return false;
        // stop is followed by a zero byte here, which its template text doesn't show.
        if (!t.cb && t.opcode == 0x10 && !emit(as, 0x00)) return false;
        for (size_t i = 0; i < ops.size(); i++) {
            if (sizes[i] > 0 && !emit_operand(as, kinds[i], exprs[i], here, sizes[i])) return false;
        }
        for (size_t i = first_fixup; i < as->fixups.size(); i++) {
            as->fixups[i].next_address = static_cast<uint16_t>(as->address);
        }
        return true;
    }
    std::string joined;
    for (size_t i = 0; i < ops.size(); i++) joined += (i ? "," : " ") + ops[i];
    return fail(as, "no such instruction: " + mnemonic + joined);
}

// Handles db and dw. Each value becomes a fixup, so forward labels work, and "$" means the start
// of the directive for every value on the line.
bool data_directive(Assembler* as, const std::vector<std::string>& ops, int size) {
    if (ops.empty()) return fail(as, "data directive without values");
    const uint16_t here = static_cast<uint16_t>(as->address);
    for (const std::string& op : ops) {
        int64_t v = 0;
        bool unresolved = false;
        if (!eval(as, op, here, &v, &unresolved)) return fail(as, "bad value: " + op);
        const size_t first = as->fixups.size();
        if (!emit_operand(as, size == 1 ? kAbs8 : kAbs16, op, here, size)) return false;
        as->fixups[first].next_address = static_cast<uint16_t>(as->address);
    }
    return true;
}

bool assemble_line(Assembler* as, std::string text) {
    const size_t comment = text.find(';');
    if (comment != std::string::npos) text.resize(comment);
    // Everything is lowered before parsing, which makes mnemonics, labels and hex digits
    // case-insensitive.
    text = trim(lower(text));

    // Leading label definitions.
    for (;;) {
        // Takes labels off the front until none is left, so a line may hold several, with or
        // without an instruction after them.
        size_t i = 0;
        while (i < text.size() && is_ident_char(text[i])) i++;
        if (i == 0 || i >= text.size() || text[i] != ':' || !is_ident_start(text[0])) break;
        const std::string name = text.substr(0, i);
        if (is_register_name(name)) return fail(as, "a register name cannot be a label: " + name);
        if (label_index(as, name) >= 0) return fail(as, "label defined twice: " + name);
        asm_label(as, name.c_str());
        text = trim(text.substr(i + 1));
    }
    if (text.empty()) return true;

    std::string mnemonic;
    std::vector<std::string> ops;
    split_instruction(text, &mnemonic, &ops);
    if (mnemonic == "db") return data_directive(as, ops, 1);
    if (mnemonic == "dw") return data_directive(as, ops, 2);
    if (mnemonic == "org" || mnemonic == "bank") {
        int64_t v = 0;
        bool unresolved = false;
        // The value must be known at once, because the addresses of all following code and labels
        // depend on it; a forward label is refused.
        if (ops.size() != 1 || !eval(as, ops[0], static_cast<uint16_t>(as->address), &v, &unresolved) ||
            unresolved || v < 0) {
            return fail(as, mnemonic + " needs a known value");
        }
        if (mnemonic == "bank") {
            // Bank 0 is refused since this directive places code at 0x4000. The bank's first byte
            // must lie in the image: with 65536 bytes, bank 3 starts at 49152 and passes, bank 4
            // does not.
            if (v < 1 || static_cast<uint64_t>(v) * 16384 >= as->rom.size()) return fail(as, "no such bank");
            asm_org(as, static_cast<uint32_t>(v), 0x4000);
        } else {
            if (v >= 0x8000) return fail(as, "code must lie below 0x8000");
            // The current bank is kept, even for an address below 0x4000, and applies again once
            // the address reaches 0x4000.
            asm_org(as, as->bank, static_cast<uint16_t>(v));
        }
        return true;
    }
    return assemble_instruction(as, mnemonic, ops);
}

}  // namespace

// Splits the opcode into bit fields: x the top two bits, y the middle three, z the low three, p
// the upper two bits of y. 0x46 has x=1, y=0, z=6 and gives "ld b,(hl)"; with cb set, 0x7C has
// x=1, y=7, z=4 and gives "bit 7,h".
std::string sm83_template(bool cb, uint8_t op) {
    const int x = op >> 6;
    const int y = (op >> 3) & 7;
    const int z = op & 7;
    const int p = y >> 1;
    if (cb) {
        const std::string r = kR[z];
        if (x == 0) return std::string(kRot[y]) + " " + r;
        static const char* const kBitOps[4] = {"", "bit", "res", "set"};
        return std::string(kBitOps[x]) + " " + std::to_string(y) + "," + r;
    }
    if (x == 1) {
        // By the pattern this would read "ld (hl),(hl)"; the CPU uses that slot for halt.
        if (op == 0x76) return "halt";
        return std::string("ld ") + kR[y] + "," + kR[z];
    }
    if (x == 2) return std::string(kAlu[y]) + kR[z];
    // Opcodes that don't follow the field patterns are named one by one and must be caught before
    // the general rules below.
    switch (op) {
    case 0x00: return "nop";
    case 0x02: return "ld (bc),a";
    case 0x12: return "ld (de),a";
    case 0x22: return "ld (hl+),a";
    case 0x32: return "ld (hl-),a";
    case 0x0A: return "ld a,(bc)";
    case 0x1A: return "ld a,(de)";
    case 0x2A: return "ld a,(hl+)";
    case 0x3A: return "ld a,(hl-)";
    case 0x07: return "rlca";
    case 0x0F: return "rrca";
    case 0x17: return "rla";
    case 0x1F: return "rra";
    case 0x27: return "daa";
    case 0x2F: return "cpl";
    case 0x37: return "scf";
    case 0x3F: return "ccf";
    case 0x08: return "ld (a16),sp";
    case 0x10: return "stop";
    case 0x18: return "jr e8";
    case 0xC9: return "ret";
    case 0xD9: return "reti";
    case 0xC3: return "jp a16";
    case 0xE9: return "jp hl";
    case 0xCD: return "call a16";
    case 0xE0: return "ldh (a8),a";
    case 0xF0: return "ldh a,(a8)";
    case 0xE2: return "ld (c),a";
    case 0xF2: return "ld a,(c)";
    case 0xEA: return "ld (a16),a";
    case 0xFA: return "ld a,(a16)";
    case 0xE8: return "add sp,s8";
    case 0xF8: return "ld hl,sp+s8";
    case 0xF9: return "ld sp,hl";
    case 0xF3: return "di";
    case 0xFB: return "ei";
    default: break;
    }
    if (x == 0) {
        switch (z) {
        case 0:
            if (y >= 4) return std::string("jr ") + kCc[y - 4] + ",e8";
            break;
        // The low bit of y chooses the operation and p the pair: 0x21 is "ld hl,n16", 0x29 is "add
        // hl,hl".
        case 1: return (y & 1) ? std::string("add hl,") + kRp[p] : std::string("ld ") + kRp[p] + ",n16";
        case 3: return std::string((y & 1) ? "dec " : "inc ") + kRp[p];
        case 4: return std::string("inc ") + kR[y];
        case 5: return std::string("dec ") + kR[y];
        case 6: return std::string("ld ") + kR[y] + ",n8";
        default: break;
        }
        return "";
    }
    // x == 3
    switch (z) {
    case 0:
        if (y < 4) return std::string("ret ") + kCc[y];
        break;
    case 1:
        if (!(y & 1)) return std::string("pop ") + kRp2[p];
        break;
    case 2:
        if (y < 4) return std::string("jp ") + kCc[y] + ",a16";
        break;
    case 4:
        if (y < 4) return std::string("call ") + kCc[y] + ",a16";
        break;
    case 5:
        // Odd y falls through to the empty text: 0xCD was caught above, and 0xDD, 0xED and 0xFD
        // are unused.
        if (!(y & 1)) return std::string("push ") + kRp2[p];
        break;
    case 6: return std::string(kAlu[y]) + "n8";
    case 7: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "rst 0x%02x", y * 8);
        return buf;
    }
    default: break;
    }
    return "";
}

// Drops all earlier labels, fixups and errors, so one Assembler can be used again for another
// program.
void asm_init(Assembler* as, uint32_t banks, uint8_t cart_type, uint8_t ram_code) {
    *as = Assembler{};
    as->rom = make_rom(banks, cart_type, ram_code);
    // Cartridge entry: nop; jp 0x0150.
    as->rom[0x100] = 0x00;
    // The jump's target is stored low byte first. These bytes go straight into the image, ending
    // at 0x103 just before the header, without moving the assembly address.
    as->rom[0x101] = 0xC3;
    as->rom[0x102] = 0x50;
    as->rom[0x103] = 0x01;
    asm_org(as, 1, 0x150);
}

// Nothing is checked here; an address or bank outside the image is reported when the next byte is
// emitted.
void asm_org(Assembler* as, uint32_t bank, uint16_t address) {
    as->bank = bank;
    as->address = address;
}

// The result isn't returned, but a failure stays in as->error, which makes asm_text and asm_finish
// return false.
void asm_byte(Assembler* as, uint8_t value) { emit(as, value); }

void asm_label(Assembler* as, const char* name) {
    as->label_names.push_back(lower(name));
    as->label_addresses.push_back(static_cast<uint16_t>(as->address));
}

// Can be called several times to append source; line numbers run on from the previous call.
bool asm_text(Assembler* as, const char* source) {
    const std::string src = source;
    size_t start = 0;
    while (start <= src.size()) {
        size_t end = src.find('\n', start);
        if (end == std::string::npos) end = src.size();
        as->line++;
        if (!assemble_line(as, src.substr(start, end - start))) return false;
        start = end + 1;
    }
    return as->error.empty();
}

bool asm_finish(Assembler* as) {
    for (const AsmFixup& f : as->fixups) {
        int64_t v = 0;
        bool unresolved = false;
        // Restores the operand's source line, so an error found now names that line and not the
        // last one read.
        as->line = f.line;
        if (!eval(as, f.expr, f.instr_address, &v, &unresolved)) return fail(as, "bad expression: " + f.expr);
        if (unresolved) return fail(as, "undefined label in: " + f.expr);
        if (!store_value(as, f, v)) return false;
    }
    // Applied fixups are dropped, so that more text can be added and finished again without
    // patching the old operands twice.
    as->fixups.clear();
    return as->error.empty();
}

bool assemble(Assembler* as, const char* source, uint32_t banks) {
    asm_init(as, banks);
    return asm_text(as, source) && asm_finish(as);
}

int32_t asm_label_address(const Assembler* as, const char* name) {
    const int i = label_index(as, lower(name));
    // The wider signed return type keeps -1 apart from every 16-bit address.
    return i < 0 ? -1 : as->label_addresses[i];
}
