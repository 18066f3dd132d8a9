/*
 * Reads the test-only dialog answers: one function finds the answers file from the environment,
 * the other parses one chosen line of its text as JSON.
 */
#include "framework/gtk/dialog-answers.hpp"

#include "support/json-wire.hpp"

#include <cstdlib>
#include <string>

namespace quorvan::framework::gtk {

std::optional<std::filesystem::path> dialog_answers_file() {
  const char* automation = std::getenv("QUORVAN_AUTOMATION");
  const char* answers = std::getenv("QUORVAN_DIALOG_ANSWERS");
  // Only the exact value "1" switches it on, and an empty path counts as off.
  if (automation == nullptr || std::string_view(automation) != "1") return std::nullopt;
  if (answers == nullptr || *answers == '\0') return std::nullopt;
  return std::filesystem::path(answers);
}

std::optional<nlohmann::json> dialog_answer_at(std::string_view text, std::size_t index) {
  // For the text "true\nnull", index 1 parses "null", and index 2 reaches the last line and gives
  // nullopt.
  for (std::size_t line = 0; !text.empty(); ++line) {
    auto end = text.find('\n');
    std::string_view current = text.substr(0, end);
    if (line == index) return support::read_json(current);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace quorvan::framework::gtk
