// What the commit's tests share: their own code run at the commit's steps, outcomes shown as
// the install log shows them, and the journal another account plants.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "commit/commit_journal.h"
#include "commit/commit_outcome.h"
#include "commit/folder_entry.h"
#include "commit/payload_commit.h"
#include "win32/file_write.h"
#include "win32/path_text.h"
#include "win32/scoped_win.h"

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

namespace planted {

// The identity of the file at `path`, as a commit records it.
inline bool IdAt(const std::wstring& path, commit::FileId& id) {
    const win::UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
    return file.valid() && commit::IdOf(file.get(), id);
}

inline bool Put(const std::wstring& path, const void* bytes, std::size_t size) {
    const win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() && win::WriteAll(file.get(), bytes, size);
}

}  // namespace planted

// What another account that may create files in `folder` plants there, before the user's
// `payload` is installed again: the journal of an undecided commit of process `pid`, long
// ended, that records the user's own `payload` as the commit's new file, so that an undo would
// take it out; with `program`, a file of the planter's own holding those bytes under the
// commit's backup name, recorded as the earlier file to be put back in its place. The names
// written, the journal first; none when the folder holds no `payload` or a name is taken.
inline std::vector<std::wstring> PlantJournal(const std::wstring& folder,
                                              const std::wstring& payload, DWORD pid,
                                              const char* program) {
    commit::FileId user;
    if (!planted::IdAt(JoinPath(folder, payload), user)) {
        return {};
    }
    commit::CommitEntry entry{payload,
                              ours::TaggedName(payload, pid, 0, ours::kStagingSuffix),
                              {user.index, user.size},
                              {},
                              {}};
    std::vector<std::wstring> names = {ours::TaggedName(payload, pid, 0, commit::kUndecidedSuffix)};
    if (program != nullptr) {
        const std::wstring backup = ours::TaggedName(payload, pid, 0, ours::kBackupSuffix);
        const std::string bytes(program);
        commit::FileId theirs;
        if (!planted::Put(JoinPath(folder, backup), bytes.data(), bytes.size()) ||
            !planted::IdAt(JoinPath(folder, backup), theirs)) {
            return {};
        }
        entry.backupName = backup;
        entry.earlier = {theirs.index, theirs.size};
        names.push_back(backup);
    }
    // Created long ago: whatever process has that id now is not the one that wrote it.
    const commit::CommitRecord record{{pid, 1}, user.volume, {entry}};
    const std::wstring text = commit::FormatRecord(record);
    if (!planted::Put(JoinPath(folder, names.front()), text.data(),
                      text.size() * sizeof(wchar_t))) {
        return {};
    }
    return names;
}

}  // namespace testing_support
