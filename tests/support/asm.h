// A small SM83 assembler for tests: text in the usual mnemonic syntax, labels
// with forward references, assembled into a synthetic ROM image.
//
//   asm_init(&as, 4);
//   ASSERT_TRUE(asm_text(&as, R"(
//       start:  ld hl, 0xC000
//       loop:   ld a, (hl+)
//               jr nz, loop
//               jp start
//   )")) << as.error;
//   ASSERT_TRUE(asm_finish(&as)) << as.error;
//
// Syntax: one instruction per line, ';' starts a comment, "name:" defines a
// label. Operands are numbers (decimal, 0x.. or $..), labels, '$' (the address
// of the current instruction) joined by + and -. JR takes its target address.
// Directives: "org ADDR" (bank 0 below 0x4000, else the current bank),
// "bank N" (switches to bank N at 0x4000), "db v, ..." and "dw v, ...".
// Code must stay clear of the cartridge header (0x0104-0x014F); the default
// origin is 0x0150, and asm_init puts "nop; jp 0x0150" at the entry 0x0100.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AsmFixup {
    uint32_t offset;         // ROM offset of the operand
    uint16_t instr_address;  // address of the instruction ('$', and the JR origin)
    uint16_t next_address;   // address after the instruction
    int kind;
    int line;
    std::string expr;
};

struct Assembler {
    std::vector<uint8_t> rom;
    uint32_t bank = 1;         // bank of 0x4000-0x7FFF
    uint32_t address = 0x150;  // CPU address of the next byte
    std::vector<std::string> label_names;
    std::vector<uint16_t> label_addresses;
    std::vector<AsmFixup> fixups;
    int line = 0;
    std::string error;  // the first error, with its line number
};

// A fresh image of the given banks (see make_rom), origin 0x0150.
void asm_init(Assembler* as, uint32_t banks = 2, uint8_t cart_type = 0x1E, uint8_t ram_code = 3);
void asm_org(Assembler* as, uint32_t bank, uint16_t address);
void asm_byte(Assembler* as, uint8_t value);
void asm_label(Assembler* as, const char* name);
// Assembles lines of text; false (with as->error set) at the first error.
bool asm_text(Assembler* as, const char* source);
// Resolves forward references; false when a label is missing or out of range.
bool asm_finish(Assembler* as);
// asm_init + asm_text + asm_finish.
bool assemble(Assembler* as, const char* source, uint32_t banks = 2);
// The address of a label, or -1 when it is not defined.
int32_t asm_label_address(const Assembler* as, const char* name);

// The canonical text of an opcode in this assembler's syntax, with the operand
// placeholders n8, n16, a16 (jump target), e8 (relative jump target), s8 (signed
// byte), (a8) and (a16);
// empty for the unused opcodes and for the CB prefix itself.
std::string sm83_template(bool cb, uint8_t opcode);
