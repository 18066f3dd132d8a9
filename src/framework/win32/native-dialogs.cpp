/*
 * Shows the shell's open dialog and a message or question dialog, each modal to an owner window,
 * and turns the outcome into a Result. run_open_dialog drives IFileOpenDialog through COM and
 * gives the chosen path as UTF-8, or an empty optional when the user cancelled. run_message_dialog
 * uses the task dialog when comctl32 exports it and the plain message box when not; a cancel label
 * makes the dialog a question with two buttons. Error texts carry the HRESULT or the last error as
 * a number.
 */
#include "framework/win32/native-dialogs.hpp"

#include "framework/win32/com-ptr.hpp"
#include "platform/windows/wide-text.hpp"

#include <commctrl.h>
#include <shobjidl.h>

#include <vector>

namespace quorvan::framework::win32 {
namespace {

// HRESULT is a signed long, so failure codes, which have the top bit set, print as negative
// decimals.
std::string hresult_text(HRESULT result) { return " (os error " + std::to_string(static_cast<long>(result)) + ")"; }

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Version 6 of the common controls has the task dialog; a program without the manifest that asks
// for it gets version 5, which has none, and then the plain message box stands in.
TaskDialogIndirectFn task_dialog() {
  HMODULE controls = ::GetModuleHandleW(L"comctl32.dll");
  // The copy already loaded is preferred; comctl32 is loaded here only when the process has none
  // yet.
  if (controls == nullptr) controls = ::LoadLibraryW(L"comctl32.dll");
  if (controls == nullptr) return nullptr;
  // Version 5 lacks this export, so the result is nullptr and run_message_dialog takes the
  // message-box path.
  return reinterpret_cast<TaskDialogIndirectFn>(
      reinterpret_cast<void*>(::GetProcAddress(controls, "TaskDialogIndirect")));
}

}  // namespace

Result<std::optional<std::string>> run_open_dialog(HWND owner, const OpenDialogOptions& options) {
  ComPtr<IFileOpenDialog> dialog;
  // COM must already be initialised on the calling thread; if it is not, this fails and the
  // failure is returned.
  HRESULT result =
      ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog, dialog.put_void());
  if (FAILED(result)) return fail("cannot open the dialog" + hresult_text(result));
  FILEOPENDIALOGOPTIONS flags = 0;
  // The flags are added to the dialog's own defaults. FOS_NOCHANGEDIR leaves the process's current
  // directory as it was.
  if (SUCCEEDED(dialog->GetOptions(&flags))) {
    flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
    // A folder dialog picks folders; a file dialog insists on a file that exists.
    flags |= options.directory ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
    (void)dialog->SetOptions(flags);  // the defaults still pick a file
  }
  if (!options.title.empty()) (void)dialog->SetTitle(platform::widen(options.title).c_str());
  result = dialog->Show(owner);
  // Cancelling is not an error: it is success holding nullopt.
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>();
  if (FAILED(result)) return fail("cannot open the dialog" + hresult_text(result));
  ComPtr<IShellItem> item;
  result = dialog->GetResult(item.put());
  if (FAILED(result)) return fail("cannot read the chosen path" + hresult_text(result));
  PWSTR path = nullptr;
  // The shell allocates the string; it is narrowed to UTF-8 first and only then released with
  // CoTaskMemFree.
  result = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(result) || path == nullptr) return fail("cannot read the chosen path" + hresult_text(result));
  std::string chosen = platform::narrow(path);
  ::CoTaskMemFree(path);
  return std::optional<std::string>(std::move(chosen));
}

Result<bool> run_message_dialog(HWND owner, const MessageDialogOptions& options, const std::string& fallback_title) {
  // The presence of a cancel label alone decides between a notice and a question.
  const bool question = options.cancel_label.has_value();
  const std::wstring title = platform::widen(options.title.empty() ? fallback_title : options.title);
  const std::wstring text = platform::widen(options.text);

  if (TaskDialogIndirectFn show = task_dialog()) {
    const std::wstring ok = platform::widen(options.ok_label.value_or("OK"));
    // The wide strings must outlive the call to show(), because the buttons keep pointers into
    // them.
    const std::wstring cancel = platform::widen(options.cancel_label.value_or(""));
    std::vector<TASKDIALOG_BUTTON> buttons{{kConfirmButton, ok.c_str()}};
    if (question) buttons.push_back({kCancelButton, cancel.c_str()});
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    // Esc and the close box can close even a one-button notice; they report IDCANCEL, which
    // differs from kConfirmButton and so gives false.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszContent = text.c_str();
    // Only a notice gets the information icon; a question shows none.
    if (!question) config.pszMainIcon = TD_INFORMATION_ICON;
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.data();
    config.nDefaultButton = kConfirmButton;
    int pressed = 0;
    const HRESULT result = show(&config, &pressed, nullptr, nullptr);
    if (FAILED(result)) return fail("cannot show the dialog" + hresult_text(result));
    // For example, a question closed with Esc sets pressed to IDCANCEL, so the result is false.
    return pressed == kConfirmButton;
  }

  // The message box's own buttons: "OK", and "Cancel" for a question.
  const UINT style = question ? (MB_OKCANCEL | MB_ICONQUESTION) : (MB_OK | MB_ICONINFORMATION);
  const int pressed = ::MessageBoxW(owner, text.c_str(), title.c_str(), style | MB_SETFOREGROUND);
  // MessageBoxW returns 0 only when the box could not be shown.
  if (pressed == 0) return fail("cannot show the dialog (os error " + std::to_string(::GetLastError()) + ")");
  // Only OK confirms: Cancel or the close box gives IDCANCEL and so false.
  return pressed == IDOK;
}

}  // namespace quorvan::framework::win32
