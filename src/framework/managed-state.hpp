#pragma once
// Application-wide values looked up by their type. Each type is registered at most once, before
// the application runs; afterwards the registry is only read, so lookups need no lock.
#include "support/result.hpp"

#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace quorvan::framework {

class StateRegistry {
 public:
  template <class T, class... Args>
  [[nodiscard]] Status emplace(Args&&... args) {
    return insert(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
  }

  template <class T>
  T* find() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  std::size_t size() const { return values_.size(); }

 private:
  [[nodiscard]] Status insert(const std::type_info& type, std::shared_ptr<void>&& value);
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace quorvan::framework
