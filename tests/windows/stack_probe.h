// Calls a function the way a 32-bit Windows host calls a __stdcall export and
// measures how many bytes of arguments the function removed from the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace stdcall_check {

// What a caller must know about a function type: the bytes of arguments it
// pushes (each argument takes at least one 4-byte slot), whether the result
// comes back on the x87 stack, and whether the callee removes the arguments.
template <typename Function>
struct FunctionShape;

template <typename Result, typename... Arguments>
struct FunctionShape<Result(Arguments...)> {
    static constexpr size_t argument_bytes = (size_t{0} + ... + ((sizeof(Arguments) + 3) / 4 * 4));
    static constexpr bool returns_float = std::is_floating_point_v<Result>;
    static constexpr bool callee_pops = false;
};

#if defined(__i386__)
// The calling convention is part of a function's type.
template <typename Result, typename... Arguments>
struct FunctionShape<Result __attribute__((stdcall))(Arguments...)> : FunctionShape<Result(Arguments...)> {
    static constexpr bool callee_pops = true;
};
#endif

struct ProbeResult {
    int32_t bytes_removed;  // by the callee: the argument bytes for __stdcall, 0 for cdecl
    uint32_t eax;           // integer result
    float st0;              // floating-point result, when asked for
};

#if defined(__i386__)
// Pushes `count` 32-bit slots (arguments[0] last, so it is the first
// argument), calls `function` with the stack 16-byte aligned, and compares the
// stack pointer after the call with the one before the pushes. A float result
// is popped from the x87 stack when `returns_float` is set.
ProbeResult Probe(const void *function, const uint32_t *arguments, uint32_t count, bool returns_float);
#endif

} // namespace stdcall_check
