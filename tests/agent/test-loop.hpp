/*
 * Emulates the UI event loop on one dedicated thread, implementing InputWatches so pipe readers
 * can be run without a display. Callers register descriptors with watch and queue closures with
 * post or call, and each wakes the loop through an eventfd. Each pass of run copies the registered
 * watches, polls the eventfd plus every unpaused descriptor, drains the posted work, and then
 * calls on_ready for descriptors that are ready. A watch whose callback returns false is dropped.
 * Destruction runs end_all on the loop thread, then stops the loop and joins it.
 */
#pragma once
// A stand-in for the UI thread's event loop: one thread that polls the watched pipes and runs
// posted work, so the reader on the event loop can be tried without a display.
#include "framework/input-watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvan::test {

class TestLoop final : public framework::InputWatches {
 public:
  // thread_ is declared last, so wake_, the mutex and the queues all exist before run starts
  // polling.
  TestLoop() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { run(); }) {}
  TestLoop(const TestLoop&) = delete;
  TestLoop& operator=(const TestLoop&) = delete;
  ~TestLoop() override {
    // end_all goes through call so it runs on the loop thread. That has to happen before stop_ is
    // set, because once the loop exits the posted work is never run and call would wait forever.
    call([this] { end_all(); });
    stop_ = true;
    poke();
    thread_.join();
    ::close(wake_);
  }

  bool watch(platform::PipeHandle handle, OnReady on_ready) override {
    const int flags = ::fcntl(handle, F_GETFL);
    // Switching to non-blocking lets Watch::read report EAGAIN instead of stalling the loop
    // thread.
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return false;
      watches_.push_back(std::make_shared<Watch>(handle, std::move(on_ready)));
    }
    poke();
    return true;
  }

  // On the loop's thread, as the interface asks.
  void end_all() override {
    std::vector<std::shared_ptr<Watch>> gone;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      // Watches are swapped into a local so they are released after the lock is dropped. ended_
      // makes every later watch call fail.
      gone.swap(watches_);
    }
  }

  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(fn));
    }
    poke();
  }

  // Runs `fn` on the loop's thread and waits for it.
  void call(std::function<void()> fn) {
    // Waiting on posted work from the loop thread itself would deadlock, so fn runs directly.
    if (std::this_thread::get_id() == thread_.get_id()) return fn();
    std::promise<void> done;
    post([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  bool on_loop() const { return std::this_thread::get_id() == thread_.get_id(); }
  std::thread::id loop_thread() const { return thread_.get_id(); }
  std::size_t watch_count() {
    std::lock_guard lock(mutex_);
    return watches_.size();
  }

 private:
  struct Watch final : framework::InputWatch {
    Watch(int handle, OnReady ready) : fd(handle), on_ready(std::move(ready)) {}
    framework::InputRead read(std::span<char> buffer) override {
      for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) return {static_cast<std::size_t>(n)};
        if (n == 0) return {0, true};
        if (errno == EINTR) continue;
        // The positional fields separate end of file (n == 0), a hard error, and, as here, no data
        // yet after EAGAIN.
        if (errno == EAGAIN) return {0, false, false, true};
        return {0, false, true};
      }
    }
    void pause() override { paused = true; }
    void resume() override { paused = false; }
    int fd;
    OnReady on_ready;
    bool paused = false;
  };

  void poke() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void run() {
    while (!stop_) {
      std::vector<std::shared_ptr<Watch>> watches;
      {
        std::lock_guard lock(mutex_);
        watches = watches_;
      }
      std::vector<pollfd> fds{{wake_, POLLIN, 0}};
      std::vector<std::shared_ptr<Watch>> polled;
      for (auto& w : watches) {
        if (w->paused) continue;
        fds.push_back({w->fd, POLLIN, 0});
        polled.push_back(w);
      }
      // A timeout of -1 waits with no limit, so only the eventfd or a watched descriptor wakes the
      // loop. A failed poll, such as one hit by EINTR, just starts a new pass.
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      std::uint64_t count;
      (void)!::read(wake_, &count, sizeof count);
      for (;;) {
        std::function<void()> fn;
        {
          std::lock_guard lock(mutex_);
          if (posted_.empty()) break;
          fn = std::move(posted_.front());
          posted_.pop_front();
        }
        fn();
      }
      for (std::size_t i = 0; i < polled.size(); ++i) {
        // fds[0] is the eventfd, hence the i + 1. The registered check skips a watch that posted
        // work or an earlier callback in this pass has removed.
        if (fds[i + 1].revents == 0 || polled[i]->paused || !registered(polled[i])) continue;
        if (!polled[i]->on_ready(*polled[i])) unregister(polled[i]);
      }
    }
  }

  bool registered(const std::shared_ptr<Watch>& w) {
    std::lock_guard lock(mutex_);
    return std::find(watches_.begin(), watches_.end(), w) != watches_.end();
  }
  void unregister(const std::shared_ptr<Watch>& w) {
    std::lock_guard lock(mutex_);
    watches_.erase(std::remove(watches_.begin(), watches_.end(), w), watches_.end());
  }

  const int wake_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  bool ended_ = false;
  std::vector<std::shared_ptr<Watch>> watches_;
  std::deque<std::function<void()>> posted_;
  std::thread thread_;
};

}  // namespace quorvan::test
