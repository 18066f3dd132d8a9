// A tiny stand-in for the agent, started by the process-level tests. It answers JSON lines on its
// standard input per the mode given as its first argument:
//   echo           reply to every request with its "v" (null when absent); on the quit line
//                  write {"event":"quit-seen","ids":[...],"intact":bool} and exit
//   reverse N      hold the first N requests and answer them in reverse order, then echo
//   exit-after N   read N lines, then exit without replying
//   early-reply    answer each request as soon as its "id" has been read, before the rest of
//                  its line, then read the rest
//   bad-utf8       after the first request write a line that is not UTF-8, then echo on
//   slow           echo, reading slowly in small pieces; announce {"event":"reading"} once
//   exit           exit at once
#include <nlohmann/json.hpp>

#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;

void write_all(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(1, rest.data(), rest.size());
    if (n <= 0) std::exit(2);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void reply(const json& id, const json& value) {
  write_all(json({{"id", id}, {"ok", true}, {"result", value}}).dump() + "\n");
}

class LineInput {
 public:
  explicit LineInput(std::size_t piece = 65536, bool slow = false) : piece_(piece), slow_(slow) {}
  std::optional<std::string> next() {
    for (;;) {
      const auto lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return line;
      }
      if (!fill()) return std::nullopt;
    }
  }
  // Reads single bytes until `text` has been read; what was read stays buffered.
  bool read_until(const std::string& text) {
    while (buffer_.find(text) == std::string::npos) {
      if (!read_byte()) return false;
    }
    return true;
  }
  bool read_byte() {
    char byte;
    if (::read(0, &byte, 1) != 1) return false;
    buffer_.push_back(byte);
    return true;
  }
  std::string& buffer() { return buffer_; }
  bool started() const { return started_; }

 private:
  bool fill() {
    std::string chunk(piece_, '\0');
    const ssize_t n = ::read(0, chunk.data(), chunk.size());
    if (n <= 0) return false;
    started_ = true;
    buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    if (slow_) std::this_thread::sleep_for(std::chrono::microseconds(500));
    return true;
  }
  std::size_t piece_;
  bool slow_;
  bool started_ = false;
  std::string buffer_;
};

int echo_loop(LineInput& input, std::vector<json>& ids, bool& intact) {
  while (auto line = input.next()) {
    json request = json::parse(*line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
      intact = false;
      continue;
    }
    if (!request.contains("id")) {
      write_all(json({{"event", "quit-seen"}, {"ids", ids}, {"intact", intact}}).dump() + "\n");
      return 0;
    }
    ids.push_back(request["id"]);
    reply(request["id"], request.value("v", json(nullptr)));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The C runtime's text mode would turn each line feed into CR LF.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
#endif
  const std::string mode = argc > 1 ? argv[1] : "echo";
  const int count = argc > 2 ? std::atoi(argv[2]) : 0;
  std::vector<json> ids;
  bool intact = true;

  if (mode == "exit") return 0;
  if (mode == "exit-after") {
    LineInput input;
    for (int i = 0; i < count; ++i) {
      if (!input.next()) break;
    }
    return 3;
  }
  if (mode == "reverse") {
    LineInput input;
    std::vector<json> held;
    for (int i = 0; i < count; ++i) {
      auto line = input.next();
      if (!line) return 0;
      held.push_back(json::parse(*line));
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) reply((*it)["id"], it->value("v", json(nullptr)));
    return echo_loop(input, ids, intact);
  }
  if (mode == "early-reply") {
    LineInput input;
    for (;;) {
      // Members are sorted, so "cmd" and "id" come before the long argument.
      if (!input.read_until("\"id\":")) return 0;
      const auto at = input.buffer().find("\"id\":") + 5;
      while (input.buffer().find_first_of(",}", at) == std::string::npos) {
        if (!input.read_byte()) return 0;
      }
      auto& buffer = input.buffer();
      const std::string id = buffer.substr(at, buffer.find_first_of(",}", at) - at);
      reply(json::parse(id), "early");
      if (!input.next()) return 0;  // the rest of the line
    }
  }
  if (mode == "bad-utf8") {
    LineInput input;
    if (!input.next()) return 0;
    write_all("{\"event\":\"\xff\"}\n");
    return echo_loop(input, ids, intact);
  }
  if (mode == "slow") {
    LineInput input(4096, true);
    bool announced = false;
    for (;;) {
      if (!announced) {
        if (!input.read_until("{")) return 0;
        write_all("{\"event\":\"reading\"}\n");
        announced = true;
      }
      return echo_loop(input, ids, intact);
    }
  }
  LineInput input;
  return echo_loop(input, ids, intact);
}
