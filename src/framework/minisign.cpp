/*
 * Checks minisign public keys and verifies minisign signatures with libsodium. Both inputs arrive
 * as base64 of a whole minisign file. base64_decode turns each into bytes and lines_of splits them
 * into lines. read_public_key takes the key id and the Ed25519 key from the key file's second
 * line. verify_minisign matches the signature's key id, checks the signature over either the data
 * or its BLAKE2b hash, and finally checks the global signature over the trusted comment before
 * returning that comment.
 */
#include "framework/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::framework {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
// A decoded line is a two-byte algorithm tag, then the key id, then the key or signature: 2 + 8 +
// 32 = 42 and 2 + 8 + 64 = 74.
constexpr std::size_t kPublicKeyLine = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureLine = 2 + kKeyIdBytes + crypto_sign_BYTES;           // 74
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  // libsodium must be initialised before use; later calls return without repeating the setup.
  if (sodium_init() < 0) return std::nullopt;
  // Three bytes per four characters plus three spare: 44 characters give a 36-byte buffer, later
  // trimmed to the decoded length.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a decoded file, without their line ends (a carriage return before one goes too).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // A last line without a newline ends the loop here, and a trailing newline empties text, so no
    // empty final line is added.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

Result<PublicKey> read_public_key(std::string_view base64) {
  auto file = base64_decode(base64);
  if (!file) return fail("the updater's public key is not base64");
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return fail("the updater's public key is not a minisign public-key file");
  }
  auto line = base64_decode(lines[1]);
  // A key line must be exactly 42 bytes with the "Ed" tag.
  if (!line || line->size() != kPublicKeyLine || (*line)[0] != 'E' || (*line)[1] != 'd') {
    return fail("the updater's public key is not a minisign public-key file");
  }
  PublicKey key;
  std::copy_n(line->begin() + 2, kKeyIdBytes, key.key_id.begin());
  std::copy_n(line->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
  return key;
}

}  // namespace

Status check_minisign_public_key(std::string_view public_key_base64) {
  auto key = read_public_key(public_key_base64);
  if (!key) return fail(key.error());
  return {};
}

Result<std::string> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                                    std::span<const unsigned char> data) {
  auto key = read_public_key(public_key_base64);
  if (!key) return fail(key.error());

  constexpr std::string_view kMalformed = "the signature is not a minisign signature file";
  auto file = base64_decode(signature_base64);
  if (!file) return fail("the signature is not base64");
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = lines_of(text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail(std::string(kMalformed));
  }
  auto line = base64_decode(lines[1]);
  if (!line || line->size() != kSignatureLine) return fail(std::string(kMalformed));
  // "ED" signs the BLAKE2b-512 hash of the data and "Ed" signs the data itself; any other tag is
  // refused.
  const bool prehashed = (*line)[0] == 'E' && (*line)[1] == 'D';
  const bool plain = (*line)[0] == 'E' && (*line)[1] == 'd';
  if (!prehashed && !plain) return fail("the signature's algorithm is not supported");
  // Key ids are compared before any cryptographic check, so a signature from another key gets its
  // own error.
  if (!std::equal(key->key_id.begin(), key->key_id.end(), line->begin() + 2)) {
    return fail("the signature was made with another key");
  }
  const unsigned char* signature = line->data() + 2 + kKeyIdBytes;

  int verified;
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    // The 64-byte hash is what a prehashed signature covers.
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key->key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, data.data(), data.size(), key->key.data());
  }
  if (verified != 0) return fail("the signature does not verify");

  // The trusted comment is signed together with the signature itself.
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail(std::string(kMalformed));
  std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the comment text, so they are
  // joined in that order.
  std::vector<unsigned char> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key->key.data()) != 0) {
    return fail("the signature's trusted comment does not verify");
  }
  return std::string(comment);
}

}  // namespace quorvan::framework
