#include "vyn_sync/http/http_body_stream.hpp"

#include <algorithm>

#include "vyn_sync/http/transfer_stop.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {
// libcurl's receive buffer: large enough for few callbacks per chunk, small
// enough that a held-back piece stays far below the chunk limit.
constexpr long RECEIVE_BUFFER_BYTES = 256 * 1024;
// The longest single wait; the time-outs are checked between waits.
constexpr std::chrono::milliseconds WAIT_STEP{500};
constexpr long MAX_REDIRECTS = 30;

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string seconds_text(std::chrono::milliseconds duration) {
  auto count = duration.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) : std::to_string(count / 1000.0);
}
}  // namespace

HttpBodyStream::HttpBodyStream(CurlTransferLease transfer, const std::string& url, const HttpHeaders& headers,
                               const BodyStreamOptions& options)
    : transfer_(std::move(transfer)), options_(options) {
  set_up(url, headers);
  transfer_->start();
  last_data_ = std::chrono::steady_clock::now();
  run_until([this] { return final_headers_; });
  // A failure after the answer's headers belongs to the body: the reader
  // meets it at its first chunk.
  if (failure_ && !final_headers_) throw *failure_;
}

void HttpBodyStream::set_up(const std::string& url, const HttpHeaders& headers) {
  auto& easy = transfer_->easy();
  CURL* handle = easy.get();
  easy.set_headers(headers);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, std::min(RECEIVE_BUFFER_BYTES, static_cast<long>(options_.chunk_limit)));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpBodyStream::on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpBodyStream::on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &HttpBodyStream::on_connected);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, this);
}

size_t HttpBodyStream::on_body(char* data, size_t size, size_t count, void* self) {
  return static_cast<HttpBodyStream*>(self)->take_body(data, size * count);
}

size_t HttpBodyStream::on_header(char* data, size_t size, size_t count, void* self) {
  static_cast<HttpBodyStream*>(self)->take_header_line(std::string_view(data, size * count));
  return size * count;
}

int HttpBodyStream::on_connected(void* self, char*, char*, int, int) {
  auto* stream = static_cast<HttpBodyStream*>(self);
  stream->connected_ = true;
  stream->last_data_ = std::chrono::steady_clock::now();
  return CURL_PREREQFUNC_OK;
}

size_t HttpBodyStream::take_body(const char* data, size_t length) {
  final_headers_ = true;  // only the final answer's body reaches this callback
  if (!chunk_.empty() && chunk_.size() + length > options_.chunk_limit) {
    chunk_full_ = true;
    return CURL_WRITEFUNC_PAUSE;  // libcurl keeps these bytes for the next chunk
  }
  if (chunk_.capacity() < options_.chunk_limit) chunk_.reserve(options_.chunk_limit);
  chunk_.append(data, length);
  last_data_ = std::chrono::steady_clock::now();
  return length;
}

void HttpBodyStream::take_header_line(std::string_view line) {
  last_data_ = std::chrono::steady_clock::now();
  if (starts_with_ci(line, "HTTP/")) {
    redirect_location_ = false;
    headers_.clear();  // a redirect's or an interim answer's headers are not the final ones
    return;
  }
  if (line == "\r\n" || line == "\n") {
    curl_easy_getinfo(transfer_->easy().get(), CURLINFO_RESPONSE_CODE, &status_);
    bool interim = status_ < 200;
    bool followed = status_ >= 300 && status_ < 400 && redirect_location_;
    if (!interim && !followed) final_headers_ = true;
    return;
  }
  if (starts_with_ci(line, "location:")) redirect_location_ = true;
  if (auto colon = line.find(':'); colon != std::string_view::npos)
    headers_.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
}

std::string HttpBodyStream::header(std::string_view name) const {
  for (const auto& [key, value] : headers_)
    if (iequals(key, name)) return value;
  return "";
}

template <class Ready>
bool HttpBodyStream::run_until(Ready ready) {
  while (transfer_->perform()) {
    if (ready()) return true;
    wait_for_data();
  }
  end_transfer();
  return false;
}

void HttpBodyStream::fail_if_stopped() {
  if (options_.stop.stop_requested())
    fail(HttpTransportError(HttpTransportError::Kind::stopped, CURLE_ABORTED_BY_CALLBACK, "Download stopped"));
  // A paused transfer runs no progress callback, so the process's stop is looked at here too.
  if (http_transfers_stopped()) fail(CurlEasy::stopped_error());
}

void HttpBodyStream::wait_for_data() {
  fail_if_stopped();
  if (!connected_) {
    transfer_->wait(WAIT_STEP);  // libcurl's connect time-out applies
    return;
  }
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last_data_);
  if (waited >= options_.idle_timeout) {
    fail(HttpTransportError(HttpTransportError::Kind::timeout, CURLE_OPERATION_TIMEDOUT,
                            "Read timed out: no data received for " + seconds_text(options_.idle_timeout) + " s"));
  }
  transfer_->wait(std::min(WAIT_STEP, options_.idle_timeout - waited));
}

void HttpBodyStream::end_transfer() {
  ended_ = true;
  CURLcode result = transfer_->result();
  if (result != CURLE_OK) {
    failure_ = transfer_->easy().transport_error(result);
  } else {
    curl_easy_getinfo(transfer_->easy().get(), CURLINFO_RESPONSE_CODE, &status_);
  }
  transfer_.release();  // a clean end keeps the connection open for reuse
}

void HttpBodyStream::fail(HttpTransportError error) {
  ended_ = true;
  failure_ = error;
  transfer_.release();  // stops the transfer, which closes its connection
  throw error;
}

std::optional<std::string> HttpBodyStream::next_chunk() {
  if (failure_ && chunk_.empty()) throw *failure_;
  if (!ended_) {
    // Bytes that arrived before a failure are handed out first, so a reader
    // that keeps them (to continue later) loses nothing; the failure comes
    // with the next call.
    try {
      fail_if_stopped();  // a body that never makes the reader wait is checked here
      if (chunk_full_) {
        chunk_full_ = false;
        curl_easy_pause(transfer_->easy().get(), CURLPAUSE_CONT);  // hands the held-back bytes over at once
      }
      last_data_ = std::chrono::steady_clock::now();  // the wait for data starts now
      run_until([this] { return chunk_full_; });
    } catch (const HttpTransportError&) {
      if (chunk_.empty()) throw;
    }
  }
  if (failure_ && chunk_.empty()) throw *failure_;
  if (chunk_.empty()) return std::nullopt;
  std::string chunk = std::move(chunk_);
  chunk_.clear();
  return chunk;
}

}  // namespace vyn_sync
