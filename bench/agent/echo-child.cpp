// The echo peer of the agent benchmark: answers every request line with
// {"id":<its id>,"ok":true,"result":null}, batching the answers to one read's lines in one write.
// Ends at the end of its input or on a line without "id" (the quit line).
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

int main() {
  std::string pending;
  std::string out;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n <= 0) return 0;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    out.clear();
    for (;;) {
      const auto lf = pending.find('\n', start);
      if (lf == std::string::npos) break;
      std::string_view line(pending.data() + start, lf - start);
      start = lf + 1;
      const auto at = line.find("\"id\":");
      if (at == std::string_view::npos) return 0;
      std::size_t end = at + 5;
      while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
      out.append("{\"id\":");
      out.append(line.substr(at + 5, end - at - 5));
      out.append(",\"ok\":true,\"result\":null}\n");
    }
    pending.erase(0, start);
    std::string_view rest = out;
    while (!rest.empty()) {
      const ssize_t w = ::write(1, rest.data(), rest.size());
      if (w <= 0) return 0;
      rest.remove_prefix(static_cast<std::size_t>(w));
    }
  }
}
