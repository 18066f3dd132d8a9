/*
 * Implements the Win32 window behind the portable Window interface. create converts the spec's
 * logical sizes (96 per inch) into outer pixel sizes at the screen's DPI and makes the window
 * through create_target_window, with this object as its message target. The public calls run their
 * work on the loop's thread, either at once or posted there by on_ui. on_message mirrors
 * visibility and focus into atomics, turns close, focus, size and destroy messages into
 * WindowEvents for the sink, and paints a fixed notice.
 */
#include "framework/win32/app-window.hpp"

#include "framework/win32/ui-thread.hpp"
#include "platform/windows/wide-text.hpp"

namespace quorvan::framework::win32 {
namespace {

constexpr const char* kClosed = "the window is closed";
constexpr const wchar_t* kNoPage =
    L"This Windows build of Quorvan Desktop has no page yet. It keeps running in the tray.";

// Read once at creation and kept in dpi_, so sizes are scaled by this value and not per monitor;
// 96 is used when there is no screen DC or the reported value is not positive.
int screen_dpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// Logical units to pixels, rounded by MulDiv: 800 logical at 144 dpi gives 800*144/96 = 1200
// pixels.
int scaled(int logical, int dpi) { return ::MulDiv(logical, dpi, 96); }

// The outer size of a window whose client area is width x height pixels.
SIZE outer_size(int width, int height, DWORD style, DWORD ex_style) {
  // AdjustWindowRectEx grows this rectangle outward by the frame and caption, so right minus left
  // is the outer width.
  RECT rect{0, 0, width, height};
  ::AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

Result<std::shared_ptr<AppWindow>> AppWindow::create(runtime::UiDispatcher& ui, const WindowSpec& spec,
                                                     const std::optional<RgbaImage>& icon, EventSink sink) {
  // Owned by a shared_ptr from the start, so that on_ui can take weak_from_this for the window's
  // whole life.
  std::shared_ptr<AppWindow> self(new AppWindow(ui, spec.label, std::move(sink)));
  self->dpi_ = screen_dpi();
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  if (spec.resizable) style |= WS_THICKFRAME;
  // A maximize box is given only together with a resizable frame.
  if (spec.resizable && spec.maximizable) style |= WS_MAXIMIZEBOX;
  const DWORD ex_style = WS_EX_APPWINDOW;
  const SIZE size = outer_size(scaled(spec.width, self->dpi_), scaled(spec.height, self->dpi_), style, ex_style);
  // An unset axis stays 0, which WM_GETMINMAXINFO treats as no minimum; min_width 400 at 120 dpi
  // becomes 500 client pixels plus the frame's width.
  if (spec.min_width || spec.min_height) {
    const SIZE min = outer_size(scaled(spec.min_width.value_or(0), self->dpi_),
                                scaled(spec.min_height.value_or(0), self->dpi_), style, ex_style);
    self->min_width_ = spec.min_width ? static_cast<int>(min.cx) : 0;
    self->min_height_ = spec.min_height ? static_cast<int>(min.cy) : 0;
  }
  // Two handles made from the same image, one for each WM_SETICON slot; both stay owned here for
  // as long as this object lives.
  self->big_icon_ = icon_from_rgba(icon);
  self->small_icon_ = icon_from_rgba(icon);

  // The shape holds only a pointer into this string, so it must live until create_target_window
  // returns.
  const std::wstring title = platform::widen(spec.title);
  WindowShape shape;
  shape.class_name = L"QuorvanWindow";
  shape.title = title.c_str();
  shape.style = style;
  shape.ex_style = ex_style;
  shape.width = size.cx;
  shape.height = size.cy;
  HWND window = create_target_window(shape, self.get());
  if (window == nullptr) return fail("cannot create the window (os error " + std::to_string(::GetLastError()) + ")");
  self->window_ = window;
  // alive_ is set only once the handle is stored; until then every public call fails with kClosed.
  self->alive_ = true;
  if (self->big_icon_) ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(self->big_icon_.get()));
  if (self->small_icon_) {
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(self->small_icon_.get()));
  }
  if (spec.visible) ::ShowWindow(window, SW_SHOW);
  return self;
}

AppWindow::~AppWindow() {
  // The backend destroys every window on the loop's thread before letting go of it.
  if (window_ != nullptr && on_ui_thread()) destroy();
}

void AppWindow::destroy() {
  if (window_ != nullptr) ::DestroyWindow(window_);  // WM_DESTROY forgets the window
}

// alive_ is checked only at the call. From another thread the work is posted with a weak pointer
// and skipped if the object is gone or the window destroyed before it runs, and success means only
// that it was posted.
Status AppWindow::on_ui(std::function<void(AppWindow&)> op) {
  if (!alive_) return fail(kClosed);
  if (on_ui_thread()) {
    op(*this);
    return {};
  }
  ui_.post([weak = weak_from_this(), op = std::move(op)] {
    if (auto self = weak.lock(); self && self->window_ != nullptr) op(*self);
  });
  return {};
}

Status AppWindow::show() {
  return on_ui([](AppWindow& w) { ::ShowWindow(w.window_, SW_SHOW); });
}

// Restores only a minimized window, so a maximized one keeps its size.
Status AppWindow::unminimize() {
  return on_ui([](AppWindow& w) {
    if (::IsIconic(w.window_)) ::ShowWindow(w.window_, SW_RESTORE);
  });
}

Status AppWindow::set_focus() {
  return on_ui([](AppWindow& w) {
    ::SetForegroundWindow(w.window_);
    ::SetFocus(w.window_);
  });
}

Status AppWindow::hide() {
  return on_ui([](AppWindow& w) { ::ShowWindow(w.window_, SW_HIDE); });
}

// Reads the atomics that on_message keeps, so any thread may ask.
Result<bool> AppWindow::is_visible() const {
  if (!alive_) return fail(kClosed);
  return visible_.load();
}

Result<bool> AppWindow::is_focused() const {
  if (!alive_) return fail(kClosed);
  return focused_.load();
}

// Width and height stay 0 for every kind but Resized.
void AppWindow::deliver(WindowEventKind kind, int width, int height) {
  if (!sink_) return;
  WindowEvent event(label_, kind, width, height);
  sink_(event);
}

LRESULT AppWindow::on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE: {
      if (sink_) {
        WindowEvent event(label_, WindowEventKind::CloseRequested);
        sink_(event);
        // Returning 0 without DestroyWindow keeps the window open; otherwise destruction follows
        // through WM_DESTROY.
        if (event.close_prevented()) return 0;
      }
      ::DestroyWindow(window);
      return 0;
    }
    case WM_ACTIVATE: {
      // Focused or Unfocused is delivered only on a change, so repeated activations send nothing.
      const bool active = LOWORD(wparam) != WA_INACTIVE;
      if (active != focused_.load()) {
        focused_ = active;
        deliver(active ? WindowEventKind::Focused : WindowEventKind::Unfocused);
      }
      break;
    }
    case WM_WINDOWPOSCHANGED: {
      // The default handling runs first so WM_SIZE is sent and visibility is final before it is
      // mirrored; a hidden window is never counted as focused.
      const LRESULT result = ::DefWindowProcW(window, message, wparam, lparam);  // sends WM_SIZE
      visible_ = ::IsWindowVisible(window) != 0;
      if (!visible_) focused_ = false;
      return result;
    }
    case WM_SIZE: {
      // Minimized sizes are skipped, so restoring to the same size sends no Resized.
      if (wparam == SIZE_MINIMIZED) break;
      // Back to logical units: 1200 pixels at 144 dpi gives 800.
      const int width = ::MulDiv(LOWORD(lparam), 96, dpi_);
      const int height = ::MulDiv(HIWORD(lparam), 96, dpi_);
      if (width != last_width_ || height != last_height_) {
        last_width_ = width;
        last_height_ = height;
        deliver(WindowEventKind::Resized, width, height);
      }
      ::InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      // Only axes with a minimum are changed; the others keep the system's values.
      if (min_width_ > 0) info->ptMinTrackSize.x = min_width_;
      if (min_height_ > 0) info->ptMinTrackSize.y = min_height_;
      return 0;
    }
    case WM_PAINT: paint(window); return 0;
    case WM_DESTROY:
      alive_ = false;
      visible_ = false;
      focused_ = false;
      // With the handle cleared, destroy() and the destructor do nothing more, and alive_ false
      // makes every public call fail.
      window_ = nullptr;
      deliver(WindowEventKind::Destroyed);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// Draws the notice centred and word-wrapped in the client area, inset by 24 logical pixels on each
// side; the previous font is selected back before EndPaint.
void AppWindow::paint(HWND window) {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(window, &paint);
  RECT client{};
  ::GetClientRect(window, &client);
  ::InflateRect(&client, -scaled(24, dpi_), -scaled(24, dpi_));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
  auto* font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  auto* previous = ::SelectObject(dc, font);
  ::DrawTextW(dc, kNoPage, -1, &client, DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_NOPREFIX);
  ::SelectObject(dc, previous);
  ::EndPaint(window, &paint);
}

}  // namespace quorvan::framework::win32
