/*
 * Backs the line framer's UTF-8 check with the shared wire validator.
 */
#include "agent/line-framer.hpp"

#include "support/json-wire.hpp"

namespace quorvan::agent {

bool line_is_utf8(std::string_view line) { return support::is_valid_utf8(line); }

}  // namespace quorvan::agent
