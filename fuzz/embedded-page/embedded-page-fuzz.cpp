// Feeds arbitrary request paths to the embedded page's lookup and to the app scheme's answer,
// over a small table of files. What must hold for any path: a file is always found (the document
// at the latest) and it is the first of the path itself, the path + ".html", the path +
// "/index.html" and "index.html" that the table holds; the same file is found when every byte of
// the path is percent-encoded and when one "/" is added; the decoded path is valid UTF-8 and
// encoding it again decodes to the same text; the answer carries that file's bytes, and a policy
// exactly for HTML documents.
#include "config/embedded-page.hpp"
#include "config/generated-data.hpp"
#include "config/utf8-lossy.hpp"
#include "framework/app-scheme.hpp"
#include "support/json-wire.hpp"

#include <brotli/encode.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quorvan::config::EmbeddedAsset;
using quorvan::config::EmbeddedPage;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kBasePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: qvfile: http://127.0.0.1:*";

struct File {
  std::string key;
  std::string mime;
  std::string text;
};

// A table like the page's: a document, scripts, a folder with its own document, and keys that
// only a decoded path can name.
const std::vector<File>& files() {
  static const std::vector<File> table = {
      {"index.html", "text/html", "<!doctype html><title>Q</title>"},
      {"about.html", "text/html", "<p>about</p>"},
      {"about/index.html", "text/html", "<p>about, the folder</p>"},
      {"docs/index.html", "text/html", "<p>docs</p>"},
      {"docs.js", "text/javascript", "docs();"},
      {"app.js", "text/javascript", "window.app = 1;\r\n"},
      {"gallery-logic.test.js", "text/javascript", "test('x', () => {});"},
      {"style.css", "text/css", "body{}"},
      {"caf\xC3\xA9.js", "text/javascript", "cafe"},
      {"a%zz.js", "text/javascript", "percent"},
      {"\xEF\xBF\xBD.js", "text/javascript", "replacement"},
      {"sub dir/x y.html", "text/html", "<p>spaces</p>"},
  };
  return table;
}

constexpr std::array<std::string_view, 2> kHashes = {"'sha256-AAA='", "'sha256-BBB='"};

struct Table {
  std::deque<std::vector<std::uint8_t>> packed;
  std::vector<EmbeddedAsset> assets;

  Table() {
    for (const auto& f : files()) {
      std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(f.text.size()) + 16);
      std::size_t size = out.size();
      const bool ok =
          BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, f.text.size(),
                                reinterpret_cast<const std::uint8_t*>(f.text.data()), &size, out.data());
      check(ok);
      out.resize(size);
      packed.push_back(std::move(out));
      const bool html = f.key.ends_with(".html");
      assets.push_back({f.key, f.mime, packed.back(),
                        html ? std::span<const std::string_view>(kHashes) : std::span<const std::string_view>()});
    }
  }
};

const Table& table() {
  static const Table t;
  return t;
}

const EmbeddedPage& page() {
  static const EmbeddedPage p(table().assets);
  return p;
}

const EmbeddedAsset* by_key(std::string_view key) {
  for (const auto& asset : table().assets) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

// Every byte as %XX, upper- or lower-case hex as `lower` says.
std::string encode_all(std::string_view text, bool lower) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void check_decoding(std::string_view path, bool lower) {
  const std::string decoded = quorvan::config::decode_request_path(path);
  check(quorvan::support::is_valid_utf8(decoded));
  check(decoded.size() <= 3 * path.size());
  check(quorvan::config::decode_request_path(encode_all(decoded, lower)) == decoded);
  check(quorvan::config::decode_request_path(encode_all(path, lower)) == quorvan::config::to_valid_utf8(path));
  if (path.find('%') == std::string_view::npos) check(decoded == quorvan::config::to_valid_utf8(path));
  if (quorvan::support::is_valid_utf8(path) && path.find('%') == std::string_view::npos) check(decoded == path);
}

void check_lookup(std::string_view path, bool lower) {
  const EmbeddedAsset* found = page().find(path);
  check(found != nullptr);
  check(found >= table().assets.data() && found < table().assets.data() + table().assets.size());

  // The key the path names once its one trailing "/" is dropped, it is decoded and its leading "/"
  // is dropped.
  std::string_view trimmed = path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string name = quorvan::config::decode_request_path(trimmed);
  const bool empty = name.empty();
  if (name.starts_with('/')) name.erase(0, 1);
  const EmbeddedAsset* expected = nullptr;
  if (empty) {
    expected = by_key("index.html");
  } else {
    for (const std::string& key : {name, name + ".html", name + "/index.html", std::string("index.html")}) {
      if ((expected = by_key(key)) != nullptr) break;
    }
  }
  check(found == expected);

  // Spelled with every byte escaped, with or without one more "/", the name finds the same file.
  // (An empty name spelled "/" + nothing is the root; the table holds no key that tells the two
  // apart.)
  const std::string encoded = "/" + encode_all(name, lower);
  check(page().find(encoded) == found);
  check(page().find(encoded + "/") == found);
}

void check_answer(std::string_view path) {
  const auto answer = quorvan::framework::answer_app_request(page(), kBasePolicy, "app", path);
  check(answer.status == 200);
  const std::string_view file_part = path.substr(0, path.find_first_of("?#"));
  const EmbeddedAsset* asset = page().find(file_part);
  const auto& f = files()[static_cast<std::size_t>(asset - table().assets.data())];
  check(answer.body == f.text);
  bool has_type = false;
  const std::string* policy = nullptr;
  for (const auto& [name, value] : answer.headers) {
    if (name == "Content-Type") has_type = value.starts_with(f.mime);
    if (name == "Content-Security-Policy") policy = &value;
  }
  check(has_type);
  check((policy != nullptr) == f.key.ends_with(".html"));
  if (policy != nullptr) {
    check(policy->find("script-src 'self'") != std::string::npos);
    for (auto hash : kHashes) check(policy->find(hash) != std::string::npos);
  }
  const auto elsewhere = quorvan::framework::answer_app_request(page(), kBasePolicy, "other", path);
  check(elsewhere.status == 404);
}

}  // namespace

namespace quorvan::config {
// The program's own table is generated at build time; here the fuzzing table stands in for it.
std::span<const EmbeddedAsset> generated_page_assets() { return table().assets; }
}  // namespace quorvan::config

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const bool lower = size > 0 && (data[0] & 1) != 0;
  check_decoding(path, lower);
  check_lookup(path, lower);
  check_answer(path);
  return 0;
}
