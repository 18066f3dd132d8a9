/*
 * Builds a Windows command line: join_command_line quotes each argument through quote_argument and
 * separates the arguments with single blanks.
 */
#include "platform/windows/command-line.hpp"

namespace quorvan::platform {

std::wstring quote_argument(std::wstring_view argument) {
  // An argument is left unchanged only when it is non-empty and has no blank, tab, line feed,
  // vertical tab or quote; an empty one becomes a pair of quotes.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // For a\"b the one pending backslash becomes three: two stand for it and the third escapes
      // the quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote every backslash is doubled, so none escapes it.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring join_command_line(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += L' ';
    line += quote_argument(argument);
  }
  return line;
}

}  // namespace quorvan::platform
