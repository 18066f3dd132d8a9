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

#include "runtime/one-shot.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::framework {

// One event on its way to a page: its name and its payload as JSON text.
struct PageEvent {
  std::string event;
  std::string payload_json;
};

// Where events reach a window's page; the backend implements it for its web views.
class PageSink {
 public:
  virtual ~PageSink() = default;
  // On the UI thread: hands `events` to the page in that window, in order and in one go. The
  // payloads are JSON text, for the page to parse (never to run). `done` is called on the UI
  // thread once the page has taken them, or they were dropped.
  virtual void deliver_events(const std::string& window_label, std::vector<PageEvent> events,
                              std::function<void()> done) = 0;
};

// The longest queue of events to the pages that a producer may fill before wait_for_room holds it;
// it goes on once the queue is down to half.
inline constexpr std::size_t kEventBacklogLimit = 8192;

struct PageCall {
  std::string window_label;
  // True when the calling document is the embedded page (the app's own origin).
  bool local_context = false;
  std::string message;
  Responder responder;
};

class PageBridge final : public EventEmitter, public std::enable_shared_from_this<PageBridge> {
 public:
  // The bridge keeps neither the application nor the sink alive: the backend owns its sink and
  // holds the bridge, so a strong hold back would keep both past the backend's end. Events that
  // find the sink gone are dropped.
  PageBridge(std::weak_ptr<AppCore> core, runtime::UiDispatcher& ui, std::weak_ptr<PageSink> sink);

  // On the UI thread: runs one page call; the answer goes to its responder, now or later.
  void handle(PageCall call);

  // Any thread. The payload is written as JSON now; delivery follows on the UI thread to every
  // window with a listener of that name. Events emitted before the UI thread gets to them go to
  // each page together, in one hand-over, in the order they were emitted.
  [[nodiscard]] Status emit(std::string_view event, const nlohmann::json& payload) override;
  runtime::Task<void> wait_for_room() override;
  bool has_room() override;
  void when_room(std::function<void()> resume) override;
  void deliver_now() override;
  // Events emitted and not yet taken by the pages.
  std::size_t backlog() const;
  // The same, for the listeners of one window only.
  [[nodiscard]] Status emit_to(std::string_view window_label, std::string_view event, const nlohmann::json& payload);

  // Listener bookkeeping for the event commands. A window's listeners end with its document.
  void add_listener(const std::string& window_label, const std::string& event, std::uint64_t id);
  bool remove_listener(const std::string& window_label, const std::string& event, std::uint64_t id);
  void forget_window(const std::string& window_label);
  std::size_t listener_count(const std::string& window_label, const std::string& event) const;

 private:
  struct Queued {
    std::optional<std::string> only_window;
    std::string event;
    std::string payload;
  };
  void enqueue(Queued queued);
  void flush();
  void taken(std::size_t count);

  std::weak_ptr<AppCore> core_;
  runtime::UiDispatcher& ui_;
  std::weak_ptr<PageSink> sink_;
  mutable std::mutex mutex_;
  // window label → event name → listener ids
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>>, std::less<>> listeners_;

  mutable std::mutex queue_mutex_;  // over the members below
  std::vector<Queued> queue_;
  bool flush_posted_ = false;
  std::size_t backlog_ = 0;  // queued, plus handed to a page and not yet taken
  std::vector<runtime::OneShotSender<bool>> room_waiters_;
  std::vector<std::function<void()>> room_callbacks_;  // run on the UI thread
};

// Event names are kept to letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

// The largest page call the bridge takes, in bytes of its JSON text.
inline constexpr std::size_t kPageCallLimit = std::size_t{64} << 20;

// The refusal texts the page sees.
std::string page_call_too_large_text();
std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);

}  // namespace quorvan::framework
