// The bounds every platform's updater HTTP keeps: an answer's size and a transfer's time.
#include "framework/transfer-bounds.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace quorvan::framework {
namespace {

using namespace std::chrono_literals;

// Builds a request for a test manifest with the given byte bound and a time limit, which is ten
// minutes unless one is passed.
HttpRequest bounded(std::size_t max_bytes, std::chrono::milliseconds limit = 10min) {
  return HttpRequest{"https://releases.test/latest.json", "application/json", max_bytes, limit};
}

// announce checks a length given before any body arrives. Exactly the bound passes with an empty
// reason, and one byte over fails. The reason names the bound in MiB: 1 MiB for the manifest
// bound, and 512 MiB when a 1 GiB answer meets the installer bound.
TEST(TransferBounds, AnAnnouncedLengthOverTheBoundIsRefusedBeforeAnyByte) {
  TransferBounds at_bound(bounded(kManifestMaxBytes));
  EXPECT_TRUE(at_bound.announce(kManifestMaxBytes));
  EXPECT_EQ(at_bound.reason(), "");

  TransferBounds over(bounded(kManifestMaxBytes));
  EXPECT_FALSE(over.announce(kManifestMaxBytes + 1));
  EXPECT_EQ(over.reason(), "the answer is larger than 1 MiB");

  TransferBounds installer(bounded(kInstallerMaxBytes));
  EXPECT_FALSE(installer.announce(std::uint64_t{1} << 30));
  EXPECT_EQ(installer.reason(), "the answer is larger than 512 MiB");
}

// receive adds up the chunk sizes: 5 + 5 + 0 reaches the bound of 10 and passes. The next byte
// makes 11 and fails, and the reason gives the bound in bytes.
TEST(TransferBounds, BytesAreKeptUpToTheBoundAndNoFurther) {
  TransferBounds bounds(bounded(10));
  EXPECT_TRUE(bounds.receive("12345"));
  EXPECT_TRUE(bounds.receive("67890"));
  EXPECT_TRUE(bounds.receive(""));
  EXPECT_EQ(bounds.reason(), "");
  EXPECT_FALSE(bounds.receive("x"));
  EXPECT_EQ(bounds.reason(), "the answer is larger than 10 bytes");
  EXPECT_EQ(bounds.take_body(), "");  // what came before is let go too

  TransferBounds whole(bounded(10));
  EXPECT_TRUE(whole.receive("1234567890"));
  EXPECT_EQ(whole.take_body(), "1234567890");
}

// The clock starts when TransferBounds is built. A fresh ten-minute bound has more than nine
// minutes left. A 50 ms bound checked after a 60 ms sleep is out of time, reports zero remaining
// rather than a negative span, and its reason names the limit in ms.
TEST(TransferBounds, TheTimeLimitCountsFromTheStart) {
  TransferBounds ten_minutes(bounded(10));
  EXPECT_TRUE(ten_minutes.in_time());
  EXPECT_GT(ten_minutes.remaining(), 9min);

  TransferBounds short_limit(bounded(10, 50ms));
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(short_limit.in_time());
  EXPECT_EQ(short_limit.remaining(), TransferBounds::Clock::duration::zero());
  EXPECT_EQ(short_limit.reason(), "it did not finish within 50 ms");
}

}  // namespace
}  // namespace quorvan::framework
