// Demo stand-in for the program the installer delivers: one window saying that 岚朔 runs.
//
// So that unattended runs can see it started and need not close it:
// - on start it writes "tovek.started" into its own folder (process id, command line and the
//   folder it was started in);
// - it closes itself after kAutoCloseMs unless its folder holds a file "tovek.stay" or its
//   command line holds "/stay"; then it stays until the user closes it.
#include <windows.h>

#include <string>

#include "win32/scoped_win.h"
#include "win32/utf8.h"

namespace {

constexpr UINT_PTR kCloseTimer = 1;
constexpr UINT kAutoCloseMs = 3000;
constexpr wchar_t kClassName[] = L"TovekDemoWindow";
constexpr wchar_t kTitle[] = L"岚朔";

struct FontTraits {
    using Value = HFONT;
    static Value None() { return nullptr; }
    static bool IsValid(Value f) { return f != nullptr; }
    static void Close(Value f) { DeleteObject(f); }
};
using Font = win::Scoped<FontTraits>;

struct State {
    bool staying = false;
    HFONT title = nullptr;
    HFONT text = nullptr;
};

std::wstring OwnFolder() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n < path.size() ? n : 0);
    const std::size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// A folder the program may not write to just gets no marker.
void WriteStartedMarker(const std::wstring& folder) {
    const win::UniqueHandle file(CreateFileW((folder + L"tovek.started").c_str(), GENERIC_WRITE,
                                             FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return;
    }
    wchar_t cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    const std::string text =
        win::Utf8(L"pid " + std::to_wstring(GetCurrentProcessId()) + L"\r\ncommand line " +
                  GetCommandLineW() + L"\r\nworking directory " + cwd + L"\r\n");
    DWORD written = 0;
    WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void Paint(HWND hwnd, const State& state) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));

    RECT upper = client;
    upper.bottom = client.top + (client.bottom - client.top) * 3 / 5;
    RECT lower = client;
    lower.top = upper.bottom + 8;
    const HGDIOBJ old = SelectObject(dc, state.title);
    DrawTextW(dc, L"岚朔 正在运行", -1, &upper, DT_CENTER | DT_BOTTOM | DT_SINGLELINE);
    SelectObject(dc, state.text);
    const wchar_t* note = state.staying ? L"演示程序" : L"演示程序，3 秒后自动关闭";
    DrawTextW(dc, note, -1, &lower, DT_CENTER | DT_TOP | DT_SINGLELINE);
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_CREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            return 0;
        }
        case WM_PAINT:
            if (state != nullptr) {
                Paint(hwnd, *state);
                return 0;
            }
            break;
        case WM_TIMER:
            if (wParam == kCloseTimer) {
                KillTimer(hwnd, kCloseTimer);
                DestroyWindow(hwnd);
                return 0;
            }
            break;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int show) {
    const std::wstring folder = OwnFolder();
    WriteStartedMarker(folder);

    State state;
    state.staying =
        GetFileAttributesW((folder + L"tovek.stay").c_str()) != INVALID_FILE_ATTRIBUTES ||
        std::wstring(commandLine).find(L"/stay") != std::wstring::npos;

    // The message font, which the system links to a CJK face where the UI font has none.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW titleFace = metrics.lfMessageFont;
    titleFace.lfHeight = titleFace.lfHeight * 5 / 2;
    titleFace.lfWeight = FW_BOLD;
    const Font title(CreateFontIndirectW(&titleFace));
    const Font text(CreateFontIndirectW(&metrics.lfMessageFont));
    state.title = title.get();
    state.text = text.get();

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.lpszClassName = kClassName;
    if (RegisterClassExW(&wc) == 0) {
        return 1;
    }
    const int width = 480;
    const int height = 220;
    HWND hwnd = CreateWindowExW(
        0, kClassName, kTitle, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
        (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
        width, height, nullptr, nullptr, instance, &state);
    if (hwnd == nullptr) {
        return 1;
    }
    if (!state.staying) {
        SetTimer(hwnd, kCloseTimer, kAutoCloseMs, nullptr);
    }
    ShowWindow(hwnd, show);
    UpdateWindow(hwnd);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
