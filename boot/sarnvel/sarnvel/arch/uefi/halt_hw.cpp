/*
 * Parks the processor for good, looping because an NMI can still end a hlt.
 */
#include "arch/uefi/machine.h"

void HaltForever() {
  for (;;) __asm__ __volatile__("cli; hlt");
}
