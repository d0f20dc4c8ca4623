// Fixtures for the sync engine's tests: a hand-written fake of the cloud API
// (projects, versions and scripted downloads), a capture of the log lines a
// test produced, and a temp-folder runtime with a real local storage and a
// real project database.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/file_helpers.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/api/api_manager.hpp"
#include "vyn_sync/database/sqlite_project_database.hpp"
#include "vyn_sync/engine/cycle/sync_runtime.hpp"
#include "vyn_sync/http/curl_easy.hpp"
#include "vyn_sync/http/http_transport_error.hpp"
#include "vyn_sync/logging/logger.hpp"
#include "vyn_sync/storage/local_storage_strategy.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync::test_support {

inline ProjectData make_project(const std::string& id, const std::string& name, const std::string& updated_time = "") {
  return {.id = id, .name = name, .ide = "", .ide_version = "", .updated_time = updated_time};
}

// A version whose download URL is "https://files.test/<id>".
inline ProjectVersion make_version(const std::string& id, const std::string& number, const std::string& updated_time,
                                   const std::string& file_name = "") {
  return {.id = id,
          .version = number,
          .file_name = file_name.empty() ? id + ".zip" : file_name,
          .file_size = 0,
          .download_url = "https://files.test/" + id,
          .updated_time = updated_time};
}

inline std::string url_of(const std::string& version_id) { return "https://files.test/" + version_id; }

// What one download attempt of a URL does.
struct DownloadStep {
  // refused: the storage answers `status` (400 or more), no body.
  enum Kind { content, no_content, connect_error, timeout, fail_mid_stream, refused } kind = content;
  std::string body{};
  std::chrono::milliseconds delay{0};  // before the answer's headers arrive
  long status = 200;                   // of the answer; 206 with a Content-Range header for a part
  HttpHeaders headers{};               // of the answer
};

class FakeChunkStream : public ByteChunkStream {
 public:
  FakeChunkStream(std::string body, bool fail_after_first_chunk, long status = 200, HttpHeaders headers = {})
      : body_(std::move(body)), fail_(fail_after_first_chunk), status_(status), headers_(std::move(headers)) {}
  long status() const override { return status_; }
  std::string header(std::string_view name) const override {
    for (const auto& [key, value] : headers_)
      if (key == name) return value;
    return "";
  }
  std::optional<std::string> next() override {
    if (done_) return std::nullopt;
    if (sent_first_ && fail_) throw HttpTransportError(HttpTransportError::Kind::connection, 56, "connection reset");
    if (sent_first_ || body_.empty()) {
      done_ = true;
      return std::nullopt;
    }
    sent_first_ = true;
    // Two chunks when failing, so a partial file exists when the error comes.
    return fail_ ? body_.substr(0, body_.size() / 2) : body_;
  }

 private:
  std::string body_;
  bool fail_;
  long status_;
  HttpHeaders headers_;
  bool sent_first_ = false;
  bool done_ = false;
};

// Scripted cloud. Listings answer what was set; downloads of an URL play its
// scripted steps in order and then keep answering its `default_bodies` entry
// ("content of <url>" when none is set). Safe for the download workers.
class FakeApiManager : public APIManager {
 public:
  std::vector<ProjectData> projects;
  std::map<std::string, std::vector<ProjectVersion>> versions;  // by project id
  std::map<std::string, std::string> default_bodies;            // by URL; set before downloads start
  std::string projects_error;                          // non-empty: get_all_projects throws GraphQLRequestError with it
  std::deque<std::string> next_listing_errors;         // the next project listings throw these, one each
  std::function<void()> during_listing;                // runs inside every project listing, before it answers
  std::map<std::string, std::string> versions_errors;  // by project id
  std::function<void(const std::string& project_id)> during_versions_listing;  // before a version listing answers
  std::map<std::string, nlohmann::json> locks;  // held locks by resource id; guarded by the fake
  std::string lock_service;                     // non-empty: new locks carry this service instead of the caller's
  std::string lock_error;                       // non-empty: create_lock refuses with it as last error
  std::string unlock_error;                     // non-empty: delete_lock refuses with it as last error
  std::string access_token = "token";           // a JWT here names the signed-in user
  std::vector<Group> resource_groups;
  nlohmann::ordered_json vendor_options = nlohmann::ordered_json::object();
  // Non-empty: the group or vendor query fails on this side of the network with it.
  std::string groups_error;
  std::string vendors_error;

  void script(const std::string& url, std::vector<DownloadStep> steps) {
    std::lock_guard lock(mutex_);
    scripts_[url] = std::deque<DownloadStep>(steps.begin(), steps.end());
  }
  int downloads_of(const std::string& url) const {
    std::lock_guard lock(mutex_);
    auto found = download_counts_.find(url);
    return found == download_counts_.end() ? 0 : found->second;
  }
  int total_downloads() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [url, count] : download_counts_) total += count;
    return total;
  }
  int listing_calls() const { return listing_calls_; }
  // The projects as listed: each carries its lock from `locks` when one is held.
  std::vector<ProjectData> projects_with_held_locks() const {
    std::lock_guard lock(mutex_);
    std::vector<ProjectData> listed = projects;
    for (auto& project : listed)
      if (auto held = locks.find(project.id); held != locks.end()) project.lock = held->second;
    return listed;
  }
  int max_parallel_downloads() const { return max_parallel_; }

  bool authenticate() override { return true; }
  std::vector<ProjectData> get_all_projects(const std::optional<std::string>&) override {
    ++listing_calls_;
    if (during_listing) during_listing();
    if (!projects_error.empty()) throw GraphQLRequestError(projects_error);
    if (!next_listing_errors.empty()) {
      auto error = next_listing_errors.front();
      next_listing_errors.pop_front();
      throw GraphQLRequestError(error);
    }
    return projects_with_held_locks();
  }
  std::vector<Group> get_all_groups(const std::optional<nlohmann::json>&,
                                    const std::optional<nlohmann::json>&) override {
    return {};
  }
  std::vector<Group> get_all_resource_groups(const std::optional<nlohmann::json>&, std::optional<bool>,
                                             const std::optional<nlohmann::json>&) override {
    if (!groups_error.empty()) throw HttpTransportError(HttpTransportError::Kind::connection, 7, groups_error);
    return resource_groups;
  }
  nlohmann::ordered_json get_vendors_filters_list() override {
    if (!vendors_error.empty()) throw HttpTransportError(HttpTransportError::Kind::connection, 7, vendors_error);
    return vendor_options;
  }
  std::vector<ProjectVersion> get_all_versions(const std::string& project_id,
                                               const std::optional<std::string>&) override {
    ++listing_calls_;
    if (during_versions_listing) during_versions_listing(project_id);
    if (auto error = versions_errors.find(project_id); error != versions_errors.end())
      throw GraphQLRequestError(error->second);
    auto found = versions.find(project_id);
    return found == versions.end() ? std::vector<ProjectVersion>{} : found->second;
  }
  std::optional<std::string> download_content(const APIRequestData&) override { return std::nullopt; }
  std::unique_ptr<ByteChunkStream> download_stream(const APIRequestData& request) override {
    DownloadStep step = _next_step(request.url);
    {
      std::lock_guard lock(mutex_);
      request_headers_[request.url].push_back(request.headers);
    }
    last_status_ = step.kind == DownloadStep::refused ? step.status : 0;
    int now = ++in_flight_;
    for (int seen = max_parallel_; now > seen && !max_parallel_.compare_exchange_weak(seen, now);) {
    }
    bool stopped = !_wait_unless_stopped(step.delay, request.stop);
    --in_flight_;
    if (stopped) throw HttpTransportError(HttpTransportError::Kind::stopped, 42, "Download stopped");
    switch (step.kind) {
      case DownloadStep::no_content: return nullptr;
      case DownloadStep::refused: return nullptr;
      case DownloadStep::connect_error:
        throw HttpTransportError(HttpTransportError::Kind::connection, 7, "could not connect");
      case DownloadStep::timeout:
        throw HttpTransportError(HttpTransportError::Kind::timeout, 28, "operation timed out");
      case DownloadStep::fail_mid_stream:
        return std::make_unique<FakeChunkStream>(step.body, true, step.status, step.headers);
      case DownloadStep::content: break;
    }
    return std::make_unique<FakeChunkStream>(step.body, false, step.status, step.headers);
  }
  std::string last_download_error() const override {
    return last_status_ ? "File download failed with status " + std::to_string(last_status_) : "";
  }
  long last_download_status() const override { return last_status_; }
  // The extra request headers (Range, If-Range) of each download of the URL, in order.
  std::vector<HttpHeaders> request_headers_of(const std::string& url) const {
    std::lock_guard lock(mutex_);
    auto found = request_headers_.find(url);
    return found == request_headers_.end() ? std::vector<HttpHeaders>{} : found->second;
  }
  bool download_file(const APIRequestData&, const std::filesystem::path&) override { return false; }
  std::string get_access_token() override { return access_token; }
  ProjectVersionsBatches get_all_versions_after(const std::string&) override { return {}; }
  // Locks as the cloud keeps them: a lock request on a locked project answers
  // the existing lock; releasing a missing lock fails with "Lock not found".
  std::optional<nlohmann::json> create_lock(const std::string& resource_id, const std::string& service,
                                            const std::string& message, std::optional<std::int64_t>,
                                            const std::string& resource_type) override {
    std::lock_guard lock(mutex_);
    ++lock_requests_;
    if (!lock_error.empty()) return _fail(lock_error);
    auto [held, created] =
        locks.try_emplace(resource_id, nlohmann::json{{"resourceId", resource_id},
                                                      {"resourceType", resource_type},
                                                      {"service", lock_service.empty() ? service : lock_service},
                                                      {"message", message},
                                                      {"ownerId", "user-1"},
                                                      {"creationUserId", "user-1"},
                                                      {"creationTimestamp", _next_lock_time()}});
    return held->second;
  }
  std::optional<nlohmann::json> delete_lock(const std::string& resource_id, const std::string&) override {
    std::lock_guard lock(mutex_);
    if (!unlock_error.empty()) return _fail(unlock_error);
    auto held = locks.find(resource_id);
    if (held == locks.end()) return _fail("Lock not found");
    auto released = held->second;
    locks.erase(held);
    return released;
  }
  std::optional<nlohmann::json> create_project_version(const std::string&, const CreateProjectVersionInput&) override {
    return std::nullopt;
  }
  bool complete_project_version_multipart_upload(const std::string&, const std::string&, const std::string&,
                                                 const CompleteMultipartUploadInput&) override {
    return false;
  }
  std::string last_error() const override {
    std::lock_guard lock(mutex_);
    return last_error_;
  }
  int lock_requests() const {
    std::lock_guard lock(mutex_);
    return lock_requests_;
  }
  int download_idle_timeout_seconds() const override { return idle_timeout_; }
  void set_download_idle_timeout_seconds(int seconds) override { idle_timeout_ = seconds; }

 private:
  // Waits like a slow server, except that a stop ends the wait as the real
  // client's does; false when stopped.
  bool _wait_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, stop, delay, [] { return false; });
    return !stop.stop_requested();
  }

  DownloadStep _next_step(const std::string& url) {
    std::lock_guard lock(mutex_);
    ++download_counts_[url];
    auto& steps = scripts_[url];
    if (steps.empty()) {
      auto body = default_bodies.find(url);
      return {DownloadStep::content, body != default_bodies.end() ? body->second : "content of " + url};
    }
    DownloadStep step = steps.front();
    steps.pop_front();
    return step;
  }

  std::string _next_lock_time() { return "2026-01-01T00:00:" + std::to_string(10 + lock_requests_) + "Z"; }

  std::nullopt_t _fail(const std::string& error) {
    last_error_ = error;
    return std::nullopt;
  }

  mutable std::mutex mutex_;
  std::string last_error_;
  std::map<std::string, std::vector<HttpHeaders>> request_headers_;
  static inline thread_local long last_status_ = 0;  // per thread, as the real client's
  int lock_requests_ = 0;
  std::map<std::string, std::deque<DownloadStep>> scripts_;
  std::map<std::string, int> download_counts_;
  std::atomic<int> listing_calls_{0};
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_parallel_{0};
  std::atomic<int> idle_timeout_{20};
};

// Collects the log lines written under a logger name of its own.
class LogCapture {
 public:
  explicit LogCapture(const std::filesystem::path& dir)
      : name_("engine_test_" + std::to_string(counter()++)),
        manager_(name_, dir / "logs", LogLevel::debug, 100, 5, /*encrypted=*/false) {}

  Logger logger() const { return Logger(name_); }

  // The messages logged so far, without time and level; closes the log.
  std::vector<std::string> messages() {
    std::string path = manager_.get_log_file_path();
    manager_.close();
    std::vector<std::string> lines;
    for (const auto& line : split(read_file(path), '\n')) {
      auto first = line.find(" | ");
      auto second = first == std::string::npos ? first : line.find(" | ", first + 3);
      if (second != std::string::npos) lines.push_back(line.substr(second + 3));
    }
    return lines;
  }

 private:
  static std::atomic<int>& counter() {
    static std::atomic<int> value{0};
    return value;
  }
  std::string name_;
  LoggingManager manager_;
};

// Index of the first message starting with `prefix`, or -1.
inline int find_message(const std::vector<std::string>& messages, const std::string& prefix, int from = 0) {
  for (int i = from; i < static_cast<int>(messages.size()); ++i)
    if (messages[i].rfind(prefix, 0) == 0) return i;
  return -1;
}

inline int count_messages(const std::vector<std::string>& messages, const std::string& prefix) {
  int count = 0;
  for (const auto& message : messages) count += message.rfind(prefix, 0) == 0;
  return count;
}

// A runtime over a temp folder: local storage in <temp>/store, the project
// database in <temp>/project_sync.db, and a fake cloud.
struct EngineFixture {
  TempDir temp;
  LogCapture log{temp.path()};
  std::shared_ptr<FakeApiManager> cloud = std::make_shared<FakeApiManager>();
  std::shared_ptr<SQLiteProjectDatabase> database =
      std::make_shared<SQLiteProjectDatabase>(temp / "project_sync.db", Logger());

  std::filesystem::path store() const { return temp / "store"; }

  SyncRuntime runtime(const std::filesystem::path& storage_folder) const {
    SyncRuntime runtime;
    runtime.api_manager = cloud;
    runtime.storage_strategy = std::make_shared<LocalStorageStrategy>(storage_folder, Logger());
    runtime.storage_config.path = storage_folder.string();
    runtime.project_database = database;
    runtime.logger = OptionalLogger(log.logger());
    runtime.downloads.retry_backoff = std::chrono::milliseconds(1);  // retries without the real pauses
    runtime.downloads.resume_min_bytes = 0;                          // small test files resume too
    return runtime;
  }
  SyncRuntime runtime() const { return runtime(store()); }

  // The stored rows of a project as "version_id" -> "location".
  std::map<std::string, std::string> stored(const std::string& project_id) const {
    std::map<std::string, std::string> rows;
    for (const auto& row : database->get_versions_for_project(project_id))
      rows[row["version_id"].get<std::string>()] = row["location"].get<std::string>();
    return rows;
  }
};

}  // namespace vyn_sync::test_support
