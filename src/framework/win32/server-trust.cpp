/*
 * Loads certificate authorities from a PEM file into a memory store and checks a server's chain
 * against that store rather than the system's roots. load_pem_authorities scans the text for
 * BEGIN/END blocks, then decodes each block and adds it; check_server_chain builds a chain from
 * those authorities plus the server's intermediates. The chain's root must be one of the given
 * certificates, and the SSL policy must accept the chain for the host. Each failure comes back as
 * an error text.
 */
#include "framework/win32/server-trust.hpp"

#include "platform/os-error.hpp"
#include "platform/windows/wide-text.hpp"

#include <winhttp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace quorvan::framework {
namespace {

// Lets a unique_ptr own a chain context, so every return frees it.
struct ChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};

// Always eight hex digits: 0x20 becomes "0x00000020", which fits the 16-byte buffer with its
// terminator.
std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(value));
  return text;
}

}  // namespace

Result<CertStore> load_pem_authorities(const std::string& file) {
  // Binary mode reads the bytes unchanged; the decoder copes with CR and LF itself.
  std::ifstream in(platform::path_from_utf8(file), std::ios::binary);
  if (!in) return fail("cannot read the certificate authorities in " + file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A new, empty in-memory store, closed by CertStore when the result goes.
  CertStore store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store)
    return fail("cannot hold the certificate authorities: " +
                platform::os_error_text(static_cast<int>(::GetLastError())));

  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  int added = 0;
  // Each pass searches from `at`, which is set past the block's END line first; a BEGIN with no
  // END after it ends the scan.
  for (std::size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    const std::size_t end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    // The block keeps its BEGIN and END lines, which is the form CRYPT_STRING_BASE64HEADER
    // expects.
    const std::string block = text.substr(at, end + kEnd.size() - at);
    // Advancing before any decoding means the `continue` below cannot find the same block again.
    at = end + kEnd.size();
    DWORD size = 0;
    // The first call only asks for the decoded size; the second fills a buffer of that size.
    if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &size, nullptr, nullptr)) {
      // A block that does not decode is skipped, not fatal.
      continue;
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                &size, nullptr, nullptr)) {
      continue;
    }
    // CERT_STORE_ADD_ALWAYS keeps duplicates as well; only successful adds are counted.
    if (::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                           nullptr)) {
      ++added;
    }
  }
  // A file whose blocks all fail, or that has none, is an error.
  if (added == 0) return fail("no certificate authority in " + file);
  return store;
}

Status check_server_chain(PCCERT_CONTEXT server, HCERTSTORE authorities, const std::wstring& host) {
  // The chain may be built from the given authorities and the intermediates the server sent.
  CertStore extra(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!extra)
    return fail("cannot check the server's certificate: " +
                platform::os_error_text(static_cast<int>(::GetLastError())));
  ::CertAddStoreToCollection(extra.get(), authorities, 0, 0);
  // The server's own store holds the intermediates it sent.
  if (server->hCertStore != nullptr) ::CertAddStoreToCollection(extra.get(), server->hCertStore, 0, 0);

  // The usage list takes non-const char pointers, so the OID string is copied into a writable
  // array.
  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  // With one identifier under AND matching, the chain must be valid for server authentication.
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT raw = nullptr;
  // nullptr selects the default chain engine; the collection store adds the given authorities and
  // the intermediates.
  if (!::CertGetCertificateChain(nullptr, server, nullptr, extra.get(), &para, 0, nullptr, &raw)) {
    return fail("cannot check the server's certificate: " +
                platform::os_error_text(static_cast<int>(::GetLastError())));
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer> chain(raw);

  // The given authority is not in the system's store, so its root counts as untrusted there;
  // every other fault of the chain stands.
  constexpr std::string_view kNotIssued = "the server's certificate is not issued by the given certificate authority";
  // A partial chain could not reach a self-signed root from any certificate on hand.
  if ((chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN) != 0) return fail(std::string(kNotIssued));
  // Only the untrusted-root bit is forgiven: a status of that bit alone gives 0, while that bit
  // plus CERT_TRUST_IS_NOT_TIME_VALID still fails.
  const DWORD faults = chain->TrustStatus.dwErrorStatus & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
  if (faults != 0) return fail("the server's certificate chain is not valid (trust status " + hex(faults) + ")");
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return fail("the server sent no certificate chain");
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  // The last element of the first simple chain is its root.
  PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  PCCERT_CONTEXT known =
      ::CertFindCertificateInStore(authorities, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
  if (known == nullptr) return fail(std::string(kNotIssued));
  ::CertFreeCertificateContext(known);

  // A copy, because pwszServerName takes a non-const pointer.
  std::wstring name = host;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;  // the root was matched above
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // FALSE means only that the check could not run; the verdict itself is in status.dwError.
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return fail("cannot check the server's certificate: " +
                platform::os_error_text(static_cast<int>(::GetLastError())));
  }
  // A nonzero dwError is the policy's verdict, for example a host name that does not match the
  // certificate.
  if (status.dwError != 0) {
    return fail("the server's certificate is not valid for " + platform::narrow(host) + ": " +
                platform::os_error_text(static_cast<int>(status.dwError)));
  }
  return {};
}

}  // namespace quorvan::framework
