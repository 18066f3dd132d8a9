/*
 * Answers dbusmenu queries from the flat entries_ vector, where item 0 is the root and item n is
 * entries_[n-1]. properties() builds one item's a{sv}, and node() nests these into (ia{sv}av) with
 * the entries as the root's children. layout, group_properties and property check that the item
 * exists and wrap the result as an owned VariantPtr.
 */
#include "framework/gtk/dbusmenu-model.hpp"

#include <algorithm>

namespace quorvan::framework::gtk {
namespace {

// An empty name list asks for every property.
bool wanted(std::span<const std::string> names, std::string_view name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// "a_b" becomes "a__b"; other characters are copied unchanged.
std::string dbusmenu_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

const DbusMenuEntry* DbusMenuModel::entry(std::int32_t id) const {
  // Zero, negative numbers and numbers past the last entry give nullptr: with two entries, item 3
  // has none.
  if (id < 1 || static_cast<std::size_t>(id) > entries_.size()) return nullptr;
  return &entries_[static_cast<std::size_t>(id) - 1];
}

GVariant* DbusMenuModel::properties(std::int32_t id, std::span<const std::string> names) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  auto add = [&](const char* name, GVariant* value) {
    if (wanted(names, name)) {
      g_variant_builder_add(&builder, "{sv}", name, value);
    } else {
      take_variant(value);  // not asked for: sunk and released here
    }
  };
  // The root carries only children-display; an unknown id yields an empty a{sv}.
  if (id == 0) {
    add("children-display", g_variant_new_string("submenu"));
  } else if (const DbusMenuEntry* e = entry(id)) {
    add("label", g_variant_new_string(dbusmenu_label(e->label).c_str()));
    add("enabled", g_variant_new_boolean(TRUE));
    add("visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&builder);
}

GVariant* DbusMenuModel::node(std::int32_t id, std::int32_t depth, std::span<const std::string> names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the root has children. A negative depth passes down unchanged and a positive one counts
  // down per level; since the entries are leaves, any non-zero depth lists them all and depth 0
  // gives the root alone.
  if (id == 0 && depth != 0) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      GVariant* child = node(static_cast<std::int32_t>(i + 1), depth < 0 ? depth : depth - 1, names);
      g_variant_builder_add(&children, "v", child);
    }
  }
  // The item's a{sv} and the children array are consumed into the new tuple.
  return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

Result<VariantPtr> DbusMenuModel::layout(std::int32_t parent, std::int32_t depth,
                                         std::span<const std::string> names) const {
  if (!has_item(parent)) return fail("no menu item " + std::to_string(parent));
  return take_variant(g_variant_new("(u@(ia{sv}av))", kRevision, node(parent, depth, names)));
}

VariantPtr DbusMenuModel::group_properties(std::span<const std::int32_t> ids,
                                           std::span<const std::string> names) const {
  std::vector<std::int32_t> chosen(ids.begin(), ids.end());
  // No ids means every item, the root included: with two entries, ids 0, 1 and 2.
  if (chosen.empty()) {
    for (std::int32_t id = 0; id <= static_cast<std::int32_t>(entries_.size()); ++id) chosen.push_back(id);
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
  for (const std::int32_t id : chosen) {
    // Unknown ids are skipped without error.
    if (!has_item(id)) continue;
    g_variant_builder_add(&builder, "(i@a{sv})", id, properties(id, names));
  }
  return take_variant(g_variant_builder_end(&builder));
}

Result<VariantPtr> DbusMenuModel::property(std::int32_t id, std::string_view name) const {
  if (!has_item(id)) return fail("no menu item " + std::to_string(id));
  const std::string wanted_name(name);
  // Asks properties() for that single name, then looks it up; asking the root for "label" finds
  // nothing and fails.
  VariantPtr all = take_variant(properties(id, std::span<const std::string>(&wanted_name, 1)));
  GVariant* value = g_variant_lookup_value(all.get(), wanted_name.c_str(), nullptr);
  if (value == nullptr) return fail("menu item " + std::to_string(id) + " has no property " + wanted_name);
  // g_variant_lookup_value returns a new reference, which the VariantPtr now owns.
  return VariantPtr(value);
}

}  // namespace quorvan::framework::gtk
