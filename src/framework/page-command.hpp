#pragma once
// A page command, declared once: the family whose grant it needs, its name and its handler. The
// page calls it as "family|name"; a command without a family (the shell's own) is called by its
// bare name and needs no grant. Tables of them are what the page bridge and the shell's invoke
// handler look commands up in.
#include "framework/command-args.hpp"
#include "framework/invocation.hpp"
#include "support/result.hpp"

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace quorvan::framework {

class AppHandle;
class PageBridge;

// One call on its way through a handler, on the UI thread.
struct CommandCall {
  const AppHandle& app;
  // The bridge the call came through; null where a command runs without one (the shell's).
  PageBridge* bridge;
  Invocation& invocation;
  CommandArgs args;

  // Hands the outcome to the page now. A handler that answers later keeps the responder instead.
  void answer(Result<nlohmann::json> outcome) const;
};

// Reads its arguments first (a failed read answers and runs nothing), then does its work.
using CommandHandler = void (*)(CommandCall& call);

struct PageCommand {
  std::string_view family;  // empty: the shell's own, called by its bare name, always allowed
  std::string_view name;
  CommandHandler run;
};

// The name the page calls a command by.
std::string invoked_name(const PageCommand& command);

class CommandTable {
 public:
  CommandTable(std::initializer_list<PageCommand> commands);
  // The command the page calls by that name (matched exactly), or null.
  const PageCommand* find(std::string_view invoked) const;
  // Runs the named command for the call; false when the table has none of that name.
  bool run(const AppHandle& app, PageBridge* bridge, Invocation& invocation) const;

 private:
  std::map<std::string, PageCommand, std::less<>> commands_;
};

}  // namespace quorvan::framework
