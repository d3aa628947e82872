// overflow_probe MODE: built with the Windows build's hardening flags, it overruns a buffer on
// purpose so a test can see the process end instead of returning.
//   stack      writes past a local array byte by byte (no library call): the stack protector
//   memcpy     copies past a local array through memcpy: _FORTIFY_SOURCE's checked copy
//   strcpy     the same through strcpy
//   within     both kinds of copy, in bounds: prints "returned"
//   guard      prints the stack-protector guard in hex
// Before an overrun it prints "overrunning"; a run that comes back prints "returned".
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

// Lengths come from the command line, so the compiler cannot see the overrun coming.
__attribute__((noinline)) void FillByHand(std::size_t length) {
    char buffer[16];
    volatile char* p = buffer;
    for (std::size_t i = 0; i < length; ++i) {
        p[i] = 'A';
    }
    std::printf("filled %zu\n", length);
}

__attribute__((noinline)) void CopyWithMemcpy(const char* source, std::size_t length) {
    char buffer[16];
    std::memcpy(buffer, source, length);
    std::printf("copied %c\n", buffer[0]);
}

__attribute__((noinline)) void CopyWithStrcpy(const char* source) {
    char buffer[16];
    std::strcpy(buffer, source);
    std::printf("copied %s\n", buffer);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string longText(200, 'B');
    if (mode == "guard") {
        std::printf("%llx\n", static_cast<unsigned long long>(__stack_chk_guard));
        return 0;
    }
    if (mode == "within") {
        FillByHand(16);
        CopyWithMemcpy(longText.c_str(), 16);
        CopyWithStrcpy("fifteen chars..");
    } else {
        std::printf("overrunning\n");
        std::fflush(stdout);
        if (mode == "stack") {
            FillByHand(longText.size());
        } else if (mode == "memcpy") {
            CopyWithMemcpy(longText.c_str(), longText.size());
        } else if (mode == "strcpy") {
            CopyWithStrcpy(longText.c_str());
        } else {
            std::printf("unknown mode\n");
            return 2;
        }
    }
    std::printf("returned\n");
    return 0;
}
