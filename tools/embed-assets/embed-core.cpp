#include "embed-core.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>

namespace quorvan::embed {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

// A C++ string literal for any bytes: printable ASCII as is, everything else as a three-digit
// octal escape (three digits, so a following digit can never join the escape). '?' is escaped
// too, so no sequence can read as a trigraph. Long texts are split into adjacent literals.
void append_literal(std::string& out, std::string_view bytes) {
  out += '"';
  std::size_t line = 0;
  for (unsigned char c : bytes) {
    if (line >= 120) {
      out += "\"\n    \"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      line += 1;
    } else {
      const char esc[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                          static_cast<char>('0' + (c & 7))};
      out.append(esc, sizeof esc);
      line += 4;
    }
  }
  out += '"';
}

void append_view(std::string& out, std::string_view text) {
  out += "std::string_view{";
  append_literal(out, text);
  out += ", " + std::to_string(text.size()) + "}";
}

void append_byte_array(std::string& out, std::string_view name, std::span<const std::uint8_t> bytes) {
  // A string literal compiles fastest, but compilers need only accept 65536 characters in one;
  // larger blobs are written as a list of numbers.
  constexpr std::size_t kLiteralLimit = 60000;
  if (bytes.size() < kLiteralLimit) {
    // One extra element for the literal's terminating NUL; the span never includes it.
    out += "constexpr unsigned char " + std::string(name) + "[" + std::to_string(bytes.size() + 1) + "] =\n    ";
    append_literal(out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    out += ";\n";
    return;
  }
  out += "constexpr unsigned char " + std::string(name) + "[" + std::to_string(bytes.size()) + "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out += "\n   ";
    out += ' ' + std::to_string(bytes[i]) + ',';
  }
  out += "\n};\n";
}

std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < needle.size() && match; ++j) {
      match = std::tolower(static_cast<unsigned char>(hay[i + j])) == needle[j];
    }
    if (match) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::string_view mime_type_for(std::string_view file_name) {
  static const std::array<std::pair<std::string_view, std::string_view>, 24> table{{
      {".html", "text/html"},       {".htm", "text/html"},       {".css", "text/css"},
      {".js", "text/javascript"},   {".mjs", "text/javascript"}, {".json", "application/json"},
      {".map", "application/json"}, {".txt", "text/plain"},      {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".webp", "image/webp"},     {".ico", "image/vnd.microsoft.icon"},
      {".avif", "image/avif"},      {".woff", "font/woff"},      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},         {".otf", "font/otf"},        {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},       {".mp4", "video/mp4"},       {".webm", "video/webm"},
  }};
  for (const auto& [ext, type] : table) {
    if (ends_with_ci(file_name, ext)) return type;
  }
  return "application/octet-stream";
}

std::string normalise_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string script_digest_source(std::string_view text) {
  std::string normal = normalise_line_ends(text);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(normal.data()), normal.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < html.size()) {
    std::size_t comment = html.find("<!--", pos);
    std::size_t open = find_ci(html, "<script", pos);
    if (open == std::string_view::npos) break;
    if (comment != std::string_view::npos && comment < open) {
      std::size_t end = html.find("-->", comment + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    std::size_t i = open + 7;
    if (i < html.size() && !is_space(html[i]) && html[i] != '>' && html[i] != '/') {
      pos = i;  // e.g. "<scripts": not a script element
      continue;
    }
    // Walk the attributes up to the tag's end, honouring quoted values.
    bool has_src = false;
    while (i < html.size() && html[i] != '>') {
      if (is_space(html[i]) || html[i] == '/') {
        ++i;
        continue;
      }
      std::size_t name_start = i;
      while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
      if (lower(html.substr(name_start, i - name_start)) == "src") has_src = true;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && html[i] == '=') {
        ++i;
        while (i < html.size() && is_space(html[i])) ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
          char quote = html[i];
          std::size_t close = html.find(quote, i + 1);
          i = close == std::string_view::npos ? html.size() : close + 1;
        } else {
          while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
        }
      }
    }
    if (i >= html.size()) break;
    std::size_t body = i + 1;
    std::size_t close = find_ci(html, "</script", body);
    if (close == std::string_view::npos) break;
    if (!has_src && close > body) out.push_back(html.substr(body, close - body));
    pos = close + 8;
  }
  return out;
}

Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;  // the bound is unknown only for huge inputs
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(),
                             &size, out.data())) {
    return fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

Result<std::vector<PageFile>> read_page_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<PageFile> files;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return files;
  fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink, ec);
  if (ec) return fail("cannot read " + folder.string() + ": " + ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail("cannot read " + folder.string() + ": " + ec.message());
    // The page's own tests and their helpers live in tests/ and are never shipped.
    if (it.depth() == 0 && it->is_directory(ec) && it->path().filename() == "tests") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("cannot read " + it->path().string());
    files.push_back({it->path().lexically_relative(folder).generic_string(), std::move(bytes)});
  }
  if (ec) return fail("cannot read " + folder.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const PageFile& a, const PageFile& b) { return a.key < b.key; });
  return files;
}

Result<std::string> page_source(const std::vector<PageFile>& files) {
  std::string out =
      "// Generated at build time from the page folder by embed-assets. Do not edit.\n"
      "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      "#include \"config/embedded-page.hpp\"\n#include \"config/generated-data.hpp\"\n\n"
      "namespace quorvan::config {\nnamespace {\n\n";

  // Every script's digest goes into the policy of every document, in key order.
  std::vector<std::string> every_document;
  for (const auto& f : files) {
    if (ends_with_ci(f.key, ".js")) every_document.push_back(script_digest_source(f.bytes));
  }

  std::string table;
  for (std::size_t n = 0; n < files.size(); ++n) {
    const auto& f = files[n];
    auto packed = brotli_compress(std::span(reinterpret_cast<const std::uint8_t*>(f.bytes.data()), f.bytes.size()));
    if (!packed) return fail(packed.error());
    std::string name = "kBytes" + std::to_string(n);
    append_byte_array(out, name, *packed);

    std::string hashes_arg = "{}";
    if (ends_with_ci(f.key, ".html")) {
      std::vector<std::string> hashes = every_document;
      for (auto script : inline_scripts(f.bytes)) hashes.push_back(script_digest_source(script));
      if (!hashes.empty()) {
        std::string hname = "kHashes" + std::to_string(n);
        out += "constexpr std::string_view " + hname + "[] = {\n";
        for (const auto& h : hashes) {
          out += "    ";
          append_view(out, h);
          out += ",\n";
        }
        out += "};\n";
        hashes_arg = "std::span<const std::string_view>(" + hname + ")";
      }
    }
    table += "    {";
    append_view(table, f.key);
    table += ", ";
    append_view(table, mime_type_for(f.key));
    table +=
        ", std::span<const std::uint8_t>(" + name + ", " + std::to_string(packed->size()) + "), " + hashes_arg + "},\n";
  }

  if (files.empty()) {
    out += "}  // namespace\n\nstd::span<const EmbeddedAsset> generated_page_assets() { return {}; }\n\n";
  } else {
    out += "\nconstexpr EmbeddedAsset kAssets[] = {\n" + table + "};\n\n}  // namespace\n\n";
    out += "std::span<const EmbeddedAsset> generated_page_assets() { return kAssets; }\n\n";
  }
  out += "}  // namespace quorvan::config\n";
  return out;
}

std::string blob_source(std::string_view function, std::span<const std::uint8_t> bytes) {
  std::string out =
      "// Generated at build time by embed-assets. Do not edit.\n"
      "#include <cstdint>\n#include <span>\n\n#include \"config/generated-data.hpp\"\n\n"
      "namespace quorvan::config {\nnamespace {\n\n";
  append_byte_array(out, "kBytes", bytes);
  out += "\n}  // namespace\n\nstd::span<const std::uint8_t> " + std::string(function) +
         "() {\n  return std::span<const std::uint8_t>(kBytes, " + std::to_string(bytes.size()) +
         ");\n}\n\n}  // namespace quorvan::config\n";
  return out;
}

}  // namespace quorvan::embed
