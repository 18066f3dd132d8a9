#pragma once
// The bounds of one updater transfer, kept the same way by every platform's HTTP: the body is
// refused once its announced length or the bytes received pass the request's bound, and the
// transfer is given up once its time limit has passed since it began. The HTTP code asks at each
// step and stops at the first "no"; reason() then says why, as the error's text.
#include "framework/updater.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::framework {

class TransferBounds {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the clock.
  explicit TransferBounds(const HttpRequest& request);

  // The answer's announced length (Content-Length). False when it is over the bound; otherwise
  // room for it is reserved, so a body of known length is held once.
  bool announce(std::uint64_t length);
  // Bytes of the body as they arrive. False, and nothing kept, when they would pass the bound.
  bool receive(std::string_view bytes);
  // False once the time limit has passed.
  bool in_time();
  // The time left, never below zero.
  Clock::duration remaining() const;

  // Why the transfer was given up; empty while it was not.
  const std::string& reason() const { return reason_; }
  std::string take_body() { return std::move(body_); }

 private:
  void refuse_size();

  std::size_t max_bytes_;
  std::chrono::milliseconds time_limit_;
  Clock::time_point deadline_;
  std::string body_;
  std::string reason_;
};

}  // namespace quorvan::framework
