#pragma once
// The release notes that come with the agent program, newest version first.
#include <nlohmann/json.hpp>

namespace quorvan::agent_sim {

// [{version, date, items: [{icon, en, ro, de}]}], newest first.
const nlohmann::json& release_notes();

}  // namespace quorvan::agent_sim
