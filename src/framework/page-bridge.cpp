#include "framework/page-bridge.hpp"

#include "config/app-config.hpp"
#include "framework/app-handle.hpp"
#include "framework/framework-commands.hpp"
#include "support/json-wire.hpp"

#include <algorithm>
#include <vector>

namespace quorvan::framework {
namespace {

constexpr std::string_view kInvalidCall = "invalid page call: expected {\"cmd\": text, \"args\": value}";

}  // namespace

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string page_call_too_large_text() {
  return "the page call is too large: the limit is " + std::to_string(kPageCallLimit >> 20) + " MiB";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string not_allowed_text(std::string_view command) {
  return std::string(command) + " not allowed: the page has no permission for it";
}

PageBridge::PageBridge(std::weak_ptr<AppCore> core, runtime::UiDispatcher& ui, std::weak_ptr<PageSink> sink)
    : core_(std::move(core)), ui_(ui), sink_(std::move(sink)) {}

void PageBridge::handle(PageCall call) {
  auto core = core_.lock();
  if (!core) {
    call.responder.reject("the application has ended");
    return;
  }
  if (call.message.size() > kPageCallLimit) {
    call.responder.reject(page_call_too_large_text());
    return;
  }
  auto message = support::read_json(call.message);
  if (!message || !message->is_object()) {
    call.responder.reject(std::string(kInvalidCall));
    return;
  }
  auto name = message->find("cmd");
  if (name == message->end() || !name->is_string()) {
    call.responder.reject(std::string(kInvalidCall));
    return;
  }
  Invocation invocation;
  invocation.command = name->get<std::string>();
  auto args = message->find("args");
  invocation.args = (args == message->end() || args->is_null()) ? nlohmann::json::object() : std::move(*args);
  invocation.window_label = std::move(call.window_label);
  invocation.responder = std::move(call.responder);

  // Only the embedded page talks to the shell; a document from anywhere else gets nothing, the
  // shell's own commands included.
  if (!call.local_context) {
    invocation.responder.reject(invocation.command +
                                " not allowed: the calling document is not the application's page");
    return;
  }

  AppHandle app(core);
  if (invocation.command.find('|') == std::string::npos) {
    bool handled = false;
    if (const auto& handler = core->hooks().invoke) {
      try {
        handled = handler(app, invocation);
      } catch (...) {
        // Nothing may unwind into the browser engine's callback.
        invocation.responder.reject("Command " + invocation.command + " failed");
        return;
      }
    }
    if (!handled) invocation.responder.reject(not_found_text(invocation.command));
    return;
  }

  // A framework command is checked by the family and name it is declared with; a name the
  // framework does not know is refused unless granted, and then not found.
  const config::PermissionSet& permissions = core->config().permissions;
  const PageCommand* command = framework_commands().find(invocation.command);
  const bool granted = command != nullptr
                           ? permissions.allows(command->family, command->name, invocation.window_label, true)
                           : permissions.allows(invocation.command, invocation.window_label, true);
  if (!granted) {
    invocation.responder.reject(not_allowed_text(invocation.command));
    return;
  }
  if (!framework_commands().run(app, this, invocation)) invocation.responder.reject(not_found_text(invocation.command));
}

Status PageBridge::emit(std::string_view event, const nlohmann::json& payload) {
  if (!valid_event_name(event)) return fail("invalid event name: " + std::string(event));
  enqueue(Queued{std::nullopt, std::string(event), support::write_wire_json(payload)});
  return {};
}

Status PageBridge::emit_to(std::string_view window_label, std::string_view event, const nlohmann::json& payload) {
  if (!valid_event_name(event)) return fail("invalid event name: " + std::string(event));
  enqueue(Queued{std::string(window_label), std::string(event), support::write_wire_json(payload)});
  return {};
}

void PageBridge::enqueue(Queued queued) {
  bool post = false;
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(queued));
    ++backlog_;
    post = !std::exchange(flush_posted_, true);
  }
  // One hand-over to the UI thread for however many events arrive before it runs.
  if (post) ui_.post([self = shared_from_this()] { self->flush(); });
}

void PageBridge::flush() {
  std::vector<Queued> queued;
  {
    std::lock_guard lock(queue_mutex_);
    queued.swap(queue_);
    flush_posted_ = false;
  }
  if (queued.empty()) return;
  const auto sink = sink_.lock();
  // Each window gets the events it listens to, in order, in one batch.
  std::map<std::string, std::vector<PageEvent>, std::less<>> batches;
  {
    std::lock_guard lock(mutex_);
    for (auto& item : queued) {
      for (const auto& [label, events] : listeners_) {
        if (item.only_window && label != *item.only_window) continue;
        auto it = events.find(item.event);
        if (it == events.end() || it->second.empty()) continue;
        batches[label].push_back(PageEvent{item.event, item.payload});
      }
    }
  }
  const std::size_t count = queued.size();
  queued.clear();
  queued.shrink_to_fit();
  if (batches.empty() || !sink) {
    taken(count);
    return;
  }
  // The events count as taken once every window has taken its batch.
  auto remaining = std::make_shared<std::size_t>(batches.size());
  auto self = shared_from_this();
  // Outside the lock: a sink may run page code that registers listeners at once.
  for (auto& [label, events] : batches) {
    sink->deliver_events(label, std::move(events), [self, remaining, count] {
      if (--*remaining == 0) self->taken(count);
    });
  }
}

void PageBridge::taken(std::size_t count) {
  std::vector<runtime::OneShotSender<bool>> waiters;
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(queue_mutex_);
    backlog_ -= std::min(count, backlog_);
    if (backlog_ <= kEventBacklogLimit / 2) {
      waiters.swap(room_waiters_);
      callbacks.swap(room_callbacks_);
    }
  }
  for (auto& waiter : waiters) waiter.send(true);
  // Pages take their events on the UI thread, so this is where the callbacks are due.
  for (auto& callback : callbacks) callback();
}

bool PageBridge::has_room() {
  std::lock_guard lock(queue_mutex_);
  return backlog_ < kEventBacklogLimit;
}

void PageBridge::when_room(std::function<void()> resume) {
  {
    std::lock_guard lock(queue_mutex_);
    if (backlog_ >= kEventBacklogLimit) {
      room_callbacks_.push_back(std::move(resume));
      return;
    }
  }
  // Room came between the question and the request: on, at the loop's next turn.
  ui_.post(std::move(resume));
}

void PageBridge::deliver_now() { flush(); }

runtime::Task<void> PageBridge::wait_for_room() {
  std::optional<runtime::OneShotReceiver<bool>> receiver;
  {
    std::lock_guard lock(queue_mutex_);
    if (backlog_ < kEventBacklogLimit) co_return;
    auto [sender, rx] = runtime::make_one_shot<bool>();
    room_waiters_.push_back(std::move(sender));
    receiver.emplace(std::move(rx));
  }
  // The value only wakes the producer; a sender dropped at the end wakes it as well.
  (void)co_await receiver->receive();
}

std::size_t PageBridge::backlog() const {
  std::lock_guard lock(queue_mutex_);
  return backlog_;
}

void PageBridge::add_listener(const std::string& window_label, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_[window_label][event].insert(id);
}

bool PageBridge::remove_listener(const std::string& window_label, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto window = listeners_.find(window_label);
  if (window == listeners_.end()) return false;
  auto ids = window->second.find(event);
  if (ids == window->second.end() || ids->second.erase(id) == 0) return false;
  if (ids->second.empty()) window->second.erase(ids);
  return true;
}

void PageBridge::forget_window(const std::string& window_label) {
  std::lock_guard lock(mutex_);
  listeners_.erase(window_label);
}

std::size_t PageBridge::listener_count(const std::string& window_label, const std::string& event) const {
  std::lock_guard lock(mutex_);
  auto window = listeners_.find(window_label);
  if (window == listeners_.end()) return 0;
  auto ids = window->second.find(event);
  return ids == window->second.end() ? 0 : ids->second.size();
}

}  // namespace quorvan::framework
