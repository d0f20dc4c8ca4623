/*
 * Wraps a libcurl easy handle in a fixed policy for TLS checks, trust, routing and progress
 * watching. The constructor and reset both run apply_policy; a caller then adds headers, time-outs
 * and its own options and runs perform, or calls begin_transfer and drives the handle itself.
 * During a transfer watch_progress may abort it and record why in a flag, which transport_error
 * reads afterwards to pick the error kind. libcurl keeps pointers to this object and its members,
 * so it must stay in place while the handle lives.
 */
#include "vyn_sync/http/curl_easy.hpp"

#include <openssl/ssl.h>

#include <mutex>

#include "vyn_sync/http/connect_to.hpp"
#include "vyn_sync/http/http_transport_error.hpp"
#include "vyn_sync/http/shared_trust_store.hpp"
#include "vyn_sync/http/transfer_stop.hpp"

namespace vyn_sync {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// Called by libcurl while it sets up a connection's TLS context: hands it the
// process's shared store, so the system bundle is not read per connection.
CURLcode use_shared_trust_store(CURL*, void* ssl_context, void* sources) {
  X509_STORE* store = shared_trust_store(*static_cast<const TrustSources*>(sources));
  // Any code but CURLE_OK makes libcurl give up the connection, so without a store no request is
  // sent.
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_context), store);  // takes the reference
  return CURLE_OK;
}

curl_slist* append_or_throw(curl_slist* list, const std::string& entry) {
  curl_slist* grown = curl_slist_append(list, entry.c_str());
  if (!grown) {
    // A failed append leaves the old list untouched and still allocated; set_headers holds it only
    // in a local, so it would leak here.
    curl_slist_free_all(list);
    throw HttpTransportError(HttpTransportError::Kind::other, CURLE_OUT_OF_MEMORY, "out of memory");
  }
  return grown;
}

}  // namespace

CurlEasy::CurlEasy() {
  ensure_curl_initialised();
  handle_ = curl_easy_init();
  if (!handle_) throw HttpTransportError(HttpTransportError::Kind::other, CURLE_FAILED_INIT, "curl_easy_init failed");
  apply_policy();
}

void CurlEasy::apply_policy() {
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
  apply_trust_settings();
  apply_connect_to();
  // Every transfer watches the process's stop, also one without time-outs.
  curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, watch_progress);
  curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
  // libcurl calls the progress callback only while NOPROGRESS is 0; without this line neither the
  // stop nor the read time-out would be noticed.
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
}

void CurlEasy::set_share(CURLSH* share) { curl_easy_setopt(handle_, CURLOPT_SHARE, share); }

void CurlEasy::reset() {
  // This drops the handle's pointers to both lists, so it has to come before they are freed.
  curl_easy_reset(handle_);
  curl_slist_free_all(headers_);
  headers_ = nullptr;
  curl_slist_free_all(connect_to_);
  connect_to_ = nullptr;
  read_timeout_ = std::chrono::milliseconds(0);
  begin_transfer();
  apply_policy();
}

CurlEasy::~CurlEasy() {
  // The handle still refers to the lists, which libcurl does not copy, so it goes first.
  curl_easy_cleanup(handle_);
  curl_slist_free_all(headers_);
  curl_slist_free_all(connect_to_);
}

void CurlEasy::apply_trust_settings() {
  // Kept in a member because libcurl stores only its address and the TLS callback reads it later,
  // while connecting.
  trust_sources_ = current_trust_sources();
  // libcurl reads no CA file itself; the shared store holds the system's
  // bundle and folder and the extra bundle.
  curl_easy_setopt(handle_, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle_, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle_, CURLOPT_SSL_CTX_FUNCTION, use_shared_trust_store);
  curl_easy_setopt(handle_, CURLOPT_SSL_CTX_DATA, &trust_sources_);
}

void CurlEasy::apply_connect_to() {
  // Appends to the member, so it must be null on entry, as it is in a new object and after reset;
  // otherwise old entries would be repeated.
  for (const auto& entry : connect_to_entries_from_environment()) connect_to_ = append_or_throw(connect_to_, entry);
  if (connect_to_) curl_easy_setopt(handle_, CURLOPT_CONNECT_TO, connect_to_);
}

void CurlEasy::set_headers(const HttpHeaders& headers) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers)
    list = append_or_throw(list, value.empty() ? name + ":" : name + ": " + value);
  // The new list is installed before the old one is freed, so the handle never points at freed
  // memory. If building it throws, the previous headers stay in force.
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list);
  curl_slist_free_all(headers_);
  headers_ = list;
}

void CurlEasy::set_timeouts(const HttpTimeouts& timeouts) {
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  // libcurl has no per-read time-out, and its low-speed limit averages over
  // seconds that include the request just sent: watch progress instead.
  read_timeout_ = timeouts.read;
}

// Runs inside libcurl during a transfer; a non-zero return aborts it with
// CURLE_ABORTED_BY_CALLBACK. The flag set beforehand is what tells a stop from a read time-out.
int CurlEasy::watch_progress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& curl = *static_cast<CurlEasy*>(self);
  if (http_transfers_stopped()) {
    curl.stopped_ = true;
    return 1;
  }
  // Zero, the value after reset, or a negative time-out turns the read watchdog off; the stop
  // check above still applies.
  if (curl.read_timeout_.count() <= 0) return 0;
  auto now = std::chrono::steady_clock::now();
  curl_off_t connected_at = 0;
  curl_easy_getinfo(curl.handle_, CURLINFO_PRETRANSFER_TIME_T, &connected_at);
  // Until connected (TLS included) the connect time-out is in charge.
  if (connected_at == 0 || downloaded + uploaded != curl.bytes_moved_) {
    // Sent bytes count as activity too: if uploaded goes from 4096 to 8192 with nothing received,
    // the sum changes and the wait starts afresh.
    curl.bytes_moved_ = downloaded + uploaded;
    curl.last_activity_ = now;
    return 0;
  }
  // With a 30000 ms limit, a silence of exactly 30000 ms still passes and a longer one aborts at
  // the next callback.
  curl.read_timed_out_ = now - curl.last_activity_ > curl.read_timeout_;
  return curl.read_timed_out_ ? 1 : 0;
}

void CurlEasy::perform() {
  begin_transfer();
  throw_if_stopped();
  CURLcode code = curl_easy_perform(handle_);
  if (code != CURLE_OK) throw transport_error(code);
}

void CurlEasy::begin_transfer() {
  // libcurl may leave the buffer alone when a transfer succeeds or fails without details, so an
  // old message could otherwise show up in a later error.
  error_buffer_[0] = '\0';
  bytes_moved_ = 0;
  last_activity_ = std::chrono::steady_clock::now();
  read_timed_out_ = false;
  stopped_ = false;
}

void CurlEasy::throw_if_stopped() const {
  if (http_transfers_stopped()) throw stopped_error();
}

HttpTransportError CurlEasy::stopped_error() {
  return HttpTransportError(HttpTransportError::Kind::stopped, CURLE_ABORTED_BY_CALLBACK,
                            "Request stopped: the service is stopping");
}

HttpTransportError CurlEasy::transport_error(int curl_code) const {
  // The flags are checked before curl_code, which is the same abort code in both cases; a stop
  // wins over a time-out.
  if (stopped_) return stopped_error();
  if (read_timed_out_) {
    return HttpTransportError(HttpTransportError::Kind::timeout, CURLE_OPERATION_TIMEDOUT,
                              "Timeout was reached: no data for " + std::to_string(read_timeout_.count()) + " ms");
  }
  return http_transport_error(curl_code, error_buffer_);
}

}  // namespace vyn_sync
