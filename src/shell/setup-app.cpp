#include "shell/setup-app.hpp"

#include "shell/main-window.hpp"

namespace quorvan::shell {

Status setup_app(framework::AppHandle app, bool start_hidden) {
  if (!start_hidden) show_main_window(app);
  return {};
}

}  // namespace quorvan::shell
