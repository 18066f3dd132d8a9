#pragma once
// The page's way to the shell and back. Page calls arrive as the script interface posts them
// (one JSON text: {"cmd": name, "args": value}); the shell's own commands go to its invoke
// handler, the framework's "family|command" ones run only when the permission set grants them to
// the calling window and document. Events go to the page listeners that asked for them.
#include "framework/app-core.hpp"
#include "framework/event-emitter.hpp"
#include "framework/invocation.hpp"
#include "runtime/ui-dispatcher.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace quorvan::framework {

// Where events reach a window's page; the backend implements it for its web views.
class PageSink {
 public:
  virtual ~PageSink() = default;
  // On the UI thread: hands one event to the page in that window. `payload_json` is the payload
  // as JSON text, for the page to parse (never to run).
  virtual void deliver_event(const std::string& window_label, const std::string& event,
                             const std::string& payload_json) = 0;
};

struct PageCall {
  std::string window_label;
  // True when the calling document is the embedded page (the app's own origin).
  bool local_context = false;
  std::string message;
  Responder responder;
};

class PageBridge final : public EventEmitter, public std::enable_shared_from_this<PageBridge> {
 public:
  // The bridge does not keep the application alive: it holds the core weakly.
  PageBridge(std::weak_ptr<AppCore> core, runtime::UiDispatcher& ui, std::shared_ptr<PageSink> sink);

  // On the UI thread: runs one page call; the answer goes to its responder, now or later.
  void handle(PageCall call);

  // Any thread. The payload is written as JSON now; delivery follows on the UI thread to every
  // window with a listener of that name.
  Status emit(std::string_view event, const nlohmann::json& payload) override;
  // The same, for the listeners of one window only.
  Status emit_to(std::string_view window_label, std::string_view event, const nlohmann::json& payload);

  // Listener bookkeeping for the event commands. A window's listeners end with its document.
  void add_listener(const std::string& window_label, const std::string& event, std::uint64_t id);
  bool remove_listener(const std::string& window_label, const std::string& event, std::uint64_t id);
  void forget_window(const std::string& window_label);
  std::size_t listener_count(const std::string& window_label, const std::string& event) const;

 private:
  void deliver(std::optional<std::string> only_window, const std::string& event, const std::string& payload);

  std::weak_ptr<AppCore> core_;
  runtime::UiDispatcher& ui_;
  std::shared_ptr<PageSink> sink_;
  mutable std::mutex mutex_;
  // window label → event name → listener ids
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>>, std::less<>> listeners_;
};

// Event names are kept to letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

// The refusal texts the page sees.
std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);

}  // namespace quorvan::framework
