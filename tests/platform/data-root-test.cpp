/*
 * Checks where the per-user data root is placed, given a fake environment built from a map. The
 * Windows rule is tested on every platform from a table of variables and expected roots. The Linux
 * rule, for both the data root and an app's own data folder, is tested only where it is built.
 * Each table row runs as its own test, named by its name field.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/data-root.hpp"

namespace quorvan::platform {
namespace {

using Vars = std::map<std::string, std::string>;

// The lambda owns the map. An unset name gives no value, and an empty one gives an empty string.
Environment fake(Vars vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Used as LOCALAPPDATA, USERPROFILE and HOME to check that such a value is passed over or refused.
const std::string kInvalid = "C:\\Users\\\xff\xfe";  // not UTF-8

struct WindowsCase {
  const char* name;
  Vars vars;
  std::optional<std::string> root;
};

// Windows order is LOCALAPPDATA, then USERPROFILE plus AppData\Local, then HOME the same way. An
// empty or invalid LOCALAPPDATA falls on to USERPROFILE. An empty USERPROFILE gives no root, while
// an invalid one falls on to HOME. Example: HOME "/home/ana/" keeps its slash, gets no second
// separator, and the rest is joined with backslashes, giving "/home/ana/AppData\Local\Quorvan".
const WindowsCase kWindowsCases[] = {
    {"LocalAppData",
     {{"LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local"}, {"USERPROFILE", "D:\\x"}},
     "C:\\Users\\ana\\AppData\\Local\\Quorvan"},
    {"LocalAppDataEndingInSeparator", {{"LOCALAPPDATA", "C:\\Local\\"}}, "C:\\Local\\Quorvan"},
    {"LocalAppDataEndingInSlash", {{"LOCALAPPDATA", "C:/Local/"}}, "C:/Local/Quorvan"},
    {"LocalAppDataNotAscii",
     {{"LOCALAPPDATA", "C:\\Users\\Zo\xc3\xab\\AppData\\Local"}},
     "C:\\Users\\Zo\xc3\xab\\AppData\\Local\\Quorvan"},
    {"EmptyLocalAppDataUsesProfile",
     {{"LOCALAPPDATA", ""}, {"USERPROFILE", "C:\\Users\\ana"}},
     "C:\\Users\\ana\\AppData\\Local\\Quorvan"},
    {"InvalidLocalAppDataUsesProfile",
     {{"LOCALAPPDATA", kInvalid}, {"USERPROFILE", "C:\\Users\\ana"}},
     "C:\\Users\\ana\\AppData\\Local\\Quorvan"},
    {"ProfileEndingInSeparator", {{"USERPROFILE", "C:\\"}}, "C:\\AppData\\Local\\Quorvan"},
    {"EmptyProfileDoesNotFallToHome", {{"USERPROFILE", ""}, {"HOME", "/home/ana"}}, std::nullopt},
    {"HomeWhenProfileUnset", {{"HOME", "/home/ana"}}, "/home/ana\\AppData\\Local\\Quorvan"},
    {"HomeEndingInSlash", {{"HOME", "/home/ana/"}}, "/home/ana/AppData\\Local\\Quorvan"},
    {"HomeWhenProfileInvalid",
     {{"USERPROFILE", kInvalid}, {"HOME", "/home/ana"}},
     "/home/ana\\AppData\\Local\\Quorvan"},
    {"InvalidHome", {{"HOME", kInvalid}}, std::nullopt},
    {"EmptyHome", {{"HOME", ""}}, std::nullopt},
    {"NothingSet", {}, std::nullopt},
};

class WindowsDataRoot : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(WindowsDataRoot, FollowsTheEnvironment) { EXPECT_EQ(windows_data_root(fake(GetParam().vars)), GetParam().root); }

INSTANTIATE_TEST_SUITE_P(Table, WindowsDataRoot, ::testing::ValuesIn(kWindowsCases),
                         [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
// The Linux rule builds paths with the system's separator: it is checked where it is used.
struct LinuxCase {
  const char* name;
  Vars vars;
  std::optional<std::string> root;
  std::optional<std::string> app_dir;
};

// Linux uses an absolute XDG_DATA_HOME, or else HOME/.local/share. An empty, relative or invalid
// XDG_DATA_HOME falls back to HOME, and HOME's bytes are kept as given. The app folder sits under
// the same base as Quorvan, named by the id passed in.
const LinuxCase kLinuxCases[] = {
    {"XdgDataHome",
     {{"XDG_DATA_HOME", "/data/ana"}, {"HOME", "/home/ana"}},
     "/data/ana/Quorvan",
     "/data/ana/app.quorvan.desktop"},
    {"Home", {{"HOME", "/home/ana"}}, "/home/ana/.local/share/Quorvan", "/home/ana/.local/share/app.quorvan.desktop"},
    {"EmptyXdgUsesHome",
     {{"XDG_DATA_HOME", ""}, {"HOME", "/home/ana"}},
     "/home/ana/.local/share/Quorvan",
     "/home/ana/.local/share/app.quorvan.desktop"},
    {"RelativeXdgUsesHome",
     {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/ana"}},
     "/home/ana/.local/share/Quorvan",
     "/home/ana/.local/share/app.quorvan.desktop"},
    {"InvalidXdgUsesHome",
     {{"XDG_DATA_HOME", "/data/\xff"}, {"HOME", "/home/ana"}},
     "/home/ana/.local/share/Quorvan",
     "/home/ana/.local/share/app.quorvan.desktop"},
    {"HomeBytesKept",
     {{"HOME", "/home/\xff"}},
     "/home/\xff/.local/share/Quorvan",
     "/home/\xff/.local/share/app.quorvan.desktop"},
    {"EmptyHome", {{"HOME", ""}}, std::nullopt, std::nullopt},
    {"NothingSet", {}, std::nullopt, std::nullopt},
};

class LinuxDataRoot : public ::testing::TestWithParam<LinuxCase> {};

TEST_P(LinuxDataRoot, FollowsTheEnvironment) {
  const auto& c = GetParam();
  const auto root = linux_data_root(fake(c.vars));
  // Presence is compared on its own, so a missing or extra root fails without dereferencing an
  // empty optional.
  EXPECT_EQ(root.has_value(), c.root.has_value());
  if (root && c.root) {
    EXPECT_EQ(root->string(), *c.root);
  }
  const auto app = linux_app_local_data_dir(fake(c.vars), "app.quorvan.desktop");
  EXPECT_EQ(app.has_value(), c.app_dir.has_value());
  if (app && c.app_dir) {
    EXPECT_EQ(app->string(), *c.app_dir);
  }
  // When there is no app folder, the error must not be empty.
  if (!app) {
    EXPECT_FALSE(app.error().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LinuxDataRoot, ::testing::ValuesIn(kLinuxCases),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace quorvan::platform
