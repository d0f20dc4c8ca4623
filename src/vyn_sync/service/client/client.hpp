// service/client/: sync-cli's side of the control interface.
//
// The client side of the control interface: one method per route of the
// service's local HTTP API. Each call reads the bearer token from the token
// file afresh (so a restarted service with a new token is followed at once),
// opens its own connection, waits up to its time-out for connecting and for
// each read, and turns the JSON answer into a result.
//
// Failures (errors.hpp): ServiceConnectionError when the service
// cannot be reached, the time-out passes, the token file cannot be read or
// created, or the answer is 401/403; ServiceRequestError with the service's
// own message for any other error status; ServiceAnswerError when a success
// answer is not JSON.
//
// Thread-safety: one thread at a time per client; calls share nothing but
// the configuration, so separate clients may be used concurrently.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vyn_sync/config/paths.hpp"
#include "vyn_sync/config/settings.hpp"
#include "vyn_sync/http/http_client.hpp"
#include "vyn_sync/logging/optional_logger.hpp"
#include "vyn_sync/service/contract/ipc_constants.hpp"
#include "vyn_sync/service/contract/ipc_token.hpp"

namespace vyn_sync {

inline constexpr int DEFAULT_IPC_TIMEOUT_SECONDS = 10;
inline constexpr int DEFAULT_RELOAD_CONFIG_TIMEOUT_SECONDS = 60;
inline constexpr int DEFAULT_FILTER_CATALOG_TIMEOUT_SECONDS = 60;
inline constexpr int DEFAULT_PROJECT_ACTION_TIMEOUT_SECONDS = 300;

struct ServiceClientOptions {
  std::string host = DEFAULT_IPC_HOST;
  int port = DEFAULT_IPC_PORT;
  std::optional<ServicePaths> paths;         // the default layout when absent
  std::optional<IpcTokenStore> token_store;  // a store on the paths when absent
  int timeout_seconds = DEFAULT_IPC_TIMEOUT_SECONDS;
  // Failed calls are logged here; a command-line program passes none, so its
  // user sees the error once, not a log line beside it.
  std::optional<Logger> logger;
  // Whether a missing token file is made (the front ends' way). A command
  // line passes false: a token it made is one the running service does not
  // hold, and the file would stay behind in a home that may be the wrong one.
  bool create_missing_token = true;
};

class SyncServiceClient {
 public:
  using Json = nlohmann::ordered_json;

  explicit SyncServiceClient(ServiceClientOptions options = {});

  const ServicePaths& service_paths() const { return paths_; }
  const std::string& base_url() const { return base_url_; }
  const std::filesystem::path& token_path() const { return token_store_.token_path(); }

  Json get_status();
  SyncSettings load();
  SyncSettings save_settings(const SyncSettings& settings);
  SyncSettings save(const SyncSettings& settings) { return save_settings(settings); }
  SyncSettings save_login_settings(const SyncSettings& settings);
  Json verify_settings(const SyncSettings& settings);
  SyncSettings save_sso_auth(const Json& payload);
  Json get_settings_auth_status();
  SyncSettings logout();
  Json get_settings_smb_status();
  Json verify_smb_settings(const SyncSettings& settings);
  Json sync_now();
  Json sync_project_now(const std::string& project_id, const std::string& version_policy = "all",
                        int last_n_versions = 3, bool delete_older_versions = false,
                        const std::string& updated_after_time_utc = "");
  Json reload_config();
  Json stop_service();
  Json checkout_project(const std::string& project_id, const std::string& version_id = "",
                        const std::string& message = "");
  Json discard_checkout(const std::string& project_id, const std::string& message = "");
  Json checkin_project(const std::string& project_id, const std::string& commit_message = "");
  Json resolve_project_open_path(const std::string& project_id, const std::string& version_id = "",
                                 const std::string& fallback_path = "");
  Json get_checkout_states();
  Json lock_project(const std::string& project_id, const std::string& message = "");
  Json unlock_project(const std::string& project_id, const std::string& message = "");
  Json get_history();
  // The whole "/history" answer: "history" and, from a service that tells,
  // "last_sync" (what the last finished sync did).
  Json get_history_record();
  // The live transfer figures of the running sync ("/status/transfers").
  Json get_transfer_status();
  // The service's events after `since` ("/events"), waiting up to
  // `wait_seconds` for one when there are none; a service without the
  // stream answers ServiceRequestError with status 404.
  Json get_events(long long since, int wait_seconds);
  Json get_filter_catalog();
  Json get_cached_filter_catalog();
  // {"ides", "vendors", "ide_config_ids", "vendor_ids"}: index-aligned lists.
  Json get_vendors_filters_list();
  Json get_all_projects_list();
  Json get_selected_filters();
  Json save_selected_filters(const Json& selected_project_ids, const Json& selected_vendor_ids = nullptr,
                             const Json& selected_ide_config_ids = nullptr, const Json& selected_group_ids = nullptr,
                             bool sync_all_projects = false, const std::string& active_filter = "none");
  Json get_version_policy();
  Json save_version_policy(const std::string& version_policy, int last_n_versions, bool delete_older_versions = false,
                           const std::string& updated_after_time_utc = "");
  std::vector<std::string> get_favorite_project_ids();
  // The settings as the service sends them, every key kept (also keys this
  // client does not know), and a save of such a map as it is.
  Json get_settings_map();
  Json save_settings_map(const Json& settings);
  // GETs of several paths at once (the answers in the same order), for a
  // view that needs many routes without paying a round trip for each.
  // Fails as the first failed call would.
  std::vector<Json> get_each(const std::vector<std::string>& paths);
  Json save_favorite_project_ids(const std::vector<std::string>& project_ids);

 private:
  // One exchange; `timeout_seconds` 0 means the client's default.
  Json _request(const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt,
                int timeout_seconds = 0);
  std::string _read_token() const;
  // An answer as the result, or the failure its status stands for.
  Json _answer(const std::string& method, const std::string& path, const HttpResponse& response, bool without_token);

  std::string base_url_;
  ServicePaths paths_;
  IpcTokenStore token_store_;
  int timeout_seconds_;
  OptionalLogger logger_;
  bool create_missing_token_;
};

}  // namespace vyn_sync
