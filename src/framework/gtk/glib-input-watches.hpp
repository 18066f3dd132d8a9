#pragma once
// Pipe watches on the default GLib main context: the GTK main loop reads the pipe itself.
#include "framework/input-watch.hpp"

#include <memory>
#include <mutex>
#include <set>

namespace quorvan::framework::gtk {

class GlibInputWatches final : public InputWatches {
 public:
  GlibInputWatches() = default;
  GlibInputWatches(const GlibInputWatches&) = delete;
  GlibInputWatches& operator=(const GlibInputWatches&) = delete;
  ~GlibInputWatches() override;

  bool watch(platform::PipeHandle handle, OnReady on_ready) override;
  void end_all() override;

  // Watches still running.
  std::size_t size() const;

 private:
  class Watch;
  friend class Watch;
  // On the UI thread, when a callback has asked to end.
  void finished(Watch* watch);

  mutable std::mutex mutex_;
  bool ended_ = false;
  // The owner of every running watch and of its callback.
  std::set<std::shared_ptr<Watch>, std::less<>> watches_;
};

}  // namespace quorvan::framework::gtk
