/*
 * Routes the page's bare-named shell commands through one static command table to their handlers.
 * Each handler reads its arguments through call.args and, when one is missing or mistyped, answers
 * with that error and does nothing else. agent_request passes the call's responder on to the agent
 * request, so its answer comes later; the QR and notification-settings handlers answer with their
 * result directly.
 */
#include "shell/invoke-handler.hpp"

#include "agent/shell.hpp"
#include "framework/page-command.hpp"
#include "shell/agent-request.hpp"
#include "shell/qr-svg.hpp"
#include "settings/notify-settings.hpp"

#include <string_view>

namespace quorvan::shell {
namespace {

using framework::AppHandle;
using framework::CommandCall;
using framework::Responder;
using nlohmann::json;

void run_agent_request(CommandCall& call) {
  auto cmd = call.args.string("cmd");
  // Returns before start_agent_request, so a bad `cmd` never reaches the agent.
  if (!cmd) return call.answer(fail(cmd.error()));
  // Absent counts as null, which agent_request turns into {}.
  json args = call.args.value("args");
  // The responder goes with the request, so the answer is sent when the agent replies, not here.
  start_agent_request(call.app, call.app.state<agent::Shell>(), std::move(*cmd), std::move(args),
                      call.invocation.responder);
}

void run_qr_svg(CommandCall& call) {
  auto text = call.args.string("text");
  if (!text) return call.answer(fail(text.error()));
  auto svg = render_qr_svg(*text);
  // The SVG text goes back as a JSON string; an encoding failure such as "data too long" becomes
  // the error.
  call.answer(svg ? Result<json>(json(std::move(*svg))) : Result<json>(fail(svg.error())));
}

// The camelCase keys here are the same ones chat_notify_set reads.
json settings_json(const settings::NotifySettings& settings) {
  json out = json::object();
  out["enabled"] = settings.enabled;
  out["keepPrivate"] = settings.keepPrivate;
  out["observed"] = settings.observed;
  return out;
}

void run_chat_notify_get(CommandCall& call) {
  auto path = settings::notify_settings_path(call.app.app_local_data_dir());
  call.answer(settings_json(settings::load_notify_settings(path)));
}

void run_chat_notify_set(CommandCall& call) {
  settings::NotifySettings settings;
  // All three keys are required and read in this order; the first missing or mistyped one answers
  // with its error, and nothing is saved.
  for (auto [key, field] : {std::pair<std::string_view, bool*>{"enabled", &settings.enabled},
                            {"keepPrivate", &settings.keepPrivate},
                            {"observed", &settings.observed}}) {
    auto value = call.args.boolean(key);
    if (!value) return call.answer(fail(value.error()));
    *field = *value;
  }
  auto saved = settings::save_notify_settings(settings::notify_settings_path(call.app.app_local_data_dir()), settings);
  // Success answers with JSON null.
  call.answer(saved ? Result<json>(json(nullptr)) : Result<json>(fail(saved.error())));
}

// The shell's own commands have no family: the page calls them by their bare names, ungranted.
const framework::CommandTable& shell_commands() {
  // Built once, on the first call, and shared by every later dispatch.
  static const framework::CommandTable table = {
      {"", "agent_request", run_agent_request},
      {"", "qr_svg", run_qr_svg},
      {"", "chat_notify_get", run_chat_notify_get},
      {"", "chat_notify_set", run_chat_notify_set},
  };
  return table;
}

}  // namespace

bool invoke_handler(const AppHandle& app, framework::Invocation& invocation) {
  return shell_commands().run(app, nullptr, invocation);
}

}  // namespace quorvan::shell
