#pragma once
// Deployment values: the only place that names the release server and the key that update
// installers are signed with. Both are build settings (the CMake cache variables
// QUORVAN_UPDATE_ENDPOINT and QUORVAN_UPDATE_PUBKEY), so a release for another server or signing
// key is a build with other values, not a change of the source.
#include <string_view>

#include "config/build-settings.hpp"

namespace quorvan::config::deployment {

// The release server's HTTPS address of the update manifest.
inline constexpr std::string_view kUpdateEndpoint = build_settings::kUpdateEndpoint;

// The updater's public key: the base64 text of a two-line minisign public-key file.
inline constexpr std::string_view kUpdaterPublicKey = build_settings::kUpdatePublicKey;

}  // namespace quorvan::config::deployment
