#pragma once
// A later start of the program, handed over by the single-instance plug-in.
#include "framework/app-handle.hpp"

#include <string>
#include <vector>

namespace quorvan::shell {

// Brings the window forward; the later start's arguments and working folder are ignored.
void on_second_instance(const framework::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace quorvan::shell
