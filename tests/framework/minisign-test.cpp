// Signatures made by the minisign tool, checked the way the updater receives them: the key and
// the signature as base64 of their whole files.
#include "update-fixtures.hpp"
#include "framework/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <sstream>
#include <vector>

namespace quorvan::framework {
namespace {

using test::base64;
using test::fixture;
using test::unbase64;

// Runs verify_minisign over fixture files and over copies altered one field at a time, expecting
// either the trusted comment back or one fixed error text per fault. Altered copies are made by
// decoding one base64 line of a minisign file, changing its bytes and re-encoding it, with the
// line split and joined by the helpers here; bytes_of hands the data to the verifier as unsigned
// bytes over the string's own storage.
std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Splits on newline only; getline drops each newline, keeps any CR, and still yields a last line
// that has no newline.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Ends every line with a newline, so a file that had no final newline gains one.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Rewrites the binary payload of one base64 line of a minisign file.
std::string with_line_bytes(const std::string& file, std::size_t line,
                            const std::function<void(std::string&)>& change) {
  // The index is not checked and must lie within the file; index 1 is the second line, the base64
  // one after the comment line.
  auto lines = lines_of(file);
  std::string bytes = unbase64(lines[line]);
  change(bytes);
  lines[line] = base64(bytes);
  return join(lines);
}

struct SignatureCase {
  const char* name;
  std::string key;        // base64 of the public-key file
  std::string signature;  // base64 of the signature file
  std::string data;
  const char* error;              // nullptr: verifies
  const char* comment = nullptr;  // the trusted comment it then gives
};

std::vector<SignatureCase> signature_cases() {
  const std::string key = base64(fixture("key.pub"));
  const std::string data = fixture("installer.bin");
  const std::string sig = fixture("installer.bin.minisig");
  const std::string legacy = fixture("installer.bin.legacy.minisig");
  std::string tampered = data;
  // Flips the low bit of the sixth byte, so the data fixture must be at least six bytes long.
  tampered[5] ^= 0x01;
  // The other key's public half under this key's id: the id matches, the key does not.
  const std::string impostor = with_line_bytes(fixture("key.pub"), 1, [](std::string& b) {
    const std::string other = unbase64(lines_of(fixture("other.pub"))[1]);
    // Only the 32 bytes from offset 10 come from the other key; the first ten bytes of this key's
    // line stay as they were.
    b.replace(10, 32, other.substr(10, 32));
  });
  // The signature under another key id.
  const std::string other_id = with_line_bytes(sig, 1, [](std::string& b) { b[2] ^= 0x55; });
  // A trusted comment that was changed after signing.
  auto comment_lines = lines_of(sig);
  // Index 2 is the trusted comment line; the signature over it is left unchanged.
  comment_lines[2] = "trusted comment: timestamp:1765000000 file:other.bin";
  const std::string changed_comment = join(comment_lines);
  const std::string truncated = sig.substr(0, sig.size() / 2);
  const std::string base64_sig = base64(sig);

  // Two good cases, prehashed and legacy, each give their own trusted comment. Key faults are
  // reported as the updater's public key, signature faults as the signature, and a line break
  // inside the base64 is refused, not skipped.
  return {
      {"prehashed", key, base64(sig), data, nullptr, "quorvan-desktop 1.3.0 linux-x86_64"},
      {"legacy", key, base64(legacy), data, nullptr, "legacy"},
      {"tampered byte", key, base64(sig), tampered, "the signature does not verify"},
      {"legacy, tampered byte", key, base64(legacy), tampered, "the signature does not verify"},
      {"other key", key, base64(fixture("installer.bin.other.minisig")), data,
       "the signature was made with another key"},
      {"other key under this id", base64(impostor), base64(sig), data, "the signature does not verify"},
      {"wrong key id", key, base64(other_id), data, "the signature was made with another key"},
      {"changed trusted comment", key, base64(changed_comment), data,
       "the signature's trusted comment does not verify"},
      {"truncated file", key, base64(truncated), data, "the signature is not a minisign signature file"},
      {"not base64", key, "this is not base64!", data, "the signature is not base64"},
      {"base64 with a line break", key, base64_sig.substr(0, 20) + "\n" + base64_sig.substr(20), data,
       "the signature is not base64"},
      {"unknown algorithm", key, base64(with_line_bytes(sig, 1, [](std::string& b) { b[1] = 'X'; })), data,
       "the signature's algorithm is not supported"},
      {"key not base64", "%%%", base64(sig), data, "the updater's public key is not base64"},
      {"key not a key file", base64("just text\n"), base64(sig), data,
       "the updater's public key is not a minisign public-key file"},
  };
}

TEST(Minisign, VerifiesOnlyTheSignerAndTheBytesAndGivesTheTrustedComment) {
  for (const SignatureCase& c : signature_cases()) {
    SCOPED_TRACE(c.name);
    Result<std::string> result = verify_minisign(c.key, c.signature, bytes_of(c.data));
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.comment);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(Minisign, TheConfiguredKeyHasTheMinisignForm) {
  EXPECT_TRUE(check_minisign_public_key(base64(fixture("key.pub"))).has_value());
  // Pins the encoded length of the key file, so a key file of another length fails here too.
  EXPECT_EQ(base64(fixture("key.pub")).size(), 152u);
  // A signature file is refused as a public key.
  EXPECT_FALSE(check_minisign_public_key(base64(fixture("installer.bin.minisig"))).has_value());
}

}  // namespace
}  // namespace quorvan::framework
