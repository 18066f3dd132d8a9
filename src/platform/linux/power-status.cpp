#include "platform/linux/power-status.hpp"

#include "platform/os-error.hpp"
#include "platform/replace-file.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

namespace quorvan::platform {
namespace {

// The first line of a small sysfs attribute, or none when it cannot be read.
std::optional<std::string> attribute(const std::filesystem::path& supply, const char* name) {
  // Read through a descriptor that no child process inherits.
  std::optional<std::string> content = read_whole_file(supply / name);
  if (!content || content->empty()) return std::nullopt;
  std::string line = content->substr(0, content->find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) {
    line.pop_back();
  }
  return line;
}

bool is_external(std::string_view type) {
  static constexpr std::array<std::string_view, 4> kExternal = {"Mains", "Wireless", "BrickID", "USB"};
  for (const auto kind : kExternal) {
    if (type == kind) return true;
  }
  return type.starts_with("USB_");  // USB_C, USB_PD, USB_PD_DRP, USB_DCP, USB_CDP, USB_ACA...
}

}  // namespace

Result<std::uint8_t> read_ac_line_status_at(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) {
    return fail("cannot read the power supplies in " + root.string() + ": " + os_error_text(ec.value()));
  }
  bool external_offline = false;
  bool battery = false;
  bool discharging = false;
  bool charging = false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // a supply vanishing while listed: judge by what was seen
    const auto supply = it->path();
    if (attribute(supply, "scope") == "Device") continue;
    const auto type = attribute(supply, "type");
    if (!type) continue;
    if (is_external(*type)) {
      const auto online = attribute(supply, "online");
      if (!online) continue;
      if (*online != "0") return kAcLineOnline;
      external_offline = true;
    } else if (*type == "Battery") {
      battery = true;
      const auto status = attribute(supply, "status");
      if (status == "Discharging") discharging = true;
      if (status == "Charging") charging = true;
    }
  }
  if (charging) return kAcLineOnline;
  // An unplugged USB port of a desktop says nothing about a battery: only a machine with a battery
  // of its own can run on battery.
  if (battery && (discharging || external_offline)) return kAcLineOffline;
  return kAcLineUnknown;
}

Result<std::uint8_t> read_ac_line_status() { return read_ac_line_status_at(kPowerSupplyRoot); }

}  // namespace quorvan::platform
