#include "stack_probe.h"

#if defined(__i386__)

// int32_t tarnvik_probe_stdcall(const void *function, const uint32_t *arguments,
//                               uint32_t count, uint32_t *eax, float *st0)
// cdecl; returns the bytes the callee removed from the stack. Written in
// assembly so that no compiler-made stack adjustment can hide an imbalance.
extern "C" int32_t tarnvik_probe_stdcall(const void *, const uint32_t *, uint32_t, uint32_t *, float *);

__asm__(
    ".text\n"
    ".globl _tarnvik_probe_stdcall\n"
    "_tarnvik_probe_stdcall:\n"
    "    pushl %ebp\n"
    "    movl  %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl  12(%ebp), %esi\n"      // arguments
    "    movl  16(%ebp), %ecx\n"      // count
    "    leal  0(,%ecx,4), %eax\n"    // argument bytes
    "    movl  %esp, %edx\n"
    "    subl  %eax, %edx\n"
    "    andl  $-16, %edx\n"          // aligned at the call
    "    addl  %eax, %edx\n"
    "    movl  %edx, %esp\n"
    "    movl  %esp, %edi\n"          // stack pointer before the pushes
    "1:  testl %ecx, %ecx\n"
    "    jz    2f\n"
    "    pushl -4(%esi,%ecx,4)\n"     // last argument first
    "    decl  %ecx\n"
    "    jmp   1b\n"
    "2:  call  *8(%ebp)\n"
    "    movl  %esp, %ebx\n"          // stack pointer after the call
    "    movl  20(%ebp), %ecx\n"
    "    testl %ecx, %ecx\n"
    "    jz    3f\n"
    "    movl  %eax, (%ecx)\n"
    "3:  movl  24(%ebp), %ecx\n"
    "    testl %ecx, %ecx\n"
    "    jz    4f\n"
    "    fstps (%ecx)\n"
    "4:  movl  %ebx, %eax\n"
    "    subl  %edi, %eax\n"          // 0 when the callee removed every argument
    "    movl  16(%ebp), %ecx\n"
    "    leal  (%eax,%ecx,4), %eax\n" // bytes removed by the callee
    "    leal  -12(%ebp), %esp\n"
    "    popl  %edi\n"
    "    popl  %esi\n"
    "    popl  %ebx\n"
    "    popl  %ebp\n"
    "    ret\n");

namespace stdcall_check {

ProbeResult Probe(const void *function, const uint32_t *arguments, uint32_t count, bool returns_float) {
    ProbeResult result{};
    result.bytes_removed = tarnvik_probe_stdcall(function, arguments, count, &result.eax,
                                                 returns_float ? &result.st0 : nullptr);
    return result;
}

} // namespace stdcall_check

#endif
