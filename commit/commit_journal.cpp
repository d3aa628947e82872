#include "commit/commit_journal.h"

#include <algorithm>
#include <cstdio>

#include "ours/file_owner.h"
#include "ours/own_files.h"
#include "win32/file_write.h"
#include "win32/path_text.h"

namespace commit {

namespace {

constexpr wchar_t kHeader[] = L"tovek-commit|1";

ULONGLONG FromFileTime(const FILETIME& t) {
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::wstring Hex(ULONGLONG value) {
    char text[24];
    // Formatted narrow and widened, the digits being ASCII: the wide printf would link a second
    // formatter of its own into the exe.
    const int n = std::snprintf(text, sizeof text, "%llx", value);
    return std::wstring(text, text + (n > 0 ? n : 0));
}

using ours::ParseHex;

std::vector<std::wstring_view> Split(std::wstring_view text, wchar_t separator) {
    std::vector<std::wstring_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::wstring_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

// Whether `name` is one of `pid`'s names beside `payload` with `suffix`.
bool IsTagged(std::wstring_view name, const std::wstring& payload, DWORD pid,
              std::wstring_view suffix) {
    const std::optional<ours::Tag> tag = ours::ParseTaggedName(name, payload, suffix);
    return tag && tag->pid == pid;
}

std::optional<FileKey> ParseKey(std::wstring_view index, std::wstring_view size) {
    const std::optional<ULONGLONG> i = ParseHex(index, 16);
    const std::optional<ULONGLONG> s = ParseHex(size, 16);
    return i && s ? std::optional<FileKey>(FileKey{*i, *s}) : std::nullopt;
}

std::wstring FormatKey(const FileKey& key) {
    return Hex(key.index) + L"|" + Hex(key.size);
}

std::optional<CommitEntry> ParseEntry(const std::vector<std::wstring_view>& f, DWORD pid,
                                      const std::vector<std::wstring>& names) {
    if (f.size() != 8 || f[0] != L"file") {
        return std::nullopt;
    }
    const auto payload = std::find(names.begin(), names.end(), f[1]);
    const std::optional<FileKey> staged = ParseKey(f[3], f[4]);
    if (payload == names.end() || !IsTagged(f[2], *payload, pid, ours::kStagingSuffix) || !staged) {
        return std::nullopt;
    }
    CommitEntry entry{*payload, std::wstring(f[2]), *staged, {}, {}};
    if (f[5].empty() && f[6].empty() && f[7].empty()) {
        return entry;
    }
    const std::optional<FileKey> earlier = ParseKey(f[6], f[7]);
    if (!earlier || !IsTagged(f[5], *payload, pid, ours::kBackupSuffix)) {
        return std::nullopt;
    }
    entry.backupName = f[5];
    entry.earlier = *earlier;
    return entry;
}

}  // namespace

ProcessStamp ThisProcess() {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return {GetCurrentProcessId(), FromFileTime(created)};
}

bool HasEnded(const ProcessStamp& stamp) {
    const win::UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, stamp.pid));
    if (!process.valid()) {
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no process has that id
    }
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
        return false;
    }
    return FromFileTime(created) != stamp.created ||
           WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

std::wstring FormatRecord(const CommitRecord& record) {
    std::wstring text = std::wstring(kHeader) + L"\n";
    text += L"owner|" + Hex(record.owner.pid) + L"|" + Hex(record.owner.created) + L"\n";
    text += L"volume|" + Hex(record.volume) + L"\n";
    for (const CommitEntry& e : record.entries) {
        text += L"file|" + e.name + L"|" + e.stagedName + L"|" + FormatKey(e.staged) + L"|" +
                e.backupName + L"|" + (e.backupName.empty() ? L"|" : FormatKey(e.earlier)) + L"\n";
    }
    return text + L"end\n";
}

std::optional<CommitRecord> ParseRecord(std::wstring_view text,
                                        const std::vector<std::wstring>& names) {
    std::vector<std::wstring_view> lines = Split(text, L'\n');
    // Header, owner, volume, at least one entry, "end", and the empty rest after its newline.
    if (lines.size() < 6 || lines[0] != kHeader || lines[lines.size() - 2] != L"end" ||
        !lines.back().empty()) {
        return std::nullopt;
    }
    const std::vector<std::wstring_view> owner = Split(lines[1], L'|');
    const std::vector<std::wstring_view> volume = Split(lines[2], L'|');
    if (owner.size() != 3 || owner[0] != L"owner" || volume.size() != 2 || volume[0] != L"volume") {
        return std::nullopt;
    }
    const std::optional<ULONGLONG> pid = ParseHex(owner[1], 8);
    const std::optional<ULONGLONG> created = ParseHex(owner[2], 16);
    const std::optional<ULONGLONG> serial = ParseHex(volume[1], 8);
    if (!pid || *pid == 0 || !created || !serial) {
        return std::nullopt;
    }
    CommitRecord record{{static_cast<DWORD>(*pid), *created}, static_cast<DWORD>(*serial), {}};
    for (std::size_t i = 3; i + 2 < lines.size(); ++i) {
        const std::optional<CommitEntry> entry =
            ParseEntry(Split(lines[i], L'|'), record.owner.pid, names);
        if (!entry || std::any_of(record.entries.begin(), record.entries.end(),
                                  [&](const CommitEntry& e) { return e.name == entry->name; })) {
            return std::nullopt;
        }
        record.entries.push_back(*entry);
    }
    return record;
}

CommitJournal CommitJournal::Write(const std::wstring& folder, const std::wstring& stem,
                                   const CommitRecord& record) {
    const std::wstring text = FormatRecord(record);
    // Writable by our owners alone, whatever the folder lets others do to the files in it: the
    // next run acts on what it says. Without such a descriptor it is written as any file is;
    // the recovery still takes it only from an owner of ours.
    const win::LocalMemory ownersOnly = ours::FileOwners().OwnersOnly();
    const DWORD pid = GetCurrentProcessId();
    std::wstring name;
    DWORD error = ERROR_SUCCESS;
    for (unsigned attempt = 0; attempt < ours::kNameAttempts; ++attempt) {
        name = ours::TaggedName(stem, pid, attempt, kUndecidedSuffix);
        std::wstring decided =
            JoinPath(folder, ours::TaggedName(stem, pid, attempt, kDecidedSuffix));
        if (GetFileAttributesW(decided.c_str()) != INVALID_FILE_ATTRIBUTES) {
            error = ERROR_ALREADY_EXISTS;
            continue;
        }
        if (GetLastError() != ERROR_FILE_NOT_FOUND) {
            error = GetLastError();
            continue;
        }
        const std::wstring path = JoinPath(folder, name);
        win::UniqueHandle file;
        const ours::NewFile made = ours::CreateMarkedFile(path, file, ownersOnly.get());
        error = GetLastError();
        if (made == ours::NewFile::kTaken) {
            continue;
        }
        if (made == ours::NewFile::kFailed) {
            break;
        }
        if (!win::WriteAll(file.get(), text.data(), text.size() * sizeof(wchar_t)) ||
            !FlushFileBuffers(file.get()) || !ours::SetDeleteOnClose(file.get(), false)) {
            error = GetLastError();
            break;  // still marked: it goes with the handle
        }
        return CommitJournal(std::move(file), std::move(name), std::move(decided), ERROR_SUCCESS);
    }
    return CommitJournal(win::UniqueHandle(), std::move(name), {}, error);
}

bool CommitJournal::MarkDecided() {
    return file_.valid() && ours::RenameByHandle(file_.get(), decidedPath_);
}

void CommitJournal::Remove() {
    if (file_.valid()) {
        ours::SetDeleteOnClose(file_.get(), true);
    }
    file_.reset();
}

}  // namespace commit
