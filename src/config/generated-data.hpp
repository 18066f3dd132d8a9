#pragma once
// Tables written by the build-time embedder (tools/embed-assets) and compiled into quorvan_config.
#include <cstdint>
#include <span>

namespace quorvan::config {

struct EmbeddedAsset;

// The page folder's files, sorted by key.
std::span<const EmbeddedAsset> generated_page_assets();

// The bytes of icons/icon.ico.
std::span<const std::uint8_t> generated_icon_ico();

}  // namespace quorvan::config
