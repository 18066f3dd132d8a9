// Feeds arbitrary requested paths to the local file scope, the decision the local-file server
// makes after reading a request: percent-decode the path, then resolve it against the scope. A
// private folder tree is made once at start: the scope's `gallery` and `chat-media` folders, their
// neighbours (`trace`, `logs`, a sibling `gallery-other` that shares a prefix), a folder outside,
// and symbolic links that leave the scope, stay in it, dangle or loop.
//
// What must hold for any path: a file is opened exactly when the path names, below the folder
// `gallery` or `chat-media` (as configured or resolved), a regular file reached through folders
// that are not symbolic links, with ".." never climbing above that folder; both ways of walking
// agree; a path holding a NUL byte is refused.
#include "config/app-config.hpp"
#include "framework/file-scope.hpp"
#include "framework/http-message.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Tree {
  fs::path top;                    // the private temporary folder
  fs::path home;                   // stands in for the local data folder
  std::vector<std::string> roots;  // the scope's folders, as configured and as resolved
  std::vector<std::string> bases;  // what the first input byte may put before the path
  quorvan::framework::FileScope scope;
};

Tree* tree = nullptr;

void remove_tree() {
  if (tree == nullptr) return;
  std::error_code ignored;
  fs::remove_all(tree->top, ignored);
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::optional<std::string> real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

void make_tree() {
  std::string pattern = (fs::temp_directory_path() / "quorvan-fuzz-scope-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr);
  tree = new Tree;
  tree->top = pattern;
  std::atexit(remove_tree);

  const fs::path data = tree->top / "home" / "Quorvan";
  write_file(data / "gallery" / "2024" / "05" / "a.jpg", "jpeg");
  write_file(data / "gallery" / "b.mp4", "video");
  write_file(data / "chat-media" / "c.png", "png");
  write_file(data / "chat-media" / "deep" / "d e%.webm", "webm");
  write_file(data / "trace" / "pending-shell.jsonl", "{}\n");
  write_file(data / "logs" / "shell.log", "log\n");
  write_file(data / "gallery-other" / "x.jpg", "not in scope");
  write_file(data / "top.txt", "beside the folders");
  write_file(tree->top / "outside" / "secret.txt", "secret");
  fs::create_symlink(tree->top / "outside", data / "gallery" / "escape");
  fs::create_symlink("../../..", data / "gallery" / "up");
  fs::create_symlink("../chat-media", data / "gallery" / "to-chat");
  fs::create_symlink("../trace/pending-shell.jsonl", data / "chat-media" / "trace-link");
  fs::create_symlink("loop", data / "gallery" / "loop");
  fs::create_symlink(tree->top / "nowhere", data / "chat-media" / "dangling");
  fs::create_symlink(data / "gallery-other", data / "gallery-link");

  tree->home = tree->top / "home";
  quorvan::config::LocalFileScope config;
  config.enabled = true;
  config.scheme = "qvfile";
  config.allow = {"$LOCALDATA/Quorvan/gallery/**", "$LOCALDATA/Quorvan/chat-media/**"};
  tree->scope = quorvan::framework::FileScope::from_config(config, tree->home);
  for (const char* folder : {"gallery", "chat-media"}) {
    auto real = real_path((data / folder).string());
    check(real.has_value());
    tree->roots.push_back((data / folder).string());
    tree->roots.push_back(*real);
  }
  tree->bases = {"", tree->top.string(), data.string(), (data / "gallery").string(), (data / "chat-media").string()};
}

bool is(const std::string& path, mode_t kind) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// The same decision made the slow way: lstat along the path, one component after the other.
bool expected_open(const std::string& asked) {
  if (asked.find('\0') != std::string::npos || asked.empty() || asked.front() != '/') return false;
  // Runs of separators count as one, as the path's components are compared.
  std::string path;
  for (char c : asked) {
    if (c != '/' || path.empty() || path.back() != '/') path += c;
  }
  for (const auto& root : tree->roots) {
    if (path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/') continue;
    std::vector<std::string> parts;
    std::string_view rest = std::string_view(path).substr(root.size() + 1);
    for (;;) {
      auto slash = rest.find('/');
      parts.emplace_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    // Empty parts between separators count for nothing; an empty last part names a folder.
    std::vector<std::string> folders;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const std::string& part = parts[i];
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (folders.empty()) return false;
        folders.pop_back();
        continue;
      }
      std::string at = root;
      for (const auto& f : folders) at += "/" + f;
      if (!is(at + "/" + part, S_IFDIR)) return false;
      folders.push_back(part);
    }
    const std::string& last = parts.back();
    if (last.empty() || last == "." || last == "..") return false;
    std::string at = root;
    for (const auto& f : folders) at += "/" + f;
    return is(at + "/" + last, S_IFREG);
  }
  return false;
}

void check_decision(const std::string& path) {
  const bool expected = expected_open(path);
  for (auto walk : {quorvan::platform::ReadOnlyFile::Walk::Kernel, quorvan::platform::ReadOnlyFile::Walk::Components}) {
    const auto opened = tree->scope.open(path, walk);
    check(opened.has_value() == expected);
    if (!opened) check(opened.error() == "outside the local file scope" || opened.error() == "not found");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses a folder of the tree to start from; the rest is the path as it comes
  // in a request, still percent-encoded.
  const std::string& base = tree->bases[data[0] % tree->bases.size()];
  const std::string_view encoded(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto decoded = quorvan::framework::http::percent_decode(encoded);
  if (decoded) {
    check(decoded->find('\0') == std::string::npos);
    check_decision(base + *decoded);
  }
  // The same bytes taken as they are, NUL bytes and all.
  check_decision(base + std::string(encoded));
  return 0;
}
