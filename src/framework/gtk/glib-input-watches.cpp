#include "framework/gtk/glib-input-watches.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace quorvan::framework::gtk {

class GlibInputWatches::Watch final : public InputWatch {
 public:
  Watch(GlibInputWatches& owner, int fd, OnReady on_ready) : owner_(owner), fd_(fd), on_ready_(std::move(on_ready)) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() override { stop_source(); }

  // Made before the watch is visible to the loop; attached by start().
  void make_source() {
    source_ = g_unix_fd_source_new(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source_, G_SOURCE_FUNC(+[](int, GIOCondition, gpointer data) -> gboolean {
                            return static_cast<Watch*>(data)->dispatch();
                          }),
                          this, nullptr);
  }
  void start() { g_source_attach(source_, nullptr); }

  InputRead read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) return InputRead{static_cast<std::size_t>(n)};
      if (n == 0) return InputRead{0, true};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return InputRead{0, false, false, true};
      return InputRead{0, false, true};
    }
  }

  void pause() override { stop_source(); }

  void resume() override {
    if (source_ != nullptr || done_) return;
    make_source();
    start();
  }

  void stop_source() {
    if (source_ == nullptr) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }

 private:
  gboolean dispatch() {
    bool keep = false;
    try {
      keep = on_ready_(*this);
    } catch (...) {
      // Nothing may unwind into GLib; a callback that throws ends its watch.
    }
    if (keep) return G_SOURCE_CONTINUE;
    done_ = true;
    stop_source();
    owner_.finished(this);  // may release this object: nothing after it
    return G_SOURCE_REMOVE;
  }

  GlibInputWatches& owner_;
  const int fd_;
  OnReady on_ready_;
  GSource* source_ = nullptr;  // none while paused
  bool done_ = false;
};

GlibInputWatches::~GlibInputWatches() { end_all(); }

bool GlibInputWatches::watch(platform::PipeHandle handle, OnReady on_ready) {
  if (!platform::is_pipe(handle) || !on_ready) return false;
  // The loop reads without waiting.
  const int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0 || ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  auto watch = std::make_shared<Watch>(*this, handle, std::move(on_ready));
  watch->make_source();
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    watches_.insert(watch);
  }
  // From here on the loop may call it, on its own thread.
  watch->start();
  return true;
}

void GlibInputWatches::finished(Watch* watch) {
  std::shared_ptr<Watch> gone;  // released after the lock
  std::lock_guard lock(mutex_);
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (it->get() == watch) {
      gone = *it;
      watches_.erase(it);
      break;
    }
  }
}

void GlibInputWatches::end_all() {
  std::set<std::shared_ptr<Watch>, std::less<>> gone;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    gone.swap(watches_);
  }
  // Released outside the lock: a callback's end may let go of what watches on its own.
  for (const auto& watch : gone) watch->stop_source();
  gone.clear();
}

std::size_t GlibInputWatches::size() const {
  std::lock_guard lock(mutex_);
  return watches_.size();
}

}  // namespace quorvan::framework::gtk
