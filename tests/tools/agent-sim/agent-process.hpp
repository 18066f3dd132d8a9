#pragma once
// Test tooling: the stand-in agent as a real child process with piped standard input and output.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvan::agent_sim::test {

// A fresh folder below the system's temporary folder; its name starts with `prefix`.
std::filesystem::path make_temp_dir(const std::string& prefix);

// The environment variable that puts the agent's data root (`Quorvan`) into a given folder:
// XDG_DATA_HOME on Linux, LOCALAPPDATA on Windows.
std::pair<std::string, std::string> data_home_variable(const std::filesystem::path& folder);

// What `AgentProcess::wait` gave: the process exited with `code`; it ended by abort().
bool exited_with(std::optional<int> status, int code);
bool aborted(std::optional<int> status);

class AgentProcess {
 public:
  // Starts `quorvan-agent` with `args`; `env` is added to (and overrides) the test's environment.
  AgentProcess(std::vector<std::string> args, const std::map<std::string, std::string>& env);
  // Closes the input, waits a moment for the exit, kills the child if it is still there; always reaps it.
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void send_raw(const std::string& bytes);
  void send(const nlohmann::json& request) { send_raw(request.dump() + "\n"); }
  void close_input();

  // The next output line without its line feed; nothing on timeout or end of output. A last line
  // without a line feed is returned with `unterminated` set.
  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool unterminated() const { return unterminated_; }
  // The next line that parses as a JSON object matching `pred`, skipping others.
  template <class Pred>
  std::optional<nlohmann::json> until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::optional<nlohmann::json> reply(std::uint64_t id, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return until([id](const nlohmann::json& j) { return !j.contains("event") && j.value("id", 0ull) == id; }, timeout);
  }

  // The wait status (the exit code on Windows) once the child has ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  // A process id and descriptors on Linux; handles on Windows.
  std::intptr_t pid_ = -1;
  std::intptr_t in_ = -1, out_ = -1;
  std::string buffer_;
  bool eof_ = false, unterminated_ = false;
  std::optional<int> status_;
};

template <class Pred>
std::optional<nlohmann::json> AgentProcess::until(Pred pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto text = line(left);
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_object() && pred(j)) return j;
  }
}

std::string agent_binary();

}  // namespace quorvan::agent_sim::test
