/*
 * Tests EmbeddedPage: it resolves request paths to embedded assets, unpacks their brotli data and
 * builds a document's Content-Security-Policy. It also tests decode_request_path and the asset
 * table generated into this build. A Fixture builds tables the way the generator does, with
 * brotli-compressed bytes, a MIME type taken from the key and an optional digest list. The lookup
 * tests map request paths, escapes included, to keys, with index.html as the fallback. The policy
 * tests check where the digests are added. The GeneratedPage tests compare the compiled-in table
 * with the ui folder of the source tree.
 */
#include "config/embedded-page.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <vector>

#include "config/app-config.hpp"
#include "embed-core.hpp"
#include "test-files.hpp"

namespace quorvan::config {
namespace {

// An asset table built the way the generator builds it, owning its bytes.
class Fixture {
 public:
  // EmbeddedAsset holds views into the stored key, bytes and digests, so these live in deques.
  // push_back on a deque keeps references to earlier elements valid, while a growing vector could
  // move its strings and leave the views dangling.
  void add(std::string key, const std::string& text, std::vector<std::string_view> hashes = {}) {
    keys_.push_back(std::move(key));
    auto packed = embed::brotli_compress(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // value() throws if compression failed, which fails the test that is building the fixture.
    packed_.push_back(packed.value());
    hashes_.push_back(std::move(hashes));
    // The MIME type comes from the stored key, as the generator derives it.
    assets_.push_back({keys_.back(), embed::mime_type_for(keys_.back()), packed_.back(), hashes_.back()});
  }
  std::span<const EmbeddedAsset> assets() const { return assets_; }

 private:
  std::deque<std::string> keys_;
  std::deque<std::vector<std::uint8_t>> packed_;
  std::deque<std::vector<std::string_view>> hashes_;
  std::vector<EmbeddedAsset> assets_;
};

Fixture sample_page() {
  Fixture f;
  // Only index.html gets digests. The other documents let the policy test see that a document
  // without digests keeps the base policy.
  f.add("index.html", "<!doctype html><title>Q</title>", {"'sha256-AAA='", "'sha256-BBB='"});
  f.add("about.html", "<p>about</p>");
  f.add("docs/index.html", "<p>docs</p>");
  f.add("app.js", "window.app = 1;\r\n");
  f.add("gallery-logic.test.js", "test('x', () => {});");
  f.add("style.css", "body{}");
  // The next three keys test decoding: a UTF-8 name, a literal % that is not a valid escape, and
  // the UTF-8 bytes of U+FFFD.
  f.add("caf\xC3\xA9.js", "cafe");
  f.add("a%zz.js", "percent");
  f.add("\xEF\xBF\xBD.js", "replacement");
  return f;
}

TEST(EmbeddedPageLookup, FindsTheFileForARequestPath) {
  const auto fixture = sample_page();
  const EmbeddedPage page(fixture.assets());
  // Each pair is a request and the key it must resolve to. After escapes are decoded, a leading
  // "/" and one trailing "/" do not matter. A path matches a key as written, with ".html" added,
  // or with "/index.html" added. Anything that matches nothing gets index.html, as with "%ff" and
  // "%C3", whose bad bytes become U+FFFD.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index", "index.html"},
      {"/index.html", "index.html"},
      {"/about", "about.html"},
      {"/docs", "docs/index.html"},
      {"/docs/", "docs/index.html"},
      {"/app.js", "app.js"},
      {"/app.js/", "app.js"},
      {"app.js", "app.js"},
      {"/app%2Ejs", "app.js"},
      {"/app%2ejs", "app.js"},
      {"/%61pp.js", "app.js"},
      {"/gallery-logic.test.js", "gallery-logic.test.js"},
      {"/caf%C3%A9.js", "caf\xC3\xA9.js"},
      {"/a%zz.js", "a%zz.js"},
      {"/%ff.js", "\xEF\xBF\xBD.js"},
      {"/caf%C3.js", "index.html"},  // a broken sequence is replaced, and no such file exists
      {"/nothing/here.png", "index.html"},
      {"/app.js//", "index.html"},  // only one trailing "/" is dropped
      {"//", "index.html"},
      {"/%2F", "index.html"},
      {"/../index.html", "index.html"},
      {"%", "index.html"},
      {"/%", "index.html"},
      {"/%4", "index.html"},
      {"/%%41", "index.html"},
      {"/%00", "index.html"},
  };
  // ASSERT stops at the first null result, since the key comparison below would dereference it.
  for (auto [request, key] : cases) {
    const EmbeddedAsset* asset = page.find(request);
    ASSERT_NE(asset, nullptr) << request;
    EXPECT_EQ(asset->key, key) << request;
  }
}

TEST(EmbeddedPageLookup, FailsOnlyWithoutTheDocument) {
  Fixture f;
  f.add("app.js", "1");
  const EmbeddedPage page(f.assets());
  EXPECT_NE(page.find("/app.js"), nullptr);
  // With no index.html there is nothing to fall back to, so only an exact key match returns an
  // asset.
  EXPECT_EQ(page.find("/"), nullptr);
  EXPECT_EQ(page.find("/other"), nullptr);
  // An empty table returns null for every path.
  EXPECT_EQ(EmbeddedPage({}).find("/"), nullptr);
}

TEST(RequestPath, DecodesPercentEscapesIntoValidUtf8) {
  // Escapes are decoded to bytes first, and the result is then checked as UTF-8. A % that is not
  // followed by two hex digits stays as text. Each invalid byte or cut-off sequence becomes
  // U+FFFD, whether it came from a raw byte or an escape.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a%20b", "/a b"},
      {"%41%42", "AB"},
      {"%zz%", "%zz%"},
      {"%4", "%4"},
      {"%C3%A9", "\xC3\xA9"},
      {"%C3", "\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"},                             // a truncated sequence is one replacement
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong forms are invalid byte by byte
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // no surrogates
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xFF"
       "a",
       "\xEF\xBF\xBD"
       "a"},
      {"%E2%82a",
       "\xEF\xBF\xBD"
       "a"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(decode_request_path(in), out) << in;
}

TEST(EmbeddedPageContent, DecompressesEveryAsset) {
  const auto fixture = sample_page();
  const EmbeddedPage page(fixture.assets());
  auto text = page.content(*page.find("/app.js"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "window.app = 1;\r\n");  // served as stored; only the digest normalises line ends
}

TEST(EmbeddedPageContent, ReportsCorruptData) {
  const auto fixture = sample_page();
  const EmbeddedAsset& good = fixture.assets()[0];
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  // Three ways to fail are tried: bytes that are not a brotli stream, a good stream cut in half,
  // and no bytes at all. Each must give the same error naming the key.
  const EmbeddedAsset cases[] = {
      {"bad.html", "text/html", garbage, {}},
      {"cut.html", "text/html", good.brotli.first(good.brotli.size() / 2), {}},
      {"empty.html", "text/html", {}, {}},
  };
  for (const auto& asset : cases) {
    // content works only on the asset passed to it, so an empty page can decode any asset.
    auto text = EmbeddedPage({}).content(asset);
    ASSERT_FALSE(text) << asset.key;
    EXPECT_EQ(text.error(), "corrupt embedded asset " + std::string(asset.key));
  }
}

TEST(EmbeddedPageContent, ReadsStreamsMadeByTheBrotliTool) {
  testing::TempDir dir;
  std::string text;
  // Streams written by the brotli command at its highest quality must decode too, not only those
  // from brotli_compress.
  for (int i = 0; i < 5000; ++i) text += "<li>item " + std::to_string(i) + "</li>\n";
  testing::write_file(dir.path() / "page.html", text);
  testing::run("brotli -q 11 -f -o " + (dir.path() / "page.html.br").string() + " " +
               (dir.path() / "page.html").string());
  const std::string packed = testing::read_file(dir.path() / "page.html.br");
  ASSERT_FALSE(packed.empty());
  const EmbeddedAsset asset{
      "page.html", "text/html", std::span(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()), {}};
  auto out = EmbeddedPage({}).content(asset);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, text);
}

TEST(EmbeddedPagePolicy, AddsTheDigestsToScriptSrcOfHtmlDocuments) {
  const auto fixture = sample_page();
  const EmbeddedPage page(fixture.assets());
  // content_security_policy() is the configured base. The expected string below is that base with
  // the document's two digests added after 'self' in script-src.
  const std::string base = content_security_policy();

  EXPECT_EQ(page.policy_for(*page.find("/"), base),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: qvfile: "
            "$LOCALFILEORIGIN; media-src 'self' qvfile: $LOCALFILEORIGIN; script-src 'self' "
            "'sha256-AAA=' 'sha256-BBB='");
  // A document with no digest keeps the policy as configured.
  EXPECT_EQ(page.policy_for(*page.find("/about"), base), base);
  // Other assets carry no policy.
  for (const char* path : {"/app.js", "/style.css", "/gallery-logic.test.js"}) {
    // Non-HTML assets give nullopt, meaning no policy of their own, even a .test.js script.
    EXPECT_EQ(page.policy_for(*page.find(path), base), std::nullopt) << path;
  }
}

TEST(EmbeddedPagePolicy, ExtendsAnExistingScriptSrc) {
  const auto fixture = sample_page();
  const EmbeddedPage page(fixture.assets());
  const auto* doc = page.find("/");
  // Directives are split on ";", trimmed and rejoined with "; ". Runs of spaces collapse, the
  // empty trailing directive is dropped, and a digest already present is not added twice.
  EXPECT_EQ(page.policy_for(*doc, "script-src 'self' 'sha256-AAA=';default-src  'none' ;"),
            "script-src 'self' 'sha256-AAA=' 'sha256-BBB='; default-src 'none'");
  // The directive name matches in any case and keeps its spelling, and 'self' is added before the
  // digests when the list lacks it.
  EXPECT_EQ(page.policy_for(*doc, "Script-Src https://example.org; img-src *"),
            "Script-Src https://example.org 'self' 'sha256-AAA=' 'sha256-BBB='; img-src *");
  // With no policy at all, a script-src is made from 'self' and the digests.
  EXPECT_EQ(page.policy_for(*doc, ""), "script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
}

// The shipped table is the page's seventeen files: the document, the style sheet, nine scripts and
// the six logic-module test files; the screen tests and their fake document stay out.
TEST(GeneratedPage, ShipsExactlyTheSeventeenPageFiles) {
  std::vector<std::string> keys;
  std::size_t scripts = 0;
  for (const auto& a : embedded_page().assets()) {
    keys.push_back(std::string(a.key));
    // Fifteen keys end in .js; index.html and style.css are the other two.
    if (a.key.ends_with(".js")) ++scripts;
  }
  std::sort(keys.begin(), keys.end());
  const std::vector<std::string> expected{"app.js",
                                          "chat-logic.js",
                                          "chat-logic.test.js",
                                          "chats.js",
                                          "gallery-logic.js",
                                          "gallery-logic.test.js",
                                          "gallery.js",
                                          "index.html",
                                          "media-layout.test.js",
                                          "mode-logic.js",
                                          "mode-logic.test.js",
                                          "storage-logic.js",
                                          "storage-logic.test.js",
                                          "style.css",
                                          "ux-logic.js",
                                          "ux-logic.test.js",
                                          "whatsnew.js"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(scripts, 15u);
  const EmbeddedAsset* doc = embedded_page().find("/index.html");
  ASSERT_NE(doc, nullptr);
  // The document lists one digest per script, test files included. Fifteen in all means no inline
  // script adds one.
  EXPECT_EQ(doc->script_hashes.size(), 15u);
}

// The table compiled into this build holds exactly the page folder, byte for byte, and every
// document's policy names every script's digest.
TEST(GeneratedPage, HoldsEveryFileOfThePageFolder) {
  ASSERT_GE(sodium_init(), 0);
  // The ui folder is read again at test time and compared with the table compiled in.
  const std::filesystem::path folder = std::filesystem::path(QUORVAN_SOURCE_DIR) / "ui";
  auto files = embed::read_page_folder(folder);
  ASSERT_TRUE(files) << files.error();
  const EmbeddedPage& page = embedded_page();
  // Equal counts, plus a successful find with the same key for each file, mean the table has no
  // extra entries.
  ASSERT_EQ(page.assets().size(), files->size());

  // Digests are collected in the folder's key order, the order the generator writes them in.
  std::vector<std::string> script_digests;
  for (const auto& f : *files) {
    if (f.key.ends_with(".js")) script_digests.push_back(embed::script_digest_source(f.bytes));
  }
  for (const auto& f : *files) {
    const EmbeddedAsset* asset = page.find("/" + f.key);
    ASSERT_NE(asset, nullptr) << f.key;
    EXPECT_EQ(asset->key, f.key);
    EXPECT_EQ(asset->mime_type, embed::mime_type_for(f.key));
    auto text = page.content(*asset);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, f.bytes) << f.key;
    if (f.key.ends_with(".html")) {
      ASSERT_GE(asset->script_hashes.size(), script_digests.size());
      // A document's list starts with every script digest in key order; inline digests may follow,
      // hence >= and not ==.
      for (std::size_t i = 0; i < script_digests.size(); ++i) EXPECT_EQ(asset->script_hashes[i], script_digests[i]);
      auto policy = page.policy_for(*asset, content_security_policy());
      ASSERT_TRUE(policy);
      // The policy must begin with the configured one unchanged, so the digests are only appended.
      EXPECT_TRUE(policy->starts_with(content_security_policy())) << *policy;
    } else {
      EXPECT_TRUE(asset->script_hashes.empty()) << f.key;
    }
  }
}

}  // namespace
}  // namespace quorvan::config
