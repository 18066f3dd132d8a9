// The tray menu's answers to a tray host and the icon's image, without a bus.
#include "framework/gtk/dbusmenu-model.hpp"
#include "framework/gtk/tray-pixmap.hpp"
#include "framework/gtk/tray-sni-item.hpp"

#include <gtest/gtest.h>

namespace quorvan::framework::gtk {
namespace {

// Builds a fresh three-entry model for each use; the tests below expect its entries to get ids 1,
// 2 and 3 in list order, with id 0 standing for the root, which has no entry of its own.
DbusMenuModel quorvan_menu() {
  return DbusMenuModel({{"open", "Open Quorvan"}, {"sync", "Sync now"}, {"quit", "Quit"}});
}

std::string printed(const VariantPtr& v) {
  // With FALSE, g_variant_print leaves out type annotations except where a value would otherwise
  // be ambiguous, such as the "@av []" of an empty child list; the returned string belongs to the
  // caller, so it is copied and then freed.
  gchar* text = g_variant_print(v.get(), FALSE);
  std::string out(text);
  g_free(text);
  return out;
}

TEST(TrayMenu, LayoutAsTheHostAsksForIt) {
  const std::vector<std::string> all;
  const std::vector<std::string> labels_only = {"label"};
  struct Case {
    std::int32_t parent;
    std::int32_t depth;
    const std::vector<std::string>* names;
    const char* expected;
  };
  // Depth -1 asks for every level below the parent and depth 0 for the parent alone, so its
  // children list is empty; depth 1 gives one level. An empty name list means every property,
  // which is why the root shows 'children-display' only when all names are asked for. Each answer
  // starts with the layout revision, 1 here.
  const Case cases[] = {
      {0, -1, &labels_only,
       "(1, (0, {}, [<(1, {'label': <'Open Quorvan'>}, @av [])>, <(2, {'label': <'Sync now'>}, @av [])>, "
       "<(3, {'label': <'Quit'>}, @av [])>]))"},
      {0, 0, &labels_only, "(1, (0, {}, []))"},
      {0, 1, &all,
       "(1, (0, {'children-display': <'submenu'>}, [<(1, {'label': <'Open Quorvan'>, 'enabled': <true>, "
       "'visible': <true>}, @av [])>, <(2, {'label': <'Sync now'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
       "<(3, {'label': <'Quit'>, 'enabled': <true>, 'visible': <true>}, @av [])>]))"},
      {2, -1, &all, "(1, (2, {'label': <'Sync now'>, 'enabled': <true>, 'visible': <true>}, []))"},
  };
  for (const auto& c : cases) {
    // The name list filters the properties of every node in the answer; the layout comes back as
    // an optional-like value that is empty for an unknown parent.
    auto layout = quorvan_menu().layout(c.parent, c.depth, *c.names);
    ASSERT_TRUE(layout) << c.parent;
    EXPECT_EQ(printed(*layout), c.expected) << "parent " << c.parent << " depth " << c.depth;
  }
}

TEST(TrayMenu, UnknownItemsAreRefused) {
  const auto menu = quorvan_menu();
  // Id 4 is one past the last entry and -1 is no id at all; both are refused rather than answered
  // with an empty layout.
  EXPECT_FALSE(menu.layout(4, -1, {}));
  EXPECT_FALSE(menu.layout(-1, -1, {}));
  EXPECT_FALSE(menu.property(4, "label"));
  // A known item still refuses a property it does not carry.
  EXPECT_FALSE(menu.property(1, "icon-name"));
  // Entries are looked up by their 1-based id, so the root (0) and anything past the last entry
  // give null.
  EXPECT_EQ(menu.entry(0), nullptr);
  EXPECT_EQ(menu.entry(4), nullptr);
  ASSERT_NE(menu.entry(3), nullptr);
  EXPECT_EQ(menu.entry(3)->id, "quit");
}

TEST(TrayMenu, PropertiesOfSomeOrAllItems) {
  const auto menu = quorvan_menu();
  auto label = menu.property(2, "label");
  ASSERT_TRUE(label);
  EXPECT_EQ(printed(*label), "'Sync now'");

  const std::vector<std::int32_t> ids = {3, 8, 1};
  const std::vector<std::string> names = {"label"};
  // The unknown id 8 is skipped and not an error, and the answer keeps the order the ids were
  // asked in: 3 before 1.
  EXPECT_EQ(printed(menu.group_properties(ids, names)), "[(3, {'label': <'Quit'>}), (1, {'label': <'Open Quorvan'>})]");
  // An empty id list means the root and every entry; the root is listed with an empty map because
  // it has no 'enabled' property.
  EXPECT_EQ(printed(menu.group_properties({}, std::vector<std::string>{"enabled"})),
            "[(0, {}), (1, {'enabled': <true>}), (2, {'enabled': <true>}), (3, {'enabled': <true>})]");
}

TEST(TrayMenu, UnderscoresAreShownNotTakenForMnemonics) {
  EXPECT_EQ(dbusmenu_label("Open Quorvan"), "Open Quorvan");
  // Each underscore is doubled, so one becomes two and two become four, and the host shows a
  // literal underscore instead of treating it as an access key.
  EXPECT_EQ(dbusmenu_label("a_b__c"), "a__b____c");
  auto label = DbusMenuModel(std::vector<DbusMenuEntry>{{"x", "Sync_now"}}).property(1, "label");
  ASSERT_TRUE(label);
  EXPECT_EQ(printed(*label), "'Sync__now'");
}

TEST(TrayPixmap, RgbaBecomesArgbInNetworkOrder) {
  const RgbaImage image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Each pixel's bytes R,G,B,A = 1,2,3,4 are reordered to A,R,G,B = 4,1,2,3, giving big-endian
  // ARGB32. The variant is an array of (width, height, bytes) tuples.
  EXPECT_EQ(argb32_network_order(image), (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
  EXPECT_EQ(printed(take_variant(icon_pixmap_variant(image))),
            "[(2, 1, [0x04, 0x01, 0x02, 0x03, 0x08, 0x05, 0x06, 0x07])]");
}

TEST(TrayPixmap, AnImageThatDoesNotFillItsSizeIsLeftOut) {
  // Each image's byte count must equal width × height × 4. 2×2 needs 16 bytes but has 4; 0×0 has
  // no pixels; 1×1 has 5 bytes where 4 are needed; a width of 0x80000000 with height 1 needs 2^33
  // bytes, not 4.
  const RgbaImage cases[] = {
      {2, 2, {1, 2, 3, 4}},
      {0, 0, {}},
      {1, 1, {1, 2, 3, 4, 5}},
      {0x80000000u, 1, {1, 2, 3, 4}},
  };
  for (const auto& image : cases) {
    EXPECT_TRUE(argb32_network_order(image).empty()) << image.width;
    EXPECT_EQ(printed(take_variant(icon_pixmap_variant(image))), "[]") << image.width;
  }
  // No image at all also gives an empty pixmap array, so the host gets a valid answer with no
  // pixmap.
  EXPECT_EQ(printed(take_variant(icon_pixmap_variant(std::nullopt))), "[]");
}

TEST(TrayItemCalls, HostCallsAsIconEvents) {
  struct Case {
    const char* method;
    std::optional<MouseButton> button;
  };
  // Call names are matched exactly, so "activate" in lower case is refused; "Scroll" is not turned
  // into a click either.
  const Case cases[] = {{"Activate", MouseButton::Left},
                        {"SecondaryActivate", MouseButton::Middle},
                        {"ContextMenu", MouseButton::Right},
                        {"Scroll", std::nullopt},
                        {"activate", std::nullopt}};
  for (const auto& c : cases) {
    auto event = tray_event_of_call(c.method);
    // Checked before `event` is dereferenced below, so a missing event cannot reach the button
    // comparison.
    ASSERT_EQ(event.has_value(), c.button.has_value()) << c.method;
    if (!event) continue;
    EXPECT_EQ(event->button, *c.button) << c.method;
    EXPECT_EQ(event->kind, TrayEventKind::Click);
    EXPECT_EQ(event->state, MouseButtonState::Up);
  }
}

}  // namespace
}  // namespace quorvan::framework::gtk
