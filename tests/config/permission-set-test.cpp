/*
 * Tests the permission set granted to the embedded page and the PermissionSet type behind it. A
 * command is given as "family|command" or as a separate family and command, together with a window
 * label and a boolean. A grant applies only when all of these match. The page tests pin which
 * commands are allowed, the number of grants per family and that none repeats, so any change to
 * the grant list shows up here.
 */
#include "config/permission-set.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorvan::config {
namespace {

TEST(PagePermissions, GrantsWhatThePageUses) {
  const auto set = page_permissions();
  for (const char* command : {"event|listen", "event|unlisten", "event|emit", "dialog|open", "dialog|message",
                              "app|version", "autostart|is_enabled", "notification|notify", "window|is_focused",
                              "window|internal_toggle_maximize", "resources|close"}) {
    EXPECT_TRUE(set.allows(command, "main", true)) << command;
  }
  // The form with family and command as separate arguments gives the same answer as the joined
  // string.
  EXPECT_TRUE(set.allows("dialog", "open", "main", true));
}

TEST(PagePermissions, RefusesWhatIsNotGranted) {
  const auto set = page_permissions();
  // The refused list also covers malformed strings: an empty family or command, no separator, a
  // third part, and any change of letter case.
  for (const char* command : {"dialog|save",
                              "dialog|ask",
                              "dialog|confirm",
                              "updater|check",
                              "updater|download",
                              "updater|install",
                              "updater|download_and_install",
                              "window|set_title",
                              "window|set_size",
                              "window|set_position",
                              "window|close",
                              "window|hide",
                              "window|show",
                              "fs|read_file",
                              "shell|open",
                              "process|exit",
                              "app|",
                              "|version",
                              "dialog",
                              "",
                              "dialog|open|extra",
                              "Dialog|open",
                              "dialog|OPEN"}) {
    EXPECT_FALSE(set.allows(command, "main", true)) << command;
  }
}

TEST(PagePermissions, EveryGrantIsForTheMainWindowOfTheEmbeddedPageOnly) {
  const auto set = page_permissions();
  for (const auto& grant : set.grants()) {
    EXPECT_TRUE(set.allows(grant.family, grant.command, "main", true));
    // Every grant needs the flag set and the exact label "main". Near misses by case, suffix,
    // prefix or trailing space are refused.
    EXPECT_FALSE(set.allows(grant.family, grant.command, "main", false)) << grant.family << "|" << grant.command;
    for (const char* label : {"", "Main", "main2", "mai", "other", "main "}) {
      EXPECT_FALSE(set.allows(grant.family, grant.command, label, true)) << label;
    }
  }
}

TEST(PagePermissions, HasTheGrantCountOfEachFamily) {
  const std::map<std::string, std::size_t> expected{
      {"app", 8},           {"autostart", 3}, {"dialog", 2},    {"event", 4}, {"image", 5},   {"menu", 22},
      {"notification", 17}, {"path", 8},      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
  const auto set = page_permissions();
  std::map<std::string, std::size_t> actual;
  for (const auto& grant : set.grants()) ++actual[grant.family];
  EXPECT_EQ(actual, expected);
  // 114 is the sum of the family counts above. updater has no grants, matching the refused updater
  // commands.
  EXPECT_EQ(set.grants().size(), 114u);
  EXPECT_EQ(set.count("updater"), 0u);

  // No command is granted twice.
  std::map<std::string, int> seen;
  // Keying by "family|command" counts duplicates, so a second grant of the same pair reaches 2 and
  // fails.
  for (const auto& grant : set.grants()) EXPECT_EQ(++seen[grant.family + "|" + grant.command], 1);
}

TEST(PermissionSet, WindowPatternsMayUseWildcards) {
  // A trailing * matches any suffix, an empty one included, but the fixed part must be there in
  // full: "tool-" matches and "tool" does not.
  PermissionSet set({{"event", "listen", {"tool-*"}, PermissionContext::Local}});
  EXPECT_TRUE(set.allows("event|listen", "tool-1", true));
  EXPECT_TRUE(set.allows("event|listen", "tool-", true));
  EXPECT_FALSE(set.allows("event|listen", "tool", true));
  EXPECT_FALSE(set.allows("event|listen", "main", true));
  // A default-built set grants nothing.
  EXPECT_FALSE(PermissionSet().allows("event|listen", "main", true));
}

}  // namespace
}  // namespace quorvan::config
