#pragma once
// The release server's update manifest: reading it, choosing this platform's installer, and
// deciding from an HTTP answer whether an update is offered.
#include "support/result.hpp"
#include "support/semver.hpp"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvan::framework {

// One installer: where to fetch it (an https address) and its signature (base64 of a whole minisign signature file).
struct UpdateEntry {
  std::string url;
  std::string signature;
  friend bool operator==(const UpdateEntry&, const UpdateEntry&) = default;
};

struct UpdateManifest {
  support::SemVer version;  // leading "v"s already removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Installers by platform key; when present, `single` is not read.
  std::optional<std::map<std::string, UpdateEntry, std::less<>>> platforms;
  // The single-platform form: top-level url and signature, used only without `platforms`.
  std::optional<UpdateEntry> single;
};

// "https://" (the scheme in any case) and an address after it, without white space: the only
// form of address the updater fetches a manifest or an installer from.
[[nodiscard]] bool is_https_url(std::string_view url);

// The whole body as a manifest, or why it is not one. Members it does not know are ignored.
[[nodiscard]] Result<UpdateManifest> parse_update_manifest(std::string_view body);

// The installer for this platform: the first of `keys` present in `platforms`, or the
// single-platform entry when the manifest has no `platforms`.
[[nodiscard]] Result<UpdateEntry> choose_update_entry(const UpdateManifest& manifest,
                                                      std::span<const std::string> keys);

// What a check offers: the release's version text (without leading "v"s) and its installer.
struct UpdateOffer {
  std::string version;
  UpdateEntry entry;
  friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

// The meaning of the endpoint's answer: 204 is no update; another 2xx must carry a manifest
// whose version is compared with the running one (only a greater one is offered); any other
// status is an error.
[[nodiscard]] Result<std::optional<UpdateOffer>> read_update_answer(long status, std::string_view body,
                                                                    const support::SemVer& running,
                                                                    std::span<const std::string> keys);

}  // namespace quorvan::framework
