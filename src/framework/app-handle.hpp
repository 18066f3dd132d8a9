#pragma once
// A cheap, copyable handle to the running application, usable from any thread.
#include "framework/app-core.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace quorvan::framework {

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // To every page listener of that name. With no page bridge there are no listeners: success.
  [[nodiscard]] Status emit(std::string_view event, const nlohmann::json& payload) const;
  // Completes once the page has room for more events (see EventEmitter::wait_for_room); at once
  // when there is no page bridge.
  runtime::Task<void> wait_for_event_room() const;
  // For a producer on the UI thread's event loop, UI thread only (see EventEmitter): room in the
  // queue to the page now, `resume` once there is room again, and the queued events handed over
  // now. With no page bridge there is always room and nothing to hand over.
  bool has_event_room() const;
  void when_event_room(std::function<void()> resume) const;
  void deliver_events_now() const;
  // The UI thread's pipe watches, or nullptr when its event loop has none.
  InputWatches* input_watches() const { return core_->backend().input_watches(); }
  std::shared_ptr<Window> window(std::string_view label) const;
  // Any thread; the process ends with this code once the framework has cleaned up.
  void exit(int code) const;
  // The async runtime's executor; valid while the application runs.
  runtime::Executor executor() const { return core_->executor(); }
  runtime::UiDispatcher& ui() const { return core_->backend().ui(); }
  Tray& tray() const { return core_->backend().tray(); }
  const config::AppConfig& config() const { return core_->config(); }
  // The user's local application-data folder joined with the application's identifier.
  [[nodiscard]] Result<std::filesystem::path> app_local_data_dir() const;

  template <class T>
  T* try_state() const {
    return core_->states().find<T>();
  }
  // Managed state that run registered; asking for a type never registered is a programming error.
  template <class T>
  T& state() const {
    T* value = try_state<T>();
    if (value == nullptr) {
      std::fprintf(stderr, "state of type %s is not managed\n", typeid(T).name());
      std::abort();
    }
    return *value;
  }

  // The registered plug-in of that kind (for example DialogsPlugin), or nullptr.
  template <class P>
  P* plugin() const {
    for (const auto& p : core_->plugins()) {
      if (auto* found = dynamic_cast<P*>(p.get())) return found;
    }
    return nullptr;
  }

  AppCore& core() const { return *core_; }
  // For parts that must not keep the application alive (the page bridge).
  std::weak_ptr<AppCore> weak_core() const { return core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace quorvan::framework
