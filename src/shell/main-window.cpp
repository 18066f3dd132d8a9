#include "shell/main-window.hpp"

namespace quorvan::shell {

std::shared_ptr<framework::Window> main_window(const framework::AppHandle& app) { return app.window("main"); }

void show_main_window(const framework::AppHandle& app) {
  auto window = main_window(app);
  if (!window) return;
  // Each step on its own: a window the desktop will not focus is still shown.
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace quorvan::shell
