/*
 * Serves the page compiled into the shell. An index built from the asset table answers request
 * paths, each asset's brotli bytes are decompressed when asked for, and HTML documents get a
 * content security policy with their script digests added. find turns a request path into an asset
 * through decode_request_path and a fixed fallback order. policy_for parses the base policy with
 * split_policy, edits script-src and writes the policy back. The page is built once, on the first
 * call to embedded_page.
 */
#include "config/embedded-page.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "config/generated-data.hpp"
#include "config/utf8-lossy.hpp"

namespace quorvan::config {
namespace {

// Returns -1 for any non-hex character, so the caller can leave a "%" that has no two digits after
// it as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Compares without regard to case, but only for ASCII letters; directive names are matched this
// way.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on ";" into directives, each a name followed by sources separated by whitespace; empty
// parts are dropped, so "a b;; c" gives {a, [b]} and {c, []}.
std::vector<Directive> split_policy(std::string_view policy) {
  std::vector<Directive> out;
  while (true) {
    auto semi = policy.find(';');
    std::string_view part = trim(policy.substr(0, semi));
    if (!part.empty()) {
      Directive d;
      while (!part.empty()) {
        std::size_t end = 0;
        while (end < part.size() && !is_space(part[end])) ++end;
        if (d.name.empty()) {
          d.name = std::string(part.substr(0, end));
        } else {
          d.sources.emplace_back(part.substr(0, end));
        }
        part = trim(part.substr(end));
      }
      out.push_back(std::move(d));
    }
    if (semi == std::string_view::npos) break;
    policy.remove_prefix(semi + 1);
  }
  return out;
}

}  // namespace

EmbeddedPage::EmbeddedPage(std::span<const EmbeddedAsset> assets) : assets_(assets) {
  by_key_.reserve(assets.size());
  // Keys point into the assets, so the index holds only while they do; for a duplicate key,
  // emplace keeps the first asset.
  for (const auto& asset : assets_) by_key_.emplace(asset.key, &asset);
}

std::string decode_request_path(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // The bound makes sure both digits exist, so "%4" at the end or "%zz" is copied unchanged;
    // "a%20b" gives "a b".
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    } else {
      bytes += path[i];
    }
  }
  return to_valid_utf8(bytes);
}

const EmbeddedAsset* EmbeddedPage::find(std::string_view request_path) const {
  // The slash is dropped before decoding, so "docs/" tries "docs", "docs.html", "docs/index.html",
  // then "index.html"; an encoded "%2F" at the end stays.
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = decode_request_path(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  auto lookup = [this](const std::string& key) -> const EmbeddedAsset* {
    auto it = by_key_.find(key);
    return it == by_key_.end() ? nullptr : it->second;
  };
  for (const std::string& key : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if (const auto* asset = lookup(key)) return asset;
  }
  return nullptr;
}

Result<std::string> EmbeddedPage::content(const EmbeddedAsset& asset) const {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("out of memory");
  std::string out;
  const std::uint8_t* next_in = asset.brotli.data();
  std::size_t available_in = asset.brotli.size();
  // Output goes through a 16 KiB buffer on the stack, and each round appends what the decoder
  // wrote, so the decompressed size is never needed in advance.
  std::uint8_t chunk[16384];
  while (true) {
    std::uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input left over means bytes after the end of the stream. Needing more input
        // once all of it has been given means the stream was cut short.
        if (available_in != 0) return fail("corrupt embedded asset " + std::string(asset.key));
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_ERROR: return fail("corrupt embedded asset " + std::string(asset.key));
    }
  }
}

std::optional<std::string> EmbeddedPage::policy_for(const EmbeddedAsset& asset, std::string_view base_policy) const {
  if (!asset.key.ends_with(".html")) return std::nullopt;
  // An HTML document without digests gets the base policy byte for byte, original spacing
  // included.
  if (asset.script_hashes.empty()) return std::string(base_policy);

  auto directives = split_policy(base_policy);
  auto script = std::find_if(directives.begin(), directives.end(),
                             [](const Directive& d) { return iequals(d.name, "script-src"); });
  // Without a script-src, one is appended last, holding only what add puts there. add skips a
  // source that is already present, compared exactly.
  if (script == directives.end()) {
    directives.push_back({"script-src", {}});
    script = directives.end() - 1;
  }
  auto add = [&](std::string_view source) {
    if (std::find(script->sources.begin(), script->sources.end(), source) == script->sources.end()) {
      script->sources.emplace_back(source);
    }
  };
  add("'self'");
  for (auto hash : asset.script_hashes) add(hash);

  // Written back normalised, with "; " between directives and single spaces inside, so
  // "default-src  'self' ;img-src data:" with one digest becomes "default-src 'self'; img-src
  // data:; script-src 'self' 'sha256-...'".
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += ' ' + s;
  }
  return out;
}

// The initialisation of a function-local static runs once, even with concurrent first callers.
const EmbeddedPage& embedded_page() {
  static const EmbeddedPage page(generated_page_assets());
  return page;
}

}  // namespace quorvan::config
