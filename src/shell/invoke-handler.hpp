#pragma once
// The dispatcher of the shell's own page commands: `agent_request`, `qr_svg`, `chat_notify_get`
// and `chat_notify_set`, matched exactly. Arguments are read, in order, before anything runs.
#include "framework/app-handle.hpp"
#include "framework/invocation.hpp"

namespace quorvan::shell {

// Called on the UI thread. `agent_request` only starts its task on the runtime and answers when
// the agent has; the other three answer before returning. False for any other name: the framework
// then answers the call itself.
bool invoke_handler(const framework::AppHandle& app, framework::Invocation& invocation);

}  // namespace quorvan::shell
