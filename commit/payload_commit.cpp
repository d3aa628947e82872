#include "commit/payload_commit.h"

#include "commit/commit_journal.h"
#include "win32/path_text.h"

namespace commit {

namespace {

CommitStepHook g_stepHook = nullptr;

void Reached(CommitStep step, std::size_t index = 0) {
    if (g_stepHook != nullptr) {
        g_stepHook(step, index);
    }
}

// One try: the commit does its own waiting, so that each wait is a step.
constexpr RetryPolicy kOnce{1, 0};

// An earlier file under a payload name, held from the moment it is found until the commit
// has decided its fate.
struct Earlier {
    win::UniqueHandle file;
    FileId id;
    std::wstring backupName;
    bool movedAside = false;
};

// Opens the earlier file under `name` (payload `index`) into `e`, waiting as `retry` says
// while another program holds it.
Entry OpenEarlier(const InstallFolder& folder, const std::wstring& name, std::size_t index,
                  const RetryPolicy& retry, Earlier& e) {
    for (int attempt = 1;; ++attempt) {
        const Entry found = OpenEntry(folder, name, kOnce, e.file, e.id);
        if (found != Entry::kLocked || attempt >= retry.attempts) {
            return found;
        }
        const DWORD error = GetLastError();
        Reached(CommitStep::kEarlierHeld, index);
        SetLastError(error);  // what a last try reports, whatever a test did at the step
        Sleep(retry.delayMs);
    }
}

// The first BackupName beside `name` that nothing holds. Asked, not created as a staged name
// is (IsNameTaken): the earlier file is renamed onto it, and a rename that finds it taken
// fails. Here too anything but "not found", access denied included, counts as taken. Empty
// when none is free, with the last name's refusal in GetLastError().
std::wstring FreeBackupName(const std::wstring& folder, const std::wstring& name) {
    DWORD error = ERROR_SUCCESS;
    for (unsigned attempt = 0; attempt < ours::kNameAttempts; ++attempt) {
        std::wstring backup = ours::BackupName(name, attempt);
        const std::wstring path = JoinPath(folder, backup);
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            error = ERROR_ALREADY_EXISTS;
        } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return backup;
        } else {
            error = GetLastError();
        }
    }
    SetLastError(error);
    return {};
}

// Undoes the renames, last first: new files out, earlier files back. True when every earlier
// file is back under its name.
bool RollBack(const InstallFolder& folder, const std::vector<std::wstring>& names,
              std::vector<staging::StagedFile>& staged, std::size_t placed,
              std::vector<Earlier>& earlier, const RetryPolicy& retry) {
    for (std::size_t i = placed; i-- > 0;) {
        staged[i].Discard();
    }
    bool whole = true;
    for (std::size_t i = earlier.size(); i-- > 0;) {
        Earlier& e = earlier[i];
        if (!e.movedAside) {
            continue;
        }
        const std::wstring finalPath = JoinPath(folder.path, names[i]);
        if (WithRetry(retry, [&] { return ours::RenameByHandle(e.file.get(), finalPath); })) {
            e.movedAside = false;
            Reached(CommitStep::kUndone, i);
        } else {
            whole = false;
        }
    }
    return whole;
}

// What the renames act on: each earlier file held, and the journal naming them all.
struct Prepared {
    std::vector<Earlier> earlier;
    CommitJournal journal;
};

// Payload `index`'s part of the preparing: its staged file flushed and identified, its earlier
// file held in `e` under a free backup name, and its entry added to `record`.
Outcome PrepareEntry(const InstallFolder& folder, const std::wstring& name, std::size_t index,
                     const staging::StagedFile& file, const RetryPolicy& retry, Earlier& e,
                     CommitRecord& record) {
    if (!file.valid()) {
        return {FailedStep::kStagedFile, name, ERROR_SUCCESS};
    }
    // Flushed, so a power cut after the renames finds the new files whole.
    if (!FlushFileBuffers(file.handle())) {
        return {FailedStep::kFlush, name, GetLastError()};
    }
    FileId stagedId;
    if (!IdOf(file.handle(), stagedId)) {
        return {FailedStep::kIdentify, name, GetLastError()};
    }
    record.volume = stagedId.volume;
    CommitEntry entry{name, file.name(), {stagedId.index, stagedId.size}, {}, {}};
    switch (OpenEarlier(folder, name, index, retry, e)) {
        case Entry::kNothing:
            break;
        case Entry::kFile:
            if (e.id.volume != stagedId.volume) {
                return {FailedStep::kOtherVolume, name, ERROR_SUCCESS};
            }
            e.backupName = FreeBackupName(folder.path, name);
            if (e.backupName.empty()) {
                return {FailedStep::kBackupName, name, GetLastError()};
            }
            entry.backupName = e.backupName;
            entry.earlier = {e.id.index, e.id.size};
            break;
        case Entry::kLocked:
        case Entry::kRefused:
            return {FailedStep::kOpenEarlier, name, GetLastError()};
    }
    record.entries.push_back(std::move(entry));
    return {};
}

// The first phase: everything that may wait or fail, before anything is renamed. Ends with the
// journal written into `out`.
Outcome Prepare(const InstallFolder& folder, const std::vector<std::wstring>& names,
                const std::vector<staging::StagedFile>& staged, const RetryPolicy& retry,
                Prepared& out) {
    CommitRecord record{ThisProcess(), 0, {}};
    out.earlier.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Outcome prepared =
            PrepareEntry(folder, names[i], i, staged[i], retry, out.earlier[i], record);
        if (!prepared.ok()) {
            return prepared;
        }
    }
    out.journal = CommitJournal::Write(folder.path, names.front(), record);
    if (!out.journal.valid()) {
        return {FailedStep::kWriteJournal, out.journal.name(), out.journal.error()};
    }
    Reached(CommitStep::kJournalWritten);
    return {};
}

// Each earlier file aside under its backup name, in turn, up to the first that will not go.
Outcome MoveAside(const InstallFolder& folder, const std::vector<std::wstring>& names,
                  std::vector<Earlier>& earlier) {
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        Earlier& e = earlier[i];
        if (!e.file.valid()) {
            continue;
        }
        const std::wstring backupPath = JoinPath(folder.path, e.backupName);
        if (!ours::RenameByHandle(e.file.get(), backupPath)) {
            return {FailedStep::kMoveAside, names[i], GetLastError()};
        }
        e.movedAside = true;
        Reached(CommitStep::kMovedAside, i);
    }
    return {};
}

// Each staged file into place, in turn, up to the first that will not go; `placed` counts the
// ones in place.
Outcome PublishStaged(const std::vector<std::wstring>& names,
                      std::vector<staging::StagedFile>& staged, std::size_t& placed) {
    for (; placed < staged.size(); ++placed) {
        if (!staged[placed].Publish(names[placed])) {
            return {FailedStep::kPublish, names[placed], GetLastError()};
        }
        Reached(CommitStep::kPublished, placed);
    }
    return {};
}

// The second phase, the renames back to back: each acts on a handle already held and a name
// already free, and the journal marked decided ends them. On a failure every rename is undone.
Outcome Rename(const InstallFolder& folder, const std::vector<std::wstring>& names,
               std::vector<staging::StagedFile>& staged, const RetryPolicy& retry,
               Prepared& prepared) {
    std::size_t placed = 0;
    Outcome failed = MoveAside(folder, names, prepared.earlier);
    if (failed.ok()) {
        failed = PublishStaged(names, staged, placed);
    }
    if (failed.ok() && !prepared.journal.MarkDecided()) {
        failed = {FailedStep::kMarkDecided, prepared.journal.name(), GetLastError()};
    }
    if (!failed.ok()) {
        // An undo cut short is the next run's to finish: its journal stays.
        if (RollBack(folder, names, staged, placed, prepared.earlier, retry)) {
            prepared.journal.Remove();
        }
        return failed;
    }
    Reached(CommitStep::kDecided);
    return {};
}

// The third phase, once the install stands: the earlier files deleted. One that cannot be
// deleted now (a program still running from it) stays under its backup name, and the decided
// journal with it for the next run.
void Settle(Prepared& prepared) {
    bool allDeleted = true;
    for (std::size_t i = 0; i < prepared.earlier.size(); ++i) {
        Earlier& e = prepared.earlier[i];
        if (e.movedAside) {
            allDeleted = DeleteEntry(e.file.get()) && allDeleted;
            e.file.reset();
            Reached(CommitStep::kEarlierDeleted, i);
        }
    }
    if (allDeleted) {
        prepared.journal.Remove();
    }
}

}  // namespace

void SetCommitStepHook(CommitStepHook hook) {
    g_stepHook = hook;
}

Outcome CommitPayloads(const InstallFolder& folder, const std::vector<std::wstring>& names,
                       std::vector<staging::StagedFile>& staged, const RetryPolicy& retry) {
    // The whole commit, or none of it: the process does not end under it half way.
    const ours::StagingSection section;
    if (!section.open()) {
        return {FailedStep::kStagingClosed, {}, ERROR_SUCCESS};
    }
    if (names.empty() || names.size() != staged.size()) {
        return {FailedStep::kArguments, {}, ERROR_SUCCESS};
    }
    Prepared prepared;
    if (Outcome failed = Prepare(folder, names, staged, retry, prepared); !failed.ok()) {
        return failed;
    }
    if (Outcome failed = Rename(folder, names, staged, retry, prepared); !failed.ok()) {
        return failed;
    }
    Settle(prepared);
    return {};
}

}  // namespace commit
