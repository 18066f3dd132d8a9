/*
 * Checks the page-embedding helpers against outside tools and fixed inputs. Script digests are
 * compared with the sha256sum command, and brotli output is unpacked by the brotli command. MIME
 * types, inline-script extraction, page-folder reading and the generated C++ table are checked on
 * small hand-made cases. Each test that writes files gets its own TempDir, which is removed
 * afterwards. Tests that use libsodium call sodium_init first. The last test runs the built tool
 * as its own process and judges it only by exit status and the file it writes.
 */
#include "embed-core.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

#include "test-files.hpp"

namespace quorvan::embed {
namespace {

using config::testing::read_file;
using config::testing::run;
using config::testing::TempDir;
using config::testing::write_file;

// The digest as sha256sum sees the LF-normalised file, turned into a policy source.
std::string sha256sum_source(const std::filesystem::path& file) {
  // sha256sum prints 64 hex digits and then the file name, so only the digits are kept. If the
  // command fails, substr returns whatever shorter text there is, and the decode below then fails.
  std::string hex = run("sha256sum " + file.string()).substr(0, 64);
  unsigned char bin[32];
  std::size_t len = 0;
  // A decode error, or a digest that is not exactly 32 bytes, gives an empty result, which then
  // fails the size assertion in the caller.
  if (sodium_hex2bin(bin, sizeof bin, hex.c_str(), hex.size(), nullptr, &len, nullptr) != 0 || len != 32) return "";
  // The macro sizes the buffer for 32 bytes in standard base64 plus the terminating NUL.
  char b64[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, bin, sizeof bin, sodium_base64_VARIANT_ORIGINAL);
  // The quotes and the "sha256-" prefix around 44 base64 characters give the 53-character form
  // that the test checks.
  return "'sha256-" + std::string(b64) + "'";
}

TEST(ScriptDigest, MatchesSha256sumOfTheFileWithLineFeedEnds) {
  ASSERT_GE(sodium_init(), 0);
  TempDir dir;
  // Each CR LF pair becomes LF. The lone CR, the lone LF and the escaped \r\n text inside the
  // string literal stay as they are. The closing CR CR LF keeps its first CR, because only its
  // last two characters form a pair.
  const std::string crlf = "window.A = 1;\r\nconst s = \"\\r\\n\";\r\n// lone \r stays, lone \n too\r\n\r\r\n";
  // One pass over the CR LF pairs of the original, as a plain text replacement makes it.
  const std::string lf = "window.A = 1;\nconst s = \"\\r\\n\";\n// lone \r stays, lone \n too\n\r\n";
  EXPECT_EQ(normalise_line_ends(crlf), lf);
  // The expected digest is taken from the LF form on disk, so sha256sum never sees a CR LF.
  write_file(dir.path() / "lf.js", lf);

  const std::string expected = sha256sum_source(dir.path() / "lf.js");
  // An empty result from sha256sum_source fails here instead of being compared as if it were a
  // digest.
  ASSERT_EQ(expected.size(), 53u);
  // The CR LF input can match only if script_digest_source normalises line ends before hashing.
  EXPECT_EQ(script_digest_source(crlf), expected);
  // A file already in LF form is hashed as it is.
  write_file(dir.path() / "plain.js", "a();\nb();\n");
  EXPECT_EQ(script_digest_source("a();\nb();\n"), sha256sum_source(dir.path() / "plain.js"));
  // The empty script has the well-known digest.
  EXPECT_EQ(script_digest_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(BrotliCompress, RoundTripsThroughTheBrotliTool) {
  TempDir dir;
  std::string text;
  // Multiplying by 7919 modulo 1000 spreads the numbers but keeps them few. Each line also carries
  // a two-byte UTF-8 character and CR LF, so the text repeats enough to pack well.
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " \xc3\xa9\r\n";
  // The explicit length 15 keeps the leading NUL, where a plain C-string constructor would stop.
  text += std::string("\0\x01\xff binary tail", 15);
  // The empty input is round-tripped too; it skips only the ratio check.
  for (const std::string& input : {text, std::string()}) {
    auto packed = brotli_compress(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    ASSERT_TRUE(packed) << packed.error();
    if (!input.empty()) {
      EXPECT_LT(packed->size(), input.size() / 4);
    }
    write_file(dir.path() / "x.br", std::string_view(reinterpret_cast<const char*>(packed->data()), packed->size()));
    // -f lets the second loop pass overwrite the output left by the first.
    run("brotli -d -f -o " + (dir.path() / "x.out").string() + " " + (dir.path() / "x.br").string());
    EXPECT_EQ(read_file(dir.path() / "x.out"), input);
  }
}

TEST(MimeType, FollowsTheExtension) {
  // Matching ignores case and looks only at the last extension. "DATA.JSON" and "p.PNG" match,
  // "archive.js.gz" falls to the default, and "js" alone has no dot and so no extension.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html"},
      {"style.css", "text/css"},
      {"app.js", "text/javascript"},
      {"a.test.js", "text/javascript"},
      {"DATA.JSON", "application/json"},
      {"logo.svg", "image/svg+xml"},
      {"p.PNG", "image/png"},
      {"f.woff2", "font/woff2"},
      {"README", "application/octet-stream"},
      {"archive.js.gz", "application/octet-stream"},
      {"js", "application/octet-stream"},
  };
  for (auto [name, type] : cases) EXPECT_EQ(mime_type_for(name), type) << name;
}

TEST(InlineScripts, TakesOnlyScriptsWithoutSource) {
  // Only bodies of script tags without a src attribute count. The tag name matches in any case, a
  // quoted attribute value may hold >, and the commented-out script is skipped. "<scripts>" is not
  // a script tag, and neither the empty script nor the unterminated one adds anything.
  const std::string html =
      "<!doctype html><html><head>\n"
      "<script src=\"app.js\"></script>\n"
      "<SCRIPT type='module'>import './x.js';</SCRIPT>\n"
      "<!-- <script>commented()</script> -->\n"
      "<script data-x=\"a>b\" >one();</script>\n"
      "<script defer src=chats.js></script>\n"
      "<scripts>not a script</scripts>\n"
      "<script></script>\n"
      "<script>unterminated(";
  const std::vector<std::string_view> expected{"import './x.js';", "one();"};
  EXPECT_EQ(inline_scripts(html), expected);
  // Empty input, and tags cut off inside the tag or inside a quoted value, give an empty list.
  EXPECT_TRUE(inline_scripts("").empty());
  EXPECT_TRUE(inline_scripts("<script").empty());
  EXPECT_TRUE(inline_scripts("<script a='").empty());
}

TEST(PageFolder, ReadsEveryFileAtAnyDepthSortedByKey) {
  TempDir dir;
  write_file(dir.path() / "index.html", "<p>");
  write_file(dir.path() / "app.js", "1");
  write_file(dir.path() / "img" / "deep" / "a b.png", "png");
  write_file(dir.path() / ".hidden", "h");
  // Keys are paths relative to the folder with / separators, sorted byte-wise. The dot file is
  // kept and sorts first.
  auto files = read_page_folder(dir.path());
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> keys;
  for (const auto& f : *files) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{".hidden", "app.js", "img/deep/a b.png", "index.html"}));
  // Index 2 is the PNG in that sorted order.
  EXPECT_EQ((*files)[2].bytes, "png");

  // The page's own tests and their helpers are never embedded; a deeper folder of that name is.
  write_file(dir.path() / "tests" / "page.test.js", "t");
  write_file(dir.path() / "img" / "tests" / "b.png", "b");
  auto without_tests = read_page_folder(dir.path());
  ASSERT_TRUE(without_tests) << without_tests.error();
  keys.clear();
  for (const auto& f : *without_tests) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{".hidden", "app.js", "img/deep/a b.png", "img/tests/b.png", "index.html"}));

  // A folder that does not exist is not an error; it reads as an empty page.
  auto none = read_page_folder(dir.path() / "missing");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(PageSource, EmptyPageGivesAnEmptyTable) {
  auto source = page_source({});
  ASSERT_TRUE(source);
  // With no files, the generated source still defines the table function, returning an empty
  // table.
  EXPECT_NE(source->find("generated_page_assets() { return {}; }"), std::string::npos);
}

TEST(PageSource, GivesEachDocumentEveryScriptDigestThenItsOwn) {
  ASSERT_GE(sodium_init(), 0);
  // a.js ends in CR LF, so its digest must be of the normalised text. The second key holds a quote
  // and a question mark to exercise escaping.
  const std::vector<PageFile> files{
      {"a.js", "a();\r\n"},
      {"b/q\"uote?.js", "b();"},
      {"index.html", "<script src=a.js></script><script>inline();</script>"},
      {"style.css", "body{}"},
  };
  auto source = page_source(files);
  ASSERT_TRUE(source) << source.error();
  const std::string a = script_digest_source("a();\n");
  const std::string b = script_digest_source("b();");
  const std::string inline_digest = script_digest_source("inline();");
  // Only the document gets a digest list, in this order: the scripts by key, then its inline one.
  const auto hashes = source->find("kHashes2[]");
  ASSERT_NE(hashes, std::string::npos) << *source;
  // The next "kHashes" after the array declaration must be the table's reference to kHashes2, so
  // no other asset gets a digest array. index.html is third in key order, matching the 2 in the
  // name.
  EXPECT_EQ(source->find("kHashes", hashes + 1), source->find("kHashes2)"));
  const auto pa = source->find(a), pb = source->find(b), pi = source->find(inline_digest);
  EXPECT_TRUE(hashes < pa && pa < pb && pb < pi) << *source;
  // Keys are escaped into valid literals.
  EXPECT_NE(source->find(R"("b/q\042uote\077.js", 12})"), std::string::npos) << *source;
  EXPECT_NE(source->find(R"("text/css")"), std::string::npos);
}

TEST(EmbedAssetsTool, WritesThePageTableAndReportsErrors) {
  TempDir dir;
  write_file(dir.path() / "ui" / "index.html", "<p>hi</p>");
  const std::string tool = EMBED_ASSETS_TOOL;
  const auto out = dir.path() / "gen" / "page.cpp";
  // The page mode creates the missing gen folder. Its index.html entry ends in 10, the key's
  // length, just as 12 was above.
  EXPECT_EQ(std::system((tool + " page " + (dir.path() / "ui").string() + " " + out.string()).c_str()), 0);
  EXPECT_NE(read_file(out).find("\"index.html\", 10}"), std::string::npos);

  // A missing input, an unknown mode and an unwritable output path must each give a nonzero exit;
  // stderr is discarded.
  EXPECT_NE(std::system(
                (tool + " blob f " + (dir.path() / "missing").string() + " " + out.string() + " 2>/dev/null").c_str()),
            0);
  EXPECT_NE(std::system((tool + " nonsense 2>/dev/null").c_str()), 0);
  EXPECT_NE(
      std::system((tool + " page " + (dir.path() / "ui").string() + " /proc/no/such/dir/x.cpp 2>/dev/null").c_str()),
      0);
}

}  // namespace
}  // namespace quorvan::embed
