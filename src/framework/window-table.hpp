#pragma once
// A backend's open windows by label, readable from any thread.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace quorvan::framework {

template <class W>
class WindowTable {
 public:
  using Windows = std::map<std::string, std::shared_ptr<W>, std::less<>>;

  void put(const std::string& label, std::shared_ptr<W> window) {
    std::lock_guard lock(mutex_);
    windows_[label] = std::move(window);
  }

  std::shared_ptr<W> find(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  // Removes the window and gives it to the caller, who decides when it is released.
  std::shared_ptr<W> take(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return nullptr;
    auto window = std::move(it->second);
    windows_.erase(it);
    return window;
  }

  Windows take_all() {
    Windows all;
    std::lock_guard lock(mutex_);
    all.swap(windows_);
    return all;
  }

 private:
  mutable std::mutex mutex_;
  Windows windows_;
};

}  // namespace quorvan::framework
