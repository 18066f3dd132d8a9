// UTF-16 from the system to the shell's UTF-8, and the environment read through it.
#include "platform/data-root.hpp"
#include "platform/windows/wide-text.hpp"
#include "platform/windows/windows-api.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

namespace quorvan::platform {
namespace {

// Non-ASCII text must come back byte for byte after widen then narrow, while a lone surrogate,
// which no UTF-8 can carry, must still give a result, and that result fails the UTF-8 check.
TEST(WideText, RoundTripsAndMarksLoneSurrogates) {
  const std::string text =
      "Ana-Mar\xC3\xAD"
      "a \xF0\x9F\x98\x80";
  EXPECT_EQ(narrow(widen(text)), text);
  const std::wstring lone = std::wstring(L"C:\\x") + wchar_t(0xD800);
  EXPECT_FALSE(support::is_valid_utf8(narrow(lone)));
}

// process_environment keeps three cases apart: an unset variable gives nullopt, a set but empty
// one gives an empty string, and one holding the lone surrogate 0xDC00 still gives a value, which
// is not valid UTF-8.
TEST(ProcessEnvironment, UnsetEmptyAndNotUnicode) {
  ::SetEnvironmentVariableW(L"QUORVAN_TEST_VALUE", L"C:\\Users\\Ana Mar\u00EDa");
  ::SetEnvironmentVariableW(L"QUORVAN_TEST_EMPTY", L"");
  const std::wstring lone = std::wstring(L"C:\\") + wchar_t(0xDC00);
  ::SetEnvironmentVariableW(L"QUORVAN_TEST_LONE", lone.c_str());
  ::SetEnvironmentVariableW(L"QUORVAN_TEST_UNSET", nullptr);
  const auto env = process_environment();
  EXPECT_EQ(env("QUORVAN_TEST_VALUE"),
            "C:\\Users\\Ana Mar\xC3\xAD"
            "a");
  EXPECT_EQ(env("QUORVAN_TEST_EMPTY"), "");
  EXPECT_EQ(env("QUORVAN_TEST_UNSET"), std::nullopt);
  ASSERT_TRUE(env("QUORVAN_TEST_LONE"));
  EXPECT_FALSE(support::is_valid_utf8(*env("QUORVAN_TEST_LONE")));
}

// data_root takes LOCALAPPDATA first and otherwise builds AppData\Local under USERPROFILE, here
// given with a trailing backslash; with LOCALAPPDATA unset and USERPROFILE empty there is no root
// at all.
TEST(ProcessEnvironment, DataRootFollowsLocalAppData) {
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\ana\\AppData\\Local");
  EXPECT_EQ(data_root(), std::filesystem::path(L"C:\\Users\\ana\\AppData\\Local\\Quorvan"));
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  ::SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\ana\\");
  EXPECT_EQ(data_root(), std::filesystem::path(L"C:\\Users\\ana\\AppData\\Local\\Quorvan"));
  ::SetEnvironmentVariableW(L"USERPROFILE", L"");
  EXPECT_EQ(data_root(), std::nullopt);
}

}  // namespace
}  // namespace quorvan::platform
