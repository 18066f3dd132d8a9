/*
 * Builds the page's script interface and the texts that carry events to it. kCore is a
 * parenthesised function expression; script_interface_source appends the settings as a JSON
 * argument list, so the result defines window.__QUORVAN__ once per document. If the interface is
 * already there, or the message channel is missing, it does nothing. Calls travel as {cmd, args}
 * text through the channel, and replies are unwrapped into values or plain error text. Events come
 * back the other way as one batch text from event_batch_text. That text goes to the page function
 * whose body is event_delivery_body. A listener that throws has its error rethrown from a timer,
 * so the other listeners still run.
 */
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

  // Listeners by event name. A name's list is replaced, never changed in place: an event goes to
  // the listeners as they stood when it came up (one that a handler adds or removes counts from
  // the next event on), and a batch of thousands walks the lists without copying one.
  const listeners = new Map();
  let nextListener = 1;

  function addListener(name, entry) {
    const list = listeners.get(name);
    listeners.set(name, list ? list.concat([entry]) : [entry]);
  }
  function removeListener(name, entry) {
    const list = listeners.get(name);
    if (!list || !list.includes(entry)) return false;
    if (list.length === 1) listeners.delete(name);
    else listeners.set(name, list.filter((other) => other !== entry));
    return true;
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return P.reject("the event handler is not a function");
    const name = String(event);
    const entry = { id: nextListener++, handler };
    addListener(name, entry);
    return invoke("event|listen", { event: name, handler: entry.id }).then(
      () =>
        function unlisten() {
          if (removeListener(name, entry)) invoke("event|unlisten", { event: name, eventId: entry.id }).catch(() => {});
        },
      (e) => {
        removeListener(name, entry);
        throw e;
      });
  }

  function emit(event, payload) {
    return invoke("event|emit", { event: String(event), payload }).then(() => undefined);
  }

  function dispatch(list, payload) {
    for (let i = 0; i < list.length; i++) {
      try {
        list[i].handler(payload);
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  }

  // Called by the shell with a batch of events as one JSON text, in the order they happened:
  // runs of events of one name, [name, [payload, ...], name, [payload, ...], ...].
  function deliver(batchText) {
    let batch;
    try {
      batch = parse(batchText);
    } catch (_) {
      return;
    }
    if (!Array.isArray(batch)) return;
    for (let i = 0; i + 1 < batch.length; i += 2) {
      const name = batch[i];
      const payloads = batch[i + 1];
      if (typeof name !== "string" || !Array.isArray(payloads)) continue;
      for (let j = 0; j < payloads.length; j++) {
        const list = listeners.get(name);
        if (list) dispatch(list, payloads[j]);
      }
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

// When the interface was never installed (no channel, say), window.__QUORVAN__ is absent and the
// batch is dropped without an error.
constexpr std::string_view kDeliver = R"JS(const q = window.__QUORVAN__;
if (q && typeof q.__deliver === "function") q.__deliver(batch);)JS";

}  // namespace

// The settings object's members are the names kCore reads: channel, files, dialog, limit and
// tooLarge.
std::string script_interface_source(const ScriptInterfaceOptions& options) {
  // The match is exact, so a family spelled any other way leaves the dialog API out and the page
  // keeps its own alert and confirm.
  const bool dialog = std::find(options.families.begin(), options.families.end(), "dialog") != options.families.end();
  // A JavaScript length counts UTF-16 units, never more than the UTF-8 bytes the shell would get,
  // so a call refused here is one the shell would refuse too.
  nlohmann::json settings = {{"channel", options.channel},
                             {"files", options.local_file_base},
                             {"dialog", dialog},
                             {"limit", kPageCallLimit},
                             {"tooLarge", page_call_too_large_text()}};
  // kCore ends with the closing parenthesis of its function expression, so the "(" settings ");"
  // appended below is a call of that function with the settings as its one argument.
  std::string source(kCore);
  source += "(";
  // JSON is valid script source; the writer escapes every control character.
  support::append_wire_json(source, settings);
  // The semicolon and newline end the statement, so that a script placed after this one is not
  // read as part of the call.
  source += ");\n";
  return source;
}

// The text uses `batch` as a free name, so whatever builds a function from it must name its
// parameter exactly that.
std::string_view event_delivery_body() { return kDeliver; }

// For example, events a:1, a:2, b:3 give ["a",[1,2],"b",[3]]. A name that comes back after another
// name starts a new run, so the order of events is kept. No events give [].
std::string event_batch_text(const std::vector<PageEvent>& events) {
  // This is an upper bound: starting a run adds at most 6 characters beyond the name and payload
  // (`],` `"` `"` `,[`), and the closing brackets take 2. In the example above the bound is 26 and
  // the text has 19 characters, so the reserve means no reallocation.
  std::size_t size = 2;
  for (const auto& e : events) size += e.event.size() + e.payload_json.size() + 6;
  std::string batch;
  batch.reserve(size);
  batch.push_back('[');
  // The pointer points into `events`, which is not changed while the text is written. Names are
  // compared by value, so only neighbouring events of one name share a run.
  const std::string* run = nullptr;  // the name of the run being written
  for (const auto& e : events) {
    if (run != nullptr && *run == e.event) {
      batch.push_back(',');
    } else {
      // The names are kept to a plain set of characters, so they need no escaping.
      if (run != nullptr) batch.append("],");
      batch.append("\"").append(e.event).append("\",[");
      run = &e.event;
    }
    batch.append(e.payload_json);
  }
  // The last run is closed only when a run was opened; with no events the text is just the outer
  // brackets.
  if (run != nullptr) batch.push_back(']');
  batch.push_back(']');
  return batch;
}

}  // namespace quorvan::framework
