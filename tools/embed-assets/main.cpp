// Build-time tool: turns the page folder (or one file) into C++ source compiled into the shell.
//   embed-assets page <page-folder> <out.cpp>
//   embed-assets blob <function-name> <file> <out.cpp>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "embed-core.hpp"

namespace {

// Written beside the target and renamed over it, so an interrupted build never leaves half a file.
bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  // A failure here is ignored; it shows up when the temporary file cannot be opened.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  auto temp = path;
  // For example, "page.cpp" gets the temporary name "page.cpp.tmp".
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open also fails the flush, so this returns false and the target stays untouched.
    if (!out.flush()) return false;
  }
  // The rename replaces an existing target, so readers see either the old file or the whole new
  // one.
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

int usage() {
  std::fputs(
      "usage: embed-assets page <page-folder> <out.cpp>\n"
      "       embed-assets blob <function-name> <file> <out.cpp>\n",
      stderr);
  // Exit code 2 means wrong arguments; other failures use 1.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Must run before page_source, which computes SHA-256 digests with libsodium.
  if (sodium_init() < 0) {
    std::fputs("embed-assets: libsodium failed to initialise\n", stderr);
    return 1;
  }
  if (argc < 2) return usage();
  std::string_view mode = argv[1];
  std::string source;
  std::filesystem::path out;
  // The argument count must match exactly; anything else prints the usage.
  if (mode == "page" && argc == 4) {
    auto files = quorvan::embed::read_page_folder(argv[2]);
    if (!files) {
      std::fprintf(stderr, "embed-assets: %s\n", files.error().c_str());
      return 1;
    }
    auto text = quorvan::embed::page_source(*files);
    if (!text) {
      std::fprintf(stderr, "embed-assets: %s\n", text.error().c_str());
      return 1;
    }
    source = std::move(*text);
    out = argv[3];
  } else if (mode == "blob" && argc == 5) {
    // Read in binary, so the embedded bytes equal the file's bytes.
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "embed-assets: cannot open %s\n", argv[3]);
      return 1;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    source = quorvan::embed::blob_source(argv[2],
                                         std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    out = argv[4];
  } else {
    return usage();
  }
  // Both modes share one write, so the output file is written only after its source text is
  // complete.
  if (!write_file(out, source)) {
    std::fprintf(stderr, "embed-assets: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
