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
