#include "vyn_sync/helpers/curl_easy.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

#include "vyn_sync/helpers/http_transport_error.hpp"
#include "vyn_sync/helpers/text.hpp"
#include "vyn_sync/platform/default_layout.hpp"
#include "vyn_sync/tls_diagnostics.hpp"

namespace vyn_sync {

namespace {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Called by libcurl after it loaded the system trust store into the context:
// adds the extra bundle to the same store, so both are trusted.
CURLcode add_extra_ca_file(CURL*, void* ssl_context, void* file_name) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  if (store && X509_STORE_load_file(store, static_cast<const std::string*>(file_name)->c_str()) != 1) {
    ERR_clear_error();
  }
  return CURLE_OK;
}

curl_slist* append_or_throw(curl_slist* list, const std::string& entry) {
  curl_slist* grown = curl_slist_append(list, entry.c_str());
  if (!grown) {
    curl_slist_free_all(list);
    throw HttpTransportError(HttpTransportError::Kind::other, CURLE_OUT_OF_MEMORY, "out of memory");
  }
  return grown;
}

}  // namespace

std::vector<std::string> connect_to_overrides() {
  return clean_list(split(platform::get_env(CONNECT_TO_ENV_VAR).value_or(""), ','));
}

CurlEasy::CurlEasy() {
  ensure_curl_initialised();
  handle_ = curl_easy_init();
  if (!handle_) throw HttpTransportError(HttpTransportError::Kind::other, CURLE_FAILED_INIT, "curl_easy_init failed");
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
  apply_trust_settings();
  apply_connect_to();
}

CurlEasy::~CurlEasy() {
  curl_easy_cleanup(handle_);
  curl_slist_free_all(headers_);
  curl_slist_free_all(connect_to_);
}

void CurlEasy::apply_trust_settings() {
  extra_ca_file_ = trim(extra_ca_bundle_path());
  if (extra_ca_file_.empty()) return;
  curl_easy_setopt(handle_, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca_file);
  curl_easy_setopt(handle_, CURLOPT_SSL_CTX_DATA, &extra_ca_file_);
  // The extra certificates must not leak into libcurl's process-wide cached
  // store, which handles without the extra bundle would share.
  curl_easy_setopt(handle_, CURLOPT_CA_CACHE_TIMEOUT, 0L);
}

void CurlEasy::apply_connect_to() {
  for (const auto& entry : connect_to_overrides()) connect_to_ = append_or_throw(connect_to_, entry);
  if (connect_to_) curl_easy_setopt(handle_, CURLOPT_CONNECT_TO, connect_to_);
}

void CurlEasy::set_headers(const HttpHeaders& headers) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = append_or_throw(list, value.empty() ? name + ":" : name + ": " + value);
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list);
  curl_slist_free_all(headers_);
  headers_ = list;
}

void CurlEasy::set_timeouts(const HttpTimeouts& timeouts) {
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  // libcurl has no per-read time-out: a transfer slower than one byte per
  // second for the read time-out is the same thing.
  long read_seconds = static_cast<long>((timeouts.read.count() + 999) / 1000);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, read_seconds > 0 ? read_seconds : 1L);
}

void CurlEasy::perform() {
  error_buffer_[0] = '\0';
  CURLcode code = curl_easy_perform(handle_);
  if (code != CURLE_OK) throw http_transport_error(code, error_buffer_);
}

}  // namespace vyn_sync
