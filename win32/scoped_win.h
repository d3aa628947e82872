// Owners for what Win32 hands out: kernel and search handles, loaded DLLs, the calling thread's
// COM, the memory COM, GlobalAlloc and LocalAlloc return, and an exclusive hold of a slim lock.
// Each releases what it holds when it goes, so a function can return from anywhere without a
// hand-written CloseHandle, CoUninitialize or unlock on the way out. Also the one cast from a
// DLL's entry to its type.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <memory>
#include <utility>

namespace win {

// Owns one value of `Traits::Value`: `Traits::None()` is the empty value, `Traits::IsValid`
// tells a value that must be released, `Traits::Close` releases it. Movable, not copyable.
template <typename Traits>
class Scoped {
  public:
    using Value = typename Traits::Value;

    Scoped() = default;
    explicit Scoped(Value value) : value_(value) {}
    Scoped(Scoped&& other) noexcept : value_(other.release()) {}
    Scoped& operator=(Scoped&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    ~Scoped() { reset(); }

    bool valid() const { return Traits::IsValid(value_); }
    Value get() const { return value_; }
    // Gives the value up without releasing it.
    Value release() { return std::exchange(value_, Traits::None()); }
    // Releases the value held (if any) and takes `value`.
    void reset(Value value = Traits::None()) {
        const Value old = std::exchange(value_, value);
        if (Traits::IsValid(old)) {
            Traits::Close(old);
        }
    }

  private:
    Value value_ = Traits::None();
};

struct KernelHandleTraits {
    using Value = HANDLE;
    static Value None() { return nullptr; }
    // CreateFileW fails with INVALID_HANDLE_VALUE, other calls with null: both mean "none".
    static bool IsValid(Value h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Value h) { CloseHandle(h); }
};
// A file, thread, process or event handle.
using UniqueHandle = Scoped<KernelHandleTraits>;

struct FindHandleTraits {
    using Value = HANDLE;
    static Value None() { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Value h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    static void Close(Value h) { FindClose(h); }
};
// A FindFirstFileW search.
using UniqueFindHandle = Scoped<FindHandleTraits>;

struct ModuleTraits {
    using Value = HMODULE;
    static Value None() { return nullptr; }
    static bool IsValid(Value m) { return m != nullptr; }
    static void Close(Value m) { FreeLibrary(m); }
};
// One reference to a loaded DLL (LoadLibrary*).
using UniqueModule = Scoped<ModuleTraits>;

// The entry `name` of `module` as a function of type Fn, or null. Through void(*)(): a FARPROC
// converts to any function pointer type only that way without a cast-function-type warning.
template <typename Fn>
Fn ProcAddress(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};
// What a call allocated with LocalAlloc for the caller: a security descriptor (GetSecurityInfo,
// ConvertStringSecurityDescriptorToSecurityDescriptorW), a SID as text (ConvertSidToStringSidW).
using LocalMemory = std::unique_ptr<void, LocalFreer>;
using LocalText = std::unique_ptr<wchar_t, LocalFreer>;

// COM on the calling thread (single-threaded apartment) for the guard's lifetime. S_FALSE, a
// thread that already had COM, counts as success and is balanced too: each successful
// CoInitialize needs its own CoUninitialize. Declare it before any interface pointer, so every
// interface is released before COM goes.
class ComInit {
  public:
    ComInit() : hr_(CoInitialize(nullptr)) {}
    ~ComInit() {
        if (SUCCEEDED(hr_)) {
            CoUninitialize();
        }
    }
    ComInit(const ComInit&) = delete;
    ComInit& operator=(const ComInit&) = delete;

    bool ok() const { return SUCCEEDED(hr_); }

  private:
    HRESULT hr_;
};

struct CoTaskMemFreer {
    void operator()(void* p) const { CoTaskMemFree(p); }
};
// Text that a COM call allocated for the caller (IShellItem::GetDisplayName).
using CoTaskMemText = std::unique_ptr<wchar_t, CoTaskMemFreer>;

struct GlobalFreer {
    void operator()(void* p) const { GlobalFree(p); }
};
// Text a call allocated with GlobalAlloc for the caller (WinHTTP's proxy settings).
using GlobalText = std::unique_ptr<wchar_t, GlobalFreer>;

// Holds `lock` exclusively for the guard's lifetime.
class ExclusiveLock {
  public:
    explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

  private:
    SRWLOCK& lock_;
};

// Lets go of a held lock for the length of a scope (work done outside it, such as hashing or
// reading back, so other threads only ever wait for a note to be taken).
class Unlocked {
  public:
    explicit Unlocked(SRWLOCK& lock) : lock_(lock) { ReleaseSRWLockExclusive(&lock_); }
    ~Unlocked() { AcquireSRWLockExclusive(&lock_); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

  private:
    SRWLOCK& lock_;
};

}  // namespace win
