// A libcurl share handle through which the handles of one HTTP session share
// their DNS cache and TLS session ids, so a new connection to a known host
// skips the lookup and resumes the TLS session.
//
// Connections themselves are not shared here: the libcurl of this platform
// does not support one connection cache used by concurrent threads, so each
// pooled transfer keeps its own connections (curl_transfer_pool.hpp).
//
// Thread-safety: handles using the share may run on any threads at once;
// libcurl calls the lock callbacks, which guard each kind of shared data
// with its own mutex. The share must outlive every handle attached to it.
#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace vyn_sync {

class CurlShare {
 public:
  // Throws HttpTransportError (kind other) when libcurl cannot make a share.
  CurlShare();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* get() const { return handle_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* handle_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

}  // namespace vyn_sync
