#include "framework/update-keys.hpp"

namespace quorvan::framework {

std::vector<std::string> update_platform_keys(std::string_view base, const std::optional<std::string>& kind) {
  std::vector<std::string> keys;
  if (kind && !kind->empty()) keys.push_back(std::string(base) + "-" + *kind);
  keys.emplace_back(base);
  return keys;
}

}  // namespace quorvan::framework
