#include "framework/script-interface.hpp"

#include "framework/page-bridge.hpp"
#include "support/json-wire.hpp"

#include <algorithm>

namespace quorvan::framework {
namespace {

// Calls go out as one JSON text and come back as {ok, value} or {ok, error}, so that a failure
// always reaches the page as its plain text.
constexpr std::string_view kCore = R"JS((function (settings) {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__QUORVAN__")) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[settings.channel];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const P = Promise;

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }
  function unwrap(text) {
    let reply;
    try {
      reply = parse(text);
    } catch (_) {
      throw "the shell's answer could not be read";
    }
    if (reply && reply.ok === true) return reply.value;
    throw reply && typeof reply.error === "string" ? reply.error : "the shell gave no answer";
  }
  function failed(e) {
    throw errorText(e);
  }
  function text(value) {
    return value === undefined || value === null ? null : String(value);
  }

  function invoke(cmd, args) {
    let message;
    try {
      message = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      if (message.length > settings.limit) return P.reject(settings.tooLarge);
      return post(message).then(unwrap, failed);
    } catch (e) {
      return P.reject(errorText(e));
    }
  }

  function convertFileSrc(path) {
    if (!settings.files) throw "local files are not available";
    return settings.files + encode(String(path));
  }

  const listeners = new Map();
  let nextListener = 1;

  function listen(event, handler) {
    if (typeof handler !== "function") return P.reject("the event handler is not a function");
    const name = String(event);
    const id = nextListener++;
    listeners.set(id, { name, handler });
    return invoke("event|listen", { event: name, handler: id }).then(
      () =>
        function unlisten() {
          if (listeners.delete(id)) invoke("event|unlisten", { event: name, eventId: id }).catch(() => {});
        },
      (e) => {
        listeners.delete(id);
        throw e;
      });
  }

  function emit(event, payload) {
    return invoke("event|emit", { event: String(event), payload }).then(() => undefined);
  }

  function dispatch(event, payload) {
    for (const [, entry] of Array.from(listeners)) {
      if (entry.name !== event) continue;
      try {
        entry.handler(payload);
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  }

  // Called by the shell with a batch of events as one JSON text: [[name, payload], ...], in the
  // order they happened.
  function deliver(batchText) {
    let batch;
    try {
      batch = parse(batchText);
    } catch (_) {
      return;
    }
    if (!Array.isArray(batch)) return;
    for (const item of batch) {
      if (Array.isArray(item) && typeof item[0] === "string") dispatch(item[0], item[1]);
    }
  }

  const api = {
    core: Object.freeze({ invoke, convertFileSrc }),
    event: Object.freeze({ listen, emit }),
    app: Object.freeze({ getVersion: () => invoke("app|version") }),
  };

  if (settings.dialog) {
    function options(value) {
      return typeof value === "string" ? { title: value } : value || {};
    }
    function open(value) {
      const o = value || {};
      return invoke("dialog|open", { directory: !!o.directory, multiple: !!o.multiple, title: text(o.title) });
    }
    function message(body, value) {
      const o = options(value);
      return invoke("dialog|message", { message: String(body), title: text(o.title), okLabel: text(o.okLabel) }).then(
        () => undefined);
    }
    function ask(body, value) {
      const o = options(value);
      return invoke("dialog|message", {
        message: String(body),
        title: text(o.title),
        okLabel: text(o.okLabel) || "Yes",
        cancelLabel: text(o.cancelLabel) || "No",
      }).then((yes) => yes === true);
    }
    api.dialog = Object.freeze({ open, message, ask });
    // The engine's own boxes would stop the page; these answer later instead.
    window.alert = function (body) {
      message(body === undefined ? "" : String(body)).catch(() => {});
    };
    window.confirm = function (body) {
      return ask(body === undefined ? "" : String(body), { okLabel: "OK", cancelLabel: "Cancel" });
    };
  }

  Object.defineProperty(api, "__deliver", { value: deliver });
  Object.defineProperty(window, "__QUORVAN__", { value: Object.freeze(api), enumerable: true });
}))JS";

constexpr std::string_view kDeliver = R"JS(const q = window.__QUORVAN__;
if (q && typeof q.__deliver === "function") q.__deliver(batch);)JS";

}  // namespace

std::string script_interface_source(const ScriptInterfaceOptions& options) {
  const bool dialog = std::find(options.families.begin(), options.families.end(), "dialog") != options.families.end();
  // A JavaScript length counts UTF-16 units, never more than the UTF-8 bytes the shell would get,
  // so a call refused here is one the shell would refuse too.
  nlohmann::json settings = {{"channel", options.channel},
                             {"files", options.local_file_base},
                             {"dialog", dialog},
                             {"limit", kPageCallLimit},
                             {"tooLarge", page_call_too_large_text()}};
  std::string source(kCore);
  source += "(";
  // JSON is valid script source; the writer escapes every control character.
  support::append_wire_json(source, settings);
  source += ");\n";
  return source;
}

std::string_view event_delivery_body() { return kDeliver; }

}  // namespace quorvan::framework
