#include "agent/protocol.hpp"

#include "support/json-wire.hpp"

#include <charconv>

namespace quorvan::agent {
namespace {

using json = nlohmann::json;

void append_id(std::string& out, std::uint64_t id) {
  out.append("\"id\":");
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, id);
  out.append(digits, result.ptr);
}

void append_cmd(std::string& out, std::string_view cmd) {
  out.append("\"cmd\":");
  support::append_wire_string(out, cmd);
}

}  // namespace

void append_request_line(std::string& out, std::uint64_t id, std::string_view cmd, const json& args) {
  // Written straight from the arguments' own (sorted) members, merging `cmd` and `id` in at their
  // places, so the arguments are never copied. "cmd" sorts before "id".
  out.push_back('{');
  bool cmd_written = false;
  bool id_written = false;
  bool first = true;
  auto separator = [&] {
    if (!first) out.push_back(',');
    first = false;
  };
  if (args.is_object()) {
    for (const auto& [name, value] : args.get_ref<const json::object_t&>()) {
      if (!cmd_written && name >= "cmd") {
        separator();
        append_cmd(out, cmd);
        cmd_written = true;
      }
      if (!id_written && name >= "id") {
        separator();
        append_id(out, id);
        id_written = true;
      }
      if (name == "cmd" || name == "id") continue;
      separator();
      support::append_wire_string(out, name);
      out.push_back(':');
      support::append_wire_json(out, value);
    }
  }
  if (!cmd_written) {
    separator();
    append_cmd(out, cmd);
  }
  if (!id_written) {
    separator();
    append_id(out, id);
  }
  out.append("}\n");
}

std::string build_request_line(std::uint64_t id, std::string_view cmd, const json& args) {
  std::string out;
  out.reserve(64);
  append_request_line(out, id, cmd, args);
  return out;
}

AgentLine classify_agent_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto value = support::read_json(line);
  if (!value || !value->is_object()) return IgnoredLine{};
  auto& object = value->get_ref<json::object_t&>();
  if (object.contains("event")) return AgentEvent{std::move(*value)};

  auto id_member = object.find("id");
  // Non-negative integers are held unsigned; a negative one, a string, or a number written with a
  // fraction or exponent (held as a double) is no request number.
  if (id_member == object.end() || !id_member->second.is_number_unsigned()) return IgnoredLine{};
  AgentReply reply;
  reply.id = id_member->second.get<std::uint64_t>();

  auto ok = object.find("ok");
  if (ok != object.end() && ok->second.is_boolean() && ok->second.get<bool>()) {
    auto result = object.find("result");
    reply.outcome = result == object.end() ? json(nullptr) : std::move(result->second);
    return reply;
  }
  auto error = object.find("error");
  if (error != object.end() && error->second.is_string()) {
    reply.outcome = fail(std::move(error->second.get_ref<std::string&>()));
  } else {
    reply.outcome = fail(std::string(kAgentReportedError));
  }
  return reply;
}

}  // namespace quorvan::agent
