#pragma once
// The signing fixtures, made once with the minisign tool (minisign 0.11):
//   key.pub, other.pub          two key pairs (secret halves not kept)
//   installer.bin               the signed bytes
//   installer.bin.minisig       signed with key's secret, the default (BLAKE2b-prehashed "ED"),
//                               as the release scripts sign release 1.3.0 for Linux:
//                               -t "quorvan-desktop 1.3.0 linux-x86_64"
//   installer.bin.1.0.0.minisig    the same as release 1.0.0 ("quorvan-desktop 1.0.0 linux-x86_64")
//   installer.bin.windows.minisig  the same as 1.3.0 for Windows ("... 1.3.0 windows-x86_64")
//   installer.bin.unnamed.minisig  the same with minisign's own trusted comment (timestamp, file)
//   installer.bin.legacy.minisig   with -l (Ed25519 over the bytes, "Ed"), -t "legacy"
//   installer.bin.other.minisig    signed with other's secret
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quorvan::test {

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(QUORVAN_SOURCE_DIR) / "tests" / "framework" / "update-fixtures" / name,
                   std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string base64(const std::string& bytes) {
  if (sodium_init() < 0) return {};
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

inline std::string unbase64(const std::string& text) {
  if (sodium_init() < 0) return {};
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(length);
  return out;
}

}  // namespace quorvan::test
