#pragma once
// The only ways the shell reaches its window "main".
#include "framework/app-handle.hpp"

#include <memory>

namespace quorvan::shell {

std::shared_ptr<framework::Window> main_window(const framework::AppHandle& app);

// Shows, un-minimises and focuses the window, in that order; each step's failure is ignored and
// the next still runs. Does nothing when there is no such window.
void show_main_window(const framework::AppHandle& app);

}  // namespace quorvan::shell
