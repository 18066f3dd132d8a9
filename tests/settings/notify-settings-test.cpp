/*
 * Checks how chat notification settings are parsed, written, located, saved and cached. A table of
 * raw contents drives parse_notify_settings, where nullopt means the content is rejected and
 * callers fall back to kDefaults. The SettingsFile fixture gives each test its own empty temporary
 * folder and removes it afterwards, so the file tests never see each other's leftovers. Those
 * tests show that a save replaces the whole file, sweeps temporaries left by saves cut short,
 * reports OS failures as "(os error N)" and saves through symbolic links on Linux, and that
 * NotifySettingsCache sees changes even when the size and modification time stay the same.
 */
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#endif
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "settings/notify-settings-cache.hpp"
#include "settings/notify-settings.hpp"

namespace quorvan::settings {
namespace {

namespace fs = std::filesystem;

// The fields are enabled, keepPrivate and observed, in that order, as the saved form below shows;
// these are the values given when there is no path, no file or nothing readable.
constexpr NotifySettings kDefaults{true, false, false};

// One row of the parse table: name also names the generated test, content holds the exact bytes
// handed to the parser, and expected is nullopt where the content must be rejected.
struct ReadCase {
  const char* name;
  std::string content;
  std::optional<NotifySettings> expected;  // none: invalid, the caller uses the defaults
};

// Takes a string_view, so the row keeps the view's full length; NulAfter gives its view an
// explicit length of 18, which is 17 bytes of JSON plus one zero byte, so the zero reaches the
// parser instead of ending the string.
std::string bytes(std::string_view text) { return std::string(text); }

// The rows show these rules. An object needs enabled, and keepPrivate and observed default to
// false. A known key given twice is rejected even when spelled with escapes, while an unknown key
// may repeat. Keys are compared after unescaping and with case. An array of one to three booleans
// fills the fields in order. Only space, tab, CR and LF may surround the value, and no byte may
// follow it. Unknown values are skipped but must still be strict, well-formed JSON.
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
    {"SurroundingSpace", bytes(" \t\r\n{ \"enabled\" : false , \"observed\" : true }\r\n\t "),
     NotifySettings{false, false, true}},
    {"SavedFormThenLineEnd", "{\"enabled\":true,\"keepPrivate\":true,\"observed\":false}\n",
     NotifySettings{true, true, false}},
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
  EXPECT_EQ(parse_notify_settings(c.content), c.expected);
}

// The generator names each instance after its row, so a failure points at that row; gtest requires
// these names to be unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ReadSettings, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// When balanced, the 200000 nested arrays inside an unknown value are skipped and enabled is still
// read; when left unclosed, they run into the end of the input and the whole content is rejected.
TEST(ReadSettingsDepth, DeepNestingIsSkippedWithoutRecursion) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(parse_notify_settings(R"({"enabled":false,"x":)" + deep + "}"), (NotifySettings{false, false, false}));
  EXPECT_EQ(parse_notify_settings(R"({"enabled":false,"x":)" + std::string(200000, '[') + "}"), std::nullopt);
}

// The saved form has no spaces and a fixed key order, and its sizes pin it down: all true is 51
// bytes, and the defaults carry two falses, each one byte longer than true, so 51 + 2 = 53.
TEST(NotifySettingsJson, ExactCompactForms) {
  std::string defaults;
  notify_settings_to_json(kDefaults, defaults);
  EXPECT_EQ(defaults, R"({"enabled":true,"keepPrivate":false,"observed":false})");
  EXPECT_EQ(defaults.size(), 53U);
  std::string all;
  notify_settings_to_json({true, true, true}, all);
  EXPECT_EQ(all, R"({"enabled":true,"keepPrivate":true,"observed":true})");
  EXPECT_EQ(all.size(), 51U);
}

// The settings file is chat-notify.json inside the app folder, and an error in finding that folder
// gives no path. With no path, loading falls back to the defaults and saving fails with a fixed
// message.
TEST(NotifySettingsPath, FileInTheAppFolderOrNone) {
  EXPECT_EQ(notify_settings_path(fs::path("/home/u/.local/share/app.quorvan.desktop")),
            fs::path("/home/u/.local/share/app.quorvan.desktop/chat-notify.json"));
  EXPECT_EQ(notify_settings_path(std::unexpected<std::string>("unknown")), std::nullopt);
  EXPECT_EQ(load_notify_settings(std::nullopt), kDefaults);
  const auto saved = save_notify_settings(std::optional<fs::path>(), kDefaults);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "no settings folder");
}

class SettingsFile : public ::testing::Test {
 protected:
  // The Windows name joins the run's random seed and the test name, and it is cleared first
  // because create_directories returns false for a folder that already exists, which would fail
  // the ASSERT; elsewhere mkdtemp makes a unique folder.
  void SetUp() override {
#if defined(_WIN32)
    root_ = fs::temp_directory_path() /
            ("notify-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    ASSERT_TRUE(fs::create_directories(root_));
#else
    char pattern[] = "/tmp/notify-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
#endif
  }
  // Write permission comes back first because ReadOnlyFolderIsAnErrorAndKeepsTheOldFile leaves the
  // folder at 0500, which would stop its entries from being removed. Errors are swallowed so that
  // cleanup never fails a test.
  void TearDown() override {
#if !defined(_WIN32)
    ::chmod(root_.c_str(), 0700);
#endif
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Reads the file in binary so that the bytes compare exactly as they were written.
  static std::string content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path root_;
};

// Both a missing file and a path that names a folder read as nothing, and loading then gives the
// defaults.
TEST_F(SettingsFile, MissingFileReadsAsNone) {
  EXPECT_EQ(read_notify_settings(root_ / "chat-notify.json"), std::nullopt);
  EXPECT_EQ(load_notify_settings(root_ / "chat-notify.json"), kDefaults);
  EXPECT_EQ(read_notify_settings(root_), std::nullopt);  // a folder, not a file
}

// The parent folders a/app.quorvan.desktop do not exist yet, so the save has to create them.
TEST_F(SettingsFile, SaveCreatesTheFolderAndReadsBack) {
  const auto path = *notify_settings_path(root_ / "a" / "app.quorvan.desktop");
  ASSERT_TRUE(save_notify_settings(path, {true, true, true}).has_value());
  EXPECT_EQ(content(path), R"({"enabled":true,"keepPrivate":true,"observed":true})");
  EXPECT_EQ(read_notify_settings(path), (NotifySettings{true, true, true}));

  ASSERT_TRUE(save_notify_settings(path, {false, true, false}).has_value());
  EXPECT_EQ(read_notify_settings(path), (NotifySettings{false, true, false}));
  // Nothing but the settings file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

// The exact match shows that no tail of the longer old content survives the shorter new save.
TEST_F(SettingsFile, ReplacesAnInvalidFile) {
  const auto path = root_ / "chat-notify.json";
  std::ofstream(path) << "garbage that is much longer than the saved settings will ever be";
  ASSERT_TRUE(save_notify_settings(path, kDefaults).has_value());
  EXPECT_EQ(content(path), R"({"enabled":true,"keepPrivate":false,"observed":false})");
}

// A regular file stands where a folder must be made, so creating the folder fails, and the error
// carries the OS code.
TEST_F(SettingsFile, FolderThatCannotBeMadeIsAnError) {
  std::ofstream(root_ / "blocker") << "a file where the folder should be";
  const auto saved = save_notify_settings(root_ / "blocker" / "chat-notify.json", kDefaults);
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
}

TEST_F(SettingsFile, ReadOnlyFolderIsAnErrorAndKeepsTheOldFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "a folder's read-only mark does not stop writing into it on Windows";
#else
  // Root can write into a 0500 folder, so the failure the test expects would not come.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const auto path = root_ / "chat-notify.json";
  ASSERT_TRUE(save_notify_settings(path, {false, false, false}).has_value());
  // Once the folder is read-only, the new save cannot create its temporary there; the error text
  // ends in EACCES, 13, and the earlier file stays readable with its old values.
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
  // A non-empty folder cannot be replaced by a file, so only the last step of the save fails.
  fs::create_directories(path / "inside");
  const auto saved = save_notify_settings(path, kDefaults);
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
  // A count of one entry, the blocking folder, shows that the temporary made before the failed
  // rename was removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

// The names are sorted so that comparisons do not depend on the order the directory lists them in.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What saves cut short leave behind goes with the next save, and with the cleaning at start;
// files that only look alike stay.
TEST_F(SettingsFile, TemporariesOfCutShortSavesAreRemoved) {
  const auto path = root_ / "chat-notify.json";
#if defined(_WIN32)
  // Windows names them after the process and a serial number.
  const std::vector<std::string> ours = {".chat-notify.json.4120-0.tmp", ".chat-notify.json.7-31.tmp",
                                         ".chat-notify.json.0-0.tmp"};
  // These names are kept because the digits are missing or mixed with letters, the suffix is
  // longer, the leading dot is missing, or the file name differs.
  const std::vector<std::string> others = {".chat-notify.json.bak",
                                           ".chat-notify.json.12-3.tmpx",
                                           ".chat-notify.json.-3.tmp",
                                           ".chat-notify.json.1a-2.tmp",
                                           "chat-notify.json.12-3.tmp",
                                           ".other.json.12-3.tmp",
                                           "notes.txt"};
#else
  // These names mark a temporary by a leading dot, the settings file name, a dot, and exactly six
  // letters or digits; the names kept below break one of these rules, with seven characters, a
  // hyphen, no leading dot, or another file name.
  const std::vector<std::string> ours = {".chat-notify.json.Ab12Cd", ".chat-notify.json.zzzzzz",
                                         ".chat-notify.json.000000"};
  const std::vector<std::string> others = {".chat-notify.json.bak",    ".chat-notify.json.Ab12Cd7",
                                           ".chat-notify.json.Ab-2Cd", "chat-notify.json.Ab12Cd",
                                           ".other.json.Ab12Cd",       "notes.txt"};
#endif
  // Each leftover gets a half-written JSON, as a save killed mid-write would leave, while the
  // look-alikes get other content; the helper is run twice because the first save deletes the
  // leftovers.
  const auto plant = [&] {
    for (const auto& name : ours) std::ofstream(root_ / name) << "{\"enabled\":";
    for (const auto& name : others) std::ofstream(root_ / name) << "keep";
  };
  std::vector<std::string> expected = others;
  expected.push_back("chat-notify.json");
  std::sort(expected.begin(), expected.end());

  // The save itself sweeps the leftovers.
  plant();
  ASSERT_TRUE(save_notify_settings(path, kDefaults).has_value());
  EXPECT_EQ(names_in(root_), expected);

  plant();
  // The cleaning at start does the same sweep without saving anything.
  remove_stale_notify_temporaries(path);
  EXPECT_EQ(names_in(root_), expected);
}

#if !defined(_WIN32)
// Saves killed outright at any moment, again and again: the next save leaves only the file.
// (Windows has no fork; its leftovers are planted by the test above.)
TEST_F(SettingsFile, SavesKilledMidwayLeaveNothingAfterTheNextSave) {
  const auto path = root_ / "chat-notify.json";
  // Each child saves forever, switching enabled on every save, until it is killed after 500 +
  // 300·round microseconds, so the kills fall anywhere from 0.5 ms (round 0) to 9.2 ms (round 29)
  // into its work.
  for (int round = 0; round < 30; ++round) {
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      for (int i = 0;; ++i) (void)save_notify_settings(path, NotifySettings{i % 2 == 0, true, false});
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 300 * round));
    ::kill(saver, SIGKILL);
    int status = 0;
    ::waitpid(saver, &status, 0);
  }
  // However the killed saves ended, one full save must leave only the settings file, holding the
  // values just written.
  ASSERT_TRUE(save_notify_settings(path, {false, false, true}).has_value());
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"chat-notify.json"});
  EXPECT_EQ(read_notify_settings(path), (NotifySettings{false, false, true}));
}

// A settings file that is a symbolic link stays one; the file it leads to gets the new values.
// (Only the Linux replace keeps links.)
TEST_F(SettingsFile, ALinkedSettingsFileIsSavedThroughToItsTarget) {
  const auto app = root_ / "app";
  const auto shared = root_ / "dotfiles";
  fs::create_directories(app);
  fs::create_directories(shared);
  const auto path = app / "chat-notify.json";

  struct Case {
    std::string what;
    fs::path link_text;
    fs::path target;
  };
  const std::vector<Case> cases = {
      {"relative link to an existing file", "../dotfiles/notify.json", shared / "notify.json"},
      {"absolute link to a file not made yet", shared / "later.json", shared / "later.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    // Only the relative case has a target file before the save; in the absolute case the save must
    // create later.json.
    if (c.what.starts_with("relative")) std::ofstream(c.target) << R"({"enabled":true})";
    // A leftover that looks like a temporary for later.json is planted beside the target; the
    // listing of shared afterwards shows that saves through the link sweep the target's folder.
    std::ofstream(shared / ".later.json.Qw3rty") << "left by a killed save";
    fs::create_symlink(c.link_text, path);
    ASSERT_TRUE(save_notify_settings(path, {false, true, true}).has_value());
    EXPECT_TRUE(fs::is_symlink(path));
    // The link keeps the exact text it was made with, so the save wrote through it and did not
    // replace it with a regular file.
    EXPECT_EQ(fs::read_symlink(path), c.link_text);
    EXPECT_EQ(content(c.target), R"({"enabled":false,"keepPrivate":true,"observed":true})");
    EXPECT_EQ(read_notify_settings(path), (NotifySettings{false, true, true}));
  }
  EXPECT_EQ(names_in(app), std::vector<std::string>{"chat-notify.json"});
  EXPECT_EQ(names_in(shared), (std::vector<std::string>{"later.json", "notify.json"}));

  // A link that leads to itself cannot be saved through, and nothing is written.
  fs::remove(path);
  // This link names itself, so resolving it loops, and on Linux that fails with ELOOP, 40.
  fs::create_symlink("chat-notify.json", path);
  const auto looped = save_notify_settings(path, kDefaults);
  ASSERT_FALSE(looped.has_value());
  EXPECT_NE(looped.error().find("(os error 40)"), std::string::npos) << looped.error();
  EXPECT_EQ(names_in(app), std::vector<std::string>{"chat-notify.json"});
}

#endif

// A reader running beside a writer sees the old or the new settings, never a partial file
// (which would read as the defaults).
TEST_F(SettingsFile, ReaderBesideWriterNeverSeesAPartialFile) {
#if defined(_WIN32)
  // Wine carries out a replace as a removal followed by a rename (for ReplaceFileW as for
  // MoveFileExW), so a reader between the two finds no file; what Windows itself does cannot be
  // seen here.
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "wine's replace is not one step";
  }
#endif
  // Each save alternates between two states, and a reader that reads anything else, including
  // nothing, counts it as bad.
  const auto path = root_ / "chat-notify.json";
  constexpr NotifySettings kOff{false, false, false};
  constexpr NotifySettings kPrivate{false, true, true};
  ASSERT_TRUE(save_notify_settings(path, kOff).has_value());

  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  // The reader runs without pause until the writer is done; reads being above zero shows that it
  // really overlapped the saves.
  std::thread reader([&] {
    while (!done.load()) {
      const auto seen = read_notify_settings(path);
      if (seen != kOff && seen != kPrivate) bad.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(save_notify_settings(path, i % 2 == 0 ? kPrivate : kOff).has_value());
  }
  done.store(true);
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace quorvan::settings

namespace quorvan::settings {
namespace {

TEST_F(SettingsFile, TheCacheReadsTheFileOnlyWhenItHasChanged) {
  const fs::path file = root_ / "chat-notify.json";
  NotifySettingsCache cache;
  // Missing files and absent paths give the defaults, and the cache must not keep them once a file
  // appears.
  EXPECT_EQ(cache.get(file), kDefaults) << "no file: the defaults";
  EXPECT_EQ(cache.get(std::nullopt), kDefaults) << "no path: the defaults";

  ASSERT_TRUE(save_notify_settings(file, NotifySettings{false, true, false}));
  EXPECT_EQ(cache.get(file), (NotifySettings{false, true, false})) << "a new file is read";

#if !defined(_WIN32)
  // Made unreadable: a change of the file's details counts too, and reading it fails.
  ::chmod(file.c_str(), 0);
  // Root may still read a file with mode 0, so the defaults are expected only when reading is
  // really denied.
  if (::access(file.c_str(), R_OK) != 0) {
    EXPECT_EQ(cache.get(file), kDefaults);
  }
  ::chmod(file.c_str(), 0600);
#endif

  ASSERT_TRUE(save_notify_settings(file, NotifySettings{true, false, true}));
  EXPECT_EQ(cache.get(file), (NotifySettings{true, false, true})) << "a saved change counts at once";

  fs::remove(file);
  // Removing the file takes the cache back to the defaults rather than keeping the last values it
  // read.
  EXPECT_EQ(cache.get(file), kDefaults) << "a removed file gives the defaults again";
}

// Another program may rewrite the file in place with content of the same size and then put the
// old modification time back; the next use must still see the new content, whether the rewrite
// comes at once or long after the last read.
TEST_F(SettingsFile, TheCacheSeesARewriteOfTheSameSizeWithTheOldModificationTime) {
  const fs::path file = root_ / "chat-notify.json";
  // The trailing space makes both contents 17 bytes, so the rewrite keeps the size; the first one
  // reads as the defaults because enabled is true.
  const std::string on = R"({"enabled":true} )";
  const std::string off = R"({"enabled":false})";
  ASSERT_EQ(on.size(), off.size());
  // The two pauses cover a rewrite that comes at once and one that comes after kStampSettleTime
  // has passed.
  for (const auto pause : {std::chrono::milliseconds(0), platform::kStampSettleTime + std::chrono::milliseconds(100)}) {
    SCOPED_TRACE(pause.count());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << on;
    NotifySettingsCache cache;
    EXPECT_EQ(cache.get(file), kDefaults);
    std::this_thread::sleep_for(pause);
    // A second get with the file unchanged must still give the same answer.
    EXPECT_EQ(cache.get(file), kDefaults);
    const auto modified = fs::last_write_time(file);
    const auto inode_before = platform::file_stamp(file).file;
    {
      // Opening with in and out neither truncates nor replaces the file, so the same file is
      // overwritten where it is.
      std::ofstream rewrite(file, std::ios::binary | std::ios::in | std::ios::out);
      rewrite << off;
    }
    // Putting back the old modification time leaves size and time as the cache last saw them; only
    // the content differs.
    fs::last_write_time(file, modified);
    // The file's identity is unchanged, so this is a same-file rewrite and not a replacement by a
    // new file.
    ASSERT_EQ(platform::file_stamp(file).file, inode_before) << "rewritten in place";
    EXPECT_EQ(cache.get(file), (NotifySettings{false, false, false}));
  }
}

}  // namespace
}  // namespace quorvan::settings
