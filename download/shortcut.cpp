#include "download/shortcut.h"

#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <memory>
#include <string>
#include <vector>

#include "ours/own_files.h"
#include "win32/file_write.h"
#include "win32/path_text.h"
#include "win32/scoped_win.h"

namespace {

struct ItemIdListFreer {
    void operator()(ITEMIDLIST* list) const { ILFree(list); }
};
using ItemIdList = std::unique_ptr<ITEMIDLIST, ItemIdListFreer>;

// The link as the shell saves it, in memory.
std::vector<char> LinkBytes(IShellLinkW* link) {
    Microsoft::WRL::ComPtr<IPersistStream> persist;
    Microsoft::WRL::ComPtr<IStream> stream;
    STATSTG stat{};
    if (FAILED(link->QueryInterface(IID_PPV_ARGS(&persist))) ||
        FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) ||
        FAILED(persist->Save(stream.Get(), TRUE)) || FAILED(stream->Stat(&stat, STATFLAG_NONAME)) ||
        stat.cbSize.QuadPart == 0 || stat.cbSize.QuadPart > (1u << 20)) {
        return {};
    }
    std::vector<char> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
    ULONG read = 0;
    if (FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr)) ||
        FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)) ||
        read != bytes.size()) {
        return {};
    }
    return bytes;
}

// Writes `bytes` to a fresh file beside `linkPath`, marked to go until it is moved over
// `linkPath`: a failure or a kill on the way leaves nothing.
bool PutInPlace(const std::wstring& desktop, const std::wstring& linkName,
                const std::vector<char>& bytes) {
    const ours::StagingSection section;
    if (!section.open()) {
        return false;
    }
    const ours::MarkedFile staged = ours::CreateMarkedFileNamed(
        desktop, [&](unsigned attempt) { return ours::StagingName(linkName, attempt); });
    if (!staged.valid()) {
        return false;
    }
    const HANDLE file = staged.file.get();
    if (!win::WriteAll(file, bytes.data(), bytes.size()) || !ours::SetDeleteOnClose(file, false)) {
        return false;  // still marked: it goes with the handle
    }
    if (!ours::RenameByHandle(file, JoinPath(desktop, linkName), true)) {
        ours::SetDeleteOnClose(file, true);
        return false;
    }
    return true;
}

}  // namespace

BOOL CreateDesktopShortcut(const InstallPath& path) {
    // Declared first so it goes last: the interfaces below are released, in the reverse order
    // of their creation, before COM is uninitialised.
    const win::ComInit com;
    if (!com.ok()) {
        return FALSE;
    }
    Microsoft::WRL::ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&link)))) {
        return FALSE;
    }
    // By item, not by text: SetPath would keep "%VAR%" in a folder's name as a variable that
    // the shell expands when the link is opened.
    const ItemIdList target(ILCreateFromPathW(path.program.c_str()));
    if (!target || FAILED(link->SetIDList(target.get()))) {
        return FALSE;
    }
    link->SetWorkingDirectory(path.folder.c_str());
    link->SetDescription(L"tovek.exe");
    const std::vector<char> bytes = LinkBytes(link.Get());
    wchar_t desktop[MAX_PATH] = {};
    // Without a desktop folder the link would land at "\岚朔.lnk", the root of the current
    // drive: no link at all is better.
    if (bytes.empty() || !SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOP, FALSE) ||
        desktop[0] == L'\0') {
        return FALSE;
    }
    return PutInPlace(desktop, std::wstring(kShortcutName) + L".lnk", bytes) ? TRUE : FALSE;
}
