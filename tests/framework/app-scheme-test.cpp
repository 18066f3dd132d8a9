/*
 * Checks how requests on the app scheme are answered from an embedded page: path handling, content
 * types, falling back to the document, host matching and the origin test is_app_origin. It also
 * checks the Content-Security-Policy, built from a base policy plus the document's script digests.
 * One static TestPage with four assets serves every test. answer_app_request takes that page, the
 * base policy, the request host and the path. with_local_file_origin, which fills in the
 * $LOCALFILEORIGIN placeholder, is tested on its own.
 */
#include "framework/app-scheme.hpp"

#include "test-page.hpp"

#include <gtest/gtest.h>

namespace quorvan::framework {
namespace {

using testing::TestPage;

// The base policy arrives with the local file origin already filled in. It has no script-src,
// which the tests expect to be added from the document's digests.
constexpr std::string_view kBase =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: qvfile: http://127.0.0.1:40123; "
    "media-src 'self' qvfile: http://127.0.0.1:40123";

// Built once on first use and shared by every test. index.html lists two script digests and the
// other assets list none.
const TestPage& page() {
  static TestPage page({
      {"index.html",
       "text/html",
       "<!doctype html><title>t</title><script src=\"app.js\"></script>",
       {"'sha256-AAAA'", "'sha256-BBBB'"}},
      {"app.js", "text/javascript", "document.title += '-own';", {}},
      {"style.css", "text/css", "body{}", {}},
      {"logo.png", "image/png", std::string("\x89PNG\r\n\x1a\n\0\1", 10), {}},
  });
  return page;
}

// Returns the value of the first header whose name matches exactly, case included, or the marker
// <absent> when none does.
std::string header(const SchemeResponse& r, std::string_view name) {
  for (const auto& [key, value] : r.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

TEST(AppScheme, AnswersEachPathWithItsFileTypeAndPolicy) {
  struct Case {
    std::string_view path;
    int status;
    std::string_view content_type;
    std::string_view body_start;
    bool has_policy;
  };
  // Query and fragment are dropped, a trailing slash is tolerated and percent-escapes are decoded
  // (app%2Ejs reaches app.js). An unknown or undecodable path falls back to index.html with status
  // 200, and only the HTML document carries a policy.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<!doctype html>", true},
      {"", 200, "text/html; charset=utf-8", "<!doctype html>", true},
      {"/index", 200, "text/html; charset=utf-8", "<!doctype html>", true},
      {"/app.js", 200, "text/javascript; charset=utf-8", "document.title", false},
      {"/app.js/", 200, "text/javascript; charset=utf-8", "document.title", false},
      {"/app%2Ejs", 200, "text/javascript; charset=utf-8", "document.title", false},
      {"/app.js?v=2#x", 200, "text/javascript; charset=utf-8", "document.title", false},
      {"/style.css", 200, "text/css; charset=utf-8", "body{}", false},
      {"/logo.png", 200, "image/png", "\x89PNG", false},
      {"/no/such/file", 200, "text/html; charset=utf-8", "<!doctype html>", true},
      {"/%FF%FE", 200, "text/html; charset=utf-8", "<!doctype html>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    // "app" is the host that gets served; other hosts are refused in a later test.
    auto r = answer_app_request(page().page(), kBase, "app", c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.content_type);
    // The type travels among the headers too: under nosniff the engine refuses scripts without it.
    EXPECT_EQ(header(r, "Content-Type"), c.content_type);
    EXPECT_TRUE(r.body.starts_with(c.body_start)) << r.body;
    EXPECT_EQ(header(r, "Content-Security-Policy") != "<absent>", c.has_policy);
  }
}

TEST(AppScheme, TheDocumentCarriesTheBasePolicyWithItsScriptDigests) {
  auto r = answer_app_request(page().page(), kBase, "app", "/index.html");
  std::string policy = header(r, "Content-Security-Policy");
  for (std::string_view directive :
       {"default-src 'self'", "style-src 'self' 'unsafe-inline'", "img-src 'self' data: qvfile: http://127.0.0.1:40123",
        "media-src 'self' qvfile: http://127.0.0.1:40123", "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'"}) {
    // Directives are searched for as substrings, so this test does not fix their order in the
    // policy.
    EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
  }
}

TEST(AppScheme, TheLocalFileOriginIsPutInAsTheExactOriginOrLeftOut) {
  struct Case {
    std::string_view policy;
    std::string_view origin;
    std::string_view served;
  };
  // With an empty origin, the placeholder is removed together with the space before it, leaving
  // "qvfile:;" and a trailing "qvfile:".
  const Case cases[] = {
      {"img-src 'self' qvfile: $LOCALFILEORIGIN; media-src qvfile: $LOCALFILEORIGIN", "http://127.0.0.1:40123",
       "img-src 'self' qvfile: http://127.0.0.1:40123; media-src qvfile: http://127.0.0.1:40123"},
      {"img-src 'self' qvfile: $LOCALFILEORIGIN; media-src qvfile: $LOCALFILEORIGIN", "",
       "img-src 'self' qvfile:; media-src qvfile:"},
      {"media-src $LOCALFILEORIGIN 'self'", "http://127.0.0.1:1", "media-src http://127.0.0.1:1 'self'"},
      // Only a whole source stands for the origin.
      {"img-src x$LOCALFILEORIGIN $LOCALFILEORIGINS", "http://127.0.0.1:1",
       "img-src x$LOCALFILEORIGIN $LOCALFILEORIGINS"},
      {"default-src 'self'", "http://127.0.0.1:1", "default-src 'self'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_local_file_origin(c.policy, c.origin), c.served) << c.policy;
  }
}

TEST(AppScheme, RefusesOtherHostsAndReportsACorruptFile) {
  // Host comparison ignores case: "APP" is served, while "evil" gets 404.
  EXPECT_EQ(answer_app_request(page().page(), kBase, "evil", "/index.html").status, 404);
  EXPECT_EQ(answer_app_request(page().page(), kBase, "APP", "/index.html").status, 200);

  // An index.html whose stored bytes the page cannot read yields status 500 and no policy header.
  static const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
  static const config::EmbeddedAsset broken[] = {{"index.html", "text/html", garbage, {}}};
  config::EmbeddedPage bad(broken);
  auto r = answer_app_request(bad, kBase, "app", "/");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(header(r, "Content-Security-Policy"), "<absent>");
}

TEST(AppScheme, OnlyTheAppOriginIsItsOwn) {
  struct Case {
    std::string_view uri;
    bool own;
  };
  // Only the quorvan scheme with host app counts, case-insensitively, written with // and no port.
  // Subdomains, shorter hosts, the opaque form, other schemes and the empty string are all
  // rejected.
  const Case cases[] = {
      {"quorvan://app/index.html", true},     {"quorvan://app", true},       {"QUORVAN://APP/x?y#z", true},
      {"quorvan://app.evil.example/", false}, {"quorvan://ap/", false},      {"quorvan://app:80/", false},
      {"quorvan:app/index.html", false},      {"https://app/", false},       {"about:blank", false},
      {"data:text/html,<p>x</p>", false},     {"file:///etc/passwd", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_origin(c.uri), c.own) << c.uri;
}

}  // namespace
}  // namespace quorvan::framework
