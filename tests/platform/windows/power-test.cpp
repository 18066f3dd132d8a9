// The AC line status through GetSystemPowerStatus.
#include "platform/power-status.hpp"

#include <gtest/gtest.h>

namespace quorvan::platform {
namespace {

TEST(PowerStatus, ReadsTheAcLineByte) {
  const auto status = read_ac_line_status();
  ASSERT_TRUE(status) << status.error();
  // 0 battery, 1 mains, 255 unknown: the only values the system gives.
  EXPECT_TRUE(*status == kAcLineOffline || *status == kAcLineOnline || *status == kAcLineUnknown)
      << static_cast<int>(*status);
}

}  // namespace
}  // namespace quorvan::platform
