#include "child_process.h"

#include <thread>

#include "win32/scoped_win.h"

namespace hardening {

using win::UniqueHandle;

ChildResult RunChild(const std::filesystem::path& exe, const std::wstring& args,
                     const std::filesystem::path& cwd, DWORD timeoutMs) {
    ChildResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return result;
    }
    UniqueHandle reader(readEnd);
    UniqueHandle writer(writeEnd);
    ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = writer.get();
    si.hStdError = writer.get();
    std::wstring commandLine = L"\"" + exe.wstring() + L"\" " + args;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                          nullptr, cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
        return result;
    }
    result.started = true;
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    writer.reset();  // the child holds the only write end now: reads end when it does

    // Drained beside the wait, so a child that prints much never blocks on a full pipe.
    std::thread drain([&] {
        char block[4096];
        DWORD got = 0;
        while (::ReadFile(reader.get(), block, sizeof(block), &got, nullptr) && got > 0) {
            result.output.append(block, got);
        }
    });
    result.ended = ::WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0;
    if (!result.ended) {
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), 5000);
    }
    drain.join();
    ::GetExitCodeProcess(process.get(), &result.exitCode);
    return result;
}

std::filesystem::path BinDir() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

}  // namespace hardening
