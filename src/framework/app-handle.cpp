/*
 * Forwards each call to the shared AppCore. Event calls fetch the core's current emitter under its
 * lock and, when none is set, act as a page with no listeners that always has room; window, exit
 * and folder calls go to the backend.
 */
#include "framework/app-handle.hpp"

#include "framework/config-view.hpp"

namespace quorvan::framework {

Status AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
  auto emitter = core_->emitter();
  if (!emitter) return {};
  return emitter->emit(event, payload);
}

runtime::Task<void> AppHandle::wait_for_event_room() const {
  auto emitter = core_->emitter();
  if (!emitter) co_return;
  co_await emitter->wait_for_room();
}

bool AppHandle::has_event_room() const {
  auto emitter = core_->emitter();
  return !emitter || emitter->has_room();
}

void AppHandle::when_event_room(std::function<void()> resume) const {
  auto emitter = core_->emitter();
  if (!emitter) {
    core_->backend().ui().post(std::move(resume));
    return;
  }
  emitter->when_room(std::move(resume));
}

void AppHandle::deliver_events_now() const {
  if (auto emitter = core_->emitter()) emitter->deliver_now();
}

std::shared_ptr<Window> AppHandle::window(std::string_view label) const { return core_->backend().window(label); }

void AppHandle::exit(int code) const { core_->backend().request_exit(code); }

Result<std::filesystem::path> AppHandle::app_local_data_dir() const {
  auto home = core_->backend().local_data_home();
  if (!home) return fail(home.error());
  return *home / std::string(app_identifier(core_->config()));
}

}  // namespace quorvan::framework
