// One reusable transfer slot: an easy handle driven step by step by a multi
// handle of its own. The multi handle's connection cache keeps the slot's
// connections open between transfers, so the next request to the same host
// reuses one; stepping (instead of a blocking perform) lets a reader pull a
// body at its own pace (http_body_stream.hpp).
//
// Thread-safety: a slot belongs to one thread at a time; distinct slots may
// run concurrently (they may share a CurlShare).
#pragma once

#include <curl/curl.h>

#include <chrono>

#include "vyn_sync/http/curl_easy.hpp"

namespace vyn_sync {

class CurlTransfer {
 public:
  // `share` (may be null) must outlive the slot.
  explicit CurlTransfer(CURLSH* share);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // The handle to set the next request up on. Call `prepare` first.
  CurlEasy& easy() { return easy_; }
  // Resets the handle to the client's base policy for a new request.
  void prepare();

  // Starts the request set up on the handle.
  void start();
  // Lets libcurl do whatever it can without waiting (callbacks run here).
  // Returns false once the transfer has ended; see `result`.
  bool perform();
  // Waits up to `timeout` for network activity.
  void wait(std::chrono::milliseconds timeout);
  bool running() const { return started_ && !ended_; }
  // The outcome of an ended transfer.
  CURLcode result() const { return result_; }
  // Ends the transfer. One that has not ended closes its connection, as a
  // half-read response cannot be reused.
  void stop();
  // Runs the started transfer to its end; throws HttpTransportError when it
  // failed on this side.
  void run_to_end();

 private:
  CurlEasy easy_;
  CURLSH* share_;
  CURLM* multi_ = nullptr;
  bool started_ = false;
  bool ended_ = false;
  CURLcode result_ = CURLE_OK;
};

}  // namespace vyn_sync
