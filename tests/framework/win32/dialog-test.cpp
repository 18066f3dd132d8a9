// The question dialog with the page's own labels: shown modally on the loop's thread while the
// loop goes on running posted work, and answered by its confirming button.
#include "desktop-app.hpp"
#include "framework/dialogs.hpp"
#include "framework/win32/native-dialogs.hpp"
#include "platform/windows/wide-text.hpp"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvan::framework::win32 {
namespace {

using testing::DesktopApp;
using testing::run_desktop_app;

// Walks the calling thread's top-level windows and returns the first visible one with the class
// name compared below, or null when there is none. It only sees windows of the thread it runs on,
// so it must be called from the loop's thread.
HWND find_dialog() {
  HWND found = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        // Sixteen units hold a class name of up to fifteen characters. A longer name is cut and
        // cannot then equal the six-character name it is compared with.
        wchar_t name[16] = {};
        ::GetClassNameW(window, name, 16);
        if (std::wstring(name) != L"#32770" || !::IsWindowVisible(window)) return TRUE;
        *reinterpret_cast<HWND*>(data) = window;
        // Returning FALSE ends the enumeration at the first match.
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Searches every descendant of the dialog for a window whose text equals label exactly, reading at
// most 63 characters of each.
bool has_button_labelled(HWND dialog, const std::wstring& label) {
  struct Search {
    std::wstring label;
    bool found = false;
  } search{label};
  ::EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t text[64] = {};
        ::GetWindowTextW(child, text, 64);
        if (s->label == text) s->found = true;
        // The enumeration goes on only while nothing has matched, so it stops at the first hit.
        return !s->found;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Filled by the posted work and the answer callback, and read after the loop ends. It lives on the
// test's stack and must outlive the loop, because the posted work holds it by reference.
struct DialogSeen {
  bool posted_work_ran_while_open = false;
  bool labels_shown = false;
  std::optional<Result<bool>> answer;
};

// Looks for the open dialog from work posted to the loop; once it is there, presses `button`.
void press_when_open(AppHandle app, DialogSeen& seen, int button, int tries = 200) {
  // Each look is separate posted work. When the dialog is not there yet, it sleeps 20 ms and posts
  // the next look, leaving the loop free to open the dialog in between. After 200 misses nothing
  // more is posted.
  app.ui().post([app, &seen, button, tries] {
    if (HWND dialog = find_dialog()) {
      // Reaching this line means posted work ran while the dialog was open on this thread. The
      // click message is posted, not sent, so the dialog handles it after this work returns.
      seen.posted_work_ran_while_open = true;
      seen.labels_shown = has_button_labelled(dialog, L"Move") && has_button_labelled(dialog, L"Cancel");
      ::PostMessageW(dialog, TDM_CLICK_BUTTON, button, 0);
      return;
    }
    if (tries > 0) {
      ::Sleep(20);
      press_when_open(app, seen, button, tries - 1);
    }
  });
}

// The parameter is the id of the button to press, one of the two values instantiated below.
class QuestionDialog : public ::testing::TestWithParam<int> {};

TEST_P(QuestionDialog, AnswersTrueOnlyForTheConfirmingButton) {
  DialogSeen seen;
  DesktopApp desktop;
  desktop.plugins.push_back(make_dialogs_plugin());
  desktop.setup = [&](AppHandle app, Win32Backend&) -> Status {
    MessageDialogOptions options;
    options.text = "Move the files to the new folder?";
    options.title = "Move files";
    options.ok_label = "Move";
    options.cancel_label = "Cancel";
    // The callback stores the answer and ends the loop with code 0, the value that
    // run_desktop_app's result is checked against.
    app.plugin<DialogsPlugin>()->message(options, [&, app](Result<bool> answer) {
      seen.answer = std::move(answer);
      app.exit(0);
    });
    // The call returned before the dialog opened.
    if (seen.answer) return fail("answered before the dialog was shown");
    // The press is scheduled only after message has returned, so the dialog has to open from the
    // loop afterwards.
    press_when_open(app, seen, GetParam());
    return {};
  };
  EXPECT_EQ(run_desktop_app(std::move(desktop)), 0);
  EXPECT_TRUE(seen.posted_work_ran_while_open);
  EXPECT_TRUE(seen.labels_shown);
  ASSERT_TRUE(seen.answer.has_value());
  ASSERT_TRUE(*seen.answer) << seen.answer->error();
  // The first * opens the optional and the second opens the Result. The answer must be true for
  // kConfirmButton and false for kCancelButton.
  EXPECT_EQ(**seen.answer, GetParam() == kConfirmButton);
}

INSTANTIATE_TEST_SUITE_P(Buttons, QuestionDialog, ::testing::Values(kConfirmButton, kCancelButton));

struct OpenSeen {
  bool found_dialog = false;
  std::optional<Result<std::optional<std::string>>> answer;
};

// Presses a button of the open dialog from work posted to the loop once the dialog is there.
// Types `name` into the dialog's file name box first, when given.
void press_in_open_dialog(AppHandle app, OpenSeen& seen, int button, std::wstring name = {}, int tries = 200) {
  // Retries like press_when_open, every 20 ms for up to 200 tries. The click is imitated with
  // WM_COMMAND and BN_CLICKED plus the button's own control handle, as the button itself sends
  // when pressed.
  app.ui().post([app, &seen, button, name, tries] {
    if (HWND dialog = find_dialog()) {
      seen.found_dialog = true;
      // The name goes into the first visible Edit control among the dialog's descendants. The
      // enumeration runs synchronously, so the pointer to the lambda's copy of name stays valid
      // throughout.
      if (!name.empty()) {
        ::EnumChildWindows(
            dialog,
            [](HWND child, LPARAM data) -> BOOL {
              wchar_t cls[16] = {};
              ::GetClassNameW(child, cls, 16);
              if (std::wstring(cls) != L"Edit" || !::IsWindowVisible(child)) return TRUE;
              ::SetWindowTextW(child, reinterpret_cast<const std::wstring*>(data)->c_str());
              return FALSE;
            },
            reinterpret_cast<LPARAM>(&name));
      }
      ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(::GetDlgItem(dialog, button)));
      return;
    }
    if (tries > 0) {
      ::Sleep(20);
      press_in_open_dialog(app, seen, button, name, tries - 1);
    }
  });
}

// Opens a folder chooser, presses button (IDOK or IDCANCEL) after typing name when one is given,
// and returns what was seen once the loop has exited with code 0.
OpenSeen open_folder_and_press(int button, std::wstring name = {}) {
  OpenSeen seen;
  DesktopApp desktop;
  desktop.plugins.push_back(make_dialogs_plugin());
  desktop.setup = [&](AppHandle app, Win32Backend&) -> Status {
    OpenDialogOptions options;
    options.directory = true;
    options.title = "Choose a folder";
    app.plugin<DialogsPlugin>()->open(options, [&, app](Result<std::optional<std::string>> answer) {
      seen.answer = std::move(answer);
      app.exit(0);
    });
    press_in_open_dialog(app, seen, button, name);
    return {};
  };
  EXPECT_EQ(run_desktop_app(std::move(desktop)), 0);
  return seen;
}

TEST(OpenDialog, ACancelledChoiceIsNoPath) {
  const OpenSeen seen = open_folder_and_press(IDCANCEL);
  EXPECT_TRUE(seen.found_dialog);
  ASSERT_TRUE(seen.answer.has_value());
  ASSERT_TRUE(*seen.answer) << seen.answer->error();
  // A cancel is a successful Result holding an empty optional, not an error.
  EXPECT_FALSE(seen.answer->value().has_value());
}

TEST(OpenDialog, AChosenFolderIsItsFullPath) {
  // The name is typed as a full path into the file name box and confirmed with IDOK.
  const OpenSeen seen = open_folder_and_press(IDOK, L"C:\\windows\\system32");
  EXPECT_TRUE(seen.found_dialog);
  ASSERT_TRUE(seen.answer.has_value());
  ASSERT_TRUE(*seen.answer) << seen.answer->error();
  ASSERT_TRUE(seen.answer->value().has_value());
  const std::string& text = *seen.answer->value();
  // The UTF-8 answer becomes a path so the checks below look at the real directory it names.
  const std::filesystem::path chosen = platform::path_from_utf8(text);
  EXPECT_TRUE(chosen.is_absolute()) << text;
  EXPECT_TRUE(std::filesystem::is_directory(chosen)) << text;
  EXPECT_EQ(chosen.filename(), "system32");
}

}  // namespace
}  // namespace quorvan::framework::win32
