// What the commit's tests share: their own code run at the commit's steps, and outcomes shown
// as the install log shows them.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <utility>

#include "commit/commit_outcome.h"
#include "commit/payload_commit.h"

namespace commit {

// For GoogleTest's messages.
inline void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << CommitLogText(outcome);
}

}  // namespace commit

namespace testing_support {

// Runs `onStep` on the committing thread at each step of the commits made while it lives.
class StepWatch {
  public:
    using OnStep = std::function<void(commit::CommitStep step, std::size_t index)>;

    explicit StepWatch(OnStep onStep) {
        Current() = std::move(onStep);
        commit::SetCommitStepHook(&Forward);
    }
    ~StepWatch() {
        commit::SetCommitStepHook(nullptr);
        Current() = nullptr;
    }
    StepWatch(const StepWatch&) = delete;
    StepWatch& operator=(const StepWatch&) = delete;

  private:
    static OnStep& Current() {
        static OnStep current;
        return current;
    }
    static void Forward(commit::CommitStep step, std::size_t index) {
        if (Current()) {
            Current()(step, index);
        }
    }
};

}  // namespace testing_support
