// The stack switch (Microsoft x64 calling convention: rcx = new stack pointer, rdx = routine).
// rbx is callee-saved, so it carries the old stack pointer across the call.
#include "arch/uefi/stack.h"

extern "C" [[gnu::naked]] void RunOnStack(uint64_t, void (*)(uint64_t)) {
  asm volatile(
      "pushq %rbx\n\t"
      "movq %rsp, %rbx\n\t"
      "movq %rcx, %rsp\n\t"
      "leaq 16(%rbx), %rcx\n\t"  // the caller's stack pointer before its call
      "callq *%rdx\n\t"
      "movq %rbx, %rsp\n\t"
      "popq %rbx\n\t"
      "retq");
}
