#pragma once
// A plug-in adds one family of abilities to the application. Plug-ins are initialised in the order
// they were registered, while the application is built and before any window exists; a plug-in may
// decide there that this process has nothing more to do (the single-instance hand-over).
#include "support/result.hpp"

#include <string_view>

namespace quorvan::framework {

class AppHandle;

struct PluginStart {
  // When set, building stops here and the process ends with exit_code, creating no window.
  bool end_process = false;
  int exit_code = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The family name that page commands of this plug-in carry ("dialog", "notification", ...).
  virtual std::string_view name() const = 0;
  [[nodiscard]] virtual Result<PluginStart> initialize(AppHandle app);
  // Called on the UI thread when the application exits, in reverse order of registration.
  virtual void shutdown() {}
};

}  // namespace quorvan::framework
