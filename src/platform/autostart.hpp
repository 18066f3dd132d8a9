#pragma once
// Start at login: registers the shell's own executable, with its launch arguments, to start when
// the user signs in.
#include <memory>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace quorvan::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  [[nodiscard]] virtual Status enable() = 0;
  [[nodiscard]] virtual Status disable() = 0;
  [[nodiscard]] virtual Result<bool> is_enabled() = 0;
};

// The system's start-at-login registration for the running executable, started with `args`
// (the shell passes {"--hidden"}).
std::unique_ptr<Autostart> make_system_autostart(std::vector<std::string> args);

}  // namespace quorvan::platform
