#include "vyn_sync/engine/cycle/version_download.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "vyn_sync/engine/cycle/counted_download.hpp"
#include "vyn_sync/engine/cycle/resumable_download.hpp"
#include "vyn_sync/http/http_transport_error.hpp"
#include "vyn_sync/util/elapsed_time.hpp"

namespace vyn_sync {

namespace {

using Clock = std::chrono::steady_clock;

const std::string& id_or_number(const ProjectVersion& version) {
  return version.id.empty() ? version.version : version.id;
}

constexpr const char* NO_CONTENT_ERROR = "download_stream returned no content";
// The longest pause between two attempts.
constexpr std::chrono::milliseconds MAX_BACKOFF{16000};

// Whether a failed attempt goes unlogged: a stalled or timed-out transfer is
// expected on bad networks and only counted, a stopped one was asked for,
// and a refusal was logged by the API client with its status.
bool is_expected(const std::exception& error) {
  if (dynamic_cast<const DownloadRefused*>(&error)) return true;
  auto* transport = dynamic_cast<const HttpTransportError*>(&error);
  return transport && (transport->kind() == HttpTransportError::Kind::timeout ||
                       transport->kind() == HttpTransportError::Kind::stopped);
}

// Whether the same request may well succeed a little later: the network
// dropped or stalled, or the storage said it is busy or failing.
bool is_transient(const std::exception& error) {
  if (auto* refused = dynamic_cast<const DownloadRefused*>(&error)) {
    const long status = refused->status();
    return status >= 500 || status == 408 || status == 429;
  }
  auto* transport = dynamic_cast<const HttpTransportError*>(&error);
  return transport && transport->kind() != HttpTransportError::Kind::tls &&
         transport->kind() != HttpTransportError::Kind::stopped;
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

// What one successful attempt stored, and the bytes of the stored body.
struct StoredDownload {
  std::string location;
  std::int64_t bytes = 0;
};

// One attempt into a storage without resume files: the body goes straight
// to the storage, checked against the version's size when the cloud gave one.
StoredDownload download_whole(const SyncRuntime& runtime, const ProjectData& project, const ProjectVersion& version,
                              const ProjectVersion& stored_as, ReceivedBytes* received) {
  APIRequestData request(version.download_url, "", "");
  request.stop = runtime.stop;
  auto stream = runtime.api_manager->download_stream(request);
  if (!stream) {
    std::string reason = runtime.api_manager->last_download_error();
    throw DownloadRefused(runtime.api_manager->last_download_status(), reason.empty() ? NO_CONTENT_ERROR : reason);
  }
  RateLimitedSource paced(*stream, runtime.rate_limit.get(), runtime.stop);
  CountedDownload body(paced, received);
  std::string location;
  if (version.file_size <= 0) {
    location = runtime.storage_strategy->save_version_stream(project, stored_as, body);
  } else {
    ExactSizeDownload checked(body, static_cast<std::uint64_t>(version.file_size));
    location = runtime.storage_strategy->save_version_stream(project, stored_as, checked);
  }
  return {location, body.keep()};
}

StoredDownload download_once(const SyncRuntime& runtime, const ProjectData& project, const ProjectVersion& version,
                             const ProjectVersion& stored_as, ReceivedBytes* received) {
  const bool small = version.file_size > 0 && version.file_size < runtime.downloads.resume_min_bytes;
  auto resume_file = small ? std::filesystem::path() : runtime.storage_strategy->resume_file_path(project, stored_as);
  if (resume_file.empty()) return download_whole(runtime, project, version, stored_as, received);
  auto transfer = download_resumably(runtime, project, version, stored_as, resume_file, received);
  if (transfer.resumed_from > 0)
    runtime.logger.info("resumed download for version %s | kept=%s | transferred=%s", id_or_number(version),
                        transfer.resumed_from, transfer.received);
  // The kept bytes were given back when their attempt failed; they count again now.
  auto kept = static_cast<std::int64_t>(transfer.resumed_from);
  if (received && kept > 0) received->add(kept);
  return {transfer.location, kept + static_cast<std::int64_t>(transfer.received)};
}

// Waits `pause` unless the stop comes first; false when it did.
bool pause_unless_stopped(std::chrono::milliseconds pause, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  never.wait_for(lock, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

VersionDownloadResult _download_and_store_version(const SyncRuntime& runtime, const ProjectData& project,
                                                  const ProjectVersion& version, const ProjectVersion& stored_as,
                                                  ReceivedBytes* received) {
  auto start = Clock::now();
  // A checkout may be storing the same version right now.
  auto writing = hold_version_location(runtime, runtime.storage_strategy->get_version_location(project, stored_as));
  const DownloadSettings& settings = runtime.downloads;
  const int attempts = settings.attempts();
  int plain_retries = settings.download_retry_count;
  int transient_retries = settings.transient_retry_count;
  auto backoff = settings.retry_backoff;
  std::string last_error;
  int attempt = 0;
  std::chrono::milliseconds pause{0};
  while (!runtime.stop.stop_requested()) {
    ++attempt;
    if (attempt > 1) {
      runtime.logger.warning("retrying download for version %s | attempt %s of %s%s", id_or_number(version), attempt,
                             attempts, pause.count() ? " | after " + std::to_string(pause.count()) + " ms" : "");
    }
    try {
      auto [location, bytes] = download_once(runtime, project, version, stored_as, received);
      return {true, location, seconds_since(start), "", attempt, bytes};
    } catch (const std::exception& error) {
      last_error = error.what();
      if (!is_expected(error))
        runtime.logger.warning("download raised an exception for version %s: %s", id_or_number(version), last_error);
      // A failure that may pass is worth a few more tries after a pause; any
      // other gets the plain retries without one.
      if (is_transient(error) && transient_retries > 0) {
        --transient_retries;
        pause = backoff;
        backoff = std::min(backoff * 2, MAX_BACKOFF);
      } else if (plain_retries > 0) {
        --plain_retries;
        pause = std::chrono::milliseconds{0};
      } else {
        break;
      }
      if (pause.count() && !pause_unless_stopped(pause, runtime.stop)) break;
    }
  }
  if (last_error.empty()) last_error = "Download stopped";
  return {false, "", seconds_since(start), last_error, attempt, 0};
}

VersionDownloadResult _download_and_store_version(const SyncRuntime& runtime, const ProjectData& project,
                                                  const ProjectVersion& version) {
  return _download_and_store_version(runtime, project, version, version);
}

}  // namespace vyn_sync
