// Serial console redirection: the "redirect=" and "redirectbaudrate=" load options choose a PC
// serial port that the kernel uses as its text console. The loader checks that a UART answers
// there, programs it and hands the settings to the kernel in the loader block.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "osload/serial_record.h"

// I/O base of the port programmed as the terminal, 0 while none is.
uint16_t ActiveTerminalPort();

// Fills the redirection settings from the load options:
// - "redirect=comN": port N (1 0x3F8, 2 0x2F8, 3 0x3E8, 4 0x2E8; any other number counts as 1);
//   "redirect=usebiossettings": only the status text "ACPI SRT/SPCR Table Not Supported...",
//   redirection stays off; any other value: a hexadecimal I/O port address (port number 3).
// - "redirectbaudrate=": 115200, 57600 or 19200 by the value's start, else (and by default)
//   9600.
// Then checks that a UART answers at the port (modem control loopback, else the scratch
// register with all 256 values), programs it (no interrupts, DTR/RTS/OUT2, 8N1, FIFO on) and
// sends ESC "[" "m", waiting about six characters' time after each byte. A port that does not
// answer leaves redirection off without a message. A port that is already the terminal at
// that speed (a second boot attempt) stays on as it is, without being programmed again.
void SetupSerialRedirection(const char* options);

// Forgets the settings and the terminal port, as at the start of the loader.
void ResetSerialRedirection();
