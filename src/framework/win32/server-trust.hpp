#pragma once
// Checking a server's certificate chain against certificate authorities given in a PEM file
// rather than the system's store: the chain must be whole, valid for server authentication, name
// the host, and end in one of the given authorities.
#include "platform/windows/windows-api.hpp"
#include "support/result.hpp"

#include <wincrypt.h>

#include <memory>
#include <string>

namespace quorvan::framework {

struct StoreCloser {
  void operator()(void* store) const { ::CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using CertStore = std::unique_ptr<void, StoreCloser>;

// The certificates of a PEM file in a memory store; an error when it holds none.
[[nodiscard]] Result<CertStore> load_pem_authorities(const std::string& file);

// Whether `server` (with the intermediates in its own store) chains to one of `authorities` and
// is valid for `host`. The error names what is wrong.
[[nodiscard]] Status check_server_chain(PCCERT_CONTEXT server, HCERTSTORE authorities, const std::wstring& host);

}  // namespace quorvan::framework
