/*
 * Each helper looks up one key in a request and returns its value only when it has the expected
 * JSON type, otherwise nullopt. `member` supplies the lookup for all of them. `int_arg` also
 * enforces a range and accepts only whole numbers.
 */
#pragma once
// Reading request members without trusting their types.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvan::agent_sim {

// Returns nullptr for non-object arguments or a missing key. The pointer refers into `args` and
// stays valid only while `args` is unchanged.
inline const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

inline std::optional<std::string> text_arg(const nlohmann::json& args, std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

inline std::optional<bool> bool_arg(const nlohmann::json& args, std::string_view key) {
  const auto* v = member(args, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// A whole number (an integer, or a double without a fraction) in [lo, hi].
inline std::optional<std::int64_t> int_arg(const nlohmann::json& args, std::string_view key, std::int64_t lo,
                                           std::int64_t hi) {
  const auto* v = member(args, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_integer()) {
    // The unsigned value is compared to `hi` before any cast, so values beyond the signed range
    // are refused rather than wrapped.
    if (v->is_number_unsigned()) {
      auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(hi) || static_cast<std::int64_t>(u) < lo) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    auto i = v->get<std::int64_t>();
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // `d != d` is true only for NaN. The round trip through int64 keeps whole values: 3.0 passes,
    // 3.5 fails.
    if (d != d || d < static_cast<double>(lo) || d > static_cast<double>(hi) ||
        d != static_cast<double>(static_cast<std::int64_t>(d))) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

inline std::optional<double> number_arg(const nlohmann::json& args, std::string_view key) {
  const auto* v = member(args, key);
  // Integers are accepted too and converted to double.
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

}  // namespace quorvan::agent_sim
