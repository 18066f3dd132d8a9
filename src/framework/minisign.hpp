#pragma once
// Verification of minisign signatures, as the updater receives them: the public key and the
// signature each as the base64 text of the whole file the minisign tool writes.
//
// Both of minisign's algorithms are accepted: "Ed" (Ed25519 over the bytes themselves) and "ED"
// (Ed25519 over their BLAKE2b-512 hash). The key id of the signature must be the key's, and the
// global signature over the trusted comment must verify as well.
#include "support/result.hpp"

#include <span>
#include <string>
#include <string_view>

namespace quorvan::framework {

// Checks only the form of the public key (base64 of a two-line minisign public-key file).
[[nodiscard]] Status check_minisign_public_key(std::string_view public_key_base64);

// The signature's trusted comment once the signature over `data` and the one over the comment
// both verify; what the signer said about the bytes is worth reading only then.
[[nodiscard]] Result<std::string> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                                                  std::span<const unsigned char> data);

}  // namespace quorvan::framework
