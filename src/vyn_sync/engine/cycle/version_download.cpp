#include "vyn_sync/engine/cycle/version_download.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "vyn_sync/http/http_transport_error.hpp"
#include "vyn_sync/util/elapsed_time.hpp"

namespace vyn_sync {

namespace {

using Clock = std::chrono::steady_clock;

const std::string& id_or_number(const ProjectVersion& version) {
  return version.id.empty() ? version.version : version.id;
}

constexpr const char* NO_CONTENT_ERROR = "download_stream returned no content";

// Whether a failed attempt goes unlogged: a stalled or timed-out transfer is
// expected on bad networks and only counted, and a stopped one was asked for.
bool is_expected(const std::exception& error) {
  auto* transport = dynamic_cast<const HttpTransportError*>(&error);
  return transport && (transport->kind() == HttpTransportError::Kind::timeout ||
                       transport->kind() == HttpTransportError::Kind::stopped);
}

// Passes a download on to the storage and fails it when its byte count
// differs from the version's size: a body that answers 200 but is cut
// short or runs long must not be stored as the version. A longer body fails
// as soon as it passes the size; a shorter one when it ends. The storage
// then drops what it wrote.
class ExactSizeDownload : public ChunkSource {
 public:
  ExactSizeDownload(ChunkSource& body, std::uint64_t expected) : body_(body), expected_(expected) {}

  std::optional<std::string> next() override {
    auto chunk = body_.next();
    if (!chunk) {
      if (received_ < expected_)
        throw std::runtime_error("Download ended after " + std::to_string(received_) + " of the version's " +
                                 std::to_string(expected_) + " bytes");
      return chunk;
    }
    received_ += chunk->size();
    if (received_ > expected_)
      throw std::runtime_error("Download is longer than the version's " + std::to_string(expected_) + " bytes");
    return chunk;
  }

 private:
  ChunkSource& body_;
  std::uint64_t expected_;
  std::uint64_t received_ = 0;
};

// Tells `received` of each chunk as it passes; unless kept, gives the bytes
// back when the attempt ends, so a failed attempt does not count as progress.
class CountedDownload : public ChunkSource {
 public:
  CountedDownload(ChunkSource& body, ReceivedBytes* received) : body_(body), received_(received) {}
  ~CountedDownload() override {
    if (!kept_ && received_ && count_ > 0) received_->add(-count_);
  }
  CountedDownload(const CountedDownload&) = delete;
  CountedDownload& operator=(const CountedDownload&) = delete;

  std::optional<std::string> next() override {
    auto chunk = body_.next();
    if (chunk && !chunk->empty()) {
      auto size = static_cast<std::int64_t>(chunk->size());
      count_ += size;
      if (received_) received_->add(size);
    }
    return chunk;
  }
  std::int64_t keep() {
    kept_ = true;
    return count_;
  }

 private:
  ChunkSource& body_;
  ReceivedBytes* received_;
  std::int64_t count_ = 0;
  bool kept_ = false;
};

// Stores the body, checked against the version's size when the cloud gave one.
std::string store_body(const SyncRuntime& runtime, const ProjectData& project, const ProjectVersion& version,
                       const ProjectVersion& stored_as, ChunkSource& body) {
  if (version.file_size <= 0) return runtime.storage_strategy->save_version_stream(project, stored_as, body);
  ExactSizeDownload checked(body, static_cast<std::uint64_t>(version.file_size));
  return runtime.storage_strategy->save_version_stream(project, stored_as, checked);
}

}  // namespace

VersionDownloadResult _download_and_store_version(const SyncRuntime& runtime, const ProjectData& project,
                                                  const ProjectVersion& version, const ProjectVersion& stored_as,
                                                  ReceivedBytes* received) {
  auto start = Clock::now();
  // A checkout may be storing the same version right now.
  auto writing = hold_version_location(runtime, runtime.storage_strategy->get_version_location(project, stored_as));
  const int attempts = runtime.downloads.attempts();
  std::string last_error;
  int attempt = 1;
  for (; attempt <= attempts && !runtime.stop.stop_requested(); ++attempt) {
    if (attempt > 1)
      runtime.logger.warning("retrying download for version %s | attempt %s of %s", id_or_number(version), attempt,
                             attempts);
    try {
      APIRequestData request(version.download_url, "", "");
      request.stop = runtime.stop;
      auto stream = runtime.api_manager->download_stream(request);
      if (!stream) {
        last_error = runtime.api_manager->last_download_error();
        if (last_error.empty()) last_error = NO_CONTENT_ERROR;
        continue;
      }
      CountedDownload counted(*stream, received);
      std::string location = store_body(runtime, project, version, stored_as, counted);
      return {true, location, seconds_since(start), "", attempt, counted.keep()};
    } catch (const std::exception& error) {
      last_error = error.what();
      if (!is_expected(error))
        runtime.logger.warning("download raised an exception for version %s: %s", id_or_number(version), last_error);
    }
  }
  if (last_error.empty()) last_error = "Download stopped";
  return {false, "", seconds_since(start), last_error, attempt - 1, 0};
}

VersionDownloadResult _download_and_store_version(const SyncRuntime& runtime, const ProjectData& project,
                                                  const ProjectVersion& version) {
  return _download_and_store_version(runtime, project, version, version);
}

}  // namespace vyn_sync
