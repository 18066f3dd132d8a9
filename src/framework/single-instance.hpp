#pragma once
// Keeps one running process per user: a later start hands its arguments and working folder to the
// running one and ends with exit code 0.
#include "framework/plugin.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::framework {

// Runs on the first process's UI thread once for every later start.
using SecondInstanceCallback = std::function<void(AppHandle app, std::vector<std::string> args, std::string cwd)>;

// Provided by the platform backend linked into the program.
std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback callback);

}  // namespace quorvan::framework
