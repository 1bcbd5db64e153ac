// The profile tools on real Win32 controls (the Windows build, under Wine in CI).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/fs.h"
#include "platform/unicode.h"
#include "profiles/slots.h"
#include "support/temp_dir.h"
#include "ui/profile_commands.h"

using namespace core;
using namespace profiles;

using namespace testing_support;

namespace {

// Reads a window's text, up to 511 wide characters, as UTF-8.
std::string Text(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return WideToUtf8(text);
}

// Reads the list box entry at `index` as UTF-8, into a buffer of the same size as Text's.
std::string Item(HWND list, int index) {
  wchar_t text[512] = {};
  SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text));
  return WideToUtf8(text);
}

// Answers the next "Confirm Delete" box with `button`, noting the question it asked.
std::thread AnswerConfirmation(int button, std::string* question) {
  // The box is modal on the test's own thread, so only another thread can answer it; this one
  // looks every 10 ms, giving up after 500 tries (about five seconds) without touching `question`.
  return std::thread([button, question] {
    for (int i = 0; i < 500; ++i) {
      if (HWND box = FindWindowW(nullptr, L"Confirm Delete")) {
        wchar_t text[512] = {};
        // 0xFFFF is the id a message box gives the static control that holds its text.
        GetDlgItemTextW(box, 0xFFFF, text, 512);
        *question = WideToUtf8(text);
        // The command closes the box as if that button were pressed, so the waiting call gets
        // `button` as its answer.
        PostMessageW(box, WM_COMMAND, button, 0);
        return;
      }
      Sleep(10);
    }
  });
}

class ProfileUiTest : public ::testing::Test {
 protected:
  // LOCALAPPDATA points into the temporary folder so the profile slots the tests write and delete
  // live there; all three windows stay hidden.
  void SetUp() override {
    env_.Set("LOCALAPPDATA", dir_.Join("Local"));
    main_ = CreateWindowExW(0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    list_ = CreateWindowExW(0, L"LISTBOX", L"", WS_CHILD | LBS_NOTIFY, 0, 0, 200, 200, main_,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    status_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 210, 300, 20, main_, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  }
  void TearDown() override {
    DestroyWindow(main_);
    env_.Restore();
  }
  // A slot file needs only a NAME line for its name to show after the colon in the list.
  void PutSlot(int slot, const std::string& name) {
    platform::CreateDirectories(ProfileFolderPath());
    platform::ReplaceFileBytes(ProfileSlotPath(slot), "NAME " + name + "\r\nEND\r\n");
  }
  TempDir dir_;
  EnvOverrides env_;
  HWND main_ = nullptr;
  HWND list_ = nullptr;
  HWND status_ = nullptr;
};

}  // namespace

TEST_F(ProfileUiTest, ListDeleteAndItsConfirmation) {
  PutSlot(2, "Ridge run");
  PutSlot(5, "Five");
  ui::FillProfileList(list_);
  // Empty slots are listed too, with nothing after their colon, so two files still give eight
  // entries.
  ASSERT_EQ(SendMessageW(list_, LB_GETCOUNT, 0, 0), 8);
  EXPECT_EQ(Item(list_, 0), "Profile1:");
  EXPECT_EQ(Item(list_, 1), "Profile2: Ridge run");
  ui::FillProfileList(nullptr);  // no list box: nothing happens

  // Nothing is selected yet, so no box is shown and only the status line changes.
  ui::DeleteProfileSlot(main_, list_, status_);
  EXPECT_EQ(Text(status_), "Select a profile to delete first.");

  SendMessageW(list_, LB_SETCURSEL, 1, 0);
  SetWindowTextW(status_, L"before");
  std::string question;
  // The answering thread starts before the call that blocks in the box, and is joined once the
  // call returns.
  std::thread no = AnswerConfirmation(IDNO, &question);
  ui::DeleteProfileSlot(main_, list_, status_);
  no.join();
  EXPECT_EQ(question,
            "Delete profile \"Profile2: Ridge run\"?\nThis will remove the .dat file permanently.");
  EXPECT_EQ(Text(status_), "before") << "No changes nothing";
  EXPECT_TRUE(platform::PathExists(ProfileSlotPath(2)));

  std::thread yes = AnswerConfirmation(IDYES, &question);
  ui::DeleteProfileSlot(main_, list_, status_);
  yes.join();
  EXPECT_EQ(Text(status_), "Profile deleted.");
  EXPECT_FALSE(platform::PathExists(ProfileSlotPath(2)));
  EXPECT_EQ(Item(list_, 1), "Profile2:");
  EXPECT_EQ(Item(list_, 4), "Profile5: Five");
  EXPECT_EQ(SendMessageW(list_, LB_GETCURSEL, 0, 0), LB_ERR)
      << "the refilled list has no selection";
}

TEST_F(ProfileUiTest, ExportWithoutAProfileAndImportOfADrop) {
  ui::FillProfileList(list_);
  // The list has no selection, as in the delete case.
  ui::ExportProfileSlot(main_, list_, status_);
  EXPECT_EQ(Text(status_), "Select a profile to export first.");
  // Index 2 is slot 3, for which no file was written.
  SendMessageW(list_, LB_SETCURSEL, 2, 0);
  ui::ExportProfileSlot(main_, list_, status_);
  EXPECT_EQ(Text(status_), "That profile slot is empty.");

  // A file name with non-ASCII bytes, taken to a wide path through Utf8ToWide.
  const std::string package =
      dir_.WriteFile("drop \xC3\xA9.orvprofile",
                     "{\"format\": \"orvane-calyra2-profile\", \"name\": \"Dropped\"}");
  // No slot file exists here, and the import lands in P1 and refills the list.
  EXPECT_TRUE(ui::ImportDroppedProfile(Utf8ToWide(package).c_str(), list_, status_));
  EXPECT_EQ(Text(status_),
            "Imported 'Dropped' to slot P1. Restart flight or switch profiles in sim.");
  EXPECT_EQ(Item(list_, 0), "Profile1: Dropped");
}
