// Native dialogs on Windows: the common file dialog (IFileOpenDialog) and the task dialog with the
// page's own button labels. The caller returns at once; the dialog is shown by work posted to the
// loop's thread, and its answer comes back through the callback there.
#include "config/app-config.hpp"
#include "framework/app-handle.hpp"
#include "framework/dialogs.hpp"
#include "framework/win32/app-window.hpp"
#include "framework/win32/native-dialogs.hpp"

#include <optional>

namespace quorvan::framework {
namespace {

class Win32Dialogs final : public DialogsPlugin {
 public:
  Result<PluginStart> initialize(AppHandle app) override {
    app_.emplace(std::move(app));
    return PluginStart{};
  }
  void shutdown() override { app_.reset(); }

  void open(OpenDialogOptions options, std::function<void(Result<std::optional<std::string>>)> done) override {
    if (!app_) return done(fail("dialogs are not available"));
    app_->ui().post([this, options = std::move(options), done = std::move(done)] {
      done(win32::run_open_dialog(owner(), options));
    });
  }

  void message(MessageDialogOptions options, std::function<void(Result<bool>)> done) override {
    if (!app_) return done(fail("dialogs are not available"));
    app_->ui().post([this, options = std::move(options), done = std::move(done)] {
      const std::string product = app_ ? app_->config().product_name : std::string();
      done(win32::run_message_dialog(owner(), options, product));
    });
  }

 private:
  // The main window when it is on screen, so that the dialog stands in front of it.
  HWND owner() const {
    if (!app_) return nullptr;
    auto window = std::dynamic_pointer_cast<win32::AppWindow>(app_->window("main"));
    if (!window || !window->is_visible().value_or(false)) return nullptr;
    return window->handle();
  }

  std::optional<AppHandle> app_;
};

}  // namespace

std::unique_ptr<Plugin> make_dialogs_plugin() { return std::make_unique<Win32Dialogs>(); }

}  // namespace quorvan::framework
