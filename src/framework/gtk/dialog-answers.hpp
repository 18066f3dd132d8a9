#pragma once
// Answers for native dialogs taken from a file, so that automated tests can go through them. Only
// when both QUORVAN_AUTOMATION=1 and QUORVAN_DIALOG_ANSWERS=<file> are set, so a normal run never
// reaches it. The file holds one JSON value per line, used in order, one line per dialog: a path
// text or null for an open dialog (null: cancelled), true or false for a message box or question
// (true: the confirming button). A dialog beyond the last line is cancelled.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvan::framework::gtk {

// The answers file when the seam is switched on, from this process's environment.
std::optional<std::filesystem::path> dialog_answers_file();

// The value on line `index` (from 0) of the file's text; nullopt when there is no such line or it
// is not one JSON value.
std::optional<nlohmann::json> dialog_answer_at(std::string_view text, std::size_t index);

}  // namespace quorvan::framework::gtk
