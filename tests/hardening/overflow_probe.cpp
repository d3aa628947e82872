// overflow_probe MODE: built with the Windows build's hardening flags, it overruns a buffer on
// purpose so a test can see the process end instead of returning.
//   stack      writes past a local array byte by byte (no library call): the stack protector
//   memcpy     copies past a local array through memcpy: _FORTIFY_SOURCE's checked copy (the
//              function then exits the process before its frame's guard could be checked)
//   strcpy     the same through strcpy
//   within     both kinds of copy, in bounds: prints "returned"
//   guard      prints the stack-protector guard in hex
// Before an overrun it prints "overrunning"; a run that comes back prints "returned".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

__attribute__((noinline)) void FillByHand(std::size_t length) {
    char buffer[16];
    volatile char* p = buffer;
    for (std::size_t i = 0; i < length; ++i) {
        p[i] = 'A';
    }
    std::printf("filled %zu\n", length);
}

// The copies end the process from inside their frame when `leave` is set, so the frame's guard is
// never checked: only the check made by the fortified copy itself can catch those overruns.
[[noreturn]] void LeaveFromInsideTheFrame() {
    std::printf("copied, leaving\n");
    std::fflush(stdout);
    std::_Exit(0);
}

__attribute__((noinline)) void CopyWithMemcpy(const char* source, std::size_t length, bool leave) {
    char buffer[16];
    std::memcpy(buffer, source, length);
    if (leave) {
        LeaveFromInsideTheFrame();
    }
    std::printf("copied %c\n", buffer[0]);
}

__attribute__((noinline)) void CopyWithStrcpy(const char* source, bool leave) {
    char buffer[16];
    std::strcpy(buffer, source);
    if (leave) {
        LeaveFromInsideTheFrame();
    }
    std::printf("copied %s\n", buffer);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // Its length depends on the command line, so the compiler cannot see the overrun coming.
    const std::string longText(200 + static_cast<std::size_t>(argc), 'B');
    if (mode == "guard") {
        std::printf("%llx\n", static_cast<unsigned long long>(__stack_chk_guard));
        return 0;
    }
    if (mode == "within") {
        FillByHand(16);
        CopyWithMemcpy(longText.c_str(), 16, false);
        CopyWithStrcpy("fifteen chars..", false);
    } else {
        std::printf("overrunning\n");
        std::fflush(stdout);
        if (mode == "stack") {
            FillByHand(longText.size());
        } else if (mode == "memcpy") {
            CopyWithMemcpy(longText.c_str(), longText.size(), true);
        } else if (mode == "strcpy") {
            CopyWithStrcpy(longText.c_str(), true);
        } else {
            std::printf("unknown mode\n");
            return 2;
        }
    }
    std::printf("returned\n");
    return 0;
}
