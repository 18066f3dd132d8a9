#pragma once
// A top-level window holding the page. Every operation may be called from any thread: changes are
// carried out on the UI thread, and queries read state mirrored there, so they never block.
#include "support/result.hpp"

#include <string>

namespace quorvan::framework {

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  [[nodiscard]] virtual Status show() = 0;
  [[nodiscard]] virtual Status unminimize() = 0;
  [[nodiscard]] virtual Status set_focus() = 0;
  [[nodiscard]] virtual Status hide() = 0;
  [[nodiscard]] virtual Result<bool> is_visible() const = 0;
  [[nodiscard]] virtual Result<bool> is_focused() const = 0;
};

}  // namespace quorvan::framework
