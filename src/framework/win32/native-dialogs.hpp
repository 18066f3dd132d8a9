#pragma once
// The native dialogs, each shown modally on the loop's thread: the call returns when the user has
// answered. The dialog's own loop goes on dispatching the thread's messages meanwhile, so posted
// work, the tray and the agent's answers keep running.
#include "framework/dialogs.hpp"
#include "platform/windows/windows-api.hpp"

#include <optional>
#include <string>

namespace quorvan::framework::win32 {

// The chosen file or folder, or nullopt when the user cancelled.
[[nodiscard]] Result<std::optional<std::string>> run_open_dialog(HWND owner, const OpenDialogOptions& options);

// True only for the confirming button. `fallback_title` stands in for an empty title.
[[nodiscard]] Result<bool> run_message_dialog(HWND owner, const MessageDialogOptions& options,
                                              const std::string& fallback_title);

// The button ids of the task dialog: the confirming one, and the cancelling one that Esc and the
// close box also give.
inline constexpr int kConfirmButton = 1000;
inline constexpr int kCancelButton = IDCANCEL;

}  // namespace quorvan::framework::win32
