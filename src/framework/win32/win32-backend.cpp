#include "framework/win32/win32-backend.hpp"

#include "framework/config-view.hpp"
#include "framework/hook-calls.hpp"
#include "framework/win32/ui-thread.hpp"

#include <objbase.h>
#include <shlobj.h>

#include <cstdio>

namespace quorvan::framework::win32 {
namespace {

// The backend that a console's Ctrl+C or close asks to exit; set while its loop runs.
std::atomic<Win32Backend*> console_target{nullptr};

BOOL WINAPI on_console_event(DWORD) {
  Win32Backend* backend = console_target.load();
  if (backend == nullptr) return FALSE;
  backend->request_exit(0);
  return TRUE;
}

}  // namespace

Win32Backend::~Win32Backend() {
  // COM is let go on the thread that took it: the last handle may be dropped on another.
  if (com_ready_ && on_ui_thread()) ::CoUninitialize();
}

Status Win32Backend::prepare(const config::AppConfig&) {
  mark_ui_thread();
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) return fail("cannot start COM on the main thread (os error " + std::to_string(com) + ")");
  com_ready_ = true;
  if (!ui_.attach()) {
    return fail("cannot create the main thread's message window (os error " + std::to_string(::GetLastError()) + ")");
  }
  prepared_ = true;
  return {};
}

int Win32Backend::run(AppHandle app) {
  if (!prepared_) return 1;
  console_target = this;
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
  // The windows and the setup hook come once the loop is running, as its first work.
  ui_.post([this, app] { start(app); });
  MSG message;
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;  // WM_QUIT, or a loop that cannot go on
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
  console_target = nullptr;
  // The windows' and the tray's handlers hold the handle; closing them lets the application go.
  close_everything();
  ui_.detach();
  if (com_ready_) {
    ::CoUninitialize();
    com_ready_ = false;
  }
  return setup_failed_ ? 1 : exit_code_.load();
}

void Win32Backend::start(AppHandle app) {
  if (exit_requested_) return;
  const WindowSpec spec = main_window_spec(app.config());
  auto main =
      AppWindow::create(ui_, spec, window_icon(app.config()), [this, app](WindowEvent& event) { deliver(app, event); });
  if (!main) {
    std::fprintf(stderr, "the application failed to set up: %s\n", main.error().c_str());
    setup_failed_ = true;
    request_exit(1);
    return;
  }
  windows_.put(spec.label, *main);

  if (Status done = run_setup_hook(app); !done) {
    // A failed setup is fatal: the application cannot be what it was set up to be.
    std::fprintf(stderr, "the application failed to set up: %s\n", done.error().c_str());
    setup_failed_ = true;
    request_exit(1);
  }
}

void Win32Backend::deliver(AppHandle app, WindowEvent& event) {
  if (event.kind() == WindowEventKind::Destroyed) {
    // Keep the object alive until the loop is back in control: we are inside its procedure.
    if (auto gone = windows_.take(event.label())) ui_.post([gone] {});
  }
  run_window_event_hook(app, event);
}

std::shared_ptr<Window> Win32Backend::window(std::string_view label) { return app_window(label); }

std::shared_ptr<AppWindow> Win32Backend::app_window(std::string_view label) { return windows_.find(label); }

Result<std::filesystem::path> Win32Backend::local_data_home() {
  PWSTR folder = nullptr;
  const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(found) || folder == nullptr) {
    if (folder != nullptr) ::CoTaskMemFree(folder);
    return fail("no local application data folder");
  }
  std::filesystem::path path(folder);
  ::CoTaskMemFree(folder);
  if (path.empty()) return fail("no local application data folder");
  return path;
}

void Win32Backend::request_exit(int code) {
  if (exit_requested_.exchange(true)) return;  // the first request decides the code
  exit_code_ = code;
  ui_.post([self = shared_from_this()] {
    self->close_everything();
    ::PostQuitMessage(0);
  });
}

void Win32Backend::close_everything() {
  tray_.remove_all();
  for (auto& [label, window] : windows_.take_all()) window->destroy();
}

std::shared_ptr<Backend> default_backend_impl() { return std::make_shared<Win32Backend>(); }

}  // namespace quorvan::framework::win32

namespace quorvan::framework {
std::shared_ptr<Backend> default_backend() { return win32::default_backend_impl(); }
}  // namespace quorvan::framework
