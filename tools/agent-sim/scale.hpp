#pragma once
// The switches that make the stand-in's family large: a library of many thousands of photos and
// one very long chat, for trying the page at the size a real family reaches.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "account.hpp"
#include "gallery-catalogue.hpp"

namespace quorvan::agent_sim {

struct ScaleSwitches {
  std::size_t gallery_items = 0;  // QUORVAN_SIM_GALLERY_ITEMS (0: the small built-in library)
  std::size_t chat_messages = 0;  // QUORVAN_SIM_CHAT_MESSAGES (0: no long chat)
};

using ScaleLookup = const char* (*)(const char*);

// Reads the two switches; a value that cannot be read keeps 0 and adds a warning.
ScaleSwitches read_scale_switches(ScaleLookup env, std::vector<std::string>& warnings);

// The lines of `--help` that tell the two switches.
std::string scale_help_text();

// `count` items, newest first, over fifteen years of uneven months up to November 2026, from
// four owners; with 5,000 items or more one summer month holds more than 2,000.
std::vector<GalleryEntry> large_library(std::size_t count);

// The id of the long conversation.
inline constexpr const char* kLongChatId = "c-cousins";

// A group chat of `count` messages, oldest first, the newest a few minutes before `now_ms`.
Conversation long_conversation(std::size_t count, std::int64_t now_ms);

}  // namespace quorvan::agent_sim
