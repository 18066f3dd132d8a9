// The update loop in virtual time, with the real signed updater over a fake release server and a
// fake installer start: what each kind of answer leads to, when the agent is stopped and with the
// slot held or free, and when the next cycle comes.
#include "agent/agent.hpp"
#include "agent/shell.hpp"
#include "update-fixtures.hpp"
#include "shell/update-loop.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorvan::shell {
namespace {

using namespace std::chrono_literals;
using Duration = UpdateLoopEnv::Clock::duration;
using framework::HttpAnswer;

// FakeHttp tells the two requests apart by comparing the URL with kInstallerUrl; every other URL
// gets the manifest answer.
constexpr const char* kEndpoint = "https://releases.test/desktop/windows/latest.json";
constexpr const char* kInstallerUrl = "https://releases.test/quorvan-desktop-1.3.0.run";

// Completes through the io_context like a real asynchronous operation would.
runtime::Task<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

// Builds manifest JSON by plain concatenation; version and platforms go in unescaped, so callers
// pass ready-made JSON fragments.
std::string manifest(const std::string& version, const std::string& platforms) {
  return "{\"version\":\"" + version + "\",\"pub_date\":\"2026-12-01T10:00:00Z\",\"platforms\":{" + platforms + "}}";
}

// Maps one platform key to kInstallerUrl and the base64 of a signature fixture. Passing another
// fixture makes the signature mismatch the offer.
std::string entry(const std::string& key, const std::string& signature_file = "installer.bin.minisig") {
  return "\"" + key + "\":{\"url\":\"" + kInstallerUrl + "\",\"signature\":\"" +
         test::base64(test::fixture(signature_file)) + "\"}";
}

// The loop's whole world. Everything it does is written to `log` with the virtual time and, for
// the steps that care, whether the agent slot was held.
class World {
 public:
  // The loop ends at the first sleep that would carry the clock past this point.
  Duration run_for = 3600s;
  // By default the release server answers 204 with no body, which the loop treats as "no update".
  std::function<Result<HttpAnswer>()> manifest_answer = [] { return HttpAnswer{204, ""}; };
  // By default the download returns the fixture installer, 44 bytes according to the expected
  // logs.
  std::function<Result<HttpAnswer>()> installer_answer = [] { return HttpAnswer{200, test::fixture("installer.bin")}; };
  // When false, run puts no agent in the slot, so there is nothing to stop.
  bool agent_started = true;
  // When false, the fake starter fails with a fixed permission error.
  bool installer_starts = true;
  std::string endpoint = kEndpoint;
  std::vector<std::string> log;

  // Runs the loop on a single-threaded io_context until it ends; true when it ended.
  bool run() {
    // Each run uses its own single-threaded io_context; io.run returns once the loop and all
    // posted work are done.
    asio::io_context io;
    if (agent_started) {
      // The agent has no pipes; the loop's stop_agent is replaced below, so stopping it only
      // writes to the log.
      agent_ = agent::Agent::start(io.get_executor(), platform::no_pipe(), platform::no_pipe(), nullptr);
      shell_.agent = agent_;
    }
    bool ended = false;
    // Detached, so ended becomes true only if run_update_loop actually returns.
    asio::co_spawn(io, wrapped(ended), asio::detached);
    io.run();
    // Records whether the slot still holds the very agent placed in it, before both references are
    // dropped.
    if (agent_started) slot_kept_agent_ = shell_.agent && *shell_.agent == agent_;
    shell_.agent.reset();
    agent_.reset();
    return ended;
  }

  bool slot_kept_agent() const { return slot_kept_agent_; }

 private:
  class FakeHttp final : public framework::UpdateHttp {
   public:
    explicit FakeHttp(World& w) : w_(w) {}
    runtime::Task<Result<HttpAnswer>> get(framework::HttpRequest request) override {
      // max_bytes >> 20 gives MiB, so 1 << 20 logs "1 MiB". time_limit is logged in whole seconds,
      // for example "600 s".
      w_.note("GET " + request.url + " " + request.accept + " (" + std::to_string(request.max_bytes >> 20) + " MiB, " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(request.time_limit).count()) + " s)");
      // Yielding once makes the answer complete through the io_context instead of synchronously.
      co_await yield();
      co_return request.url == kInstallerUrl ? w_.installer_answer() : w_.manifest_answer();
    }

   private:
    World& w_;
  };

  class FakeStarter final : public framework::InstallerStarter {
   public:
    explicit FakeStarter(World& w) : w_(w) {}
    runtime::Task<Status> start(std::string installer) override {
      w_.note("start installer of " + std::to_string(installer.size()) + " bytes");
      co_await yield();
      // The message mimics an OS error so that the loop's error path is exercised with a realistic
      // string.
      if (!w_.installer_starts) co_return fail("cannot start the installer: Permission denied (os error 13)");
      co_return Status{};
    }

   private:
    World& w_;
  };

  // The real updater, with why an install failed written to the log (the loop drops it).
  class NotingUpdater final : public framework::Updater {
   public:
    NotingUpdater(World& w, std::shared_ptr<framework::Updater> real) : w_(w), real_(std::move(real)) {}
    runtime::Task<Result<std::optional<framework::UpdateOffer>>> check() override { return real_->check(); }
    // Passes through to the real updater and only adds a log line when the install fails.
    runtime::Task<Status> download_and_install(framework::UpdateOffer offer) override {
      Status installed = co_await real_->download_and_install(std::move(offer));
      if (!installed) w_.note("install failed: " + installed.error());
      co_return installed;
    }

   private:
    World& w_;
    std::shared_ptr<framework::Updater> real_;
  };

  void note(const std::string& what) {
    // Prefixes the virtual time in whole seconds and appends " [slot held]" while the shell's lock
    // is taken; for example, now_ 3s with the lock held gives "@3s … [slot held]".
    log.push_back("@" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now_).count()) + "s " + what +
                  (shell_.lock.is_locked() ? " [slot held]" : ""));
  }

  runtime::Task<void> wrapped(bool& ended) {
    co_await run_update_loop(env());
    ended = true;
  }

  UpdateLoopEnv env() {
    UpdateLoopEnv e;
    // Each call builds a fresh signed updater running 1.2.3 for linux-x86_64 with the fixture key.
    // A build failure is returned unchanged for the loop to handle.
    e.build_updater = [this]() {
      framework::UpdaterSettings settings;
      settings.endpoints = {endpoint};
      settings.public_key = test::base64(test::fixture("key.pub"));
      settings.running_version = support::SemVer{1, 2, 3, {}, {}};
      settings.platform = "linux-x86_64";
      settings.platform_keys = {"linux-x86_64-run", "linux-x86_64"};
      auto updater = framework::make_signed_updater(settings, std::make_shared<FakeHttp>(*this),
                                                    std::make_shared<FakeStarter>(*this), [this] { note("exit 0"); });
      if (!updater) return updater;
      return Result<std::shared_ptr<framework::Updater>>(std::make_shared<NotingUpdater>(*this, std::move(*updater)));
    };
    e.shell = &shell_;
    e.stop_agent = [this](std::shared_ptr<agent::Agent> a) -> runtime::Task<void> {
      // Tells whether the loop stopped the agent that run put in the slot or some other one.
      note(a == agent_ ? "quit line to the agent" : "quit line to another agent");
      co_await yield();
    };
    e.sleep = [this](Duration d) -> runtime::Task<bool> {
      co_await yield();
      // Returning false ends the loop. With run_for 3600s, a 3600s sleep from 0 is allowed (3600
      // is not past 3600), but the next one is not.
      if (now_ + d > run_for) co_return false;
      // Logged before the clock advances, so a sleep carries the time at which it began.
      note("sleep " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + "s");
      now_ += d;
      co_return true;
    };
    return e;
  }

  // Virtual time; only the sleep function advances it.
  Duration now_{};
  agent::Shell shell_;
  std::shared_ptr<agent::Agent> agent_;
  bool slot_kept_agent_ = false;
};

// Each with its bounds: a manifest of at most 1 MiB, an installer of at most 512 MiB, each in
// at most 10 minutes.
const std::string kCheck = std::string("GET ") + kEndpoint + " application/json (1 MiB, 600 s)";
const std::string kDownload = std::string("GET ") + kInstallerUrl + " application/octet-stream (512 MiB, 600 s)";

Result<HttpAnswer> answer(long status, std::string body) { return HttpAnswer{status, std::move(body)}; }

TEST(UpdateLoop, WhatEachAnswerLeadsTo) {
  const std::string newer = manifest("1.3.0", entry("linux-x86_64-run"));
  struct Case {
    const char* name;
    Result<HttpAnswer> manifest;
    // With run_for 3600s a run has room for two cycles at most.
    std::vector<std::string> log;  // for a run of one hour and a bit: two cycles at most
  };
  // No update: check at 0s, sleep an hour, check again at 3600s, then the next sleep would pass
  // run_for and the loop ends.
  const std::vector<std::string> nothing = {"@0s " + kCheck, "@0s sleep 3600s", "@3600s " + kCheck};
  // An update: the agent is stopped and a 3s pause taken while the slot is held, then the
  // download, the installer start and the exit, with no further sleep logged.
  const std::vector<std::string> installs = {
      "@0s " + kCheck,    "@0s quit line to the agent [slot held]", "@0s sleep 3s [slot held]",
      "@3s " + kDownload, "@3s start installer of 44 bytes",        "@3s exit 0",
  };
  const std::vector<Case> cases = {
      {"equal version", answer(200, manifest("1.2.3", entry("linux-x86_64"))), nothing},
      {"lower version", answer(200, manifest("1.2.2", entry("linux-x86_64"))), nothing},
      {"pre-release of the running version", answer(200, manifest("1.2.3-rc.1", entry("linux-x86_64"))), nothing},
      {"no content", answer(204, ""), nothing},
      {"not found", answer(404, "{}"), nothing},
      {"server error", answer(500, "oops"), nothing},
      {"transport error", fail("the request failed: Connection refused"), nothing},
      {"no entry for this platform", answer(200, manifest("1.3.0", entry("windows-x86_64-nsis"))), nothing},
      {"another platform's entry without signature",
       answer(200, manifest("1.3.0", entry("linux-x86_64-run") + R"(,"darwin-aarch64":{"url":"https://x.test/m"})")),
       nothing},
      {"single-platform form without signature",
       answer(200, R"({"version":"1.3.0","url":"https://releases.test/quorvan-desktop-1.3.0.run"})"), nothing},
      {"newer version", answer(200, newer), installs},
      {"newer version with a leading v", answer(200, manifest("v1.3.0", entry("linux-x86_64-run"))), installs},
      {"plain platform key", answer(200, manifest("1.3.0", entry("linux-x86_64"))), installs},
      {"single-platform form",
       answer(200, std::string(R"({"version":"1.3.0","url":")") + kInstallerUrl + R"(","signature":")" +
                       test::base64(test::fixture("installer.bin.minisig")) + "\"}"),
       installs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.run_for = 3600s;
    // c is captured by reference; it stays valid for the whole run in this iteration.
    world.manifest_answer = [&c] { return c.manifest; };
    ASSERT_TRUE(world.run());
    EXPECT_EQ(world.log, c.log);
  }
}

TEST(UpdateLoop, AFailedInstallLeavesTheAgentStoppedUntilTheNextCycle) {
  const std::string newer = manifest("1.3.0", entry("linux-x86_64-run"));
  std::string tampered = test::fixture("installer.bin");
  // Changing one byte of the genuine installer makes its signature fail to verify.
  tampered[3] ^= 0x20;
  struct Case {
    const char* name;
    std::string manifest;
    Result<HttpAnswer> installer;
    bool starts;
    std::string error;
  };
  const std::string installer = test::fixture("installer.bin");
  const std::vector<Case> cases = {
      {"tampered installer", newer, answer(200, tampered), true, "the signature does not verify"},
      {"signed with another key", manifest("1.3.0", entry("linux-x86_64", "installer.bin.other.minisig")),
       answer(200, installer), true, "the signature was made with another key"},
      // Genuine installers, validly signed, of another release than the one offered.
      {"the signed release is an older version",
       manifest("1.3.0", entry("linux-x86_64-run", "installer.bin.1.0.0.minisig")), answer(200, installer), true,
       "the installer is signed as version 1.0.0, not the offered 1.3.0"},
      {"the offer is a later version than the signed one", manifest("1.3.1", entry("linux-x86_64-run")),
       answer(200, installer), true, "the installer is signed as version 1.3.0, not the offered 1.3.1"},
      {"the signed release is for another platform",
       manifest("1.3.0", entry("linux-x86_64-run", "installer.bin.windows.minisig")), answer(200, installer), true,
       "the installer is signed for windows-x86_64, not for linux-x86_64"},
      {"the signature names no release", manifest("1.3.0", entry("linux-x86_64-run", "installer.bin.unnamed.minisig")),
       answer(200, installer), true, "the installer's signature does not name a release"},
      {"download not found", newer, answer(404, ""), true, "the installer download answered with status 404"},
      {"download fails", newer, fail("the request failed: Connection reset by peer"), true,
       "the request failed: Connection reset by peer"},
      {"installer does not start", newer, answer(200, installer), false,
       "cannot start the installer: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // 3603s fits the failed first cycle (3s), its hour's sleep and the next check at 3603s; the
    // sleep after that would pass the limit.
    world.run_for = 3603s;
    world.manifest_answer = [&c] { return answer(200, c.manifest); };
    world.installer_answer = [&c] { return c.installer; };
    world.installer_starts = c.starts;
    ASSERT_TRUE(world.run());
    std::vector<std::string> expected = {"@0s " + kCheck, "@0s quit line to the agent [slot held]",
                                         "@0s sleep 3s [slot held]", "@3s " + kDownload};
    // Nothing is written out or started unless the installer is the offered release's.
    if (!c.starts) expected.push_back("@3s start installer of 44 bytes");
    expected.push_back("@3s install failed: " + c.error);
    // Nothing exits; the next cycle is an hour after this one's end, and stops the same agent again.
    expected.insert(expected.end(),
                    {"@3s sleep 3600s", "@3603s " + kCheck, "@3603s quit line to the agent [slot held]"});
    EXPECT_EQ(world.log, expected);
    // A failed install does not clear the slot; the stopped agent is still there at the end.
    EXPECT_TRUE(world.slot_kept_agent());  // the stopped agent stays in the slot
  }
}

TEST(UpdateLoop, NoAgentStartedMeansNothingToStopAndNoPause) {
  // With no agent in the slot, the loop logs no quit line and no 3s pause before downloading.
  World world;
  world.agent_started = false;
  world.run_for = 1s;
  world.manifest_answer = [] { return answer(200, manifest("1.3.0", entry("linux-x86_64-run"))); };
  ASSERT_TRUE(world.run());
  // The whole update happens at 0s, and the log ends at the exit with no sleep, so run_for 1s is
  // never reached.
  EXPECT_EQ(world.log, (std::vector<std::string>{"@0s " + kCheck, "@0s " + kDownload, "@0s start installer of 44 bytes",
                                                 "@0s exit 0"}));
}

TEST(UpdateLoop, AnUpdaterThatCannotBeBuiltIsTriedAgainAnHourLater) {
  World world;
  // A plain-http endpoint makes building the updater fail, so no request is ever logged.
  world.endpoint = "http://releases.test/latest.json";  // not https: refused
  world.run_for = 7200s;
  ASSERT_TRUE(world.run());
  // Each failed build is followed by an hour's sleep; 7200s allows two, and a third would pass
  // run_for.
  EXPECT_EQ(world.log, (std::vector<std::string>{"@0s sleep 3600s", "@3600s sleep 3600s"}));
}

}  // namespace
}  // namespace quorvan::shell
