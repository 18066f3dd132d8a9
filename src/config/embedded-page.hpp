#pragma once
// The page compiled into the shell: a table of brotli-compressed files, found by request path.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/result.hpp"

namespace quorvan::config {

struct EmbeddedAsset {
  std::string_view key;                             // path below the page folder, e.g. "index.html", "app.js"
  std::string_view mime_type;                       // e.g. "text/html", "text/javascript"
  std::span<const std::uint8_t> brotli;             // compressed bytes
  std::span<const std::string_view> script_hashes;  // for an HTML document: its 'sha256-...' sources
};

class EmbeddedPage {
 public:
  // The assets (and the bytes they point at) must outlive the page.
  explicit EmbeddedPage(std::span<const EmbeddedAsset> assets);

  // The file for a request path: one trailing "/" dropped, percent-decoded (invalid UTF-8
  // replaced), then the path itself, the path + ".html", the path + "/index.html" and finally
  // "index.html". nullptr only when even the document is missing.
  const EmbeddedAsset* find(std::string_view request_path) const;

  // The file's bytes, decompressed anew on every call.
  [[nodiscard]] Result<std::string> content(const EmbeddedAsset& asset) const;

  // The policy to send with this asset: for HTML documents the base policy with 'self' and the
  // document's digests added to script-src; nullopt for every other asset.
  std::optional<std::string> policy_for(const EmbeddedAsset& asset, std::string_view base_policy) const;

  std::span<const EmbeddedAsset> assets() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
  std::unordered_map<std::string_view, const EmbeddedAsset*> by_key_;
};

// The table generated from the page folder when the shell is built.
const EmbeddedPage& embedded_page();

// Percent-decodes a request path: "%" followed by two hex digits is one byte, any other "%" stays
// as it is, and the result is valid UTF-8 (invalid sequences become U+FFFD).
std::string decode_request_path(std::string_view path);

}  // namespace quorvan::config
