#pragma once
// Native dialogs for the page: the open dialog and the message box / question. Answers arrive
// later through the callback, on the UI thread.
#include "framework/plugin.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvan::framework {

struct OpenDialogOptions {
  bool directory = false;
  std::string title;
};

struct MessageDialogOptions {
  std::string text;
  std::string title;
  // With a cancel label the dialog is a question with two buttons; without, a message box.
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

class DialogsPlugin : public Plugin {
 public:
  static constexpr std::string_view kFamily = "dialog";
  std::string_view name() const override { return kFamily; }
  // The chosen path, or nullopt when the user cancelled.
  virtual void open(OpenDialogOptions options, std::function<void(Result<std::optional<std::string>>)> done) = 0;
  // True only for the confirming button.
  virtual void message(MessageDialogOptions options, std::function<void(Result<bool>)> done) = 0;
};

// Provided by the platform backend linked into the program.
std::unique_ptr<Plugin> make_dialogs_plugin();

}  // namespace quorvan::framework
