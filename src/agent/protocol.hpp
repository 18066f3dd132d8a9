#pragma once
// The line formats spoken with the agent over its standard input and output: the request line,
// the quit line, and the classification of one line the agent wrote.
#include "support/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quorvan::agent {

// The connection's own failure text, and the text of a failure reply without a usable `error`.
inline constexpr std::string_view kAgentNotRunning = "the agent is not running";
inline constexpr std::string_view kAgentReportedError = "the agent reported an error";

// Written literally, never built from arguments: the agent ends when it reads it.
inline constexpr std::string_view kQuitLine = "{\"cmd\":\"shell.quit\"}\n";

// One `AgentRequest` line: the members of `args` when it is an object (any other value counts as
// an empty object), with `id` and `cmd` set over members of the same names, every object's
// members in ascending byte order, compact, ended by one line feed.
std::string build_request_line(std::uint64_t id, std::string_view cmd, const nlohmann::json& args);

// Appends the same line to `out` (lets a caller reuse one buffer).
void append_request_line(std::string& out, std::uint64_t id, std::string_view cmd, const nlohmann::json& args);

// A line that answers request `id`: its outcome is `result` (null when absent) when `ok` is
// exactly true, else the `error` string, else "the agent reported an error".
struct AgentReply {
  std::uint64_t id = 0;
  Result<nlohmann::json> outcome;
};

// A line whose object has the member `event`: the whole object, unchanged.
struct AgentEvent {
  nlohmann::json event;
};

// A line that is neither: not one JSON document, not an object, or no usable `id`.
struct IgnoredLine {};

using AgentLine = std::variant<IgnoredLine, AgentReply, AgentEvent>;

// Classifies one line of the agent's output. `line` is the line without its line feed; a carriage
// return that stood right before the line feed may still be there and is removed here.
AgentLine classify_agent_line(std::string_view line);

}  // namespace quorvan::agent
