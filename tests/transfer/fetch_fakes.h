// The loop's surroundings for tests: a staged file in memory, time that passes only in waits,
// and bodies of any size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "transfer/payload_fetch.h"

namespace transfer_testing {

using transfer::Millis;
using transfer::RetryEnv;

// The staged file as the loop sees it, in memory: the digest is a comparison with the bytes
// expected.
class MemorySink final : public transfer::ResumableSink {
  public:
    explicit MemorySink(std::string expected) : expected_(std::move(expected)) {}
    bool Seek(std::int64_t offset) override {
        seeks.push_back(offset);
        if (offset != 0 && offset != size()) {
            return false;
        }
        bytes.resize(static_cast<std::size_t>(offset));
        return true;
    }
    bool Write(const char* data, std::size_t len) override {
        bytes.append(data, len);
        largest = std::max(largest, bytes.size());
        return true;
    }
    std::int64_t size() const override { return static_cast<std::int64_t>(bytes.size()); }
    bool Verify() override {
        verified.push_back(bytes);
        return bytes == expected_;
    }
    std::string Peek(std::size_t n) const override { return bytes.substr(0, n); }

    std::string bytes;
    std::vector<std::int64_t> seeks;
    std::vector<std::string> verified;  // what each complete file held when checked
    std::size_t largest = 0;

  private:
    std::string expected_;
};

// Time that passes only in waits, which return at once. Safe from several threads (the ranges
// of a split payload share it).
class FakeEnv final : public RetryEnv {
  public:
    Clock::time_point Now() override {
        const std::lock_guard<std::mutex> hold(lock_);
        return now_;
    }
    bool Wait(Millis ms) override {
        const std::lock_guard<std::mutex> hold(lock_);
        waits.push_back(ms);
        now_ += ms;
        return !cancelAtWait;
    }
    double Jitter() override { return 0.5; }

    std::vector<Millis> waits;
    bool cancelAtWait = false;

  private:
    std::mutex lock_;
    Clock::time_point now_{};
};

// A budget of `span` without progress from env's now, made where a call takes one: it lasts as
// long as the call.
struct Budget {
    Budget(RetryEnv& env, Millis span) : budget(env.Now(), span) {}
    operator transfer::ProgressBudget&() { return budget; }
    transfer::ProgressBudget budget;
};

inline std::string Body(std::size_t size, int seed) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 13 + i / 251) & 0xFF);
    }
    return body;
}

}  // namespace transfer_testing
