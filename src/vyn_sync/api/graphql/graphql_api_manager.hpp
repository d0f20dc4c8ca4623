// api/graphql/: the GraphQL client — transport, documents, queries, mutations, answer mapping, redaction.
//
// The API manager that speaks GraphQL over HTTPS to the sync API, and
// fetches version files from their presigned URLs.
//
// The bearer token is normally handed in by the backend; only when none is
// given, or when the API answers 401/403, does the manager log in by itself
// through the login mutation with the user name and password it was made
// with (one re-login and one resend per request, never more). Every request,
// answer and failure is logged through one sanitiser: passwords, tokens,
// secrets and presigned URLs never reach the log; tokens appear only as
// token diagnostics.
//
// The operations live in several files, one concern each:
// transport.cpp (login, sending, logging), errors.cpp (the
// error routines), catalog_queries.cpp (the read side),
// lock_and_upload.cpp (mutations), downloads.cpp (presigned
// downloads); documents, payload mapping and sanitising have modules of
// their own.
//
// Thread-safety: one manager serves the sync thread, the control server's
// request threads and the download workers at once. `access_token` and
// `last_error` are guarded by one mutex that is never held across a network
// call; the HTTP session hands each request its own connection slot. A
// manager is rebuilt, not updated, when credentials or the API URL change.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vyn_sync/api/api_manager.hpp"
#include "vyn_sync/http/http_session.hpp"
#include "vyn_sync/logging/optional_logger.hpp"
#include "vyn_sync/util/json_parse.hpp"

namespace vyn_sync {

// How the failures of one quiet operation read (used inside the manager).
struct QuietOperationTexts {
  const char* root_field;
  const char* status_message;      // followed by the status code
  const char* empty_data_message;  // when the answer carries no "errors"
  const char* no_data_log;         // one %s: the message
};

class GraphQLManager final : public APIManager {
 public:
  // Statuses that trigger one re-login and resend.
  static constexpr std::array<long, 2> AUTH_FAILURE_CODES = {401, 403};
  // Nesting depth and page size of the group queries.
  static constexpr int GROUP_QUERY_DEPTH = 10;
  static constexpr int DEFAULT_GROUP_PAGE_SIZE = 1000;
  // Connecting and reading of the login mutation and every GraphQL POST.
  static constexpr std::chrono::seconds REQUEST_TIMEOUT{30};
  static constexpr std::chrono::seconds DOWNLOAD_CONNECT_TIMEOUT{10};
  static constexpr int DEFAULT_DOWNLOAD_IDLE_TIMEOUT_SECONDS = 20;

  // Endpoint paths, appended to the API base URL.
  static constexpr const char* PUBLIC_GRAPHQL_PATH = "/ident/v1/public/graphql";  // login only
  static constexpr const char* IDENTITY_GRAPHQL_PATH = "/ident/v1/graphql";
  static constexpr const char* ASSETS_GRAPHQL_PATH = "/assets/v1/graphql";
  // Bounds on one answer, so that no answer can fill memory or the stack:
  // larger or deeper ones are refused as GraphQLRequestError. The largest
  // real answers (a project's whole version list with presigned URLs, a
  // page of 1000 group trees) stay far below 32 MiB.
  static constexpr std::size_t MAX_ANSWER_BYTES = 32u << 20;
  static constexpr int MAX_ANSWER_DEPTH = MAX_JSON_DEPTH;
  // Larger answers are logged by their sizes and list lengths, not their
  // content, so one listing cannot push the earlier log out of rotation.
  static constexpr std::size_t MAX_LOGGED_ANSWER_BYTES = 64u << 10;

  // Without a token, logs in once at once (its result is not checked); an
  // HttpTransportError of that login propagates out of the constructor.
  GraphQLManager(std::string username, std::string password,
                 const std::optional<std::string>& access_token = std::nullopt, std::string api_url = "",
                 std::optional<Logger> logger = std::nullopt);

  bool authenticate() override;
  std::vector<ProjectData> get_all_projects(
      const std::optional<std::string>& updated_timestamp = std::nullopt) override;
  std::vector<Group> get_all_groups(const std::optional<nlohmann::json>& group_filter = std::nullopt,
                                    const std::optional<nlohmann::json>& pagination = std::nullopt) override;
  std::vector<Group> get_all_resource_groups(const std::optional<nlohmann::json>& group_filter = std::nullopt,
                                             std::optional<bool> is_root = true,
                                             const std::optional<nlohmann::json>& pagination = std::nullopt) override;
  nlohmann::ordered_json get_vendors_filters_list() override;
  std::vector<ProjectVersion> get_all_versions(
      const std::string& project_id, const std::optional<std::string>& updated_timestamp = std::nullopt) override;
  std::optional<std::string> download_content(const APIRequestData& api_data) override;
  std::unique_ptr<ByteChunkStream> download_stream(const APIRequestData& api_data) override;
  std::string last_download_error() const override;
  long last_download_status() const override;
  bool download_file(const APIRequestData& api_data, const std::filesystem::path& download_path) override;
  std::string get_access_token() override;
  ProjectVersionsBatches get_all_versions_after(const std::string& creation_timestamp) override;
  std::optional<nlohmann::json> create_lock(const std::string& resource_id, const std::string& service,
                                            const std::string& message = "",
                                            std::optional<std::int64_t> object_version = std::nullopt,
                                            const std::string& resource_type = "PROJECT") override;
  std::optional<nlohmann::json> delete_lock(const std::string& resource_id,
                                            const std::string& resource_type = "PROJECT") override;
  std::optional<nlohmann::json> create_project_version(const std::string& project_id,
                                                       const CreateProjectVersionInput& project_version) override;
  bool complete_project_version_multipart_upload(const std::string& project_id, const std::string& version_id,
                                                 const std::string& upload_id,
                                                 const CompleteMultipartUploadInput& complete_upload_input) override;

  std::string last_error() const override;
  int download_idle_timeout_seconds() const override { return download_idle_timeout_seconds_; }
  void set_download_idle_timeout_seconds(int seconds) override { download_idle_timeout_seconds_ = seconds; }
  void set_token_renewer(TokenRenewer renewer) override;

  const std::string& username() const { return username_; }
  const std::string& api_url() const { return api_url_; }
  // The current token as held, without logging in.
  std::string access_token() const;

  // The redaction applied to every logged payload: values under keys
  // containing "password", "token", "secret", "authorization" or
  // "downloadurl" (lower case, "_" removed) become "<redacted>", texts with
  // "X-Amz-Signature=" "<redacted-presigned-url>"; lists inherit their key.
  static nlohmann::json _sanitize_graphql_value(const nlohmann::json& value, std::string_view key = "");

  // The deployment label of log lines: the Cognito deployment of the API
  // host, "unknown:<host>" for a host without one, "unknown" without a host.
  std::string _deployment_name() const;

 private:
  struct GraphQLCall;

  // Transport (transport.cpp).
  // Variables keep the order they are built in on the wire.
  HttpResponse _send_graphql_request(const std::string& endpoint, const std::string& query, const std::string& token,
                                     const nlohmann::ordered_json& variables);
  HttpResponse _post_graphql(const std::string& endpoint, const std::string& query, const std::string& token,
                             const nlohmann::ordered_json& variables);
  std::optional<HttpResponse> _retry_graphql_after_auth_failure(const std::string& endpoint, const std::string& query,
                                                                const nlohmann::ordered_json& variables,
                                                                long status_code);
  HttpResponse _post_login(const nlohmann::ordered_json& body);
  // The login answer parsed; std::nullopt (token dropped, recorded, logged)
  // past the size or depth bound. Text that is not JSON throws parse_error.
  std::optional<nlohmann::json> _login_answer(const HttpResponse& response);
  // POSTs the JSON body to api_url + endpoint; on a transport failure logs
  // the TLS diagnostics under `failure_event` and lets the failure propagate.
  HttpResponse _post_json(const std::string& endpoint, const HttpHeaders& headers, const nlohmann::ordered_json& body,
                          const char* failure_event);
  void _log_graphql_request(const std::string& endpoint, const std::string& operation, const std::string& query,
                            const nlohmann::ordered_json& variables, const std::string& token) const;
  // The answer's body as logged, or GraphQLRequestError (recorded and
  // logged) when it passes the size or depth bound.
  nlohmann::json _bounded_answer_for_log(const std::string& endpoint, const std::string& operation,
                                         const HttpResponse& response);
  // A payload's redacted JSON text for a log line, cut after
  // MAX_LOGGED_ANSWER_BYTES with its full length said.
  static std::string _payload_log_text(const nlohmann::json& payload, int indent = -1);
  [[noreturn]] void _refuse_answer(const std::string& endpoint, const std::string& operation,
                                   const HttpResponse& response, const std::string& message);
  void _log_graphql_http_response(const std::string& endpoint, const std::string& operation,
                                  const HttpResponse& response, const nlohmann::json& logged) const;
  void _record_login_without_token(const nlohmann::json& payload);
  void _set_access_token(const std::string& token);
  // The token renewer's token, now held; "" (nothing held) without one.
  std::string _renewed_token();
  void _set_last_error(const std::string& message);

  // Error routines of the raising operations (errors.cpp).
  [[noreturn]] void _raise_graphql_unavailable(const std::string& endpoint, const std::string& operation,
                                               const std::string& message, const std::string& project_id = "");
  [[noreturn]] void _raise_graphql_http_failure(const std::string& endpoint, const std::string& operation,
                                                long status_code, const std::string& message,
                                                const std::string& project_id = "");
  // Both answer references into `payload`, which must outlive them: the
  // listings are large, and a copy of each level cost more than mapping it.
  const nlohmann::json& _graphql_data_or_raise(const nlohmann::json& payload, const std::string& endpoint,
                                               const std::string& operation, const std::string& message,
                                               const std::string& project_id = "");
  const nlohmann::json& _graphql_items_or_raise(const nlohmann::json& data, const nlohmann::json& payload,
                                                const std::string& field_name, const std::string& endpoint,
                                                const std::string& operation, const std::string& missing_field_message,
                                                const std::string& missing_items_message,
                                                const std::string& project_id = "");
  [[noreturn]] void _raise_malformed_graphql_payload(const std::string& endpoint, const std::string& operation,
                                                     const std::string& message, const nlohmann::json& payload,
                                                     const std::string& project_id = "");
  void _log_graphql_operation(const std::string& operation, const std::string& endpoint,
                              const nlohmann::ordered_json& variables) const;
  // Quiet failures: `last_error` = message, logged as an error line.
  void _record_quiet_failure(const std::string& message);
  // Quiet "no data": `last_error` = the payload's "errors" text or the
  // empty-data message, logged with the no-data line.
  void _record_quiet_no_data(const nlohmann::json& payload, const QuietOperationTexts& texts);

  // Catalog helpers (catalog_queries.cpp): the root field's "items"
  // of a quiet query (none when missing), or std::nullopt after recording
  // the failure.
  std::optional<nlohmann::json> _quiet_query_items(const GraphQLCall& call, const std::string& token);
  std::vector<Group> _fetch_groups(const GraphQLCall& call);
  // Counts the items it skips in `skipped` and logs the first
  // MAX_LOGGED_SKIPPED_ITEMS of one answer: a listing of invalid items must
  // not become as many log lines.
  std::optional<ProjectVersion> _project_version_from_graphql_item(const nlohmann::json& item,
                                                                   std::size_t& skipped) const;
  void _log_skipped_version_items(std::size_t skipped) const;
  static constexpr std::size_t MAX_LOGGED_SKIPPED_ITEMS = 10;

  // Mutation frame (lock_and_upload.cpp): the parsed payload, or
  // std::nullopt after an error status (recorded as a quiet failure).
  std::optional<nlohmann::json> _send_quiet_mutation(const QuietOperationTexts& texts, const std::string& token,
                                                     const std::string& document,
                                                     const nlohmann::ordered_json& variables);
  // The root field's object; std::nullopt (recorded) when the status failed
  // or the field is missing, null or empty.
  std::optional<nlohmann::json> _mutation_object_result(const QuietOperationTexts& texts, const std::string& token,
                                                        const std::string& document,
                                                        const nlohmann::ordered_json& variables);

  const std::string username_;
  const std::string password_;
  const std::string api_url_;
  const OptionalLogger logger_;
  HttpSession session_;
  std::atomic<int> download_idle_timeout_seconds_{DEFAULT_DOWNLOAD_IDLE_TIMEOUT_SECONDS};

  mutable std::mutex state_mutex_;  // guards the fields below; never held across a request
  std::string access_token_;
  std::string last_error_;
  TokenRenewer token_renewer_;
};

}  // namespace vyn_sync
