// Start at login through a Run key of the current user (a test key, so the real one is untouched).
#include "platform/windows/run-key.hpp"
#include "platform/windows/windows-api.hpp"

#include <gtest/gtest.h>

namespace quorvan::platform {
namespace {

constexpr const wchar_t* kTestKey = L"Software\\QuorvanTests\\Run";

std::optional<std::wstring> stored_value() {
  wchar_t data[1024];
  DWORD size = sizeof data;
  if (::RegGetValueW(HKEY_CURRENT_USER, kTestKey, kRunValueName, RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

class RunKey : public testing::Test {
 protected:
  void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\QuorvanTests"); }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\QuorvanTests"); }
  std::unique_ptr<Autostart> autostart =
      make_run_key_autostart(kTestKey, kRunValueName, L"\"C:\\Quorvan Desktop\\quorvan_desktop.exe\" --hidden");
};

TEST_F(RunKey, EnableWritesTheCommandAndDisableRemovesIt) {
  EXPECT_EQ(autostart->is_enabled(), false);  // the key does not exist yet
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(autostart->is_enabled(), true);
  EXPECT_EQ(stored_value(), L"\"C:\\Quorvan Desktop\\quorvan_desktop.exe\" --hidden");

  ASSERT_TRUE(autostart->enable());  // again: still one value, the same
  EXPECT_EQ(stored_value(), L"\"C:\\Quorvan Desktop\\quorvan_desktop.exe\" --hidden");

  ASSERT_TRUE(autostart->disable());
  EXPECT_EQ(autostart->is_enabled(), false);
  EXPECT_EQ(stored_value(), std::nullopt);
  EXPECT_TRUE(autostart->disable());  // nothing to remove is not an error
}

TEST_F(RunKey, SystemAutostartNamesThisProgram) {
  // The real Run key of this (throwaway) user: enabled, it holds this test program's path.
  auto system = make_system_autostart({"--hidden"});
  ASSERT_TRUE(system->enable());
  wchar_t data[2048];
  DWORD size = sizeof data;
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, kRunKeyPath, kRunValueName, RRF_RT_REG_SZ, nullptr, data, &size),
            ERROR_SUCCESS);
  const std::wstring value(data);
  EXPECT_TRUE(value.starts_with(L"\"")) << value.size();
  EXPECT_TRUE(value.ends_with(L"windows_platform_tests.exe\" --hidden")) << value.size();
  ASSERT_TRUE(system->disable());
  EXPECT_EQ(system->is_enabled(), false);
}

}  // namespace
}  // namespace quorvan::platform
