/*
 * Creates a libcurl share handle for DNS entries and TLS sessions and supplies its locking.
 * libcurl calls the static callbacks around its accesses, and they reach the object's mutexes
 * through the user-data pointer.
 */
#include "vyn_sync/http/curl_share.hpp"

#include "vyn_sync/http/curl_easy.hpp"
#include "vyn_sync/http/http_transport_error.hpp"

namespace vyn_sync {

CurlShare::CurlShare() {
  ensure_curl_initialised();
  handle_ = curl_share_init();
  if (!handle_) throw HttpTransportError(HttpTransportError::Kind::other, CURLE_FAILED_INIT, "curl_share_init failed");
  curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
  curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
  curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlShare::~CurlShare() { curl_share_cleanup(handle_); }

// The access mode is ignored, so readers exclude each other too; DNS and TLS-session locks remain
// independent.
void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CurlShare*>(self)->mutexes_.at(data).lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlShare*>(self)->mutexes_.at(data).unlock();
}

}  // namespace vyn_sync
