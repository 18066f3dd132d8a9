// quorvan-agent: the stand-in agent program. `serve` speaks the agent protocol on standard input
// and output until the quit line or the end of the input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "data-root.hpp"
#include "flood.hpp"
#include "line-io.hpp"
#include "options.hpp"
#include "os/system.hpp"
#include "output.hpp"
#include "scheduler.hpp"
#include "sim.hpp"
#include "stress.hpp"

namespace quorvan::agent_sim {
namespace {

const char* lookup(const char* name) { return std::getenv(name); }

// Appends each received line to the record file, exactly as it came, one per line.
class Recorder {
 public:
  explicit Recorder(const std::string& path) {
    if (path.empty()) return;
    file_ = std::make_unique<os::AppendFile>(std::filesystem::path(path));
    if (!file_->is_open()) {
      std::fprintf(stderr, "quorvan-agent: cannot record to %s: %s\n", path.c_str(),
                   os::error_text(file_->open_error()).c_str());
    }
  }
  void record(const std::string& line) {
    if (file_) file_->append(line + "\n");
  }

 private:
  std::unique_ptr<os::AppendFile> file_;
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
  const StressOptions stress_options = read_stress_options(lookup, warnings);
  for (const auto& w : warnings) std::fprintf(stderr, "quorvan-agent: %s\n", w.c_str());
  if (options.exit_at_start) return *options.exit_at_start;
  os::prepare_standard_streams();

  LineReader reader;
  LineWriter writer;
  Scheduler scheduler;
  Output output(writer, scheduler, options, [&reader] { reader.interrupt(); });
  Sim sim(options, data_root(lookup), output, scheduler);
  Recorder recorder(options.record_path);
  Flood flood(writer);
  sim.start();
  if (options.bad_utf8_after == 0u) output.invalid_utf8_line();
  Stress stress(stress_options, writer);
  stress.start();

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
    if (cmd->get_ref<const std::string&>() == "shell.quit") {
      if (stress.ignores_quit()) continue;
      break;
    }
    if (stress.before_request(request)) {
      sim.finish();
      scheduler.stop();
      std::_Exit(0);  // at once: the backlog still sits in the pipe
    }
    ++requests;
    if (options.crash_after && requests > *options.crash_after) {
      os::disable_core_dumps();
      std::abort();
    }
    if (options.stall_after && requests > *options.stall_after) continue;
    if (options.flood && cmd->get_ref<const std::string&>() == "sim.flood") {
      auto id = request.value("id", nlohmann::json());
      flood.request(request, [&](Outcome outcome) { output.reply(id, std::move(outcome)); });
      continue;
    }
    sim.handle(request);
    stress.after_request(request);
  }
  flood.stop();
  if (stress.ignores_quit()) stress.outlive_input();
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
