// Resource and command ids shared by the resource script and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_INSTALL_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_INSTALL_DIR 1000
#define IDC_BROWSE 1001
#define IDC_STATUS 1002
#define IDM_ABOUTBOX 0x0010

// Template texts that the tests and the outside driver also look for, UTF-8; C++ reads them as
// UTF-16 through ui/texts.h.
#define TOVEK_TEXT_INSTALL_CAPTION "岚朔安装"
#define TOVEK_TEXT_ABOUT_CAPTION "关于 tovek_install"
#define TOVEK_TEXT_ABOUT_VERSION "tovek_install，版本 1.0"
#define TOVEK_TEXT_ABOUT_OK "确定"
#define TOVEK_TEXT_ABOUT_MENU "关于 tovek_install(&A)..."
