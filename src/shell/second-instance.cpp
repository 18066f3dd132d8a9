/*
 * Answers a later start of the program by bringing the existing main window forward.
 */
#include "shell/second-instance.hpp"

#include "shell/main-window.hpp"

namespace quorvan::shell {

void on_second_instance(const framework::AppHandle& app, const std::vector<std::string>&, const std::string&) {
  show_main_window(app);
}

}  // namespace quorvan::shell
