#include "scheduler.hpp"

namespace quorvan::agent_sim {

Scheduler::Scheduler() : thread_([this] { run(); }) {}

Scheduler::~Scheduler() { stop(); }

Scheduler::JobId Scheduler::after(std::chrono::milliseconds delay, std::function<void()> job) {
  std::lock_guard lock(mutex_);
  JobId id = next_id_++;
  if (stopping_) return id;
  auto when = Clock::now() + delay;
  jobs_.emplace(std::make_pair(when, id), std::move(job));
  due_.emplace(id, when);
  wake_.notify_one();
  return id;
}

bool Scheduler::cancel(JobId id) {
  std::lock_guard lock(mutex_);
  auto it = due_.find(id);
  if (it == due_.end()) return false;
  jobs_.erase(std::make_pair(it->second, id));
  due_.erase(it);
  return true;
}

void Scheduler::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
    due_.clear();
    wake_.notify_one();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Scheduler::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (jobs_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = jobs_.begin();
    // A copy: the job may be cancelled, and its entry erased, while this thread waits.
    const auto due = first->first.first;
    if (due > Clock::now()) {
      wake_.wait_until(lock, due);
      continue;
    }
    auto job = std::move(first->second);
    due_.erase(first->first.second);
    jobs_.erase(first);
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job that fails is dropped; nothing may leave this thread as an exception.
    }
    job = nullptr;  // captured state goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace quorvan::agent_sim
