/*
 * Finds the data root on Linux from the real process environment, giving linux_data_root a lookup
 * that copies each variable read through getenv.
 */
#include "platform/data-root.hpp"

#include <cstdlib>

namespace quorvan::platform {

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::filesystem::path> data_root() { return linux_data_root(process_environment()); }

}  // namespace quorvan::platform
