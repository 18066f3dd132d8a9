#pragma once
// One running process per user. A lock file held with flock decides which process is the first;
// the first listens on a Unix socket beside it, and a later start sends its arguments and working
// folder there as one JSON line and waits for "ok". Both live in a folder only this user can
// enter, so different users never meet, and a dead first process leaves nothing that blocks:
// its lock ends with it, and its socket file is replaced.
#include "support/result.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::framework::gtk {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// The per-user folder: $XDG_RUNTIME_DIR when it is a private folder of this user; else the folder
// "quorvan-instance" in the user's cache folder ($XDG_CACHE_HOME, or ~/.cache), made private;
// else /tmp/quorvan-<uid>, made with mode 0700. A folder that another user owns or that is a
// link is never used, so someone else's files cannot stop the program from starting.
[[nodiscard]] Result<std::filesystem::path> instance_folder();

// Serves later starts until destroyed, several at once: each connection has a short deadline of
// its own, so a client that connects and says nothing delays no other. Every hand-over is given
// to `deliver` on the listening thread; deliver must only queue work.
class InstanceServer {
 public:
  InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path, std::function<void(HandOver)> deliver);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

 private:
  void serve();

  int lock_fd_;
  int listen_fd_;
  int wake_fds_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::function<void(HandOver)> deliver_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// What a start became: the first process, serving later starts, or (with no server) a later start
// whose arguments the first process took. A plain pointer rather than a variant of the two keeps
// every byte of the value set, whichever way the start went.
struct InstanceClaim {
  std::unique_ptr<InstanceServer> server;
  bool handed_over() const { return server == nullptr; }
};

// Becomes the first process (a running server) or hands `mine` to the first and reports that.
[[nodiscard]] Result<InstanceClaim> claim_instance(const std::filesystem::path& folder, const std::string& name,
                                                   const HandOver& mine, std::function<void(HandOver)> deliver);

// The hand-over line and its reading; arguments that are not UTF-8 are carried with replacements.
std::string encode_hand_over(const HandOver& hand_over);
[[nodiscard]] Result<HandOver> decode_hand_over(std::string_view line);

}  // namespace quorvan::framework::gtk
