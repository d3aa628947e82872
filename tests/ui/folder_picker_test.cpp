#include "ui/folder_picker.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <thread>

#include "gui_support.h"
#include "test_app.h"
#include "ui/texts.h"

namespace {

const std::wstring kPickerTitle = ui::kPickerTitle;

// Cancels the folder dialog of this process once it shows; records whether it came and who
// owned it.
class PickerCanceller {
  public:
    PickerCanceller()
        : thread_([this] {
              HWND picker = nullptr;
              gui::WaitFor(
                  [&] {
                      picker = gui::FindProcessDialog(::GetCurrentProcessId(), kPickerTitle);
                      return picker != nullptr;
                  },
                  10000);
              if (picker == nullptr) {
                  return;
              }
              owner_ = ::GetWindow(picker, GW_OWNER);
              shown_ = true;
              ::PostMessageW(picker, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
          }) {}
    ~PickerCanceller() { join(); }
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool shown() const { return shown_; }
    HWND owner() const { return owner_; }

  private:
    bool shown_ = false;
    HWND owner_ = nullptr;
    std::thread thread_;
};

// Whether COM is left uninitialised on a thread that had none cannot be seen under Wine: its
// item dialog itself leaves one initialisation behind on the thread that showed it.
TEST(PickFolder, CancelGivesTheEmptyResultAndLeavesComAsItWas) {
    std::thread([] {
        PickerCanceller canceller;
        EXPECT_TRUE(PickFolder().IsEmpty());
        canceller.join();
        EXPECT_TRUE(canceller.shown());
        EXPECT_EQ(canceller.owner(), nullptr);  // no framework thread object here
    }).join();

    // A thread already in a single-threaded apartment stays in it.
    std::thread([] {
        ASSERT_EQ(::CoInitialize(nullptr), S_OK);
        for (int i = 0; i < 2; ++i) {  // pickers in a row are independent
            PickerCanceller canceller;
            EXPECT_TRUE(PickFolder().IsEmpty());
            canceller.join();
            EXPECT_TRUE(canceller.shown());
        }
        EXPECT_EQ(::CoInitialize(nullptr), S_FALSE);
        ::CoUninitialize();
        ::CoUninitialize();
    }).join();
}

TEST(PickFolder, ThreadInTheMultithreadedApartmentGetsNothingAndStaysThere) {
    std::thread([] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_TRUE(PickFolder().IsEmpty());
        EXPECT_TRUE(gui::FindProcessDialog(::GetCurrentProcessId(), kPickerTitle) == nullptr);
        EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        ::CoUninitialize();
        ::CoUninitialize();
    }).join();
}

TEST(PickFolder, BrowseIsOwnedByTheDialogAndCancelPushesTheFolderAgain) {
    TestDlg dlg(L"C:\\installer");
    g_testApp.m_pMainWnd = &dlg;
    HWND owner = nullptr;
    HWND dialog = nullptr;
    bool shown = false;
    gui::RunScripted(dlg, [&] {
        ::SetWindowTextW(dlg.Item(IDC_INSTALL_DIR), L"typed but not exchanged");
        ::SetWindowTextW(dlg.Item(IDC_STATUS), L"stale");
        PickerCanceller canceller;
        gui::Click(dlg.m_hWnd, IDC_BROWSE);
        gui::PumpUntil([&] { return canceller.shown(); }, 10000);
        canceller.join();
        gui::Pump(100);
        shown = canceller.shown();
        owner = canceller.owner();
        EXPECT_EQ(gui::ItemText(dlg.m_hWnd, IDC_INSTALL_DIR), L"C:\\installer\\tovek");
        EXPECT_EQ(gui::ItemText(dlg.m_hWnd, IDC_STATUS), L"");
        EXPECT_EQ(dlg.m_strInstallDir, L"C:\\installer\\tovek");
        dialog = dlg.m_hWnd;
        dlg.EndDialog(IDCANCEL);
    });
    g_testApp.m_pMainWnd = nullptr;
    EXPECT_TRUE(shown);
    EXPECT_EQ(owner, dialog) << "the picker is owned by the installer dialog";
}

}  // namespace
