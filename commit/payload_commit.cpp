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

// An earlier file under a payload name, held from the moment it is found until the commit
// has decided its fate.
struct Earlier {
    win::UniqueHandle file;
    FileId id;
    std::wstring finalPath;
    std::wstring backupPath;
    bool movedAside = false;
};

// The first BackupName beside `name` that nothing holds. Asked, not created as a staged name
// is (IsNameTaken): the earlier file is renamed onto it, and a rename that finds it taken
// fails. Here too anything but "not found", access denied included, counts as taken.
std::wstring FreeBackupPath(const std::wstring& folder, const std::wstring& name) {
    for (unsigned attempt = 0; attempt < ours::kNameAttempts; ++attempt) {
        std::wstring backup = JoinPath(folder, ours::BackupName(name, attempt));
        if (GetFileAttributesW(backup.c_str()) == INVALID_FILE_ATTRIBUTES &&
            GetLastError() == ERROR_FILE_NOT_FOUND) {
            return backup;
        }
    }
    return {};
}

// Undoes the renames, last first: new files out, earlier files back. True when every earlier
// file is back under its name.
bool RollBack(std::vector<staging::StagedFile>& staged, std::size_t placed,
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
        if (WithRetry(retry, [&] { return ours::RenameByHandle(e.file.get(), e.finalPath); })) {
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

bool CommitPayloads(const std::wstring& folder, const std::vector<std::wstring>& names,
                    std::vector<staging::StagedFile>& staged, const RetryPolicy& retry) {
    // The whole commit, or none of it: the process does not end under it half way.
    const ours::StagingSection section;
    if (!section.open() || names.empty() || names.size() != staged.size()) {
        return false;
    }

    // Everything that may wait or fail, before anything is renamed.
    const std::wstring resolved = ResolvedFolder(folder);
    CommitRecord record{ThisProcess(), 0, {}};
    std::vector<Earlier> earlier(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        FileId stagedId;
        // Flushed, so a power cut after the renames finds the new files whole.
        if (!staged[i].valid() || !FlushFileBuffers(staged[i].handle()) ||
            !IdOf(staged[i].handle(), stagedId)) {
            return false;
        }
        record.volume = stagedId.volume;
        CommitEntry entry{names[i],
                          std::wstring(SplitPath(staged[i].path()).name),
                          {stagedId.index, stagedId.size},
                          {},
                          {}};
        Earlier& e = earlier[i];
        switch (OpenEntry(folder, resolved, names[i], retry, e.file, e.id)) {
            case Entry::kNothing:
                break;
            case Entry::kFile:
                e.finalPath = JoinPath(folder, names[i]);
                e.backupPath = FreeBackupPath(folder, names[i]);
                if (e.backupPath.empty() || e.id.volume != stagedId.volume) {
                    return false;
                }
                entry.backupName = std::wstring(SplitPath(e.backupPath).name);
                entry.earlier = {e.id.index, e.id.size};
                break;
            case Entry::kLocked:
            case Entry::kRefused:
                return false;
        }
        record.entries.push_back(std::move(entry));
    }
    CommitJournal journal = CommitJournal::Write(folder, names.front(), record);
    if (!journal.valid()) {
        return false;
    }
    Reached(CommitStep::kJournalWritten);

    // The renames, back to back: each acts on a handle already held and a name already free.
    bool done = true;
    for (std::size_t i = 0; done && i < earlier.size(); ++i) {
        Earlier& e = earlier[i];
        if (e.file.valid()) {
            done = ours::RenameByHandle(e.file.get(), e.backupPath);
            e.movedAside = done;
            if (done) {
                Reached(CommitStep::kMovedAside, i);
            }
        }
    }
    std::size_t placed = 0;
    for (; done && placed < staged.size(); ++placed) {
        done = staged[placed].Publish(JoinPath(folder, names[placed]));
        if (!done) {
            break;
        }
        Reached(CommitStep::kPublished, placed);
    }
    if (!done || !journal.MarkDecided()) {
        // An undo cut short is the next run's to finish: its journal stays.
        if (RollBack(staged, placed, earlier, retry)) {
            journal.Remove();
        }
        return false;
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
    return true;
}

}  // namespace commit
