#include "platform/data-root.hpp"

#include "platform/windows/wide-text.hpp"

#include "platform/windows/windows-api.hpp"

#include <vector>

namespace quorvan::platform {

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const std::wstring wide_name = widen(name);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
      // Set but empty reads as 0 too; only "not found" means unset.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::vector<wchar_t> value(size);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (length >= size) return std::nullopt;  // changed between the two calls: treat as unset
    return narrow(std::wstring_view(value.data(), length));
  };
}

std::optional<std::filesystem::path> data_root() {
  auto root = windows_data_root(process_environment());
  if (!root) return std::nullopt;
  return path_from_utf8(*root);
}

}  // namespace quorvan::platform
