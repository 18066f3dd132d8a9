#include "framework/file-scope.hpp"

#include "config/app-config.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

namespace quorvan::framework {
namespace {

constexpr std::string_view kLocalData = "$LOCALDATA";
constexpr std::string_view kAnyDepth = "/**";

// "/Quorvan/gallery" → "Quorvan/gallery"; nullopt unless every component is a plain name.
std::optional<std::filesystem::path> plain_relative(std::string_view middle) {
  if (middle.size() < 2 || middle.front() != '/') return std::nullopt;
  std::filesystem::path relative(middle.substr(1));
  for (const auto& part : relative) {
    const std::string text = part.string();
    if (text.empty() || text == "." || text == ".." || text.find('*') != std::string::npos) return std::nullopt;
  }
  return relative;
}

}  // namespace

FileScope FileScope::from_config(const config::LocalFileScope& scope, const std::filesystem::path& local_data_home) {
  std::vector<std::filesystem::path> roots;
  if (!scope.enabled || local_data_home.empty()) return FileScope(std::move(roots));
  for (std::string_view pattern : scope.allow) {
    if (!pattern.starts_with(kLocalData) || !pattern.ends_with(kAnyDepth)) continue;
    pattern.remove_prefix(kLocalData.size());
    pattern.remove_suffix(kAnyDepth.size());
    if (auto relative = plain_relative(pattern)) roots.push_back(local_data_home / *relative);
  }
  return FileScope(std::move(roots));
}

bool strictly_below(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  // A trailing separator shows up as one empty component; it does not make a path deeper.
  return std::any_of(i, inner.end(), [](const std::filesystem::path& part) { return !part.empty(); });
}

Result<FileScope::Place> FileScope::locate(std::string_view path) const {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return fail("outside the local file scope");
  }
  const std::filesystem::path asked(path);
  for (const auto& root : roots_) {
    // The folders may appear (or be replaced) while the program runs: resolve them every time.
    std::error_code ec;
    const std::filesystem::path real_root = std::filesystem::canonical(root, ec);
    for (const auto* folder : {&root, &real_root}) {
      if (folder->empty() || !strictly_below(*folder, asked)) continue;
      auto rest = asked.begin();
      for (auto part = folder->begin(); part != folder->end(); ++part) ++rest;
      std::filesystem::path relative;
      // A trailing separator stays (as an empty last part): it names a folder, never served.
      for (; rest != asked.end(); ++rest) relative /= *rest;
      return Place{*folder, std::move(relative)};
    }
  }
  return fail("outside the local file scope");
}

Result<platform::ReadOnlyFile> FileScope::open(std::string_view path, platform::ReadOnlyFile::Walk walk) const {
  auto place = locate(path);
  if (!place) return fail(place.error());
  auto file = platform::ReadOnlyFile::open_beneath(place->folder, place->relative, walk);
  if (!file) return fail("not found");
  return std::move(*file);
}

}  // namespace quorvan::framework
