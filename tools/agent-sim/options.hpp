#pragma once
// The environment switches that make the stand-in agent behave in a chosen way for tests and demos.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scale.hpp"

namespace quorvan::agent_sim {

enum class StorageScenario { Under, OverParent, Child, Missing };
enum class WhatsNewScenario { Auto, New, None };

struct Options {
  bool fresh = false;                                  // QUORVAN_SIM_FRESH
  ScaleSwitches scale;                                 // a large library and a long chat (scale.hpp)
  std::optional<bool> linked;                          // QUORVAN_SIM_LINKED
  StorageScenario storage = StorageScenario::Under;    // QUORVAN_SIM_STORAGE
  WhatsNewScenario whatsnew = WhatsNewScenario::Auto;  // QUORVAN_SIM_WHATSNEW

  std::chrono::milliseconds reply_delay{0};         // QUORVAN_SIM_DELAY_MS
  std::uint64_t reorder = 0;                        // QUORVAN_SIM_REORDER (0: off)
  std::optional<std::uint64_t> crash_after;         // QUORVAN_SIM_CRASH_AFTER
  std::optional<int> exit_at_start;                 // QUORVAN_SIM_EXIT_AT_START
  std::optional<std::uint64_t> bad_utf8_after;      // QUORVAN_SIM_BAD_UTF8_AFTER
  std::optional<std::uint64_t> unterminated_after;  // QUORVAN_SIM_UNTERMINATED_AFTER
  std::optional<std::uint64_t> stall_after;         // QUORVAN_SIM_STALL_AFTER
  std::string record_path;                          // QUORVAN_SIM_RECORD
  bool flood = false;                               // QUORVAN_SIM_FLOOD: answer sim.flood

  std::chrono::milliseconds qr_every{4000};       // QUORVAN_SIM_QR_MS
  std::chrono::milliseconds scan_after{6000};     // QUORVAN_SIM_SCAN_MS
  std::chrono::milliseconds chat_every{45000};    // QUORVAN_SIM_CHAT_MS (0: never)
  std::chrono::milliseconds progress_every{150};  // QUORVAN_SIM_PROGRESS_MS
  std::chrono::milliseconds keys_after{0};        // QUORVAN_SIM_KEYS_MS
};

using EnvLookup = const char* (*)(const char*);

// Reads the switches; a value that cannot be read keeps the default and adds a warning.
Options read_options(EnvLookup env, std::vector<std::string>& warnings);

// The text of `quorvan-agent --help`.
std::string help_text();

}  // namespace quorvan::agent_sim
