#include "framework/framework-commands.hpp"

#include "config/app-config.hpp"
#include "framework/app-handle.hpp"
#include "framework/autostart.hpp"
#include "framework/dialogs.hpp"
#include "framework/notifications.hpp"
#include "framework/page-bridge.hpp"

#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::framework {
namespace {

using nlohmann::json;

std::string arg_error(const Invocation& call, std::string_view key, std::string_view problem) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + std::string(problem);
}

const json* find_arg(const Invocation& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return (it == call.args.end() || it->is_null()) ? nullptr : &*it;
}

Result<std::string> string_arg(const Invocation& call, std::string_view key) {
  const json* value = find_arg(call, key);
  if (value == nullptr) return fail(arg_error(call, key, "missing required key " + std::string(key)));
  if (!value->is_string()) return fail(arg_error(call, key, "expected a string"));
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const Invocation& call, std::string_view key) {
  const json* value = find_arg(call, key);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return fail(arg_error(call, key, "expected a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<bool> bool_arg(const Invocation& call, std::string_view key, bool fallback) {
  const json* value = find_arg(call, key);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) return fail(arg_error(call, key, "expected a boolean"));
  return value->get<bool>();
}

Result<std::uint64_t> id_arg(const Invocation& call, std::string_view key) {
  const json* value = find_arg(call, key);
  if (value == nullptr) return fail(arg_error(call, key, "missing required key " + std::string(key)));
  if (!value->is_number_unsigned()) {
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
    return fail(arg_error(call, key, "expected a whole number of at least 0"));
  }
  return value->get<std::uint64_t>();
}

Result<std::string> event_arg(const Invocation& call) {
  auto event = string_arg(call, "event");
  if (!event) return event;
  if (!valid_event_name(*event)) {
    return fail(arg_error(call, "event", "event names hold only letters, digits, '-', '/', ':' and '_'"));
  }
  return event;
}

// Every command answers through its responder, errors included.
template <class T>
bool answer(const Invocation& call, const Result<T>& result) {
  if (result) {
    call.responder.resolve(*result);
  } else {
    call.responder.reject(result.error());
  }
  return true;
}

using Command = bool (*)(const AppHandle&, PageBridge&, Invocation&);

// --- event ---

bool event_listen(const AppHandle&, PageBridge& bridge, Invocation& call) {
  auto event = event_arg(call);
  if (!event) return answer(call, Result<json>(fail(event.error())));
  auto id = id_arg(call, "handler");
  if (!id) return answer(call, Result<json>(fail(id.error())));
  bridge.add_listener(call.window_label, *event, *id);
  return answer(call, Result<json>(*id));
}

bool event_unlisten(const AppHandle&, PageBridge& bridge, Invocation& call) {
  auto event = event_arg(call);
  if (!event) return answer(call, Result<json>(fail(event.error())));
  auto id = id_arg(call, "eventId");
  if (!id) return answer(call, Result<json>(fail(id.error())));
  bridge.remove_listener(call.window_label, *event, *id);
  return answer(call, Result<json>(nullptr));
}

json payload_of(const Invocation& call) {
  const json* payload = find_arg(call, "payload");
  return payload == nullptr ? json(nullptr) : *payload;
}

bool event_emit(const AppHandle&, PageBridge& bridge, Invocation& call) {
  auto event = event_arg(call);
  if (!event) return answer(call, Result<json>(fail(event.error())));
  auto sent = bridge.emit(*event, payload_of(call));
  return answer(call, sent ? Result<json>(nullptr) : Result<json>(fail(sent.error())));
}

bool event_emit_to(const AppHandle&, PageBridge& bridge, Invocation& call) {
  auto target = string_arg(call, "target");
  if (!target) return answer(call, Result<json>(fail(target.error())));
  auto event = event_arg(call);
  if (!event) return answer(call, Result<json>(fail(event.error())));
  auto sent = bridge.emit_to(*target, *event, payload_of(call));
  return answer(call, sent ? Result<json>(nullptr) : Result<json>(fail(sent.error())));
}

// --- dialog ---

DialogsPlugin* dialogs_of(const AppHandle& app) { return app.plugin<DialogsPlugin>(); }

bool dialog_open(const AppHandle& app, PageBridge&, Invocation& call) {
  OpenDialogOptions options;
  auto directory = bool_arg(call, "directory", false);
  if (!directory) return answer(call, Result<json>(fail(directory.error())));
  auto multiple = bool_arg(call, "multiple", false);
  if (!multiple) return answer(call, Result<json>(fail(multiple.error())));
  auto title = optional_string_arg(call, "title");
  if (!title) return answer(call, Result<json>(fail(title.error())));
  if (*multiple) return answer(call, Result<json>(fail("choosing several files at once is not supported")));
  DialogsPlugin* dialogs = dialogs_of(app);
  if (dialogs == nullptr) return answer(call, Result<json>(fail("dialogs are not available")));
  options.directory = *directory;
  options.title = title->value_or("");
  dialogs->open(std::move(options), [responder = call.responder](Result<std::optional<std::string>> chosen) {
    if (!chosen) {
      responder.reject(chosen.error());
    } else if (*chosen) {
      responder.resolve(**chosen);
    } else {
      responder.resolve(nullptr);
    }
  });
  return true;
}

bool dialog_message(const AppHandle& app, PageBridge&, Invocation& call) {
  MessageDialogOptions options;
  auto text = string_arg(call, "message");
  if (!text) return answer(call, Result<json>(fail(text.error())));
  auto title = optional_string_arg(call, "title");
  if (!title) return answer(call, Result<json>(fail(title.error())));
  auto ok = optional_string_arg(call, "okLabel");
  if (!ok) return answer(call, Result<json>(fail(ok.error())));
  auto cancel = optional_string_arg(call, "cancelLabel");
  if (!cancel) return answer(call, Result<json>(fail(cancel.error())));
  DialogsPlugin* dialogs = dialogs_of(app);
  if (dialogs == nullptr) return answer(call, Result<json>(fail("dialogs are not available")));
  options.text = std::move(*text);
  options.title = title->value_or("");
  options.ok_label = std::move(*ok);
  options.cancel_label = std::move(*cancel);
  dialogs->message(std::move(options), [responder = call.responder](Result<bool> confirmed) {
    if (confirmed) {
      responder.resolve(*confirmed);
    } else {
      responder.reject(confirmed.error());
    }
  });
  return true;
}

// --- app ---

bool app_version(const AppHandle& app, PageBridge&, Invocation& call) {
  return answer(call, Result<json>(app.config().version));
}

bool app_name(const AppHandle& app, PageBridge&, Invocation& call) {
  return answer(call, Result<json>(app.config().product_name));
}

bool app_identifier(const AppHandle& app, PageBridge&, Invocation& call) {
  return answer(call, Result<json>(app.config().identifier));
}

// --- autostart and notification: through their plug-ins ---

template <Status (AutostartPlugin::*Change)()>
bool autostart_change(const AppHandle& app, PageBridge&, Invocation& call) {
  auto* autostart = app.plugin<AutostartPlugin>();
  if (autostart == nullptr) return answer(call, Result<json>(fail("start at login is not available")));
  auto done = (autostart->*Change)();
  return answer(call, done ? Result<json>(nullptr) : Result<json>(fail(done.error())));
}

bool autostart_is_enabled(const AppHandle& app, PageBridge&, Invocation& call) {
  auto* autostart = app.plugin<AutostartPlugin>();
  if (autostart == nullptr) return answer(call, Result<json>(fail("start at login is not available")));
  auto enabled = autostart->is_enabled();
  return answer(call, enabled ? Result<json>(*enabled) : Result<json>(fail(enabled.error())));
}

bool notification_notify(const AppHandle& app, PageBridge&, Invocation& call) {
  auto title = string_arg(call, "title");
  if (!title) return answer(call, Result<json>(fail(title.error())));
  auto body = optional_string_arg(call, "body");
  if (!body) return answer(call, Result<json>(fail(body.error())));
  auto* notifications = app.plugin<NotificationsPlugin>();
  if (notifications == nullptr) return answer(call, Result<json>(fail("notifications are not available")));
  auto shown = notifications->show(std::move(*title), body->value_or(""));
  return answer(call, shown ? Result<json>(nullptr) : Result<json>(fail(shown.error())));
}

// --- path: lexical operations on the page's path texts; nothing touches the disk ---

using std::filesystem::path;

bool path_join(const AppHandle&, PageBridge&, Invocation& call) {
  const json* parts = find_arg(call, "paths");
  if (parts == nullptr || !parts->is_array()) {
    return answer(call, Result<json>(fail(arg_error(call, "paths", "expected a list of strings"))));
  }
  path joined;
  for (const auto& part : *parts) {
    if (!part.is_string()) return answer(call, Result<json>(fail(arg_error(call, "paths", "expected a list of strings"))));
    joined /= part.get<std::string>();
  }
  return answer(call, Result<json>(joined.lexically_normal().string()));
}

bool path_normalize(const AppHandle&, PageBridge&, Invocation& call) {
  auto text = string_arg(call, "path");
  if (!text) return answer(call, Result<json>(fail(text.error())));
  std::string normal = path(*text).lexically_normal().string();
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  if (normal.empty()) normal = ".";
  return answer(call, Result<json>(normal));
}

// The path without a trailing separator, so that "a/b/" names b.
path without_trailing_separator(const std::string& text) {
  std::string trimmed = text;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return path(trimmed);
}

bool path_dirname(const AppHandle&, PageBridge&, Invocation& call) {
  auto text = string_arg(call, "path");
  if (!text) return answer(call, Result<json>(fail(text.error())));
  path p = without_trailing_separator(*text);
  if (!p.has_relative_path() || !p.has_parent_path()) {
    return answer(call, Result<json>(fail("the path has no parent folder")));
  }
  return answer(call, Result<json>(p.parent_path().string()));
}

bool path_basename(const AppHandle&, PageBridge&, Invocation& call) {
  auto text = string_arg(call, "path");
  if (!text) return answer(call, Result<json>(fail(text.error())));
  auto ext = optional_string_arg(call, "ext");
  if (!ext) return answer(call, Result<json>(fail(ext.error())));
  path p = without_trailing_separator(*text);
  if (!p.has_relative_path()) return answer(call, Result<json>(fail("the path has no file name")));
  std::string name = p.filename().string();
  if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext)) {
    name.resize(name.size() - (*ext)->size());
  }
  return answer(call, Result<json>(name));
}

bool path_extname(const AppHandle&, PageBridge&, Invocation& call) {
  auto text = string_arg(call, "path");
  if (!text) return answer(call, Result<json>(fail(text.error())));
  std::string extension = path(*text).extension().string();
  if (extension.size() < 2) return answer(call, Result<json>(fail("the path has no extension")));
  return answer(call, Result<json>(extension.substr(1)));
}

bool path_is_absolute(const AppHandle&, PageBridge&, Invocation& call) {
  auto text = string_arg(call, "path");
  if (!text) return answer(call, Result<json>(fail(text.error())));
  return answer(call, Result<json>(path(*text).is_absolute()));
}

// --- window: queries of the calling window (or the one named by "label") ---

template <Result<bool> (Window::*Query)() const>
bool window_query(const AppHandle& app, PageBridge&, Invocation& call) {
  auto label = optional_string_arg(call, "label");
  if (!label) return answer(call, Result<json>(fail(label.error())));
  auto window = app.window(label->value_or(call.window_label));
  if (!window) return answer(call, Result<json>(fail("window not found")));
  auto value = ((*window).*Query)();
  return answer(call, value ? Result<json>(*value) : Result<json>(fail(value.error())));
}

const std::map<std::string_view, Command>& commands() {
  static const std::map<std::string_view, Command> table = {
      {"event|listen", event_listen},
      {"event|unlisten", event_unlisten},
      {"event|emit", event_emit},
      {"event|emit_to", event_emit_to},
      {"dialog|open", dialog_open},
      {"dialog|message", dialog_message},
      {"app|version", app_version},
      {"app|name", app_name},
      {"app|identifier", app_identifier},
      {"autostart|enable", autostart_change<&AutostartPlugin::enable>},
      {"autostart|disable", autostart_change<&AutostartPlugin::disable>},
      {"autostart|is_enabled", autostart_is_enabled},
      {"notification|notify", notification_notify},
      {"path|join", path_join},
      {"path|normalize", path_normalize},
      {"path|dirname", path_dirname},
      {"path|basename", path_basename},
      {"path|extname", path_extname},
      {"path|is_absolute", path_is_absolute},
      {"window|is_visible", window_query<&Window::is_visible>},
      {"window|is_focused", window_query<&Window::is_focused>},
  };
  return table;
}

}  // namespace

bool run_framework_command(const AppHandle& app, PageBridge& bridge, Invocation& call) {
  auto it = commands().find(call.command);
  if (it == commands().end()) return false;
  return it->second(app, bridge, call);
}

}  // namespace quorvan::framework
