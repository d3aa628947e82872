// The stack-protector guard and the handlers that -fstack-protector-strong and
// _FORTIFY_SOURCE call, linked into every program of the Windows build in place of the
// compiler's own support library. That library seeds its guard in a static constructor through
// the legacy CryptoAPI, which loads a provider DLL by name before wWinMain can narrow the DLL
// search path; this guard is seeded from kernel32 calls alone, so no DLL is loaded for it.
//
// This file is compiled without the stack protector: the seeding changes the guard, and a
// protected frame live across the change would fail its own check.
#include <windows.h>

#include <intrin.h>

#include <cstdint>

extern "C" {

// Read by every protected function; seeded before any of them can have a frame (see below).
std::uintptr_t __stack_chk_guard = 0;

[[noreturn]] void __stack_chk_fail();
[[noreturn]] void __chk_fail();

}  // extern "C"

namespace {

std::uint64_t Mix(std::uint64_t x) {
    // The splitmix64 finaliser: every input bit reaches every output bit.
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

// Ends the process at once: no exception handler, atexit routine or DLL detach runs, since the
// stack (and with it any handler an attacker aimed at) can no longer be trusted. __fastfail
// where Windows offers it (8 and later), so the failure reaches error reporting; otherwise
// TerminateProcess. Both end with STATUS_STACK_BUFFER_OVERRUN.
[[noreturn]] void FailFast(unsigned int code) {
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
        // The documented x64 form of __fastfail, which this toolchain does not provide.
        __asm__ volatile("int $0x29" : : "c"(code) : "memory");
    }
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_trap();
}

// The first static constructor of the program, before any constructor that could hold a
// protected frame. The sources are those the platform's own compilers use for their guard
// (time, process and thread ids, tick and performance counters), plus the cycle counter and the
// randomised addresses of the image and the stack; none loads a DLL.
__attribute__((constructor(101))) void SeedStackGuard() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    int onStack = 0;

    std::uint64_t seed =
        Mix((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    seed = Mix(seed ^ static_cast<std::uint64_t>(counter.QuadPart));
    seed = Mix(seed ^ __rdtsc());
    seed = Mix(seed ^
               ((static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) | GetCurrentThreadId()));
    seed = Mix(seed ^ GetTickCount64());
    seed = Mix(seed ^ reinterpret_cast<std::uintptr_t>(&onStack));
    seed = Mix(seed ^ reinterpret_cast<std::uintptr_t>(&__stack_chk_guard));
    // A zero low byte, the guard's first in memory: a string copy that runs over it cannot
    // write it back, and a string read stops before the rest.
    seed &= ~static_cast<std::uint64_t>(0xFF);
    if (seed == 0) {
        seed = 0xDEADBEEF00ull;
    }
    __stack_chk_guard = static_cast<std::uintptr_t>(seed);
}

}  // namespace

extern "C" {

void __stack_chk_fail() {
    FailFast(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE);
}

// A fortified copy or fill would have written past the end of its destination.
void __chk_fail() {
    FailFast(FAST_FAIL_RANGE_CHECK_FAILURE);
}

}  // extern "C"
