/*
 * Defines the framework's own page commands as free handlers that each take a CommandCall, read
 * its arguments through call.args and answer once through call.answer, or later through the
 * invocation's responder for dialogs. Handlers that take arguments check them one by one and
 * answer with the first failure, so a later argument is never looked at when an earlier one is
 * bad. Event commands go to the page bridge. Dialog, autostart and notification commands go to
 * plug-ins looked up on the app, and a missing plug-in is a failure rather than a crash. Path
 * commands only rewrite text, and window queries ask the calling window or the one named by
 * "label". framework_commands() gathers every handler into one static table keyed by family and
 * command name.
 */
#include "framework/framework-commands.hpp"

#include "config/app-config.hpp"
#include "framework/app-handle.hpp"
#include "framework/autostart.hpp"
#include "framework/dialogs.hpp"
#include "framework/notifications.hpp"
#include "framework/page-bridge.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::framework {
namespace {

using nlohmann::json;

// A missing or mistyped "event" passes the string read's own failure through unchanged; a present
// name that fails valid_event_name becomes an error tied to the "event" argument.
Result<std::string> event_arg(const CommandCall& call) {
  auto event = call.args.string("event");
  if (event && !valid_event_name(*event)) {
    return fail(call.args.error("event", "event names hold only letters, digits, '-', '/', ':' and '_'"));
  }
  return event;
}

// Commands that have no value of their own answer JSON null on success and carry the status's
// error otherwise.
Result<json> done(const Status& status) { return status ? Result<json>(nullptr) : Result<json>(fail(status.error())); }

// --- event ---

void event_listen(CommandCall& call) {
  auto event = event_arg(call);
  if (!event) return call.answer(fail(event.error()));
  auto id = call.args.whole_number("handler");
  if (!id) return call.answer(fail(id.error()));
  // The listener is keyed by the calling window's label, the event name and the page's handler
  // number, and that same number is the answer.
  call.bridge->add_listener(call.invocation.window_label, *event, *id);
  call.answer(*id);
}

void event_unlisten(CommandCall& call) {
  auto event = event_arg(call);
  if (!event) return call.answer(fail(event.error()));
  auto id = call.args.whole_number("eventId");
  if (!id) return call.answer(fail(id.error()));
  // The answer is null; nothing from the removal is passed back to the page.
  call.bridge->remove_listener(call.invocation.window_label, *event, *id);
  call.answer(nullptr);
}

void event_emit(CommandCall& call) {
  auto event = event_arg(call);
  if (!event) return call.answer(fail(event.error()));
  // The bridge's status goes through done(): null when the emit succeeded, its error when it did
  // not.
  call.answer(done(call.bridge->emit(*event, call.args.value("payload"))));
}

void event_emit_to(CommandCall& call) {
  // "target" is read before "event", so a call missing both reports the target.
  auto target = call.args.string("target");
  if (!target) return call.answer(fail(target.error()));
  auto event = event_arg(call);
  if (!event) return call.answer(fail(event.error()));
  call.answer(done(call.bridge->emit_to(*target, *event, call.args.value("payload"))));
}

// --- dialog ---

void dialog_open(CommandCall& call) {
  auto directory = call.args.optional_boolean("directory", false);
  if (!directory) return call.answer(fail(directory.error()));
  auto multiple = call.args.optional_boolean("multiple", false);
  if (!multiple) return call.answer(fail(multiple.error()));
  auto title = call.args.optional_string("title");
  if (!title) return call.answer(fail(title.error()));
  // This refusal comes only after every argument has been read, so a call with multiple true and a
  // non-string title reports the title.
  if (*multiple) return call.answer(fail("choosing several files at once is not supported"));
  auto* dialogs = call.app.plugin<DialogsPlugin>();
  if (dialogs == nullptr) return call.answer(fail("dialogs are not available"));
  OpenDialogOptions options;
  options.directory = *directory;
  options.title = title->value_or("");
  // The handler returns without answering. The responder copied into the callback answers later: a
  // failure rejects, a chosen path resolves to its text, and a cancelled dialog (an empty
  // optional) resolves to null.
  dialogs->open(std::move(options), [responder = call.invocation.responder](Result<std::optional<std::string>> chosen) {
    if (!chosen) {
      responder.reject(chosen.error());
    } else if (*chosen) {
      responder.resolve(**chosen);
    } else {
      responder.resolve(nullptr);
    }
  });
}

void dialog_message(CommandCall& call) {
  auto text = call.args.string("message");
  if (!text) return call.answer(fail(text.error()));
  auto title = call.args.optional_string("title");
  if (!title) return call.answer(fail(title.error()));
  auto ok = call.args.optional_string("okLabel");
  if (!ok) return call.answer(fail(ok.error()));
  auto cancel = call.args.optional_string("cancelLabel");
  if (!cancel) return call.answer(fail(cancel.error()));
  auto* dialogs = call.app.plugin<DialogsPlugin>();
  if (dialogs == nullptr) return call.answer(fail("dialogs are not available"));
  MessageDialogOptions options;
  // The OK and cancel labels stay optional (unset when absent), while a missing title becomes "".
  options.text = std::move(*text);
  options.title = title->value_or("");
  options.ok_label = std::move(*ok);
  options.cancel_label = std::move(*cancel);
  // A confirmation resolves to its boolean; a failed dialog rejects with its error.
  dialogs->message(std::move(options), [responder = call.invocation.responder](Result<bool> confirmed) {
    if (confirmed) {
      responder.resolve(*confirmed);
    } else {
      responder.reject(confirmed.error());
    }
  });
}

// --- app ---

void app_version(CommandCall& call) { call.answer(call.app.config().version); }
// These three read the app's config directly and take no arguments.
void app_name(CommandCall& call) { call.answer(call.app.config().product_name); }
void app_identifier(CommandCall& call) { call.answer(call.app.config().identifier); }

// --- autostart and notification: through their plug-ins ---

template <Status (AutostartPlugin::*Change)()>
void autostart_change(CommandCall& call) {
  // Enable and disable share this body through the member-function pointer; a missing plug-in
  // fails before any change is attempted.
  auto* autostart = call.app.plugin<AutostartPlugin>();
  if (autostart == nullptr) return call.answer(fail("start at login is not available"));
  call.answer(done((autostart->*Change)()));
}

void autostart_is_enabled(CommandCall& call) {
  auto* autostart = call.app.plugin<AutostartPlugin>();
  if (autostart == nullptr) return call.answer(fail("start at login is not available"));
  auto enabled = autostart->is_enabled();
  // The plug-in's boolean becomes JSON true or false; its failure is passed on as the error.
  call.answer(enabled ? Result<json>(*enabled) : Result<json>(fail(enabled.error())));
}

void notification_notify(CommandCall& call) {
  auto title = call.args.string("title");
  if (!title) return call.answer(fail(title.error()));
  auto body = call.args.optional_string("body");
  if (!body) return call.answer(fail(body.error()));
  auto* notifications = call.app.plugin<NotificationsPlugin>();
  if (notifications == nullptr) return call.answer(fail("notifications are not available"));
  // The title is required and an absent body becomes "".
  call.answer(done(notifications->show(std::move(*title), body->value_or(""))));
}

// --- path: lexical operations on the page's path texts; nothing touches the disk ---

using std::filesystem::path;

// The page's texts are UTF-8; a path made from a plain string would read them in the system's
// narrow code page on Windows.
path from_text(const std::string& text) { return path(std::u8string(text.begin(), text.end())); }

// Goes back through u8string, the mirror of from_text, so non-ASCII names survive the round trip
// on every system.
std::string to_text(const path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

// '/' everywhere, and '\\' too where it is the system's separator.
bool is_separator(char c) { return c == '/' || (path::preferred_separator == '\\' && c == '\\'); }

// Each part is appended with /=, so an absolute part drops everything before it: ["a", "/b", "c"]
// gives "/b/c". lexically_normal then folds "." and "..": ["a", "..", "b"] gives "b". An empty
// list answers "".
void path_join(CommandCall& call) {
  auto parts = call.args.string_list("paths");
  if (!parts) return call.answer(fail(parts.error()));
  path joined;
  for (const auto& part : *parts) joined /= from_text(part);
  call.answer(to_text(joined.lexically_normal()));
}

void path_normalize(CommandCall& call) {
  auto text = call.args.string("path");
  if (!text) return call.answer(fail(text.error()));
  std::string normal = to_text(from_text(*text).lexically_normal());
  // lexically_normal keeps a trailing separator ("a/b/.." becomes "a/"), so it is cut here,
  // leaving "a". The root "/" is one character long and is kept.
  if (normal.size() > 1 && is_separator(normal.back())) normal.pop_back();
  // Only an empty input normalizes to an empty text; it is answered as ".".
  call.answer(normal.empty() ? json(".") : json(std::move(normal)));
}

// The path without a trailing separator, so that "a/b/" names b.
path without_trailing_separator(const std::string& text) {
  // Strips every trailing separator but never the last character, so "a/b//" becomes "a/b" while
  // "/" stays "/".
  std::string trimmed = text;
  while (trimmed.size() > 1 && is_separator(trimmed.back())) trimmed.pop_back();
  return from_text(trimmed);
}

void path_dirname(CommandCall& call) {
  auto text = call.args.string("path");
  if (!text) return call.answer(fail(text.error()));
  path p = without_trailing_separator(*text);
  // "/" fails for lack of a relative path and "a" fails for lack of a parent; "/a" gives "/" and
  // "a/b/" gives "a".
  if (!p.has_relative_path() || !p.has_parent_path()) return call.answer(fail("the path has no parent folder"));
  call.answer(to_text(p.parent_path()));
}

void path_basename(CommandCall& call) {
  auto text = call.args.string("path");
  if (!text) return call.answer(fail(text.error()));
  auto ext = call.args.optional_string("ext");
  if (!ext) return call.answer(fail(ext.error()));
  path p = without_trailing_separator(*text);
  // "/" has no file name and fails; "a/b/" names b.
  if (!p.has_relative_path()) return call.answer(fail("the path has no file name"));
  std::string name = to_text(p.filename());
  // The suffix is cut only when the name is longer than it: "b.txt" with ext ".txt" gives "b", but
  // a name of just ".txt" stays whole.
  if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext)) {
    name.resize(name.size() - (*ext)->size());
  }
  call.answer(name);
}

void path_extname(CommandCall& call) {
  auto text = call.args.string("path");
  if (!text) return call.answer(fail(text.error()));
  std::string extension = to_text(from_text(*text).extension());
  // extension() includes the dot, so a size under 2 covers "" (no extension, as for ".bashrc") and
  // a lone "." (as for "a."). "a/b.tar.gz" answers "gz".
  if (extension.size() < 2) return call.answer(fail("the path has no extension"));
  call.answer(extension.substr(1));
}

void path_is_absolute(CommandCall& call) {
  auto text = call.args.string("path");
  if (!text) return call.answer(fail(text.error()));
  // Follows the system's own rule: on Windows "/a" has no drive and is not absolute.
  call.answer(from_text(*text).is_absolute());
}

// --- window: queries of the calling window (or the one named by "label") ---

template <Result<bool> (Window::*Query)() const>
void window_query(CommandCall& call) {
  auto label = call.args.optional_string("label");
  if (!label) return call.answer(fail(label.error()));
  // Without "label" the calling window is queried.
  auto window = call.app.window(label->value_or(call.invocation.window_label));
  if (!window) return call.answer(fail("window not found"));
  auto value = ((*window).*Query)();
  // The window's Result<bool> becomes a JSON boolean or passes its error on.
  call.answer(value ? Result<json>(*value) : Result<json>(fail(value.error())));
}

}  // namespace

const CommandTable& framework_commands() {
  // Built once on first use as a function-local static. Plug-in families come from each plug-in's
  // kFamily constant.
  static const CommandTable table = {
      {"event", "listen", event_listen},
      {"event", "unlisten", event_unlisten},
      {"event", "emit", event_emit},
      {"event", "emit_to", event_emit_to},
      {DialogsPlugin::kFamily, "open", dialog_open},
      {DialogsPlugin::kFamily, "message", dialog_message},
      {"app", "version", app_version},
      {"app", "name", app_name},
      {"app", "identifier", app_identifier},
      {AutostartPlugin::kFamily, "enable", autostart_change<&AutostartPlugin::enable>},
      {AutostartPlugin::kFamily, "disable", autostart_change<&AutostartPlugin::disable>},
      {AutostartPlugin::kFamily, "is_enabled", autostart_is_enabled},
      {NotificationsPlugin::kFamily, "notify", notification_notify},
      {"path", "join", path_join},
      {"path", "normalize", path_normalize},
      {"path", "dirname", path_dirname},
      {"path", "basename", path_basename},
      {"path", "extname", path_extname},
      {"path", "is_absolute", path_is_absolute},
      {"window", "is_visible", window_query<&Window::is_visible>},
      {"window", "is_focused", window_query<&Window::is_focused>},
  };
  // The reference stays valid for the rest of the program.
  return table;
}

}  // namespace quorvan::framework
