#pragma once
// Deployment values: the only place that names the release server and the key that update
// installers are signed with. A release build for another server or signing key changes these two.
#include <string_view>

namespace quorvan::config::deployment {

// Host of the release server's HTTPS endpoint.
inline constexpr std::string_view kReleaseHost = "releases.quorvan.app";

// The updater's public key: the base64 text of the two-line minisign public-key file
// ("untrusted comment: minisign public key FB3FD82BA360F1A7" and the key line).
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkIzRkQ4MkJBMzYwRjFBNwpSV1NuOFdDaks5Zy8rNUx1"
    "NG5OTVZXbjMvd2FmcWZzUVVOUGxoUFhjcHJHQk1CUjV3aktXRUl4aQo=";

}  // namespace quorvan::config::deployment
