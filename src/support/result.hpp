#pragma once
// Fallible operations return a value or an error text; errors never travel as exceptions.
// `Expected<T, E>` and `fail_with` carry an error of another type where a caller needs more than
// the text (a system error number, a kind of start failure).
//
// std::expected where the standard library offers it (g++ 12 in C++23 mode). clang 14, which
// builds the fuzz targets and runs clang-tidy, cannot use libstdc++'s <expected>; there the same
// names stand for tl::expected, whose interface matches for everything written through these
// names. This is the one place that names either, so code never spells std::expected itself.
#include <string>
#include <utility>

#if __has_include(<expected>)
#include <expected>
#endif

#if defined(__cpp_lib_expected)
namespace quorvan::detail {
using std::expected;
using std::unexpected;
}  // namespace quorvan::detail
#else
#include <tl/expected.hpp>
namespace quorvan::detail {
using tl::expected;
using tl::unexpected;
}  // namespace quorvan::detail
#endif

namespace quorvan {

template <class T, class E>
using Expected = detail::expected<T, E>;

template <class T>
using Result = Expected<T, std::string>;

using Status = Expected<void, std::string>;

inline detail::unexpected<std::string> fail(std::string text) {
  return detail::unexpected<std::string>(std::move(text));
}

template <class E>
detail::unexpected<E> fail_with(E error) {
  return detail::unexpected<E>(std::move(error));
}

}  // namespace quorvan
