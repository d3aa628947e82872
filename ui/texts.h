// The installer's texts that its code shows and that the tests and the outside driver look
// for. The dialog templates' texts that they look for are named in res/resource.h, where the
// templates take them from; here they are read as UTF-16.
#pragma once

#include "res/resource.h"

namespace ui {

inline constexpr wchar_t kInstallCaption[] = L"" TOVEK_TEXT_INSTALL_CAPTION;
inline constexpr wchar_t kAboutCaption[] = L"" TOVEK_TEXT_ABOUT_CAPTION;
inline constexpr wchar_t kAboutVersion[] = L"" TOVEK_TEXT_ABOUT_VERSION;
inline constexpr wchar_t kAboutOk[] = L"" TOVEK_TEXT_ABOUT_OK;
inline constexpr wchar_t kAboutMenu[] = L"" TOVEK_TEXT_ABOUT_MENU;

// The caption of every message box.
inline constexpr wchar_t kBoxCaption[] = L"提示";
// 安装 with a missing folder, and the warning when it cannot be created (full-width comma and
// marks).
inline constexpr wchar_t kAskCreateFolder[] = L"目录不存在，需要现在创建吗？";
inline constexpr wchar_t kCreateFolderFailed[] = L"目录创建失败，请选择有效目录！";
// The worker's question after a successful install: full-width brackets and comma, ASCII
// question mark.
inline constexpr wchar_t kStartQuestion[] = L"【岚朔】下载完成，现在启动吗?";
// The busy status text, before its zero to three full stops; the ASCII comma is part of it.
inline constexpr wchar_t kStatusBase[] = L"正在下载中,请等待完成";
// The title of the folder picker.
inline constexpr wchar_t kPickerTitle[] = L"请选择一个文件夹";

}  // namespace ui
