#pragma once
// Building a Windows command line that the C runtime of the started program splits back into
// exactly the given arguments.
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::platform {

// One argument, quoted only when it must be: empty, or holding a blank, a tab or a quote.
// Backslashes are doubled only where they precede a quote.
std::wstring quote_argument(std::wstring_view argument);

std::wstring join_command_line(const std::vector<std::wstring>& arguments);

}  // namespace quorvan::platform
