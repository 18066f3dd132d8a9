#include "shell/agent-request.hpp"

#include "agent/ensure-agent.hpp"
#include "agent/protocol.hpp"

namespace quorvan::shell {

runtime::Task<Result<nlohmann::json>> request_with_restart(framework::AppHandle app, agent::Shell& shell,
                                                           std::string cmd, nlohmann::json args) {
  auto first = co_await agent::ensure_agent(app, shell, false);
  if (!first) co_return fail(std::move(first.error()));

  // The first agent is held until the call ends.
  std::shared_ptr<agent::Agent> first_agent = std::move(*first);
  Result<nlohmann::json> outcome = co_await agent::send_agent_request(first_agent, cmd, args);
  if (outcome || outcome.error() != agent::kAgentNotRunning) co_return outcome;

  auto second = co_await agent::ensure_agent(app, shell, true, first_agent);
  if (!second) co_return fail(std::move(second.error()));
  co_return co_await agent::send_agent_request(std::move(*second), std::move(cmd), std::move(args));
}

runtime::Task<Result<nlohmann::json>> agent_request(framework::AppHandle app, agent::Shell& shell, std::string cmd,
                                                    nlohmann::json args) {
  if (args.is_null()) args = nlohmann::json::object();
  co_return co_await request_with_restart(std::move(app), shell, std::move(cmd), std::move(args));
}

}  // namespace quorvan::shell
