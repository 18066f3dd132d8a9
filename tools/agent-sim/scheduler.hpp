#pragma once
// One thread that runs timed jobs in order of their due time: the events, the paced replies and
// the long requests of the stand-in agent. Its owner stops it, which joins the thread; jobs not
// yet due are dropped.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvan::agent_sim {

class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;
  using JobId = std::uint64_t;

  Scheduler();
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs `job` on the scheduler's thread once `delay` has passed. Jobs due at the same instant
  // run in the order they were added.
  JobId after(std::chrono::milliseconds delay, std::function<void()> job);
  // Drops a job that has not started; false when it already ran, runs or never existed.
  bool cancel(JobId id);
  // Ends the thread after the job that runs now; idempotent.
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::pair<Clock::time_point, JobId>, std::function<void()>> jobs_;
  std::map<JobId, Clock::time_point> due_;
  JobId next_id_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvan::agent_sim
