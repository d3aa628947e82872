// Bytes placed at the end of a page followed by an inaccessible one, for the framing tables
// (TLS records, chunks): any read past the input crashes the test. POSIX only (mmap), so those
// tables run natively and under the sanitizers.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace testing_support {

// Room for `capacity` bytes ending where an inaccessible page begins.
class GuardedBytes {
  public:
    explicit GuardedBytes(std::size_t capacity) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (capacity + page_ - 1) / page_ + 1;
        size_ = pages * page_;
        void* mapped =
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            return;
        }
        base_ = static_cast<unsigned char*>(mapped);
        if (mprotect(base_ + size_ - page_, page_, PROT_NONE) != 0) {
            munmap(base_, size_);
            base_ = nullptr;
        }
    }
    ~GuardedBytes() {
        if (base_ != nullptr) {
            munmap(base_, size_);
        }
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    bool valid() const { return base_ != nullptr; }

    // The first `n` bytes of `bytes`, placed so that their last is the page's last.
    const unsigned char* Place(const std::string& bytes, std::size_t n) {
        unsigned char* at = base_ + size_ - page_ - n;
        std::memcpy(at, bytes.data(), n);
        return at;
    }

  private:
    unsigned char* base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t page_ = 0;
};

}  // namespace testing_support
