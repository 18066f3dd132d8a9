/*
 * Keeps one type-erased shared value per type, found later by that type.
 */
#include "framework/managed-state.hpp"

namespace quorvan::framework {

Status StateRegistry::insert(const std::type_info& type, std::shared_ptr<void>&& value) {
  // try_emplace leaves the existing entry, and the moved value, untouched when the type is already
  // present.
  auto [it, inserted] = values_.try_emplace(std::type_index(type), std::move(value));
  if (!inserted) return fail(std::string("state of type ") + type.name() + " is already managed");
  return {};
}

}  // namespace quorvan::framework
