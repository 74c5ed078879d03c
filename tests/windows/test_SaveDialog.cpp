// The save dialog for real (GetSaveFileNameA), answered from another thread
// the way a user answers it: it shows the title, offers the default name
// under the filter, lists only the files the pattern matches, returns the
// path the user typed, reports a cancel, and asks before it replaces a file,
// whatever TINTORA_SAVE_DIALOG says (a Linux setting). Under Wine it runs headless on the null display driver
// (scripts/windows-test.sh).
#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/SaveDialog.h"
#include "WindowsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using windows_test::ScopedEnvironmentVariable;
using windows_test::ScratchFolder;
using windows_test::WaitFor;

const platform::SaveDialogOptions kExport{"Export LUT", "Layer 1.cube", "Cube LUT Format", "*.cube"};

std::string WindowText(HWND window) {
  char text[MAX_PATH] = {};
  GetWindowTextA(window, text, MAX_PATH);
  return text;
}

std::string ClassName(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// A visible dialog box of this process titled `title`, owned by `owner`
// (none: a top-level one), once it shows; nullptr after the wait.
HWND WaitForDialog(const std::string& title, HWND owner = nullptr) {
  struct Search {
    std::string title;
    HWND owner;
    HWND found = nullptr;
  } search{title, owner};
  WaitFor([&] {
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
          auto* s = reinterpret_cast<Search*>(context);
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          if (process != GetCurrentProcessId() || !IsWindowVisible(window) || ClassName(window) != "#32770" ||
              WindowText(window) != s->title || GetWindow(window, GW_OWNER) != s->owner) {
            return TRUE;
          }
          s->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
  });
  return search.found;
}

HWND FindDescendant(HWND parent, const char* class_name) {
  struct Search {
    const char* class_name;
    HWND found = nullptr;
  } search{class_name};
  EnumChildWindows(
      parent,
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        if (ClassName(window) != s->class_name) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The names the dialog's file view lists, once it has listed any.
std::vector<std::string> ListedFiles(HWND dialog) {
  std::vector<std::string> names;
  WaitFor(
      [&] {
        HWND view = FindDescendant(dialog, WC_LISTVIEWA);
        if (view == nullptr) return false;
        const int count = static_cast<int>(SendMessageA(view, LVM_GETITEMCOUNT, 0, 0));
        names.clear();
        for (int i = 0; i < count; ++i) {
          char name[MAX_PATH] = {};
          LVITEMA item{};
          item.iSubItem = 0;
          item.pszText = name;
          item.cchTextMax = MAX_PATH;
          SendMessageA(view, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
          names.push_back(name);
        }
        return count > 0;
      },
      std::chrono::seconds(5));
  return names;
}

void Press(HWND window, int button) { PostMessageA(window, WM_COMMAND, static_cast<WPARAM>(button), 0); }

// Answers the dialog on a thread of its own while the test waits in
// ShowSaveDialog. A dialog still open after the answer is cancelled, so that
// a wrong answer fails the test instead of hanging it.
class DialogUser {
 public:
  explicit DialogUser(std::function<void(HWND dialog)> answer)
      : thread_([this, answer] {
          const HWND dialog = WaitForDialog(kExport.title);
          if (dialog == nullptr) return;
          answer(dialog);
          if (!WaitFor([&] { return !IsWindow(dialog); }, std::chrono::seconds(10))) {
            left_open_ = true;
            Press(dialog, IDCANCEL);
          }
        }) {}
  ~DialogUser() { Join(); }
  DialogUser(const DialogUser&) = delete;
  DialogUser& operator=(const DialogUser&) = delete;
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool left_open() const { return left_open_; }

 private:
  bool left_open_ = false;
  std::thread thread_;
};

// A folder holding a file the pattern matches and one it does not, made the
// current folder, where the dialog opens without an initial folder.
class ExportFolder {
 public:
  ExportFolder() {
    std::ofstream(folder_.path() / "look.cube") << "LUT_3D_SIZE 2\n";
    std::ofstream(folder_.path() / "notes.txt") << "not a table\n";
    GetCurrentDirectoryA(MAX_PATH, previous_);
    SetCurrentDirectoryA(folder_.text().c_str());
  }
  ~ExportFolder() { SetCurrentDirectoryA(previous_); }
  ExportFolder(const ExportFolder&) = delete;
  ExportFolder& operator=(const ExportFolder&) = delete;
  std::string PathOf(const std::string& name) const { return (folder_.path() / name).string(); }

 private:
  ScratchFolder folder_{"save-dialog"};
  char previous_[MAX_PATH] = {};
};

class SaveDialog : public testing::Test {
 protected:
  // The Linux library's replacement dialog program is not a Windows
  // setting: the variable names a program that does not exist, and every
  // case still meets the system's own dialog.
  ScopedEnvironmentVariable linux_replacement_{"TINTORA_SAVE_DIALOG", "C:\\missing\\dialog.exe"};
  ExportFolder folder_;
};

TEST_F(SaveDialog, OffersTheDefaultNameUnderTheFilterAndReturnsTheTypedPath) {
  const std::string typed = folder_.PathOf("graded look.cube");
  std::string title, name, filter;
  std::vector<std::string> listed;
  DialogUser user([&](HWND dialog) {
    title = WindowText(dialog);
    filter = WindowText(GetDlgItem(dialog, cmb1));
    name = WindowText(GetDlgItem(dialog, cmb13));
    listed = ListedFiles(dialog);
    SetDlgItemTextA(dialog, cmb13, typed.c_str());
    Press(dialog, IDOK);
  });
  const platform::SaveDialogResult result = platform::ShowSaveDialog(kExport);
  user.Join();

  EXPECT_EQ(title, "Export LUT");
  EXPECT_EQ(name, "Layer 1.cube");
  EXPECT_EQ(filter, "Cube LUT Format");
  EXPECT_EQ(listed, std::vector<std::string>{"look.cube"});
  EXPECT_FALSE(user.left_open());
  EXPECT_EQ(result.status, platform::SaveDialogStatus::Chosen) << result.failure;
  EXPECT_EQ(result.path, typed);
}

TEST_F(SaveDialog, ClosingItWithoutAChoiceIsACancel) {
  DialogUser user([](HWND dialog) { Press(dialog, IDCANCEL); });
  const platform::SaveDialogResult result = platform::ShowSaveDialog(kExport);
  user.Join();
  EXPECT_EQ(result.status, platform::SaveDialogStatus::Cancelled) << result.failure;
  EXPECT_EQ(result.path, "");
}

TEST_F(SaveDialog, AnExistingFileIsChosenOnlyOnceTheUserAgreesToReplaceIt) {
  const std::string existing = folder_.PathOf("look.cube");
  const struct {
    int reply;
    platform::SaveDialogStatus status;
    std::string path;
  } cases[] = {
      {IDYES, platform::SaveDialogStatus::Chosen, existing},
      {IDNO, platform::SaveDialogStatus::Cancelled, ""},  // back in the dialog, which the user then closes
  };
  for (const auto& c : cases) {
    bool asked = false;
    bool still_open_after_no = false;
    DialogUser user([&](HWND dialog) {
      SetDlgItemTextA(dialog, cmb13, existing.c_str());
      Press(dialog, IDOK);
      const HWND question = WaitForDialog(kExport.title, dialog);
      asked = question != nullptr;
      if (!asked) return;
      Press(question, c.reply);
      if (c.reply == IDNO) {
        WaitFor([&] { return !IsWindow(question); });
        still_open_after_no = IsWindowVisible(dialog) != FALSE;
        Press(dialog, IDCANCEL);
      }
    });
    const platform::SaveDialogResult result = platform::ShowSaveDialog(kExport);
    user.Join();
    EXPECT_TRUE(asked) << "no question before replacing " << existing;
    EXPECT_FALSE(user.left_open());
    EXPECT_EQ(result.status, c.status) << result.failure;
    EXPECT_EQ(result.path, c.path);
    EXPECT_EQ(still_open_after_no, c.reply == IDNO);
  }
}

}  // namespace
