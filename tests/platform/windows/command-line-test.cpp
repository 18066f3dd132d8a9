// Command lines that the started program's C runtime splits back into exactly the arguments.
#include "platform/windows/command-line.hpp"
#include "platform/windows/run-key.hpp"
#include "platform/windows/windows-api.hpp"

#include <shellapi.h>

#include <gtest/gtest.h>

namespace quorvan::platform {
namespace {

std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out(argv, argv + count);
  ::LocalFree(argv);
  return out;
}

TEST(CommandLine, QuotesOnlyWhereNeededAndSplitsBack) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  };
  const Case cases[] = {
      {L"serve", L"serve"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
      {L"a\\\\b", L"a\\\\b"},
      {L"tab\there", L"\"tab\there\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_argument(c.argument), c.quoted);
    // The first element of a command line is split by other rules: put a program in front.
    const auto parts = split(L"prog.exe " + quote_argument(c.argument));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1], c.argument);
  }
}

TEST(CommandLine, RunKeyCommandQuotesTheProgramAndKeepsHidden) {
  const auto command = run_key_command(
      L"C:\\Users\\Ana Maria\\AppData\\Local\\Programs\\Quorvan Desktop\\quorvan_desktop.exe", {"--hidden"});
  EXPECT_EQ(command,
            L"\"C:\\Users\\Ana Maria\\AppData\\Local\\Programs\\Quorvan Desktop\\quorvan_desktop.exe\" --hidden");
}

}  // namespace
}  // namespace quorvan::platform
