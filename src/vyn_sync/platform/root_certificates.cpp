/*
 * Copies the X.509 certificates of the Windows ROOT store into byte strings; elsewhere the list is
 * empty.
 */
#include "vyn_sync/platform/root_certificates.hpp"

#ifdef _WIN32
// <windows.h> first: <wincrypt.h> needs its types.
#include <windows.h>

#include <wincrypt.h>
#endif

namespace vyn_sync::platform {

std::vector<std::string> system_root_certificates() {
  std::vector<std::string> certificates;
#ifdef _WIN32
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return certificates;
  // Each call frees the context passed in, so the loop must not free it and copies the bytes
  // before moving on.
  for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr); context;
       context = CertEnumCertificatesInStore(store, context)) {
    if (context->dwCertEncodingType & X509_ASN_ENCODING) {
      certificates.emplace_back(reinterpret_cast<const char*>(context->pbCertEncoded), context->cbCertEncoded);
    }
  }
  CertCloseStore(store, 0);
#endif
  return certificates;
}

}  // namespace vyn_sync::platform
