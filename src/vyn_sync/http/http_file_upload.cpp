/*
 * Streams a local file from disk into one PUT request. http_put_file takes the file's size first
 * and announces it as the length; libcurl then pulls the content through read_file, which also
 * applies the optional rate limit. The open file, the UploadSource and the response are locals of
 * http_put_file, and libcurl holds bare pointers to them while the transfer runs.
 */
#include "vyn_sync/http/http_file_upload.hpp"
#include "vyn_sync/platform/c_files.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>

#include "vyn_sync/http/transfer_stop.hpp"

namespace vyn_sync {

namespace {

// Bigger sends than libcurl's 64 KiB default keep a fast link busy.
constexpr long UPLOAD_BUFFER_SIZE = 512 * 1024;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Small enough that a piece waits for the rate limit only briefly.
constexpr size_t LIMITED_PIECE = 64 * 1024;

// Borrows both pointers; a null rate_limit means no limit.
struct UploadSource {
  std::FILE* file;
  TransferRateLimit* rate_limit;
};

size_t read_file(char* buffer, size_t size, size_t count, void* data) {
  auto* source = static_cast<UploadSource*>(data);
  size_t wanted = size * count;
  // libcurl accepts less than it asked for, so a request for 512 KiB is answered with 64 KiB and
  // the rest follows in later calls.
  if (source->rate_limit) wanted = std::min(wanted, LIMITED_PIECE);
  size_t read = std::fread(buffer, 1, wanted, source->file);
  // fread returns 0 at the end of the file and on an error alike. Returning that 0 after an error
  // would tell libcurl that the upload is complete.
  if (read == 0 && std::ferror(source->file)) return CURL_READFUNC_ABORT;
  if (source->rate_limit && read > 0) {
    // The piece is already in the buffer but goes out only once this returns, so waiting here
    // holds back the sending.
    if (http_transfers_stopped() || !source->rate_limit->take(read, std::stop_token{})) return CURL_READFUNC_ABORT;
  }
  return read;
}

}  // namespace

HttpResponse http_put_file(const std::string& url, const std::filesystem::path& path, const HttpTimeouts& timeouts,
                           TransferRateLimit* rate_limit) {
  // Throws by itself when the file is missing. The length is fixed from here on, so the file must
  // not change during the upload.
  auto size = std::filesystem::file_size(path);
  std::unique_ptr<std::FILE, FileCloser> file(platform::open_c_file(path, "rb"));
  if (!file)
    throw std::filesystem::filesystem_error("Cannot open file", path, std::error_code(errno, std::generic_category()));
  CurlEasy curl;
  HttpResponse response;
  // Without Expect the server sees the body at once; no round trip first.
  curl.set_headers({{"Expect", ""}, {"Content-Type", ""}});
  curl.set_timeouts(timeouts);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, read_file);
  UploadSource source{file.get(), rate_limit};
  curl_easy_setopt(curl.get(), CURLOPT_READDATA, &source);
  curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(curl.get(), CURLOPT_UPLOAD_BUFFERSIZE, UPLOAD_BUFFER_SIZE);
  collect_response(curl, response);
  curl.perform();
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace vyn_sync
