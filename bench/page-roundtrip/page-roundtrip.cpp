// Page → shell → page round trips through the real window and the framework's page bridge, side by
// side with the bare WebKit program answering the same kind of message with nothing in between.
// Both pages run the same script (bench/bare-webkit/page/roundtrip.js): N sequential calls, then
// bursts of 1,000 and 10,000 calls at once. The framework's call is "app|version", its cheapest
// command. Runs alternate between the two programs; medians and ratios are printed.
//
// Usage: page-roundtrip [--sequential N] [--repeats R] [--bare PATH]
#include "config/app-config.hpp"
#include "framework/app-builder.hpp"
#include "framework/gtk/gtk-backend.hpp"

#include <brotli/encode.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using quorvan::framework::AppBuilder;
using quorvan::framework::AppHandle;
using quorvan::framework::Invocation;

// Defaults apply when a flag is absent; bare is filled in by main before parsing.
struct Options {
  long sequential = 2000;
  int repeats = 3;
  std::string bare;
};

std::string read_file(const std::string& path) {
  // Binary mode keeps the script's bytes unchanged.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A two-file page kept alive for the whole run.
class BenchPage {
 public:
  // The page's script warms up with one call, hands the shared round trip routine that call and
  // the sequential count, then reports its result object through the bench_result command.
  BenchPage(std::string roundtrip_js, long sequential) {
    const std::string html =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Round trip</title></head>"
        "<body><p>round trip</p><script src=\"roundtrip.js\"></script><script src=\"bench.js\"></script></body></html>";
    const std::string bench =
        "(async () => {\n"
        "  const q = window.__QUORVAN__;\n"
        "  const call = () => q.core.invoke('app|version', {});\n"
        "  await call();\n"
        "  const out = await quorvanRoundTrip(call, " +
        std::to_string(sequential) +
        ");\n"
        "  q.core.invoke('bench_result', out);\n"
        "})();\n";
    add("index.html", "text/html", html);
    add("roundtrip.js", "text/javascript", std::move(roundtrip_js));
    add("bench.js", "text/javascript", bench);
    // The page is built only after every asset has been added, from the finished list.
    page_.emplace(assets_);
  }
  const quorvan::config::EmbeddedPage& page() const { return *page_; }

 private:
  void add(std::string key, std::string mime, const std::string& text) {
    keys_.push_back(std::move(key));
    mimes_.push_back(std::move(mime));
    // The output buffer is sized to the encoder's worst case plus slack; size goes in as capacity
    // and comes back as the compressed length.
    auto& bytes = blobs_.emplace_back(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = bytes.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, bytes.data());
    bytes.resize(size);
    assets_.push_back({keys_.back(), mimes_.back(), blobs_.back(), {}});
  }
  // Deques never move existing elements on push_back, so what assets_ holds for earlier files
  // stays valid as more are added.
  std::deque<std::string> keys_;
  std::deque<std::string> mimes_;
  std::deque<std::vector<std::uint8_t>> blobs_;
  std::vector<quorvan::config::EmbeddedAsset> assets_;
  std::optional<quorvan::config::EmbeddedPage> page_;
};

// One run of the framework's window; the page reports its figures through a shell command.
std::optional<json> run_framework(const BenchPage& page) {
  auto config = quorvan::config::build_app_config(page.page());
  if (!config) return std::nullopt;
  std::optional<json> result;
  auto backend = std::make_shared<quorvan::framework::gtk::GtkBackend>();
  AppBuilder builder(backend);
  // Returning false leaves every other command, such as app|version, to the framework's own
  // handling.
  builder.invoke_handler([&result](AppHandle app, Invocation& call) {
    if (call.command != "bench_result") return false;
    // Written by the handler during run and read only after run returns.
    result = call.args;
    call.responder.resolve(nullptr);
    app.exit(0);
    return true;
  });
  builder.setup([](AppHandle app) -> quorvan::Status {
    (void)app.window("main")->show();
    // A 300 second limit: exiting with 1 makes run return non-zero, which this function reports as
    // a failed run.
    g_timeout_add_seconds(
        300,
        [](gpointer data) {
          static_cast<AppHandle*>(data)->exit(1);
          return G_SOURCE_REMOVE;
        },
        new AppHandle(app));
    return {};
  });
  auto app = builder.build(std::move(*config));
  if (!app) {
    std::cerr << "cannot build: " << app.error() << "\n";
    return std::nullopt;
  }
  if (app->run() != 0) return std::nullopt;
  return result;
}

// One run of the bare program, which prints "bench <json>" and exits.
std::optional<json> run_bare(const Options& options) {
  // The path is quoted for the shell that popen starts.
  const std::string command = "'" + options.bare + "' --bench " + std::to_string(options.sequential);
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return std::nullopt;
  std::optional<json> result;
  char line[4096];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string_view text(line);
    // Parsing without exceptions yields a discarded value on bad text; if several lines match, the
    // last one wins.
    if (text.starts_with("bench ")) result = json::parse(text.substr(6), nullptr, false);
  }
  ::pclose(out);
  if (result && result->is_discarded()) return std::nullopt;
  return result;
}

// Averages the two middle values for an even count, e.g. 1, 2, 3, 4 gives 2.5; an empty list gives
// 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Every flag takes a value, so a trailing flag is an error.
    if (i + 1 >= argc) return false;
    if (arg == "--sequential") {
      options.sequential = std::atol(argv[++i]);
    } else if (arg == "--repeats") {
      options.repeats = std::atoi(argv[++i]);
    } else if (arg == "--bare") {
      options.bare = argv[++i];
    } else {
      return false;
    }
  }
  // A non-numeric count parses as 0 and so is refused here.
  return options.sequential > 0 && options.repeats > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // By default the bare program is taken from the folder of this executable.
  options.bare = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bare-webkit").string();
  if (!parse(argc, argv, options)) {
    std::cerr << "usage: page-roundtrip [--sequential N] [--repeats R] [--bare PATH]\n";
    return 2;
  }
  const BenchPage page(read_file(ROUNDTRIP_JS), options.sequential);
  const std::vector<std::string> keys = {"sequential_ms", "burst_1000_ms", "burst_10000_ms"};
  std::map<std::string, std::vector<double>> bare, framework;
  for (int r = 0; r < options.repeats; ++r) {
    // The two programs alternate within each repeat, so slow phases of the machine hit both alike.
    auto b = run_bare(options);
    auto f = run_framework(page);
    if (!b || !f) {
      std::cerr << "run " << r + 1 << " failed (" << (b ? "framework" : "bare program") << ")\n";
      return 1;
    }
    for (const auto& key : keys) {
      // Each result must hold all three keys as numbers, or get throws.
      bare[key].push_back((*b)[key].get<double>());
      framework[key].push_back((*f)[key].get<double>());
    }
    std::printf("run %d: bare %s\n        framework %s\n", r + 1, b->dump().c_str(), f->dump().c_str());
  }
  std::printf("\n%-16s %12s %12s %8s   (median of %d runs, %ld sequential calls)\n", "measure", "bare ms",
              "framework ms", "ratio", options.repeats, options.sequential);
  for (const auto& key : keys) {
    const double b = median(bare[key]);
    const double f = median(framework[key]);
    // The ratio is framework time over bare time, 0 when the bare time is not positive.
    std::printf("%-16s %12.1f %12.1f %8.2f\n", key.c_str(), b, f, b > 0 ? f / b : 0.0);
  }
  // Milliseconds times 1000 over the call count gives microseconds per call, e.g. 400 ms for 2000
  // calls is 200 us.
  const double per_call_bare = median(bare["sequential_ms"]) * 1000.0 / static_cast<double>(options.sequential);
  const double per_call_framework =
      median(framework["sequential_ms"]) * 1000.0 / static_cast<double>(options.sequential);
  std::printf("%-16s %12.1f %12.1f %8.2f\n", "per call (us)", per_call_bare, per_call_framework,
              per_call_bare > 0 ? per_call_framework / per_call_bare : 0.0);
  return 0;
}
