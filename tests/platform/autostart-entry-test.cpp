/*
 * Checks the Linux autostart entry. The Exec value built by desktop_exec_value is read back by a
 * separate parser that follows a launcher's escaping and quoting rules, and it must give back the
 * same arguments. The entry's file is placed from XDG_CONFIG_HOME or HOME through a supplied
 * lookup. A fixture gives each test a fresh temporary config folder, in which an AutostartEntry is
 * enabled, disabled and asked, including entries switched off by their own keys and folders that
 * cannot be written. The last test points the real XDG_CONFIG_HOME at that folder to register the
 * running program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/linux/autostart-entry.hpp"

namespace quorvan::platform {
namespace {

namespace fs = std::filesystem;

// A reader of a desktop entry's Exec value as a launcher sees it: first the string-value escapes,
// then "%%", then the quoting rules (inside double quotes a backslash takes the next character
// literally). Returns the argument vector, or none for a malformed value.
std::optional<std::vector<std::string>> parse_exec(std::string_view value) {
  // First pass: after a backslash only another backslash, n, t, r or s is accepted. A backslash at
  // the very end, or any other escape, rejects the whole value.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      unescaped += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\': unescaped += '\\'; break;
      case 'n': unescaped += '\n'; break;
      case 't': unescaped += '\t'; break;
      case 'r': unescaped += '\r'; break;
      case 's': unescaped += ' '; break;
      default: return std::nullopt;
    }
  }
  // Second pass: each percent must be doubled. A single one followed by anything else is a field
  // code and rejects the value, so "50%%" becomes "50%" while "%f" fails.
  std::string expanded;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    if (unescaped[i] != '%') {
      expanded += unescaped[i];
      continue;
    }
    if (++i == unescaped.size() || unescaped[i] != '%') return std::nullopt;  // a field code
    expanded += '%';
  }
  // Third pass: arguments are split on spaces only. Tab and newline outside quotes are reserved,
  // so they reject the value.
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false;
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    const char c = expanded[i];
    if (c == ' ') {
      if (in_arg) args.push_back(std::exchange(current, {}));
      in_arg = false;
    } else if (c == '"') {
      // A quote starts an argument even when nothing is inside it, so "" gives an empty argument.
      // Current is not flushed here, so quoted text joins any unquoted text next to it in one
      // argument.
      in_arg = true;
      for (++i;; ++i) {
        // An unterminated quote, or a backslash as the last character, rejects the value.
        if (i >= expanded.size()) return std::nullopt;
        if (expanded[i] == '"') break;
        // Inside quotes a backslash may escape only ", `, $ or a backslash. In the DoubleQuote
        // row, the stored backslash pair before each quote became one backslash in the first pass,
        // and here it yields a literal quote.
        if (expanded[i] == '\\') {
          if (++i >= expanded.size()) return std::nullopt;
          if (std::string_view("\"`$\\").find(expanded[i]) == std::string_view::npos) {
            return std::nullopt;
          }
        }
        current += expanded[i];
      }
    } else {
      if (std::string_view("\"'\\><~|&;$*?#()`\t\n").find(c) != std::string_view::npos) {
        return std::nullopt;  // a reserved character outside quotes
      }
      in_arg = true;
      current += c;
    }
  }
  // The last argument has no space after it, so it is pushed here.
  if (in_arg) args.push_back(current);
  return args;
}

struct ExecCase {
  const char* name;
  std::string executable;
  std::string exec_value;
};

// Each row gives an executable and the exact Exec value expected for it with --hidden. The
// executable is always quoted, even with no special characters. In the raw strings, a doubled
// backslash before ", $ or ` is one string escape wrapping one quoting escape. In the Percent row,
// both percents are doubled so a launcher sees no field code.
const ExecCase kExecCases[] = {
    {"Plain", "/usr/bin/quorvan_desktop", R"("/usr/bin/quorvan_desktop" --hidden)"},
    {"Spaces", "/opt/Quorvan Desktop/quorvan_desktop", R"("/opt/Quorvan Desktop/quorvan_desktop" --hidden)"},
    {"DoubleQuote", "/opt/say \"hi\"/q", R"("/opt/say \\"hi\\"/q" --hidden)"},
    {"Dollar", "/home/$USER/q", R"("/home/\\$USER/q" --hidden)"},
    {"Backtick", "/tmp/`id`/q", R"("/tmp/\\`id\\`/q" --hidden)"},
    {"Backslash", "/tmp/a\\b/q", R"("/tmp/a\\\\b/q" --hidden)"},
    {"Percent", "/tmp/100%/q %f", R"("/tmp/100%%/q %%f" --hidden)"},
    {"SingleQuoteAndShell", "/tmp/it's;rm -rf ~&|<>*?#()/q", R"("/tmp/it's;rm -rf ~&|<>*?#()/q" --hidden)"},
    {"NewlineAndTab", "/tmp/a\nb\tc/q", R"("/tmp/a\nb\tc/q" --hidden)"},
    {"NotAscii", "/home/zo\xc3\xab/Bin\xc3\xa4r/q", "\"/home/zo\xc3\xab/Bin\xc3\xa4r/q\" --hidden"},
};

class ExecValue : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecValue, QuotedAndReadBackUnchanged) {
  const std::vector<std::string> args = {"--hidden"};
  const auto value = desktop_exec_value(GetParam().executable, args);
  EXPECT_EQ(value, GetParam().exec_value);
  const auto parsed = parse_exec(value);
  ASSERT_TRUE(parsed.has_value()) << value;
  EXPECT_EQ(*parsed, (std::vector<std::string>{GetParam().executable, "--hidden"}));
}

INSTANTIATE_TEST_SUITE_P(Table, ExecValue, ::testing::ValuesIn(kExecCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Arguments stay bare unless they need quotes. "two words" and the empty argument get quotes,
// while "50%" only has its percent doubled.
TEST(ExecValueArguments, ArgumentsQuotedOnlyWhenNeeded) {
  const std::vector<std::string> args = {"--hidden", "two words", "", "50%"};
  const auto value = desktop_exec_value("/q", args);
  EXPECT_EQ(value, R"("/q" --hidden "two words" "" 50%%)");
  EXPECT_EQ(parse_exec(value), (std::vector<std::string>{"/q", "--hidden", "two words", "", "50%"}));
}

// An unset name gives no value, and an empty one gives an empty string, so the code under test can
// tell the two apart.
std::optional<std::string> env_var(const std::map<std::string, std::string>& vars, std::string_view name) {
  const auto it = vars.find(std::string(name));
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

// An absolute XDG_CONFIG_HOME wins. An empty or relative one falls back to HOME/.config. With HOME
// unset or empty there is no file at all.
TEST(AutostartEntryFile, ConfigHomeOrHomeConfig) {
  using Vars = std::map<std::string, std::string>;
  const auto file = [](Vars vars) {
    return autostart_entry_file([vars](std::string_view n) { return env_var(vars, n); });
  };
  EXPECT_EQ(file({{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/ana"}}).value(),
            fs::path("/cfg/autostart/app.quorvan.desktop.desktop"));
  EXPECT_EQ(file({{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/ana"}}).value(),
            fs::path("/home/ana/.config/autostart/app.quorvan.desktop.desktop"));
  EXPECT_EQ(file({{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/ana"}}).value(),
            fs::path("/home/ana/.config/autostart/app.quorvan.desktop.desktop"));
  EXPECT_FALSE(file({}).has_value());
  EXPECT_FALSE(file({{"HOME", ""}}).has_value());
}

// Each test gets its own folder made by mkdtemp. The entry uses it as XDG_CONFIG_HOME through a
// lookup that never reads the process environment.
class AutostartFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/autostart-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    config_ = pattern;
  }
  // Write permission on the autostart folder is restored first, so remove_all can delete its
  // contents after a test made it read-only. Errors are ignored, including when the folder was
  // never made.
  void TearDown() override {
    ::chmod((config_ / "autostart").c_str(), 0700);
    std::error_code ignored;
    fs::remove_all(config_, ignored);
  }
  // The target comes from the function handed to AutostartEntry, built from the fake environment
  // on config_. The entry is given --hidden as its only argument.
  AutostartEntry entry(fs::path executable = "/opt/Quorvan Desktop/quorvan_desktop") {
    const std::map<std::string, std::string> vars = {{"XDG_CONFIG_HOME", config_.string()}};
    return AutostartEntry(
        [vars, executable]() -> Result<AutostartTarget> {
          auto file = autostart_entry_file([&](std::string_view n) { return env_var(vars, n); });
          if (!file) return fail(file.error());
          return AutostartTarget{*file, executable};
        },
        {"--hidden"});
  }
  fs::path file() const { return config_ / "autostart" / "app.quorvan.desktop.desktop"; }
  std::string content() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path config_;
};

TEST_F(AutostartFolder, EnableDisableAndAsk) {
  auto autostart = entry();
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(autostart.is_enabled(), true);
  EXPECT_EQ(content(),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Quorvan Desktop\n"
            "Exec=\"/opt/Quorvan Desktop/quorvan_desktop\" --hidden\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // Only the permission bits are compared, and they must be 0644.
  EXPECT_EQ(info.st_mode & 0777, 0644U);
  // Enabling again replaces the entry and leaves nothing else behind.
  ASSERT_TRUE(autostart.enable().has_value());
  // Exactly one directory entry remains, so replacing the entry leaves no temporary or second file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(config_ / "autostart"), fs::directory_iterator()), 1);

  ASSERT_TRUE(autostart.disable().has_value());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable().has_value());  // already off
}

TEST_F(AutostartFolder, SwitchedOffEntriesCountAsDisabled) {
  auto autostart = entry();
  struct Case {
    std::string text;
    bool enabled;
  };
  // Hidden=true disables the entry with or without spaces around the equals sign, and so does
  // X-GNOME-Autostart-enabled=false. Keys in another group are ignored, CRLF line ends are read,
  // and an existing empty file counts as enabled.
  const Case cases[] = {
      {"[Desktop Entry]\nExec=q\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=q\nHidden = true\n", false},
      {"[Desktop Entry]\nExec=q\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=q\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=q\n[Other Group]\nHidden=true\n", true},
      {"[Desktop Entry]\r\nHidden=true\r\n", false},
      {"", true},
  };
  fs::create_directories(file().parent_path());
  for (const auto& c : cases) {
    // Each case truncates and rewrites the same file before asking.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(autostart.is_enabled(), c.enabled) << c.text;
  }
}

TEST_F(AutostartFolder, EnableFailsWhereTheFolderCannotBeWritten) {
  // A regular file where the folder belongs makes enable fail. The error carries the OS error
  // number in the form checked below.
  std::ofstream(config_ / "autostart") << "a file where the folder should be";
  auto autostart = entry();
  const auto enabled = autostart.enable();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_NE(enabled.error().find("(os error "), std::string::npos) << enabled.error();
  EXPECT_EQ(autostart.is_enabled(), false);
}

TEST_F(AutostartFolder, EnableFailsInAReadOnlyFolder) {
  // As root the read-only folder would still be writable, so the check could not fail; the test is
  // skipped.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directories(config_ / "autostart");
  // Mode 0500 leaves the owner read and enter rights but no write right.
  ASSERT_EQ(::chmod((config_ / "autostart").c_str(), 0500), 0);
  auto autostart = entry();
  const auto enabled = autostart.enable();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_EQ(enabled.error(), "Permission denied (os error 13)");
  EXPECT_EQ(autostart.is_enabled(), false);
}

TEST_F(AutostartFolder, SystemAutostartRegistersTheRunningProgram) {
  // The real environment is changed because make_system_autostart reads it. The old value is
  // restored before any ASSERT, so a failure cannot leave it changed.
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  auto autostart = make_system_autostart({"--hidden"});
  const auto enabled = autostart->enable();
  const auto on = autostart->is_enabled();
  if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(enabled.has_value()) << enabled.error();
  EXPECT_EQ(on, true);
  // The running program's own path, read from /proc/self/exe, is what the Exec line must name,
  // followed by --hidden.
  const auto self = fs::read_symlink("/proc/self/exe");
  std::istringstream lines(content());
  std::string line;
  std::optional<std::vector<std::string>> exec;
  while (std::getline(lines, line)) {
    // An Exec line that parse_exec rejects sets exec to no value, which then fails the comparison.
    if (line.starts_with("Exec=")) exec = parse_exec(line.substr(5));
  }
  EXPECT_EQ(exec, (std::vector<std::string>{self.string(), "--hidden"}));
}

}  // namespace
}  // namespace quorvan::platform
