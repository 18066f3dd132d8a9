#pragma once
// One running process per user. A lock file held with flock decides which process is the first;
// the first listens on a Unix socket beside it, and a later start sends its arguments and working
// folder there as one JSON line and waits for "ok". Both live in a folder only this user can
// enter, so different users never meet, and a dead first process leaves nothing that blocks:
// its lock ends with it, and its socket file is replaced.
#include "support/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <atomic>
#include <thread>
#include <variant>
#include <vector>

namespace quorvan::framework::gtk {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// The per-user folder: $XDG_RUNTIME_DIR when it is a private folder of this user, else
// /tmp/quorvan-<uid>, created with mode 0700 and refused when someone else owns it.
Result<std::filesystem::path> instance_folder();

// Serves later starts until destroyed. Every hand-over is given to `deliver` on the listening
// thread; deliver must only queue work.
class InstanceServer {
 public:
  InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                 std::function<void(HandOver)> deliver);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

 private:
  void serve();
  void answer(int connection);

  int lock_fd_;
  int listen_fd_;
  int wake_fds_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::function<void(HandOver)> deliver_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct HandedOver {};

// Becomes the first process (a running server) or hands `mine` to the first and reports that.
using InstanceClaim = std::variant<std::unique_ptr<InstanceServer>, HandedOver>;
Result<InstanceClaim> claim_instance(const std::filesystem::path& folder, const std::string& name,
                                     const HandOver& mine, std::function<void(HandOver)> deliver);

// The hand-over line and its reading; arguments that are not UTF-8 are carried with replacements.
std::string encode_hand_over(const HandOver& hand_over);
Result<HandOver> decode_hand_over(std::string_view line);

}  // namespace quorvan::framework::gtk
