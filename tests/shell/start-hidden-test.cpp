/*
 * Checks that start_hidden is true exactly when some argument, the first one included, equals
 * "--hidden" byte for byte. Other case, a prefix, a suffix, "=true", surrounding spaces, an
 * embedded NUL and invalid UTF-8 all fail to match, and a non-matching argument does not stop a
 * later exact one from counting.
 */
#include "shell/start-hidden.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvan::shell {
namespace {

TEST(StartHidden, OnlyAnArgumentExactlyEqualToTheSwitchCounts) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  // The explicit length of 7 keeps the two high bytes after "--hid" without relying on a
  // terminator.
  const std::string invalid_utf8("--hid\xff\xfe", 7);
  const Case cases[] = {
      {{"/usr/bin/quorvan_desktop"}, false},
      {{"/usr/bin/quorvan_desktop", "--hidden"}, true},
      {{"/usr/bin/quorvan_desktop", "a", "b", "--hidden", "c"}, true},
      {{"/usr/bin/quorvan_desktop", "--hidden", "--hidden"}, true},
      {{"--hidden"}, true},  // the program's own path is an argument like the others
      {{"/usr/bin/quorvan_desktop", "--Hidden"}, false},
      {{"/usr/bin/quorvan_desktop", "--HIDDEN"}, false},
      {{"/usr/bin/quorvan_desktop", "--hidden=true"}, false},
      {{"/usr/bin/quorvan_desktop", "--hidden "}, false},
      {{"/usr/bin/quorvan_desktop", " --hidden"}, false},
      {{"/usr/bin/quorvan_desktop", "-hidden"}, false},
      {{"/usr/bin/quorvan_desktop", "hidden"}, false},
      {{"/usr/bin/quorvan_desktop", std::string("--hidden\0x", 10)}, false},
      {{"/usr/bin/quorvan_desktop", invalid_utf8}, false},
      {{"/usr/bin/quorvan_desktop", invalid_utf8, "--hidden"}, true},
      {{}, false},
  };
  for (const auto& c : cases) {
    // The views point into c.args, which outlives the call to start_hidden.
    std::vector<std::string_view> views(c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(start_hidden(views), c.hidden) << shown;
  }
}

}  // namespace
}  // namespace quorvan::shell
