// Folder pairs with Copy and Move. Move is only ever reported: the stand-in counts the real files
// and bytes on disk and deletes nothing.
#include "args.hpp"
#include "folder-scan.hpp"
#include "sim.hpp"

namespace quorvan::agent_sim {

Pair* Sim::find_pair_locked(const Args& args) {
  std::string id;
  if (auto text = text_arg(args, "pairId")) id = *text;
  else if (auto number = int_arg(args, "pairId", 0, INT64_MAX)) id = std::to_string(*number);
  for (auto& p : account_.pairs)
    if (p.id == id) return &p;
  return nullptr;
}

namespace {
std::string no_pair(const nlohmann::json& args) {
  const auto* id = member(args, "pairId");
  // Echoes pairId as given: a string bare and any other JSON dumped, so 7 gives "There is no
  // folder pair 7." and an absent id leaves the name blank.
  std::string shown = id == nullptr ? "" : id->is_string() ? id->get<std::string>() : id->dump();
  return "There is no folder pair " + shown + ".";
}
}  // namespace

std::optional<Outcome> Sim::pair_add(const Args& args, const Id&) {
  auto kind = text_arg(args, "kind").value_or("");
  auto root = text_arg(args, "root").value_or("");
  // The arguments and the folder are checked before the lock is taken.
  if (kind != "media" && kind != "documents" && kind != "kid")
    return Outcome::failure("kind must be media, documents or kid");
  if (root.empty()) return Outcome::failure("Choose a folder first.");
  std::error_code ec;
  std::filesystem::path path(root);
  // The error_code overload keeps is_directory from throwing, so a path that cannot be checked
  // counts as not a directory.
  if (!path.is_absolute() || !std::filesystem::is_directory(path, ec))
    return Outcome::failure("The folder does not exist: " + root);

  std::lock_guard lock(mutex_);
  if (auto refused = require_linked_locked()) return refused;
  for (const auto& p : account_.pairs) {
    // "/a/b/" and "/a/b" are one folder: compare both in their trailing-slash form.
    if ((std::filesystem::path(p.root) / "").lexically_normal() == (path / "").lexically_normal()) {
      return Outcome::failure("This folder is already kept in the cloud: " + root);
    }
  }
  Pair p;
  // next_pair only grows, so an id freed by pair_remove is never handed out again.
  p.id = "p" + std::to_string(account_.next_pair++);
  p.kind = kind;
  p.name = text_arg(args, "name").value_or(kind == "documents" ? "Documents" : kind == "kid" ? "Kid" : "Media");
  p.root = root;
  // Only a documents pair can start in Move, and only for an explicit "move"; any other mode text
  // gives copy.
  p.mode = kind == "documents" && text_arg(args, "mode").value_or("copy") == "move" ? "move" : "copy";
  account_.pairs.push_back(p);
  persist_locked();
  return Outcome::success({{"id", p.id}});
}

std::optional<Outcome> Sim::pair_pause(const Args& args, const Id&) {
  std::lock_guard lock(mutex_);
  auto* p = find_pair_locked(args);
  if (p == nullptr) return Outcome::failure(no_pair(args));
  p->paused = true;
  persist_locked();
  return Outcome::success();
}

std::optional<Outcome> Sim::pair_resume(const Args& args, const Id&) {
  std::lock_guard lock(mutex_);
  auto* p = find_pair_locked(args);
  if (p == nullptr) return Outcome::failure(no_pair(args));
  p->paused = false;
  persist_locked();
  return Outcome::success();
}

std::optional<Outcome> Sim::pair_remove(const Args& args, const Id&) {
  std::lock_guard lock(mutex_);
  auto* p = find_pair_locked(args);
  if (p == nullptr) return Outcome::failure(no_pair(args));
  // The id is copied into the lambda first because p points into the vector that erase_if
  // rearranges.
  std::erase_if(account_.pairs, [id = p->id](const Pair& q) { return q.id == id; });
  persist_locked();
  return Outcome::success();
}

std::optional<Outcome> Sim::pair_mode(const Args& args, const Id&) {
  auto mode = text_arg(args, "mode").value_or("");
  // The mode is checked before the lock, so bad input never touches the account.
  if (mode != "copy" && mode != "move") return Outcome::failure("mode must be copy or move");
  std::lock_guard lock(mutex_);
  auto* p = find_pair_locked(args);
  if (p == nullptr) return Outcome::failure(no_pair(args));
  // Media and kid pairs stay in copy whatever mode is asked for.
  if (p->kind != "documents") return Outcome::failure("Only Documents folders can move files.");
  p->mode = mode;
  persist_locked();
  return Outcome::success({{"mode", mode}});
}

std::optional<Outcome> Sim::pair_move_preview(const Args& args, const Id&) {
  std::string root;
  {
    std::lock_guard lock(mutex_);
    auto* p = find_pair_locked(args);
    if (p == nullptr) return Outcome::failure(no_pair(args));
    if (p->mode != "move") return Outcome::failure("The folder is in Copy mode; nothing is moved.");
    // Only the root is copied out; the scan below runs on that copy even if the pair is removed
    // meanwhile.
    root = p->root;
  }
  auto count = count_folder(root);  // outside the lock: a big folder takes a while
  // When count_folder gives no value, the result is reported as a disconnected drive.
  if (!count) return Outcome::failure("The folder's drive is not connected: " + root);
  return Outcome::success({{"count", count->files}, {"bytes", count->bytes}});
}

std::optional<Outcome> Sim::pair_move_apply(const Args& args, const Id&) {
  std::string root, pair_id;
  {
    std::lock_guard lock(mutex_);
    auto* p = find_pair_locked(args);
    if (p == nullptr) return Outcome::failure(no_pair(args));
    if (p->mode != "move") return Outcome::failure("The folder is in Copy mode; nothing is moved.");
    root = p->root;
    pair_id = p->id;
  }
  // After the same checks as the preview, a fresh count is taken; the lock is taken again only to
  // record the result.
  auto count = count_folder(root);
  if (!count) return Outcome::failure("The folder's drive is not connected: " + root);
  std::lock_guard lock(mutex_);
  auto& reports = account_.activity["move_reports"];
  // A missing or non-array entry is replaced by an empty list before the report is appended.
  if (!reports.is_array()) reports = nlohmann::json::array();
  reports.push_back({{"pair", pair_id}, {"files", count->files}, {"bytes", count->bytes}, {"t", now_ms() / 1000}});
  while (reports.size() > 20) reports.erase(reports.begin());
  persist_locked();
  // Nothing is deleted: these are the files a real agent would send to the Recycle Bin.
  return Outcome::success({{"removed", count->files}, {"bytes", count->bytes}, {"skipped", count->unreadable}});
}

}  // namespace quorvan::agent_sim
