/*
 * Sends one page request to the agent, with at most one forced restart. request_with_restart
 * ensures an agent without forcing and sends the request. On the exact error kAgentNotRunning it
 * hands the first agent to request_after_failure, which forces a new agent and sends again.
 * start_agent_request first looks at the slot without waiting: with an agent there, it sends at
 * once and gives a callback. The runtime is needed only to start an agent or to retry. answer
 * turns each outcome into one resolve or one reject on the responder.
 */
#include "shell/agent-request.hpp"

#include "agent/ensure-agent.hpp"
#include "agent/protocol.hpp"

namespace quorvan::shell {

namespace {

using framework::Responder;
using nlohmann::json;

// The one forced restart after `first_agent` failed with "the agent is not running".
runtime::Task<Result<json>> request_after_failure(framework::AppHandle app, agent::Shell& shell,
                                                  std::shared_ptr<agent::Agent> first_agent, std::string cmd,
                                                  json args) {
  // The true asks for a new agent, and the agent that just failed is passed along with it.
  auto second = co_await agent::ensure_agent(app, shell, true, std::move(first_agent));
  // A failed start ends the request with that error and no further attempt, so there is at most
  // one restart.
  if (!second) co_return fail(std::move(second.error()));
  // This outcome is returned even when it is kAgentNotRunning again.
  co_return co_await agent::send_agent_request(std::move(*second), std::move(cmd), std::move(args));
}

void answer(const Responder& responder, Result<json> outcome) {
  if (outcome) {
    responder.resolve(std::move(*outcome));
  } else {
    responder.reject(std::move(outcome.error()));
  }
}

runtime::Task<void> answer_after_failure(framework::AppHandle app, agent::Shell& shell,
                                         std::shared_ptr<agent::Agent> first_agent, std::string cmd, json args,
                                         Responder responder) {
  Result<json> outcome =
      co_await request_after_failure(std::move(app), shell, std::move(first_agent), std::move(cmd), std::move(args));
  answer(responder, std::move(outcome));
}

runtime::Task<void> answer_request(framework::AppHandle app, agent::Shell& shell, std::string cmd, json args,
                                   Responder responder) {
  Result<json> outcome = co_await request_with_restart(std::move(app), shell, std::move(cmd), std::move(args));
  answer(responder, std::move(outcome));
}

}  // namespace

runtime::Task<Result<nlohmann::json>> request_with_restart(framework::AppHandle app, agent::Shell& shell,
                                                           std::string cmd, nlohmann::json args) {
  // The false does not force a restart: an existing agent is used, or one is started.
  auto first = co_await agent::ensure_agent(app, shell, false);
  if (!first) co_return fail(std::move(first.error()));

  // The first agent is held until the call ends.
  std::shared_ptr<agent::Agent> first_agent = std::move(*first);
  // The agent, cmd and args are passed without moving, because the retry needs them again.
  Result<nlohmann::json> outcome = co_await agent::send_agent_request(first_agent, cmd, args);
  // A success, or any error other than exactly kAgentNotRunning, is final.
  if (outcome || outcome.error() != agent::kAgentNotRunning) co_return outcome;
  co_return co_await request_after_failure(std::move(app), shell, std::move(first_agent), std::move(cmd),
                                           std::move(args));
}

void start_agent_request(framework::AppHandle app, agent::Shell& shell, std::string cmd, nlohmann::json args,
                         framework::Responder responder) {
  // A missing (null) args becomes {}, as it does in agent_request.
  if (args.is_null()) args = json::object();
  std::shared_ptr<agent::Agent> current = agent::current_agent_now(shell);
  if (!current) {
    // An agent may have to be started, or somebody holds the slot: the way through the runtime.
    const runtime::Executor executor = app.executor();
    runtime::spawn(executor,
                   answer_request(std::move(app), shell, std::move(cmd), std::move(args), std::move(responder)));
    return;
  }
  // The request holds its agent until it ends, as the task would.
  auto done = [app, &shell, first_agent = current, cmd, args, responder](Result<json> outcome) mutable {
    if (outcome || outcome.error() != agent::kAgentNotRunning) {
      answer(responder, std::move(outcome));
      return;
    }
    // Only a not-running failure reaches the runtime. The forced restart then answers the
    // responder from its task.
    runtime::spawn(app.executor(), answer_after_failure(app, shell, std::move(first_agent), std::move(cmd),
                                                        std::move(args), std::move(responder)));
  };
  // `current` is moved in, but cmd and args are copied again because the callback already holds
  // its own.
  agent::send_agent_request_now(std::move(current), cmd, args, std::move(done));
}

runtime::Task<Result<nlohmann::json>> agent_request(framework::AppHandle app, agent::Shell& shell, std::string cmd,
                                                    nlohmann::json args) {
  if (args.is_null()) args = nlohmann::json::object();
  co_return co_await request_with_restart(std::move(app), shell, std::move(cmd), std::move(args));
}

}  // namespace quorvan::shell
