// Reading the settings text. The JSON reader's strict mode gives the top level only: the three
// known keys may stand once each, any other key is skipped with its value whatever its depth.
#include "support/json-wire.hpp"
#include "settings/notify-settings.hpp"

#include <array>

namespace quorvan::settings {
namespace {

constexpr std::array<std::string_view, 3> kKeys = {"enabled", "keepPrivate", "observed"};

std::optional<NotifySettings> from_object(const nlohmann::json& object) {
  bool values[3] = {false, false, false};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const auto it = object.find(kKeys[i]);
    if (it == object.end()) {
      if (i == 0) return std::nullopt;  // without `enabled` the file says nothing
      continue;
    }
    if (!it->is_boolean()) return std::nullopt;
    values[i] = it->get<bool>();
  }
  return NotifySettings{values[0], values[1], values[2]};
}

// One to three booleans, in field order; missing trailing ones are false.
std::optional<NotifySettings> from_array(const nlohmann::json& array) {
  if (array.empty() || array.size() > kKeys.size()) return std::nullopt;
  bool values[3] = {false, false, false};
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (!array[i].is_boolean()) return std::nullopt;
    values[i] = array[i].get<bool>();
  }
  return NotifySettings{values[0], values[1], values[2]};
}

}  // namespace

std::optional<NotifySettings> parse_notify_settings(std::string_view bytes) {
  const auto document = support::read_json_strict(bytes, kKeys);
  if (!document) return std::nullopt;
  if (document->is_object()) return from_object(*document);
  if (document->is_array()) return from_array(*document);
  return std::nullopt;
}

}  // namespace quorvan::settings
