#pragma once
// The pieces of the build-time page embedder, kept apart from its main so the tests can check
// them against independent tools (sha256sum, brotli).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace quorvan::embed {

// The content type served for a file, chosen by its extension (case-insensitive).
std::string_view mime_type_for(std::string_view file_name);

// Every CR LF pair becomes a single LF: browsers hash the script text with normalised line ends.
std::string normalise_line_ends(std::string_view text);

// "'sha256-<base64>'" of the text with normalised line ends, as a policy source.
std::string script_digest_source(std::string_view text);

// The bodies of the inline <script> elements (those without a src attribute) of a document.
std::vector<std::string_view> inline_scripts(std::string_view html);

Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> data);

struct PageFile {
  std::string key;  // path relative to the page folder, "/"-separated, no leading "/"
  std::string bytes;
};

// Every regular file below the folder, at any depth, sorted by key. A missing folder is an
// empty page.
Result<std::vector<PageFile>> read_page_folder(const std::filesystem::path& folder);

// The C++ source that defines quorvan::config::generated_page_assets().
Result<std::string> page_source(const std::vector<PageFile>& files);

// The C++ source that defines quorvan::config::<function>() returning the bytes.
std::string blob_source(std::string_view function, std::span<const std::uint8_t> bytes);

}  // namespace quorvan::embed
