#pragma once
// Text at the boundary with the Windows API: the shell speaks UTF-8, the system UTF-16.
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvan::platform {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8. A lone surrogate is kept as its three-byte form (WTF-8), which is not valid
// UTF-8, so a text check downstream sees that the value was not valid Unicode.
std::string narrow(std::wstring_view utf16);

// A path from UTF-8 text, without the narrow code page that std::filesystem would apply.
std::filesystem::path path_from_utf8(std::string_view utf8);

}  // namespace quorvan::platform
