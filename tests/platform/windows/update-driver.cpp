// Runs the Windows self-update the way the program does, for the tests under wine:
//   update-driver fetch <url> <ca-file>
//     one GET through the updater's HTTP, bounded as a manifest is; prints "status <N> bytes <M>" or "error: <text>"
//   update-driver update <endpoint> <public-key> <running-version> <ca-file>
//     check, download, verify, start the installer; exits 0 once it runs (as the program does),
//     3 when nothing is offered, 1 on an error (printed)
// A ca-file of "-" means the system's certificate store.
#include "framework/win32/updater-http.hpp"
#include "framework/win32/windows-updater.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <cstdio>
#include <string>

namespace {

using namespace quorvan;

std::optional<std::string> ca(const char* arg) {
  if (std::string(arg) == "-") return std::nullopt;
  return std::string(arg);
}

int fetch(const std::string& url, std::optional<std::string> ca_file) {
  asio::io_context io;
  int code = 1;
  auto http = framework::make_winhttp_http({"quorvan-desktop/test (updater; windows-x86_64)", std::move(ca_file)});
  asio::co_spawn(
      io,
      [&]() -> runtime::Task<void> {
        // A manifest's bounds: 1 MiB, 10 minutes.
        framework::HttpRequest request{url, "application/json"};
        auto answer = co_await http->get(std::move(request));
        if (!answer) {
          std::printf("error: %s\n", answer.error().c_str());
          co_return;
        }
        std::printf("status %ld bytes %zu\n", answer->status, answer->body.size());
        code = 0;
      },
      asio::detached);
  io.run();
  return code;
}

int update(char** argv) {
  auto running = support::parse_semver(argv[4]);
  if (!running) {
    std::printf("error: %s\n", running.error().c_str());
    return 1;
  }
  bool started = false;
  framework::WindowsUpdaterInputs inputs;
  inputs.endpoints = {argv[2]};
  inputs.public_key = argv[3];
  inputs.running_version = *running;
  inputs.version_text = argv[4];
  inputs.ca_file = ca(argv[5]);
  auto updater = framework::make_windows_updater(std::move(inputs), [&] { started = true; });
  if (!updater) {
    std::printf("error: %s\n", updater.error().c_str());
    return 1;
  }
  asio::io_context io;
  int code = 1;
  asio::co_spawn(
      io,
      [&]() -> runtime::Task<void> {
        auto offer = co_await (*updater)->check();
        if (!offer) {
          std::printf("error: %s\n", offer.error().c_str());
          co_return;
        }
        if (!*offer) {
          std::printf("no update\n");
          code = 3;
          co_return;
        }
        std::printf("offered %s from %s\n", (*offer)->version.c_str(), (*offer)->entry.url.c_str());
        auto installed = co_await (*updater)->download_and_install(std::move(**offer));
        if (!installed) {
          std::printf("error: %s\n", installed.error().c_str());
          co_return;
        }
        std::printf("installer started\n");
        code = started ? 0 : 1;
      },
      asio::detached);
  io.run();
  std::fflush(stdout);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "fetch") return fetch(argv[2], ca(argv[3]));
  // Arguments after the update's own are only there to be handed back on the restart.
  if (argc >= 6 && std::string(argv[1]) == "update") return update(argv);
  std::fprintf(
      stderr,
      "usage: update-driver fetch <url> <ca-file|-> | update <endpoint> <key> <version> <ca-file|-> [more...]\n");
  return 2;
}
