// quorvan-agent: the stand-in agent program. `serve` speaks the agent protocol on standard input
// and output until the quit line or the end of the input.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "data-root.hpp"
#include "flood.hpp"
#include "line-io.hpp"
#include "options.hpp"
#include "output.hpp"
#include "scheduler.hpp"
#include "sim.hpp"

namespace quorvan::agent_sim {
namespace {

const char* lookup(const char* name) { return std::getenv(name); }

// Appends each received line to the record file, exactly as it came, one per line.
class Recorder {
 public:
  explicit Recorder(const std::string& path) {
    if (path.empty()) return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) std::fprintf(stderr, "quorvan-agent: cannot record to %s: %s\n", path.c_str(), std::strerror(errno));
  }
  ~Recorder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  void record(const std::string& line) {
    if (fd_ < 0) return;
    std::string bytes = line + "\n";
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_ = -1;
};

// The id of a request line that was too long to keep whole: with sorted keys it stands after the
// bulky members, so it is in the kept tail.
nlohmann::json id_of_cut_line(const std::string& text) {
  auto at = text.rfind("\"id\":");
  if (at == std::string::npos) return nullptr;
  std::size_t i = at + 5, start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 20) ++i;
  if (i == start) return nullptr;
  return nlohmann::json::parse(text.substr(start, i - start), nullptr, false);
}

int serve() {
  std::vector<std::string> warnings;
  Options options = read_options(lookup, warnings);
  for (const auto& w : warnings) std::fprintf(stderr, "quorvan-agent: %s\n", w.c_str());
  if (options.exit_at_start) return *options.exit_at_start;
  std::signal(SIGPIPE, SIG_IGN);  // a closed output is a write error, not the end of the process

  LineReader reader(STDIN_FILENO);
  LineWriter writer(STDOUT_FILENO);
  Scheduler scheduler;
  Output output(writer, scheduler, options, [&reader] { reader.interrupt(); });
  Sim sim(options, data_root(lookup), output, scheduler);
  Recorder recorder(options.record_path);
  Flood flood(writer);
  sim.start();
  if (options.bad_utf8_after == 0u) output.invalid_utf8_line();

  std::uint64_t requests = 0;
  while (auto line = reader.next()) {
    recorder.record(line->text);
    if (line->too_long) {
      output.reply(id_of_cut_line(line->text), Outcome::failure("the request is too long"));
      continue;
    }
    auto request = nlohmann::json::parse(line->text, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object()) continue;
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) continue;
    if (cmd->get_ref<const std::string&>() == "shell.quit") break;
    ++requests;
    if (options.crash_after && requests > *options.crash_after) {
      rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);  // a crash on purpose leaves no core file behind
      std::abort();
    }
    if (options.stall_after && requests > *options.stall_after) continue;
    if (options.flood && cmd->get_ref<const std::string&>() == "sim.flood") {
      auto id = request.value("id", nlohmann::json());
      flood.request(request, [&](Outcome outcome) { output.reply(id, std::move(outcome)); });
      continue;
    }
    sim.handle(request);
  }
  flood.stop();
  sim.finish();
  scheduler.stop();
  return 0;
}

}  // namespace
}  // namespace quorvan::agent_sim

int main(int argc, char** argv) {
  using namespace quorvan::agent_sim;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return serve();
  std::fputs(help_text().c_str(), stderr);
  return 2;
}
