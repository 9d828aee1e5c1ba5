// The I/O page 0xFF00-0xFF7F and the devices without a unit of their own:
// interrupts, divider and timer, serial port, OAM DMA, KEY1, VBK, SVBK, joypad.
#pragma once

#include <cstdint>

struct Machine;

// Register r is address AND 0x7F. Neither advances time.
uint8_t io_read(Machine* m, uint8_t r);
void io_write(Machine* m, uint8_t r, uint8_t value);

// Ends a pending serial transfer: no partner is connected, so 0xFF arrives.
void serial_complete(Machine* m);

// Stores the host's JoypadBits (1 = pressed); a newly pressed key requests the joypad interrupt.
void set_buttons(Machine* m, uint8_t state);
