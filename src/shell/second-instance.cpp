#include "shell/second-instance.hpp"

#include "shell/main-window.hpp"

namespace quorvan::shell {

void on_second_instance(framework::AppHandle app, std::vector<std::string>, std::string) { show_main_window(app); }

}  // namespace quorvan::shell
