#pragma once
// Fallible operations return a value or an error text; errors never travel as exceptions.
//
// std::expected where the standard library offers it (g++ 12 in C++23 mode). clang 14, which
// builds only the fuzz targets, cannot use libstdc++'s <expected>; there the same names stand for
// tl::expected, whose interface matches for everything written through these names.
#include <string>
#include <utility>

#if __has_include(<expected>)
#include <expected>
#endif

#if defined(__cpp_lib_expected)

namespace quorvan {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace quorvan

#else

#include <tl/expected.hpp>

namespace quorvan {

template <class T>
using Result = tl::expected<T, std::string>;

using Status = tl::expected<void, std::string>;

inline tl::unexpected<std::string> fail(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

}  // namespace quorvan

#endif
