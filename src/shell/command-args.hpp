#pragma once
// Reading a page command's arguments by key, with the texts the page receives when one is missing
// or of the wrong type.
#include "support/result.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quorvan::shell {

// How the value that came is named in the invalid-type text, in serde_json's words: null,
// boolean `true`, integer `5`, floating point `1.5`, string "true", sequence, map.
std::string describe_unexpected(const nlohmann::json& value);

// The string under `key` of the call's arguments object. Absent (or no arguments object):
// "invalid args `{key}` for command `{command}`: command {command} missing required key {key}";
// any other type, null included: "... invalid type: {found}, expected a string".
Result<std::string> read_string_arg(std::string_view command, const nlohmann::json& args, std::string_view key);

// The same for a boolean ("expected a boolean").
Result<bool> read_bool_arg(std::string_view command, const nlohmann::json& args, std::string_view key);

}  // namespace quorvan::shell
