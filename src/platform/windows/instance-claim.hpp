#pragma once
// One running process per user on Windows. A named mutex in the session's namespace decides which
// process is the first; the first serves a named pipe, and a later start sends its arguments and
// working folder there as one JSON line and waits for "ok". The mutex goes with the process that
// holds it, so a dead first process leaves nothing that blocks the next start.
#include "support/result.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace quorvan::platform {

struct InstanceHandOver {
  std::vector<std::string> args;
  std::string cwd;
};

std::string encode_instance_hand_over(const InstanceHandOver& hand_over);
Result<InstanceHandOver> decode_instance_hand_over(std::string_view line);

// Serves later starts until destroyed; each hand-over goes to `deliver` on the serving thread,
// which must only queue work.
class InstanceServer {
 public:
  InstanceServer(void* mutex, std::wstring pipe_name, std::function<void(InstanceHandOver)> deliver);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

 private:
  void serve();

  void* mutex_;
  void* stop_event_;
  std::wstring pipe_name_;
  std::function<void(InstanceHandOver)> deliver_;
  std::thread thread_;
};

struct InstanceHandedOver {};
using InstanceClaim = std::variant<std::unique_ptr<InstanceServer>, InstanceHandedOver>;

// `name` keeps programs (and tests) apart; the user's session and name are added to it.
Result<InstanceClaim> claim_instance(const std::string& name, const InstanceHandOver& mine,
                                     std::function<void(InstanceHandOver)> deliver);

// The running process's arguments (UTF-8) and working folder, as a later start hands them over.
InstanceHandOver current_process_hand_over();

}  // namespace quorvan::platform
