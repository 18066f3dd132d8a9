/*
 * Maps invoked names to page commands and runs them. The table keys each command by invoked_name.
 * run looks up the invocation's command, builds a CommandCall around it, and hands that call to
 * the command, which answers through answer.
 */
#include "framework/page-command.hpp"

namespace quorvan::framework {

void CommandCall::answer(Result<nlohmann::json> outcome) const {
  if (outcome) {
    invocation.responder.resolve(std::move(*outcome));
  } else {
    invocation.responder.reject(std::move(outcome.error()));
  }
}

std::string invoked_name(const PageCommand& command) {
  // With no family the bare name is used; otherwise family "a" and name "b" give "a|b".
  if (command.family.empty()) return std::string(command.name);
  std::string name(command.family);
  name += '|';
  name += command.name;
  return name;
}

CommandTable::CommandTable(std::initializer_list<PageCommand> commands) {
  // On duplicate names emplace keeps the first command.
  for (const PageCommand& command : commands) commands_.emplace(invoked_name(command), command);
}

const PageCommand* CommandTable::find(std::string_view invoked) const {
  auto it = commands_.find(invoked);
  return it == commands_.end() ? nullptr : &it->second;
}

bool CommandTable::run(const AppHandle& app, PageBridge* bridge, Invocation& invocation) const {
  const PageCommand* command = find(invocation.command);
  if (command == nullptr) return false;
  CommandCall call{app, bridge, invocation, CommandArgs(invocation.command, invocation.args)};
  command->run(call);
  return true;
}

}  // namespace quorvan::framework
