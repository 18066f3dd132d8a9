#pragma once
// A flat menu in the shape com.canonical.dbusmenu serves it: the root is item 0 and the entries
// are items 1..n in order. Answers the host's questions as GVariants; touches no bus.
#include "framework/gtk/glib-handles.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::framework::gtk {

struct DbusMenuEntry {
  std::string id;     // the caller's id, handed back on a click
  std::string label;  // shown as it is: no mnemonic
};

class DbusMenuModel {
 public:
  explicit DbusMenuModel(std::vector<DbusMenuEntry> entries) : entries_(std::move(entries)) {}

  // The menu never changes after it is built, so its layout has one revision.
  static constexpr std::uint32_t kRevision = 1;

  // GetLayout's answer (u(ia{sv}av)): `depth` -1 is the whole tree, 0 the item alone; `names`
  // empty means every property. An unknown parent is an error.
  [[nodiscard]] Result<VariantPtr> layout(std::int32_t parent, std::int32_t depth,
                                          std::span<const std::string> names) const;
  // GetGroupProperties' answer a(ia{sv}); unknown ids are left out, no ids means every item.
  VariantPtr group_properties(std::span<const std::int32_t> ids, std::span<const std::string> names) const;
  // GetProperty's answer: the bare value; an unknown item or property is an error.
  [[nodiscard]] Result<VariantPtr> property(std::int32_t id, std::string_view name) const;

  // The entry behind a menu item number; nullptr for the root and unknown numbers.
  const DbusMenuEntry* entry(std::int32_t id) const;
  bool has_item(std::int32_t id) const { return id == 0 || entry(id) != nullptr; }

 private:
  // a{sv} of one item, filtered by `names`.
  GVariant* properties(std::int32_t id, std::span<const std::string> names) const;
  GVariant* node(std::int32_t id, std::int32_t depth, std::span<const std::string> names) const;

  std::vector<DbusMenuEntry> entries_;
};

// dbusmenu reads "_" as a mnemonic marker; a literal underscore is written doubled.
std::string dbusmenu_label(std::string_view text);

}  // namespace quorvan::framework::gtk
