#pragma once
// Watching a pipe from the UI thread's event loop, so that what arrives on it is handled where the
// page's answers and events are sent, without a hand-off through another thread. The backend
// supplies it where its event loop can watch such a pipe (GLib on Linux); elsewhere there is none
// and readers stay on the async runtime.
#include "platform/pipe.hpp"

#include <cstddef>
#include <functional>
#include <span>

namespace quorvan::framework {

// What one read of a watched pipe gave.
struct InputRead {
  std::size_t size = 0;  // bytes read into the buffer
  bool ended = false;    // the writer has closed its end (nothing was read)
  bool failed = false;   // the read failed (nothing was read)
  bool drained = false;  // nothing there now: wait for the next call of the callback
};

// One watched pipe, as its callback sees it. UI thread only.
class InputWatch {
 public:
  virtual ~InputWatch() = default;
  // Reads what the pipe holds now, without waiting.
  virtual InputRead read(std::span<char> buffer) = 0;
  // Stops looking at the pipe until resume(), for a reader whose taker has no room.
  virtual void pause() = 0;
  virtual void resume() = 0;
};

class InputWatches {
 public:
  // Returns false to end the watch.
  using OnReady = std::function<bool(InputWatch&)>;

  virtual ~InputWatches() = default;
  // Any thread. Calls `on_ready` on the UI thread whenever `handle` has input, has reached its end
  // or has failed, until it returns false; the watch then ends and `on_ready` is released. The
  // pipe end stays the caller's to close. False when no watch could be made: nothing is kept, and
  // the caller reads the pipe some other way.
  virtual bool watch(platform::PipeHandle handle, OnReady on_ready) = 0;
  // On the UI thread, once the async runtime has stopped: ends every watch still running and
  // releases its callback without calling it. Later watch() calls return false.
  virtual void end_all() = 0;
};

}  // namespace quorvan::framework
