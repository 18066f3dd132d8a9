#pragma once
// A plain Win32 top-level window standing where the page's window stands on Linux. It holds no
// page (this build has no web view), but it is shown, hidden, restored and focused the same way,
// refuses a close through the window-event hook, and reports focus and size. The window itself is
// touched only on the loop's thread; visibility and focus are mirrored into atomics there so any
// thread can query them.
#include "framework/config-view.hpp"
#include "framework/win32/icon-handle.hpp"
#include "framework/win32/window-target.hpp"
#include "framework/window-event.hpp"
#include "framework/window.hpp"
#include "runtime/ui-dispatcher.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace quorvan::framework::win32 {

class AppWindow final : public Window, public std::enable_shared_from_this<AppWindow>, private WindowTarget {
 public:
  using EventSink = std::function<void(WindowEvent&)>;

  // Loop's thread. Created invisible unless spec.visible.
  [[nodiscard]] static Result<std::shared_ptr<AppWindow>> create(runtime::UiDispatcher& ui, const WindowSpec& spec,
                                                                 const std::optional<RgbaImage>& icon, EventSink sink);
  ~AppWindow() override;

  std::string label() const override { return label_; }
  [[nodiscard]] Status show() override;
  [[nodiscard]] Status unminimize() override;
  [[nodiscard]] Status set_focus() override;
  [[nodiscard]] Status hide() override;
  [[nodiscard]] Result<bool> is_visible() const override;
  [[nodiscard]] Result<bool> is_focused() const override;

  // Loop's thread only.
  HWND handle() const { return window_; }
  void destroy();

 private:
  AppWindow(runtime::UiDispatcher& ui, std::string label, EventSink sink)
      : ui_(ui), label_(std::move(label)), sink_(std::move(sink)) {}
  [[nodiscard]] Status on_ui(std::function<void(AppWindow&)> op);
  void deliver(WindowEventKind kind, int width = 0, int height = 0);
  LRESULT on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  void paint(HWND window);

  runtime::UiDispatcher& ui_;
  std::string label_;
  EventSink sink_;
  HWND window_ = nullptr;
  IconHandle big_icon_;
  IconHandle small_icon_;
  int dpi_ = 96;
  int min_width_ = 0;  // the outer size that the configured minimum client size gives, in pixels
  int min_height_ = 0;
  int last_width_ = 0;
  int last_height_ = 0;
  std::atomic<bool> alive_{false};
  std::atomic<bool> visible_{false};
  std::atomic<bool> focused_{false};
};

}  // namespace quorvan::framework::win32
