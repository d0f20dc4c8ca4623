// Downloads of version files from their (presigned) URLs: a lazily read
// chunk stream, and the whole content or a file on top of it.
#include "vyn_sync/api/graphql/graphql_api_manager.hpp"
#include "vyn_sync/util/chunk_source.hpp"

namespace vyn_sync {

namespace {

bool is_absolute_http_url(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

std::string download_url(const APIRequestData& api_data) {
  if (is_absolute_http_url(api_data.url)) return api_data.url;
  auto host = api_data.host;
  while (!host.empty() && host.back() == '/') host.pop_back();
  auto path_start = api_data.url.find_first_not_of('/');
  return host + "/" + (path_start == std::string::npos ? "" : api_data.url.substr(path_start));
}

// The body of a download as the API manager hands it out.
class DownloadChunkStream final : public ByteChunkStream {
 public:
  explicit DownloadChunkStream(std::unique_ptr<HttpBodyStream> body) : body_(std::move(body)) {}
  std::optional<std::string> next() override { return body_->next_chunk(); }
  long status() const override { return body_->status(); }
  std::string header(std::string_view name) const override { return body_->header(name); }

 private:
  std::unique_ptr<HttpBodyStream> body_;
};

// The refusal of this thread's last download: the workers of a cycle share
// one manager, and each must report its own version's reason.
thread_local std::string last_download_refusal;
thread_local long last_download_refusal_status = 0;

}  // namespace

std::string GraphQLManager::last_download_error() const { return last_download_refusal; }
long GraphQLManager::last_download_status() const { return last_download_refusal_status; }

std::unique_ptr<ByteChunkStream> GraphQLManager::download_stream(const APIRequestData& api_data) {
  last_download_refusal.clear();
  last_download_refusal_status = 0;
  HttpHeaders headers(api_data.headers.begin(), api_data.headers.end());
  // Presigned URLs carry their own signature; storage refuses a second credential.
  if (!api_data.token.empty()) headers.emplace_back("Authorization", "Bearer " + api_data.token);
  BodyStreamOptions options{.connect_timeout = DOWNLOAD_CONNECT_TIMEOUT,
                            .idle_timeout = std::chrono::seconds(download_idle_timeout_seconds()),
                            .chunk_limit = DOWNLOAD_CHUNK_SIZE,
                            .stop = api_data.stop};
  auto body = session_.get_stream(download_url(api_data), headers, options);
  if (body->status() >= 400) {
    logger_.error("File download failed with status %s", body->status());
    last_download_refusal = "File download failed with status " + std::to_string(body->status());
    last_download_refusal_status = body->status();
    return nullptr;
  }
  return std::make_unique<DownloadChunkStream>(std::move(body));
}

std::optional<std::string> GraphQLManager::download_content(const APIRequestData& api_data) {
  auto stream = download_stream(api_data);
  if (!stream) return std::nullopt;
  std::string content;
  while (auto chunk = stream->next()) content += *chunk;
  return content;
}

bool GraphQLManager::download_file(const APIRequestData& api_data, const std::filesystem::path& download_path) {
  auto content = download_content(api_data);
  if (!content) return false;
  if (download_path.has_parent_path()) std::filesystem::create_directories(download_path.parent_path());
  StringChunkSource source(std::move(*content));
  write_chunks_to_file(source, download_path);
  logger_.info("Downloaded file to %s", download_path);
  return true;
}

}  // namespace vyn_sync
