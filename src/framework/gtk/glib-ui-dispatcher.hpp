#pragma once
// Hands work to the GTK main thread through the default GLib main context.
#include "runtime/ui-dispatcher.hpp"

namespace quorvan::framework::gtk {

class GlibUiDispatcher final : public runtime::UiDispatcher {
 public:
  // Thread-safe; fn runs later in the main loop, never inline. Work still queued when the loop
  // has ended is dropped with the process.
  void post(std::function<void()> fn) override;
};

}  // namespace quorvan::framework::gtk
