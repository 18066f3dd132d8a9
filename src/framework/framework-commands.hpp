#pragma once
// The framework's own page commands ("event|listen", "dialog|open", "app|version", ...). The page
// bridge runs one only after the permission set has granted it to the calling window and document.
#include "framework/page-command.hpp"

namespace quorvan::framework {

const CommandTable& framework_commands();

}  // namespace quorvan::framework
