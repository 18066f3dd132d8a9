/*
 * Reads an update manifest and decides whether it offers an update. parse_update_manifest checks
 * the whole document and holds either a platforms map or a single top-level entry, never both.
 * choose_update_entry picks an entry by the keys in order. read_update_answer combines the two
 * with the HTTP status and compares the manifest's version with the running version. Every error
 * text starts from the path of the member at fault, so the message names it.
 */
#include "framework/update-manifest.hpp"

#include "support/rfc3339.hpp"

#include <nlohmann/json.hpp>

namespace quorvan::framework {
namespace {

using json = nlohmann::json;

// A member that must be text when present; null counts as absent.
Result<std::optional<std::string>> optional_text(const json& object, std::string_view name, std::string_view where) {
  auto it = object.find(name);
  // Type errors come before missing members here and in read_entry, so a url that is not text is
  // reported as such rather than as missing.
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) {
    return fail("invalid update manifest: " + std::string(where) + std::string(name) + " is not text");
  }
  return std::optional<std::string>(it->get<std::string>());
}

Result<UpdateEntry> read_entry(const json& object, std::string_view where) {
  if (!object.is_object()) return fail("invalid update manifest: " + std::string(where) + " is not an object");
  auto url = optional_text(object, "url", where);
  if (!url) return fail(url.error());
  auto signature = optional_text(object, "signature", where);
  if (!signature) return fail(signature.error());
  // Both members are type-checked before either is reported missing, so a wrong type is always the
  // error that is reported.
  if (!*url) return fail("invalid update manifest: " + std::string(where) + "url is missing");
  if (!*signature) return fail("invalid update manifest: " + std::string(where) + "signature is missing");
  if (!is_https_url(**url)) {
    return fail("invalid update manifest: " + std::string(where) + "url is not an https address");
  }
  return UpdateEntry{std::move(**url), std::move(**signature)};
}

}  // namespace

bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
  }
  const std::string_view host = url.substr(kScheme.size());
  return host.front() != '/' && host.find_first_of(" \t\r\n") == std::string_view::npos;
}

Result<UpdateManifest> parse_update_manifest(std::string_view body) {
  // The parse does not throw; bad JSON comes back as a discarded value instead.
  json root = json::parse(body, nullptr, false);
  if (root.is_discarded()) return fail("invalid update manifest: not JSON");
  if (!root.is_object()) return fail("invalid update manifest: not an object");

  UpdateManifest manifest;
  auto version = optional_text(root, "version", "");
  if (!version) return fail(version.error());
  // "name" is read only when "version" is absent or null, and a "name" of the wrong type is an
  // error of its own.
  if (!*version) {
    version = optional_text(root, "name", "");
    if (!version) return fail(version.error());
  }
  if (!*version) return fail("invalid update manifest: version is missing");
  std::string_view text = **version;
  while (text.starts_with('v')) text.remove_prefix(1);
  auto parsed = support::parse_semver(text);
  if (!parsed) return fail("invalid update manifest: " + parsed.error());
  manifest.version = std::move(*parsed);

  auto notes = optional_text(root, "notes", "");
  if (!notes) return fail(notes.error());
  manifest.notes = std::move(*notes);

  auto pub_date = optional_text(root, "pub_date", "");
  if (!pub_date) return fail(pub_date.error());
  if (*pub_date && !support::is_rfc3339_date_time(**pub_date)) {
    return fail("invalid update manifest: pub_date is not an RFC 3339 date-time");
  }
  manifest.pub_date = std::move(*pub_date);

  auto platforms = root.find("platforms");
  if (platforms != root.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("invalid update manifest: platforms is not an object");
    // A platforms object, even an empty one, means the top-level url and signature are never read.
    manifest.platforms.emplace();
    // Every entry must be valid, whichever platform it is for.
    for (const auto& [key, value] : platforms->items()) {
      auto entry = read_entry(value, "platforms." + key + ".");
      if (!entry) return fail(entry.error());
      manifest.platforms->emplace(key, std::move(*entry));
    }
  } else {
    auto entry = read_entry(root, "");
    if (!entry) return fail(entry.error());
    manifest.single = std::move(*entry);
  }
  return manifest;
}

Result<UpdateEntry> choose_update_entry(const UpdateManifest& manifest, std::span<const std::string> keys) {
  if (!manifest.platforms) {
    if (manifest.single) return *manifest.single;
    return fail("the update manifest has no installer");
  }
  // The keys are tried in the caller's order, so "<base>-<kind>" takes priority over the bare base
  // key.
  for (const std::string& key : keys) {
    if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  }
  std::string tried;
  // For example, keys ["linux-x86_64-run", "linux-x86_64"] give "… for linux-x86_64-run,
  // linux-x86_64".
  for (const std::string& key : keys) tried += (tried.empty() ? "" : ", ") + key;
  return fail("the update manifest has no installer for " + tried);
}

Result<std::optional<UpdateOffer>> read_update_answer(long status, std::string_view body,
                                                      const support::SemVer& running,
                                                      std::span<const std::string> keys) {
  // A 204 status means there is no update, and the body is not read.
  if (status == 204) return std::optional<UpdateOffer>{};
  if (status < 200 || status > 299) {
    return fail("the release server answered with status " + std::to_string(status));
  }
  auto manifest = parse_update_manifest(body);
  if (!manifest) return fail(manifest.error());
  // The entry is chosen before the versions are compared, so a manifest with no installer for this
  // platform is an error even when it is not newer.
  auto entry = choose_update_entry(*manifest, keys);
  if (!entry) return fail(entry.error());
  // A manifest version equal to or older than the running one gives no offer rather than an error.
  if (!(manifest->version > running)) return std::optional<UpdateOffer>{};
  return std::optional<UpdateOffer>(UpdateOffer{support::to_string(manifest->version), std::move(*entry)});
}

}  // namespace quorvan::framework
