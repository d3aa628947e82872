// Reads the installer's resources back from a module that embeds them and checks each
// template, string, icon, manifest and version value the installer relies on.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resource.h"
#include "version.h"

namespace {

const WORD kChinesePrc = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

std::vector<BYTE> Resource(LPCWSTR type, LPCWSTR name) {
    HRSRC info = FindResourceExW(nullptr, type, name, kChinesePrc);
    if (info == nullptr) {
        return {};
    }
    HGLOBAL data = LoadResource(nullptr, info);
    const auto* bytes = static_cast<const BYTE*>(LockResource(data));
    return std::vector<BYTE>(bytes, bytes + SizeofResource(nullptr, info));
}

// Walks a DIALOGEX template.
class TemplateReader {
  public:
    explicit TemplateReader(const std::vector<BYTE>& data) : data_(data) {}
    WORD Word() { return Take<WORD>(); }
    DWORD Dword() { return Take<DWORD>(); }
    short Short() { return Take<short>(); }
    BYTE Byte() { return Take<BYTE>(); }
    // A string, or an ordinal given as "#n".
    std::wstring SzOrOrd() {
        if (Peek() == 0xFFFF) {
            Word();
            return L"#" + std::to_wstring(Word());
        }
        std::wstring s;
        for (WORD c = Word(); c != 0; c = Word()) {
            s.push_back(static_cast<wchar_t>(c));
        }
        return s;
    }
    void AlignDword() { at_ = (at_ + 3) & ~std::size_t{3}; }

  private:
    WORD Peek() const {
        WORD w = 0;
        std::memcpy(&w, data_.data() + at_, sizeof w);
        return w;
    }
    template <typename T>
    T Take() {
        T v{};
        if (at_ + sizeof v <= data_.size()) {
            std::memcpy(&v, data_.data() + at_, sizeof v);
        }
        at_ += sizeof v;
        return v;
    }
    const std::vector<BYTE>& data_;
    std::size_t at_ = 0;
};

struct Item {
    DWORD exStyle, style;
    short x, y, cx, cy;
    int id;
    std::wstring cls, text;
};

struct Dialog {
    DWORD exStyle = 0, style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::wstring menu, cls, title, font;
    WORD points = 0, weight = 0;
    BYTE italic = 0, charset = 0;
    std::vector<Item> items;
};

Dialog ReadDialog(int id) {
    const std::vector<BYTE> data = Resource(RT_DIALOG, MAKEINTRESOURCEW(id));
    Dialog d;
    if (data.size() < 26) {
        ADD_FAILURE() << "dialog " << id << " missing";
        return d;
    }
    TemplateReader r(data);
    EXPECT_EQ(r.Word(), 1);       // dlgVer
    EXPECT_EQ(r.Word(), 0xFFFF);  // extended template
    r.Dword();                    // help id
    d.exStyle = r.Dword();
    d.style = r.Dword();
    const WORD count = r.Word();
    d.x = r.Short();
    d.y = r.Short();
    d.cx = r.Short();
    d.cy = r.Short();
    d.menu = r.SzOrOrd();
    d.cls = r.SzOrOrd();
    d.title = r.SzOrOrd();
    if (d.style & DS_SETFONT) {
        d.points = r.Word();
        d.weight = r.Word();
        d.italic = r.Byte();
        d.charset = r.Byte();
        d.font = r.SzOrOrd();
    }
    for (WORD i = 0; i < count; ++i) {
        r.AlignDword();
        Item it;
        r.Dword();  // help id
        it.exStyle = r.Dword();
        it.style = r.Dword();
        it.x = r.Short();
        it.y = r.Short();
        it.cx = r.Short();
        it.cy = r.Short();
        it.id = static_cast<int>(r.Dword());
        it.cls = r.SzOrOrd();
        it.text = r.SzOrOrd();
        const WORD extra = r.Word();
        for (WORD b = 0; b < extra; ++b) {
            r.Byte();
        }
        d.items.push_back(it);
    }
    return d;
}

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

void ExpectItem(const Item& actual, const Item& expected) {
    SCOPED_TRACE(testing::Message() << "control id " << expected.id);
    EXPECT_EQ(actual.id, expected.id);
    EXPECT_EQ(actual.cls, expected.cls);
    EXPECT_EQ(actual.text, expected.text);
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.cx, expected.cx);
    EXPECT_EQ(actual.cy, expected.cy);
    EXPECT_EQ(actual.style, expected.style) << std::hex << actual.style;
    EXPECT_EQ(actual.exStyle, expected.exStyle);
}

TEST(Resources, InstallerDialogTemplate) {
    const Dialog d = ReadDialog(IDD_INSTALL_DIALOG);
    EXPECT_EQ(d.style, static_cast<DWORD>(DS_SHELLFONT | WS_POPUP | WS_VISIBLE | WS_CAPTION |
                                          WS_SYSMENU | WS_THICKFRAME));
    EXPECT_EQ(d.exStyle, static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_EQ((std::vector<short>{d.x, d.y, d.cx, d.cy}), (std::vector<short>{0, 0, 253, 65}));
    EXPECT_EQ(d.title, L"岚朔安装");
    EXPECT_EQ(d.menu, L"");
    EXPECT_EQ(d.font, L"MS Shell Dlg");
    EXPECT_EQ(d.points, 9);
    EXPECT_EQ(d.weight, 0);
    EXPECT_EQ(d.italic, 0);
    EXPECT_EQ(d.charset, DEFAULT_CHARSET);
    ASSERT_EQ(d.items.size(), 5u);
    // Template order is the tab order: 安装 first, so it takes the focus.
    ExpectItem(d.items[0], {0, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 102, 44, 50, 14, IDOK,
                            L"#128", L"安装"});
    ExpectItem(d.items[1], {0, kChild | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, 12, 15,
                            195, 14, IDC_INSTALL_DIR, L"#129", L""});
    ExpectItem(d.items[2], {0, kChild | WS_TABSTOP | BS_PUSHBUTTON, 211, 15, 30, 14, IDC_BROWSE,
                            L"#128", L"浏览..."});
    ExpectItem(d.items[3],
               {0, kChild | BS_GROUPBOX, 7, 3, 239, 33, -1, L"#128", L"请选择安装目录:"});
    ExpectItem(d.items[4],
               {0, kChild | WS_GROUP | SS_LEFT, 10, 46, 87, 8, IDC_STATUS, L"#130", L""});
}

TEST(Resources, AboutBoxTemplate) {
    const Dialog d = ReadDialog(IDD_ABOUTBOX);
    EXPECT_EQ(d.style, static_cast<DWORD>(DS_SHELLFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION |
                                          WS_SYSMENU));
    EXPECT_EQ((std::vector<short>{d.x, d.y, d.cx, d.cy}), (std::vector<short>{0, 0, 170, 62}));
    EXPECT_EQ(d.title, L"关于 tovek_install");
    EXPECT_EQ(d.font, L"MS Shell Dlg");
    EXPECT_EQ(d.points, 9);
    ASSERT_EQ(d.items.size(), 4u);
    ExpectItem(d.items[0], {0, kChild | SS_ICON, 14, 14, 21, 20, -1, L"#130", L"#128"});
    ExpectItem(d.items[1], {0, kChild | SS_NOPREFIX | WS_GROUP, 42, 14, 114, 8, -1, L"#130",
                            L"tovek_install，版本 1.0"});
    EXPECT_EQ(d.items[2].style, kChild | WS_GROUP);
    EXPECT_NE(d.items[2].text.find(L"2026"), std::wstring::npos);
    ExpectItem(d.items[3], {0, kChild | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 113, 41, 50, 14,
                            IDOK, L"#128", L"确定"});
}

TEST(Resources, EmptyDynamicLayout) {
    const std::vector<BYTE> layout =
        Resource(L"AFX_DIALOG_LAYOUT", MAKEINTRESOURCEW(IDD_INSTALL_DIALOG));
    EXPECT_EQ(layout, (std::vector<BYTE>{0, 0}));
}

TEST(Resources, AboutMenuString) {
    wchar_t text[64] = {};
    EXPECT_GT(LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, text, 64), 0);
    EXPECT_STREQ(text, L"关于 tovek_install(&A)...");
    EXPECT_NE(
        FindResourceExW(nullptr, RT_STRING, MAKEINTRESOURCEW(IDS_ABOUTBOX / 16 + 1), kChinesePrc),
        nullptr);
}

TEST(Resources, IconHasThreeSizesAt32Bits) {
    const std::vector<BYTE> group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_EQ(group.size(), 6u + 3u * 14u);
    std::vector<int> sizes;
    for (int i = 0; i < 3; ++i) {
        const BYTE* entry = group.data() + 6 + 14 * i;
        sizes.push_back(entry[0]);
        EXPECT_EQ(entry[1], entry[0]);
        WORD bits = 0;
        std::memcpy(&bits, entry + 6, sizeof bits);
        EXPECT_EQ(bits, 32);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48}));
    EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME)), nullptr);
}

TEST(Resources, ManifestIsUtf8WithBomAndAsksForWhatTheInstallerNeeds) {
    const std::vector<BYTE> m = Resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    ASSERT_GT(m.size(), 3u);
    EXPECT_EQ((std::vector<BYTE>(m.begin(), m.begin() + 3)), (std::vector<BYTE>{0xEF, 0xBB, 0xBF}));
    const std::string text(m.begin(), m.end());
    for (const char* needle :
         {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
          "processorArchitecture=\"amd64\"", "publicKeyToken=\"6595b64144ccf1df\"",
          "language=\"*\"", "level=\"asInvoker\"", "uiAccess=\"false\"", ">true</dpiAware>"}) {
        EXPECT_NE(text.find(needle), std::string::npos) << needle;
    }
}

TEST(Resources, VersionBlock) {
    const std::vector<BYTE> v = Resource(RT_VERSION, MAKEINTRESOURCEW(1));
    ASSERT_FALSE(v.empty());
    std::vector<BYTE> copy = v;  // VerQueryValueW wants writable memory
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(copy.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    // project(VERSION), as the generated version.h gives it.
    const DWORD versionMS = (DWORD{TOVEK_VERSION_MAJOR} << 16) | TOVEK_VERSION_MINOR;
    const DWORD versionLS = (DWORD{TOVEK_VERSION_PATCH} << 16) | TOVEK_VERSION_TWEAK;
    EXPECT_EQ(fixed->dwFileVersionMS, versionMS);
    EXPECT_EQ(fixed->dwFileVersionLS, versionLS);
    EXPECT_EQ(fixed->dwProductVersionMS, versionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, versionLS);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS | fixed->dwFileDateLS, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(copy.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &size));
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 0x04B0);

    const std::vector<std::pair<const wchar_t*, const wchar_t*>> strings = {
        {L"FileDescription", L"tovek_install"},
        {L"FileVersion", L"" TOVEK_VERSION_TEXT},
        {L"InternalName", L"tovek_install.exe"},
        {L"OriginalFilename", L"tovek_install.exe"},
        {L"ProductVersion", L"" TOVEK_VERSION_TEXT},
        {L"CompanyName", nullptr},
        {L"LegalCopyright", nullptr},
        {L"ProductName", nullptr},
    };
    for (const auto& [key, expected] : strings) {
        SCOPED_TRACE(testing::Message() << key);
        const std::wstring query = std::wstring(L"\\StringFileInfo\\080404B0\\") + key;
        wchar_t* value = nullptr;
        ASSERT_TRUE(
            VerQueryValueW(copy.data(), query.c_str(), reinterpret_cast<void**>(&value), &size));
        if (expected != nullptr) {
            EXPECT_STREQ(value, expected);
        } else {
            EXPECT_GT(size, 1u);
        }
    }
}

}  // namespace
