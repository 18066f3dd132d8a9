/*
 * Tests the toast notification settings. parse_notify_settings turns file text into three flags,
 * enabled, keepPrivate and observed, or into none when the text is invalid;
 * notify_settings_to_json writes their compact form, and notify_settings_path puts the file in the
 * app folder. read_notify_settings, load_notify_settings and save_notify_settings work on disk:
 * load falls back to kDefaults, and save creates missing folders and replaces the file whole. As a
 * result, a reader beside a writer sees only old or new settings, and a failed save leaves no
 * stray file.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <thread>

#include "toast/notify-settings.hpp"

namespace quorvan::toast {
namespace {

namespace fs = std::filesystem;

// Fields are positional as enabled, keepPrivate, observed, matching the key order of the saved
// form.
constexpr NotifySettings kDefaults{true, false, false};

struct ReadCase {
  const char* name;
  std::string content;
  std::optional<NotifySettings> expected;  // none: invalid, the caller uses the defaults
};

// Wraps a view as a string, so a view built with an explicit length keeps its trailing NUL.
std::string bytes(std::string_view text) { return std::string(text); }

// An object must hold enabled as a boolean. keepPrivate and observed are optional booleans that
// default to false, and null is refused for them. Each of the three names may appear once,
// counting escaped spellings. Other members are ignored even when repeated or nested, but they
// must still be valid JSON, and names are case sensitive. An array of one to three booleans fills
// the fields in order. Any other top-level value, a byte order mark, a form feed or a second value
// gives none.
const ReadCase kReadCases[] = {
    {"SavedDefaults", R"({"enabled":true,"keepPrivate":false,"observed":false})", kDefaults},
    {"OnlyEnabled", R"({"enabled":false})", NotifySettings{false, false, false}},
    {"AllTrue", R"({"enabled":true,"keepPrivate":true,"observed":true})", NotifySettings{true, true, true}},
    {"OtherOrder", R"({"observed":true,"enabled":false,"keepPrivate":true})", NotifySettings{false, true, true}},
    {"NoEnabled", R"({"keepPrivate":true,"observed":true})", std::nullopt},
    {"EmptyObject", "{}", std::nullopt},
    {"EnabledTwice", R"({"enabled":false,"enabled":false})", std::nullopt},
    {"ObservedTwice", R"({"enabled":true,"observed":true,"observed":false})", std::nullopt},
    {"UnknownKeyTwice", R"({"enabled":false,"x":1,"x":2})", NotifySettings{false, false, false}},
    {"EnabledAsText", R"({"enabled":"false"})", std::nullopt},
    {"EnabledAsNumber", R"({"enabled":0})", std::nullopt},
    {"KeepPrivateNull", R"({"enabled":true,"keepPrivate":null})", std::nullopt},
    {"NestedUnknown", R"({"enabled":false,"theme":{"a":[1,2,{"b":null}]}})", NotifySettings{false, false, false}},
    {"UnknownOfEveryKind",
     R"({"n":-0.5e+10,"s":"\u00e9\ud83d\ude00\n","t":true,"f":false,"z":null,"a":[],"o":{},"enabled":true,"k":[[],{}]})",
     kDefaults},
    {"KeyCaseMatters", R"({"Enabled":false,"enabled":true})", kDefaults},
    {"EscapedKey", R"({"en\u0061bled":false})", NotifySettings{false, false, false}},
    {"EscapedKeyTwice", R"({"enabled":false,"\u0065nabled":true})", std::nullopt},
    {"ArrayOne", "[false]", NotifySettings{false, false, false}},
    {"ArrayTwo", "[true,true]", NotifySettings{true, true, false}},
    {"ArrayThree", "[false,true,true]", NotifySettings{false, true, true}},
    {"ArrayEmpty", "[]", std::nullopt},
    {"ArrayFour", "[true,true,true,true]", std::nullopt},
    {"ArrayNonBoolean", "[true,0]", std::nullopt},
    {"ArrayTrailingComma", "[true,]", std::nullopt},
    {"Text", R"("enabled")", std::nullopt},
    {"Number", "1", std::nullopt},
    {"Boolean", "true", std::nullopt},
    {"Null", "null", std::nullopt},
    {"EmptyFile", "", std::nullopt},
    {"OnlySpace", " \n", std::nullopt},
    {"SurroundingSpace", bytes(" \t\r\n{ \"enabled\" : false , \"observed\" : true }\r\n\t "), NotifySettings{false, false, true}},
    {"SavedFormThenLineEnd", "{\"enabled\":true,\"keepPrivate\":true,\"observed\":false}\n", NotifySettings{true, true, false}},
    {"SavedFormThenOtherByte", "{\"enabled\":true,\"keepPrivate\":true,\"observed\":false}x", std::nullopt},
    {"TwoValues", R"({"enabled":true}{"enabled":true})", std::nullopt},
    {"ByteOrderMark", "\xEF\xBB\xBF{\"enabled\":false}", std::nullopt},
    {"FormFeed", "\f{\"enabled\":false}", std::nullopt},
    {"NulAfter", bytes(std::string_view("{\"enabled\":false}\0", 18)), std::nullopt},
    {"TrailingComma", R"({"enabled":false,})", std::nullopt},
    {"Comment", "{\"enabled\":false /* off */}", std::nullopt},
    {"SingleQuotes", "{'enabled':false}", std::nullopt},
    {"BareKey", "{enabled:false}", std::nullopt},
    {"Truncated", R"({"enabled":fal)", std::nullopt},
    {"Unclosed", R"({"enabled":false)", std::nullopt},
    {"UnclosedUnknown", R"({"enabled":false,"x":[1,{"y":2})", std::nullopt},
    {"BadNumber", R"({"enabled":false,"x":01})", std::nullopt},
    {"BadEscape", R"({"enabled":false,"x":"\q"})", std::nullopt},
    {"ControlInString", "{\"enabled\":false,\"x\":\"a\tb\"}", std::nullopt},
    {"InvalidUtf8", "{\"enabled\":false,\"x\":\"\xC3\x28\"}", std::nullopt},
    {"LoneSurrogate", R"({"enabled":false,"x":"\ud800"})", std::nullopt},
};

class ReadSettings : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSettings, ContentGivesSettingsOrNone) {
  const auto& c = GetParam();
  // Compares the optional results, so both a wrong none and wrong flags fail.
  EXPECT_EQ(parse_notify_settings(c.content), c.expected);
}

// Each instance is named after its case's name, which is why those names use only letters.
INSTANTIATE_TEST_SUITE_P(Table, ReadSettings, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadSettingsDepth, DeepNestingIsSkippedWithoutRecursion) {
  // 200000 balanced levels inside an unknown member are skipped and the settings still read; the
  // same count left unclosed gives none.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(parse_notify_settings(R"({"enabled":false,"x":)" + deep + "}"),
            (NotifySettings{false, false, false}));
  EXPECT_EQ(parse_notify_settings(R"({"enabled":false,"x":)" + std::string(200000, '[') + "}"),
            std::nullopt);
}

TEST(NotifySettingsJson, ExactCompactForms) {
  std::string defaults;
  notify_settings_to_json(kDefaults, defaults);
  EXPECT_EQ(defaults, R"({"enabled":true,"keepPrivate":false,"observed":false})");
  // The lengths confirm there is no whitespace: the defaults carry two false values, each one byte
  // longer than true, hence 53 against 51.
  EXPECT_EQ(defaults.size(), 53U);
  std::string all;
  notify_settings_to_json({true, true, true}, all);
  EXPECT_EQ(all, R"({"enabled":true,"keepPrivate":true,"observed":true})");
  EXPECT_EQ(all.size(), 51U);
}

TEST(NotifySettingsPath, FileInTheAppFolderOrNone) {
  EXPECT_EQ(notify_settings_path(fs::path("/home/u/.local/share/app.quorvan.desktop")),
            fs::path("/home/u/.local/share/app.quorvan.desktop/chat-notify.json"));
  // A folder lookup that failed gives no path, loading without a path gives the defaults, and
  // saving without one reports "no settings folder".
  EXPECT_EQ(notify_settings_path(std::unexpected<std::string>("unknown")), std::nullopt);
  EXPECT_EQ(load_notify_settings(std::nullopt), kDefaults);
  const auto saved = save_notify_settings(std::optional<fs::path>(), kDefaults);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "no settings folder");
}

// Gives each test its own empty folder, named from the random seed and test name on Windows and
// made by mkdtemp elsewhere.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    root_ = fs::temp_directory_path() /
            ("notify-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The Windows name is predictable, so anything already there is removed before the folder is
    // made.
    fs::remove_all(root_);
    ASSERT_TRUE(fs::create_directories(root_));
#else
    char pattern[] = "/tmp/notify-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
#endif
  }
  // Write permission is restored first, since a test may leave the folder read-only and removal
  // would then fail; removal errors are ignored.
  void TearDown() override {
#if !defined(_WIN32)
    ::chmod(root_.c_str(), 0700);
#endif
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Reads the raw bytes, so the comparison sees exactly what save wrote.
  static std::string content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path root_;
};

TEST_F(SettingsFile, MissingFileReadsAsNone) {
  // A missing file and a path naming a folder both read as none, and load turns none into the
  // defaults.
  EXPECT_EQ(read_notify_settings(root_ / "chat-notify.json"), std::nullopt);
  EXPECT_EQ(load_notify_settings(root_ / "chat-notify.json"), kDefaults);
  EXPECT_EQ(read_notify_settings(root_), std::nullopt);  // a folder, not a file
}

TEST_F(SettingsFile, SaveCreatesTheFolderAndReadsBack) {
  // Neither root_/a nor the app folder exists yet, so the first save must create both.
  const auto path = *notify_settings_path(root_ / "a" / "app.quorvan.desktop");
  ASSERT_TRUE(save_notify_settings(path, {true, true, true}).has_value());
  EXPECT_EQ(content(path), R"({"enabled":true,"keepPrivate":true,"observed":true})");
  EXPECT_EQ(read_notify_settings(path), (NotifySettings{true, true, true}));

  ASSERT_TRUE(save_notify_settings(path, {false, true, false}).has_value());
  EXPECT_EQ(read_notify_settings(path), (NotifySettings{false, true, false}));
  // Nothing but the settings file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFile, ReplacesAnInvalidFile) {
  const auto path = root_ / "chat-notify.json";
  // The garbage is longer than any saved form, so matching content shows the file was replaced,
  // not overwritten in place with a leftover tail.
  std::ofstream(path) << "garbage that is much longer than the saved settings will ever be";
  ASSERT_TRUE(save_notify_settings(path, kDefaults).has_value());
  EXPECT_EQ(content(path), R"({"enabled":true,"keepPrivate":false,"observed":false})");
}

TEST_F(SettingsFile, FolderThatCannotBeMadeIsAnError) {
  // A regular file stands where a folder is needed, so creating the folder fails and the error
  // text carries the OS error number.
  std::ofstream(root_ / "blocker") << "a file where the folder should be";
  const auto saved = save_notify_settings(root_ / "blocker" / "chat-notify.json", kDefaults);
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
}

TEST_F(SettingsFile, ReadOnlyFolderIsAnErrorAndKeepsTheOldFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "a folder's read-only mark does not stop writing into it on Windows";
#else
  // Permission checks do not stop root, so under root the save would not fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const auto path = root_ / "chat-notify.json";
  ASSERT_TRUE(save_notify_settings(path, {false, false, false}).has_value());
  // Mode 0500 keeps reading allowed but forbids creating files in the folder, so the second save
  // fails with the EACCES text and the first file still reads back.
  ASSERT_EQ(::chmod(root_.c_str(), 0500), 0);
  const auto saved = save_notify_settings(path, {true, true, true});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Permission denied (os error 13)");
  EXPECT_EQ(read_notify_settings(path), (NotifySettings{false, false, false}));
#endif
}

TEST_F(SettingsFile, FailedReplaceLeavesNoTemporaryFile) {
  // A non-empty folder under the file's name: everything works up to the final rename.
  const auto path = root_ / "chat-notify.json";
  // A rename cannot replace a non-empty folder, so only the last step of save fails.
  fs::create_directories(path / "inside");
  const auto saved = save_notify_settings(path, kDefaults);
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
  // Only the blocking folder remains in root_, so nothing written before the rename is left
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

// A reader running beside a writer sees the old or the new settings, never a partial file
// (which would read as the defaults).
TEST_F(SettingsFile, ReaderBesideWriterNeverSeesAPartialFile) {
  const auto path = root_ / "chat-notify.json";
  constexpr NotifySettings kOff{false, false, false};
  constexpr NotifySettings kPrivate{false, true, true};
  ASSERT_TRUE(save_notify_settings(path, kOff).has_value());

  // These are shared between the two threads: done stops the reader, bad counts reads that matched
  // neither setting, and reads counts all reads.
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto seen = read_notify_settings(path);
      // A partial file would read as none, and none equals neither value, so it counts as bad.
      if (seen != kOff && seen != kPrivate) bad.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  // 400 saves alternate kPrivate and kOff, beginning with kPrivate.
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(save_notify_settings(path, i % 2 == 0 ? kPrivate : kOff).has_value());
  }
  done.store(true);
  reader.join();
  // At least one read must have run, or zero bad reads would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace quorvan::toast
