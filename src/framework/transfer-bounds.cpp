/*
 * Enforces the size and time bounds of one HTTP transfer and collects its body. The deadline is
 * fixed when the object is built. announce and receive refuse a body over max_bytes_, freeing what
 * was kept and setting reason_. in_time sets reason_ once the deadline has passed.
 */
#include "framework/transfer-bounds.hpp"

namespace quorvan::framework {
namespace {

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // For example, 8388608 gives "8 MiB", while 1000000, which is not a whole number of MiB, gives
  // "1000000 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string duration_text(std::chrono::milliseconds limit) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  const auto count = limit.count();
  // For example, 120000 ms gives "2 minutes" and 60000 ms gives "1 minute". A limit of zero skips
  // this branch and is written as "0 s".
  if (count > 0 && limit % minutes(1) == minutes(0)) {
    const auto whole = std::chrono::duration_cast<minutes>(limit).count();
    return std::to_string(whole) + (whole == 1 ? " minute" : " minutes");
  }
  // For example, 30000 ms gives "30 s" and 1500 ms gives "1500 ms".
  if (limit % seconds(1) == seconds(0)) return std::to_string(count / 1000) + " s";
  return std::to_string(count) + " ms";
}

}  // namespace

TransferBounds::TransferBounds(const HttpRequest& request)
    : max_bytes_(request.max_bytes), time_limit_(request.time_limit), deadline_(Clock::now() + request.time_limit) {}

bool TransferBounds::announce(std::uint64_t length) {
  if (length > max_bytes_) {
    refuse_size();
    return false;
  }
  // The length is at most max_bytes_, a size_t, at this point, so the cast cannot lose any of its
  // value.
  body_.reserve(static_cast<std::size_t>(length));
  return true;
}

bool TransferBounds::receive(std::string_view bytes) {
  // The bound is tested by subtraction, so a large chunk cannot overflow the sum. body_ never
  // grows past max_bytes_, so the subtraction never wraps.
  if (bytes.size() > max_bytes_ - body_.size()) {
    refuse_size();
    return false;
  }
  body_.append(bytes);
  return true;
}

bool TransferBounds::in_time() {
  // steady_clock is used so that a change to the wall clock neither extends the deadline nor cuts
  // it short.
  if (Clock::now() < deadline_) return true;
  reason_ = "it did not finish within " + duration_text(time_limit_);
  return false;
}

TransferBounds::Clock::duration TransferBounds::remaining() const {
  const auto left = deadline_ - Clock::now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

void TransferBounds::refuse_size() {
  reason_ = "the answer is larger than " + size_text(max_bytes_);
  // What was received so far is not needed any more.
  std::string().swap(body_);
}

}  // namespace quorvan::framework
