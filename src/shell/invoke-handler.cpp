#include "shell/invoke-handler.hpp"

#include "agent/shell.hpp"
#include "shell/agent-request.hpp"
#include "shell/command-args.hpp"
#include "shell/qr-svg.hpp"
#include "toast/notify-settings.hpp"

#include <string_view>

namespace quorvan::shell {
namespace {

using framework::AppHandle;
using framework::Invocation;
using framework::Responder;
using nlohmann::json;

void answer(const Responder& responder, Result<json> outcome) {
  if (outcome) {
    responder.resolve(std::move(*outcome));
  } else {
    responder.reject(std::move(outcome.error()));
  }
}

runtime::Task<void> agent_request_task(AppHandle app, Responder responder, std::string cmd, json args) {
  agent::Shell& shell = app.state<agent::Shell>();
  answer(responder, co_await agent_request(app, shell, std::move(cmd), std::move(args)));
}

void run_agent_request(const AppHandle& app, Invocation& invocation) {
  auto cmd = read_string_arg(invocation.command, invocation.args, "cmd");
  if (!cmd) {
    invocation.responder.reject(std::move(cmd.error()));
    return;
  }
  json args;  // absent counts as null, which agent_request turns into {}
  if (invocation.args.is_object()) {
    if (auto it = invocation.args.find("args"); it != invocation.args.end()) args = *it;
  }
  runtime::spawn(app.executor(), agent_request_task(app, invocation.responder, std::move(*cmd), std::move(args)));
}

void run_qr_svg(Invocation& invocation) {
  auto text = read_string_arg(invocation.command, invocation.args, "text");
  if (!text) {
    invocation.responder.reject(std::move(text.error()));
    return;
  }
  auto svg = render_qr_svg(*text);
  answer(invocation.responder, svg ? Result<json>(json(std::move(*svg))) : Result<json>(fail(svg.error())));
}

json settings_json(const toast::NotifySettings& settings) {
  json out = json::object();
  out["enabled"] = settings.enabled;
  out["keepPrivate"] = settings.keepPrivate;
  out["observed"] = settings.observed;
  return out;
}

void run_chat_notify_get(const AppHandle& app, Invocation& invocation) {
  auto path = toast::notify_settings_path(app.app_local_data_dir());
  invocation.responder.resolve(settings_json(toast::load_notify_settings(path)));
}

void run_chat_notify_set(const AppHandle& app, Invocation& invocation) {
  toast::NotifySettings settings;
  for (auto [key, field] : {std::pair<std::string_view, bool*>{"enabled", &settings.enabled},
                            {"keepPrivate", &settings.keepPrivate},
                            {"observed", &settings.observed}}) {
    auto value = read_bool_arg(invocation.command, invocation.args, key);
    if (!value) {
      invocation.responder.reject(std::move(value.error()));
      return;
    }
    *field = *value;
  }
  auto saved = toast::save_notify_settings(toast::notify_settings_path(app.app_local_data_dir()), settings);
  answer(invocation.responder, saved ? Result<json>(json(nullptr)) : Result<json>(fail(saved.error())));
}

}  // namespace

bool invoke_handler(AppHandle app, Invocation& invocation) {
  const std::string_view command = invocation.command;
  if (command == "agent_request") {
    run_agent_request(app, invocation);
  } else if (command == "qr_svg") {
    run_qr_svg(invocation);
  } else if (command == "chat_notify_get") {
    run_chat_notify_get(app, invocation);
  } else if (command == "chat_notify_set") {
    run_chat_notify_set(app, invocation);
  } else {
    return false;
  }
  return true;
}

}  // namespace quorvan::shell
