#pragma once
// Runs blocking work (a network transfer, writing a large file) on threads of its own, so that
// neither the UI thread nor a runtime worker ever waits on it. The owner joins every thread: a
// job that has delivered its result is joined by the next run() or by the destructor, so the
// destructor waits only for jobs still running (make them stoppable, e.g. through stop_requested()).
#include "runtime/one-shot.hpp"
#include "runtime/runtime.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quorvan::runtime {

class BlockingJobs {
 public:
  BlockingJobs() = default;
  BlockingJobs(const BlockingJobs&) = delete;
  BlockingJobs& operator=(const BlockingJobs&) = delete;
  ~BlockingJobs() {
    stop_.store(true);
    std::vector<Job> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(threads_);
    }
    for (auto& job : jobs) job.thread.join();
  }

  // True once the owner is being destroyed: long jobs should give up.
  bool stop_requested() const { return stop_.load(); }

  // The job's value; nullopt only when the job's thread could not deliver one. Not a coroutine
  // itself: the job is handed to its thread before anything is awaited, so no argument of the
  // caller's co_await expression lives across the suspension.
  template <class T>
  Task<std::optional<T>> run(std::function<T()> job) {
    auto shot = make_one_shot<T>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard lock(mutex_);
      join_finished();
      threads_.push_back(Job{std::thread([job = std::move(job), tx = std::move(shot.sender), done]() mutable {
                               tx.send(job());
                               done->store(true);
                             }),
                             done});
    }
    return receive(std::move(shot.receiver));
  }

 private:
  template <class T>
  static Task<std::optional<T>> receive(OneShotReceiver<T> rx) {
    std::optional<T> value = co_await rx.receive();
    co_return value;
  }

  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set as the thread's last step
  };

  // Joins the threads whose job has returned; they are ending or have ended.
  void join_finished() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Job> threads_;
};

}  // namespace quorvan::runtime
