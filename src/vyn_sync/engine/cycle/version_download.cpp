#include "vyn_sync/engine/cycle/version_download.hpp"

#include <chrono>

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

}  // namespace

VersionDownloadResult _download_and_store_version(const SyncRuntime& runtime, const ProjectData& project,
                                                  const ProjectVersion& version, const ProjectVersion& stored_as) {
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
      std::string location = runtime.storage_strategy->save_version_stream(project, stored_as, *stream);
      return {true, location, seconds_since(start), "", attempt};
    } catch (const std::exception& error) {
      last_error = error.what();
      if (!is_expected(error))
        runtime.logger.warning("download raised an exception for version %s: %s", id_or_number(version), last_error);
    }
  }
  if (last_error.empty()) last_error = "Download stopped";
  return {false, "", seconds_since(start), last_error, attempt - 1};
}

VersionDownloadResult _download_and_store_version(const SyncRuntime& runtime, const ProjectData& project,
                                                  const ProjectVersion& version) {
  return _download_and_store_version(runtime, project, version, version);
}

}  // namespace vyn_sync
