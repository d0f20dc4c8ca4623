#include "vyn_sync/http/shared_trust_store.hpp"

#include <curl/curl.h>
#include <openssl/err.h>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "vyn_sync/http/tls_diagnostics.hpp"
#include "vyn_sync/platform/file_status.hpp"
#include "vyn_sync/platform/root_certificates.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// What identifies a file's content cheaply: a replaced or edited bundle has
// another size or modification time.
struct FileStamp {
  long long size = -1;
  long long modified_ns = -1;
  auto tie() const { return std::tie(size, modified_ns); }
  bool operator<(const FileStamp& other) const { return tie() < other.tie(); }
};

FileStamp stamp_of(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ignored;  // a missing or unreadable file has the stamp of no file
  auto status = platform::file_status(path, ignored);
  if (!status) return {};
  return {static_cast<long long>(status->size),
          static_cast<long long>(status->modified_seconds) * 1000000000LL + status->modified_nanoseconds};
}

using StoreKey = std::tuple<std::string, FileStamp, std::string, std::string, FileStamp>;

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePointer = std::unique_ptr<X509_STORE, StoreFree>;

// Adds the system store's certificates; false when it had none to add.
bool add_system_store_certificates(X509_STORE* store) {
  bool added = false;
  for (const auto& der : platform::system_root_certificates()) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    if (!certificate) continue;
    // A certificate the store holds twice (machine and user) is no failure.
    added = X509_STORE_add_cert(store, certificate) == 1 || added;
    X509_free(certificate);
  }
  ERR_clear_error();
  return added;
}

StorePointer build_store(const TrustSources& sources) {
  StorePointer store(X509_STORE_new());
  if (!store) return nullptr;
  // No CA file where the system keeps its CAs in a store (Windows).
  bool system_loaded = sources.system_bundle.empty()
                           ? add_system_store_certificates(store.get())
                           : X509_STORE_load_file(store.get(), sources.system_bundle.c_str()) == 1;
  if (!system_loaded) {
    ERR_clear_error();
    return nullptr;
  }
  if (!sources.system_folder.empty() && X509_STORE_load_path(store.get(), sources.system_folder.c_str()) != 1) {
    ERR_clear_error();
  }
  if (!sources.extra_bundle.empty() && X509_STORE_load_file(store.get(), sources.extra_bundle.c_str()) != 1) {
    ERR_clear_error();
  }
  // The flags libcurl sets on every store it is handed, set here once so the
  // shared store never changes after it is built.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

std::string curl_default(CURLINFO what) {
  CURL* handle = curl_easy_init();
  if (!handle) return "";
  char* path = nullptr;
  std::string value = curl_easy_getinfo(handle, what, &path) == CURLE_OK && path ? path : "";
  curl_easy_cleanup(handle);
  return value;
}

}  // namespace

TrustSources current_trust_sources() {
  static const std::string system_bundle = curl_default(CURLINFO_CAINFO);
  static const std::string system_folder = curl_default(CURLINFO_CAPATH);
  return {system_bundle, system_folder, trim(extra_ca_bundle_path())};
}

X509_STORE* shared_trust_store(const TrustSources& sources) {
  static std::mutex mutex;
  static std::map<StoreKey, StorePointer> stores;
  StoreKey key{sources.system_bundle, stamp_of(sources.system_bundle), sources.system_folder, sources.extra_bundle,
               stamp_of(sources.extra_bundle)};
  std::lock_guard lock(mutex);
  auto found = stores.find(key);
  if (found == stores.end()) {
    auto store = build_store(sources);
    if (!store) return nullptr;
    // Stores of files that changed since are no longer handed out.
    std::erase_if(stores, [&](const auto& entry) {
      return std::get<0>(entry.first) == sources.system_bundle && std::get<3>(entry.first) == sources.extra_bundle;
    });
    found = stores.emplace(key, std::move(store)).first;
  }
  X509_STORE_up_ref(found->second.get());
  return found->second.get();
}

}  // namespace vyn_sync
