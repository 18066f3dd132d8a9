// The release server's manifest: what makes it valid, which installer this platform takes, and
// when an answer offers an update.
#include "framework/update-keys.hpp"
#include "framework/update-manifest.hpp"
#include "support/rfc3339.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::framework {
namespace {

// Table-driven checks of the update path: a body is parsed into a version and per-platform
// entries, one entry is chosen by walking an ordered list of platform keys, and a server answer of
// status and body becomes an offer only when it names a version newer than the running one. The
// keys come from a base platform plus the install kind read from a file beside the program. kKeys
// is the list every choice here uses: the kind-qualified key first, so it is preferred, then the
// bare platform key.
const std::vector<std::string> kKeys = {"linux-x86_64-run", "linux-x86_64"};

// Builds the same url and signature that platform() writes for this name, so an expected entry can
// be compared whole with the chosen one.
UpdateEntry entry(const std::string& name) { return {"https://dl.example/" + name, "sig-" + name}; }

// Returns one JSON member, key plus object, not a whole document; callers join members with commas
// and wrap them in the platforms object.
std::string platform(const std::string& key, const std::string& name) {
  return "\"" + key + "\":{\"url\":\"https://dl.example/" + name + "\",\"signature\":\"sig-" + name + "\"}";
}

TEST(UpdateManifest, ValidFormsAndTheInstallerChosen) {
  struct Case {
    const char* name;
    std::string body;
    std::string version;
    UpdateEntry chosen;
  };
  // The first case lists the plain key before the kind key, showing that the order of kKeys
  // decides and the order in the body does not. The last shows that an unchosen platform is
  // ignored only while it is itself well formed; the invalid cases below fail on a bad entry for
  // any platform.
  const std::vector<Case> cases = {
      {"kind key wins",
       "{\"version\":\"1.0.0\",\"platforms\":{" + platform("linux-x86_64", "plain") + "," +
           platform("linux-x86_64-run", "run") + "}}",
       "1.0.0", entry("run")},
      {"plain key alone", "{\"version\":\"1.0.0\",\"platforms\":{" + platform("linux-x86_64", "plain") + "}}", "1.0.0",
       entry("plain")},
      {"name in place of version",
       "{\"name\":\"2.1.0-beta.2+7\",\"platforms\":{" + platform("linux-x86_64", "p") + "}}", "2.1.0-beta.2+7",
       entry("p")},
      {"leading v's removed", "{\"version\":\"vv3.0.1\",\"platforms\":{" + platform("linux-x86_64", "p") + "}}",
       "3.0.1", entry("p")},
      {"single-platform form", R"({"version":"1.2.3","url":"https://dl.example/one","signature":"sig-one"})", "1.2.3",
       entry("one")},
      {"scheme in capitals", R"({"version":"1.2.3","url":"HTTPS://dl.example/one","signature":"sig-one"})", "1.2.3",
       UpdateEntry{"HTTPS://dl.example/one", "sig-one"}},
      {"platforms win over top-level url",
       "{\"version\":\"1.0.0\",\"url\":\"https://dl.example/top\",\"signature\":\"sig-top\",\"platforms\":{" +
           platform("linux-x86_64", "p") + "}}",
       "1.0.0", entry("p")},
      {"notes, pub_date and unknown members",
       "{\"version\":\"1.0.0\",\"notes\":\"n\",\"pub_date\":\"2026-12-01T09:30:00.25+02:00\",\"extra\":[1],"
       "\"platforms\":{" +
           platform("linux-x86_64", "p") + "}}",
       "1.0.0", entry("p")},
      {"other platforms ignored when valid",
       "{\"version\":\"1.0.0\",\"platforms\":{" + platform("windows-x86_64-nsis", "w") + "," +
           platform("linux-x86_64", "p") + "}}",
       "1.0.0", entry("p")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = parse_update_manifest(c.body);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    // Versions are compared as text, so pre-release and build parts must survive parsing while
    // leading v's are dropped: vv3.0.1 comes back as 3.0.1.
    EXPECT_EQ(support::to_string(manifest->version), c.version);
    auto chosen = choose_update_entry(*manifest, kKeys);
    ASSERT_TRUE(chosen.has_value()) << chosen.error();
    EXPECT_EQ(*chosen, c.chosen);
  }
}

TEST(UpdateManifest, InvalidManifests) {
  // A well-formed linux-x86_64 member, added to bodies whose fault lies elsewhere so the only
  // error left is the one under test.
  const std::string good = platform("linux-x86_64", "p");
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // Every text shares one prefix, and entry errors name their place as a dotted path such as
  // platforms.<key>.url. Only https with a host passes as a url, and a version of nothing but v's
  // counts as not semantic.
  const std::vector<Case> cases = {
      {"not JSON", "{", "invalid update manifest: not JSON"},
      {"not an object", "[]", "invalid update manifest: not an object"},
      {"no version", "{\"platforms\":{" + good + "}}", "invalid update manifest: version is missing"},
      {"version not text", "{\"version\":1,\"platforms\":{" + good + "}}",
       "invalid update manifest: version is not text"},
      {"version not semantic", "{\"version\":\"1.0\",\"platforms\":{" + good + "}}",
       "invalid update manifest: invalid semantic version: expected major.minor.patch"},
      {"only v's", "{\"version\":\"vvv\",\"platforms\":{" + good + "}}",
       "invalid update manifest: invalid semantic version: expected major.minor.patch"},
      {"bad pub_date", "{\"version\":\"1.0.0\",\"pub_date\":\"2026-02-30T00:00:00Z\",\"platforms\":{" + good + "}}",
       "invalid update manifest: pub_date is not an RFC 3339 date-time"},
      {"platforms not an object", R"({"version":"1.0.0","platforms":[]})",
       "invalid update manifest: platforms is not an object"},
      {"another platform without signature",
       "{\"version\":\"1.0.0\",\"platforms\":{" + good + ",\"darwin-aarch64\":{\"url\":\"https://dl.example/m\"}}}",
       "invalid update manifest: platforms.darwin-aarch64.signature is missing"},
      {"entry url not absolute", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"/dl/p","signature":"s"}}})",
       "invalid update manifest: platforms.linux-x86_64.url is not an https address"},
      {"entry over plain http",
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"http://dl.example/p","signature":"s"}}})",
       "invalid update manifest: platforms.linux-x86_64.url is not an https address"},
      {"another platform's entry over plain http",
       "{\"version\":\"1.0.0\",\"platforms\":{" + good +
           R"(,"windows-x86_64":{"url":"http://dl.example/w","signature":"s"}}})",
       "invalid update manifest: platforms.windows-x86_64.url is not an https address"},
      {"single form over ftp", R"({"version":"1.0.0","url":"ftp://dl.example/x","signature":"s"})",
       "invalid update manifest: url is not an https address"},
      {"https without a host", R"({"version":"1.0.0","url":"https:///x","signature":"s"})",
       "invalid update manifest: url is not an https address"},
      {"single form without url", R"({"version":"1.0.0","signature":"s"})", "invalid update manifest: url is missing"},
      {"single form without signature", R"({"version":"1.0.0","url":"https://dl.example/x"})",
       "invalid update manifest: signature is missing"},
      {"notes not text", "{\"version\":\"1.0.0\",\"notes\":3,\"platforms\":{" + good + "}}",
       "invalid update manifest: notes is not text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = parse_update_manifest(c.body);
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error(), c.error);
  }
}

TEST(UpdateManifest, NoInstallerForThisPlatform) {
  auto manifest =
      parse_update_manifest("{\"version\":\"1.0.0\",\"platforms\":{" + platform("windows-x86_64-nsis", "w") + "}}");
  ASSERT_TRUE(manifest.has_value());
  // The manifest parses, since its windows entry is well formed; only the choice fails.
  auto chosen = choose_update_entry(*manifest, kKeys);
  ASSERT_FALSE(chosen.has_value());
  // The error lists every key tried, joined by comma and space in the order given.
  EXPECT_EQ(chosen.error(), "the update manifest has no installer for linux-x86_64-run, linux-x86_64");
}

TEST(UpdateKeys, KindFirstThenThePlatformAlone) {
  struct Case {
    std::string_view base;
    std::optional<std::string> kind;
    std::vector<std::string> keys;
  };
  // A kind that is absent or empty gives the base key alone; any other kind gives base-kind first,
  // then the base key.
  const std::vector<Case> cases = {
      {kLinuxX86_64, "run", {"linux-x86_64-run", "linux-x86_64"}},
      {kLinuxX86_64, std::nullopt, {"linux-x86_64"}},
      {kLinuxX86_64, "", {"linux-x86_64"}},
      {kWindowsX86_64, "nsis", {"windows-x86_64-nsis", "windows-x86_64"}},
      {kWindowsX86_64, "msi", {"windows-x86_64-msi", "windows-x86_64"}},
      {kWindowsX86_64, std::nullopt, {"windows-x86_64"}},
  };
  for (const Case& c : cases) EXPECT_EQ(update_platform_keys(c.base, c.kind), c.keys);
}

// The kind the installer wrote beside the program: one word of [a-z0-9], anything else is none.
TEST(UpdateKeys, InstallKindBesideTheProgram) {
  // The folder name carries the seed gtest reports for the run; the folder is removed at the end.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("install-kind-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(folder);
  // With no install-kind file the answer is none, not an error.
  EXPECT_EQ(read_install_kind(folder), std::nullopt) << "no file";
  // Surrounding spaces and a trailing newline or CR LF are trimmed; capitals, a hyphen, path
  // characters and an empty file all read as none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"nsis", "nsis"},       {"run\n", "run"},        {"  msi\r\n", "msi"},   {"", std::nullopt},
      {"NSIS", std::nullopt}, {"ns-is", std::nullopt}, {"../x", std::nullopt},
  };
  for (const auto& [text, kind] : cases) {
    // The temporary stream is flushed and closed by the end of this statement, so the read below
    // sees the new text; trunc drops the previous case's longer text and binary keeps \r\n as
    // written.
    std::ofstream(folder / "install-kind", std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(read_install_kind(folder), kind) << text;
  }
  std::filesystem::remove_all(folder);
}

TEST(UpdateAnswer, StatusAndVersionRule) {
  // The running version is 1.2.3 with its two trailing parts empty, so any pre-release of 1.2.3
  // ranks below it.
  const support::SemVer running{1, 2, 3, {}, {}};
  // The only entry is linux-x86_64 with name p, so every offer must carry entry("p").
  auto body = [](const std::string& version) {
    return "{\"version\":\"" + version + "\",\"platforms\":{" + platform("linux-x86_64", "p") + "}}";
  };
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::optional<std::string> offered;  // the version offered; nullopt: nothing
    std::optional<std::string> error;
  };
  // Any 2xx reads the body, 203 included, except that 204 with an empty body is simply no offer;
  // every other status, redirects too, is an error naming the number. 1.2.3+9 is offered though
  // only its build metadata differs, while 1.2.3-rc.1 ranks below 1.2.3 and is not.
  const std::vector<Case> cases = {
      {"greater patch", 200, body("1.2.4"), "1.2.4", {}},
      {"greater with a v", 200, body("v1.3.0"), "1.3.0", {}},
      {"equal", 200, body("1.2.3"), {}, {}},
      {"equal but for build metadata", 200, body("1.2.3+9"), "1.2.3+9", {}},
      {"lower", 200, body("1.2.2"), {}, {}},
      {"pre-release of the running version", 200, body("1.2.3-rc.1"), {}, {}},
      {"pre-release of the next version", 200, body("1.2.4-rc.1"), "1.2.4-rc.1", {}},
      {"other 2xx", 203, body("2.0.0"), "2.0.0", {}},
      {"no content", 204, "", {}, {}},
      {"not found", 404, body("2.0.0"), {}, "the release server answered with status 404"},
      {"server error", 500, "", {}, "the release server answered with status 500"},
      {"redirect not followed", 302, "", {}, "the release server answered with status 302"},
      {"2xx without a manifest", 200, "", {}, "invalid update manifest: not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two layers: the outer result holds an error or a success, the inner optional holds an offer
    // or nothing.
    auto answer = read_update_answer(c.status, c.body, running, kKeys);
    if (c.error) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error();
    if (!c.offered) {
      EXPECT_FALSE(answer->has_value());
    } else {
      ASSERT_TRUE(answer->has_value());
      EXPECT_EQ((*answer)->version, *c.offered);
      EXPECT_EQ((*answer)->entry, entry("p"));
    }
  }
}

TEST(Rfc3339, DateTimes) {
  // Accepted: Z or z as offset, t as separator, a leap second, fractional seconds, a numeric
  // offset with a colon, and year 0001.
  for (const char* good : {"2026-12-01T09:30:00Z", "2024-02-29T23:59:60z", "2026-12-01t09:30:00.123456-05:30",
                           "0001-01-01T00:00:00+00:00"}) {
    EXPECT_TRUE(support::is_rfc3339_date_time(good)) << good;
  }
  // Refused: a date alone, a space for T, month 13, a leap day outside a leap year, hour 24, no
  // offset, a dot without digits, an offset without its colon, trailing space, and a two-digit
  // year.
  for (const char* bad : {"", "2026-12-01", "2026-12-01 09:30:00Z", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
                          "2026-12-01T24:00:00Z", "2026-12-01T09:30:00", "2026-12-01T09:30:00.Z",
                          "2026-12-01T09:30:00+0200", "2026-12-01T09:30:00Z ", "26-12-01T09:30:00Z"}) {
    EXPECT_FALSE(support::is_rfc3339_date_time(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvan::framework
