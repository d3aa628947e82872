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

    // Everything that may wait or fail, before anything is renamed.
    CommitRecord record{ThisProcess(), 0, {}};
    std::vector<Earlier> earlier(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::wstring& name = names[i];
        const staging::StagedFile& file = staged[i];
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
        Earlier& e = earlier[i];
        switch (OpenEarlier(folder, name, i, retry, e)) {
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
    }
    CommitJournal journal = CommitJournal::Write(folder.path, names.front(), record);
    if (!journal.valid()) {
        return {FailedStep::kWriteJournal, journal.name(), journal.error()};
    }
    Reached(CommitStep::kJournalWritten);

    // The renames, back to back: each acts on a handle already held and a name already free.
    Outcome failed;
    for (std::size_t i = 0; failed.ok() && i < earlier.size(); ++i) {
        Earlier& e = earlier[i];
        if (!e.file.valid()) {
            continue;
        }
        const std::wstring backupPath = JoinPath(folder.path, e.backupName);
        if (!ours::RenameByHandle(e.file.get(), backupPath)) {
            failed = {FailedStep::kMoveAside, names[i], GetLastError()};
            break;
        }
        e.movedAside = true;
        Reached(CommitStep::kMovedAside, i);
    }
    std::size_t placed = 0;
    for (; failed.ok() && placed < staged.size(); ++placed) {
        if (!staged[placed].Publish(names[placed])) {
            failed = {FailedStep::kPublish, names[placed], GetLastError()};
            break;
        }
        Reached(CommitStep::kPublished, placed);
    }
    if (failed.ok() && !journal.MarkDecided()) {
        failed = {FailedStep::kMarkDecided, journal.name(), GetLastError()};
    }
    if (!failed.ok()) {
        // An undo cut short is the next run's to finish: its journal stays.
        if (RollBack(folder, names, staged, placed, earlier, retry)) {
            journal.Remove();
        }
        return failed;
    }
    Reached(CommitStep::kDecided);

    // The install stands. An earlier file that cannot be deleted now (a program still running
    // from it) stays under its backup name, and the decided journal with it for the next run.
    bool allDeleted = true;
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        Earlier& e = earlier[i];
        if (e.movedAside) {
            allDeleted = DeleteEntry(e.file.get()) && allDeleted;
            e.file.reset();
            Reached(CommitStep::kEarlierDeleted, i);
        }
    }
    if (allDeleted) {
        journal.Remove();
    }
    return {};
}

}  // namespace commit
