#pragma once
// Reading a page command's arguments by key, with the texts the page receives when one is missing
// or of the wrong type. Every page command, the shell's and the framework's, reads through this.
#include "support/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::framework {

// How the value that came is named in the invalid-type text: null, boolean `true`, integer `5`,
// floating point `1.5`, string "true", sequence, map.
std::string describe_unexpected(const nlohmann::json& value);

// One call's arguments object (anything else reads as an object with no keys). Required keys:
// absent → "invalid args `{key}` for command `{command}`: command {command} missing required key
// {key}"; any other type, null included → "... invalid type: {found}, expected a string" (or "a
// boolean", ...). Optional keys: absent or null give nothing; another type is the same text.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  [[nodiscard]] Result<std::string> string(std::string_view key) const;
  [[nodiscard]] Result<bool> boolean(std::string_view key) const;
  [[nodiscard]] Result<std::uint64_t> whole_number(std::string_view key) const;
  [[nodiscard]] Result<std::vector<std::string>> string_list(std::string_view key) const;

  [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view key) const;
  [[nodiscard]] Result<bool> optional_boolean(std::string_view key, bool fallback) const;
  // Whatever the key holds, unread; null when absent.
  nlohmann::json value(std::string_view key) const;

  // "invalid args `{key}` for command `{command}`: {problem}", for checks of a value's content.
  std::string error(std::string_view key, std::string_view problem) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string wrong_type(std::string_view key, const nlohmann::json& found, std::string_view expected) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace quorvan::framework
