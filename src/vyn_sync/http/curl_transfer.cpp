/*
 * Drives one easy handle through a multi handle in steps. After prepare and the request options,
 * start attaches the handle, perform and wait alternate until the transfer has ended, and stop
 * detaches it. The started and ended flags track this, and the result outlives stop, so run_to_end
 * can detach first and then throw.
 */
#include "vyn_sync/http/curl_transfer.hpp"

#include "vyn_sync/http/http_transport_error.hpp"

namespace vyn_sync {

namespace {
// How long one wait of a blocking run lasts at most; libcurl's own time-outs
// end the transfer, this only bounds the time between checks.
constexpr std::chrono::milliseconds RUN_WAIT_STEP{1000};

[[noreturn]] void throw_multi_error(CURLMcode code) {
  throw HttpTransportError(HttpTransportError::Kind::other, CURLE_FAILED_INIT, curl_multi_strerror(code));
}
}  // namespace

CurlTransfer::CurlTransfer(CURLSH* share) : share_(share) {
  multi_ = curl_multi_init();
  if (!multi_) throw HttpTransportError(HttpTransportError::Kind::other, CURLE_FAILED_INIT, "curl_multi_init failed");
  prepare();
}

CurlTransfer::~CurlTransfer() {
  stop();
  curl_multi_cleanup(multi_);
}

void CurlTransfer::prepare() {
  stop();
  easy_.reset();
  if (share_) easy_.set_share(share_);
}

void CurlTransfer::start() {
  // A handle that is still attached cannot be added again, so an earlier transfer is detached
  // first.
  stop();
  easy_.begin_transfer();
  easy_.throw_if_stopped();
  result_ = CURLE_OK;
  ended_ = false;
  if (CURLMcode code = curl_multi_add_handle(multi_, easy_.get()); code != CURLM_OK) throw_multi_error(code);
  // Set only after a successful add, so stop never removes a handle that was not attached.
  started_ = true;
}

bool CurlTransfer::perform() {
  if (!running()) return false;
  int still_running = 0;
  if (CURLMcode code = curl_multi_perform(multi_, &still_running); code != CURLM_OK) throw_multi_error(code);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
      // The result is copied at once, since the message does not survive removal of the handle.
      // The handle itself stays attached until stop.
      result_ = message->data.result;
      ended_ = true;
    }
  }
  return !ended_;
}

void CurlTransfer::wait(std::chrono::milliseconds timeout) {
  if (CURLMcode code = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(timeout.count()), nullptr);
      code != CURLM_OK) {
    throw_multi_error(code);
  }
}

void CurlTransfer::stop() {
  if (!started_) return;
  curl_multi_remove_handle(multi_, easy_.get());
  started_ = false;
}

void CurlTransfer::run_to_end() {
  while (perform()) wait(RUN_WAIT_STEP);
  stop();
  if (result_ != CURLE_OK) throw easy_.transport_error(result_);
}

}  // namespace vyn_sync
