// The plain records that travel between the cloud API layer, the project
// manager, the version storages, the checkout sandbox and the project
// database, plus the two lock functions that decide which checkout actions a
// front end may offer.
//
// Every record is a value type: copyable, comparable, owned by whoever holds
// it, no back references. Text is UTF-8; "empty" means the empty string.
// A "map" is an nlohmann::json object as received from or sent to the cloud;
// an optional map is std::optional<nlohmann::json> (absent is not the same as
// an empty map). Fields are listed in the order the rest of the system expects.
// Fields with a default carry an initializer; required fields do not, so a
// designated initializer that leaves one out draws a compiler warning.
//
// Thread-safety: plain values and pure functions; share const instances
// freely, synchronise writers yourself.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn_sync {

// Where a new project version came from; sent to the cloud verbatim.
enum class ProjectVersionSource {
  UPLOAD,
  IDEAAS,
  LOCAL_CLIENT,  // every check-in made by this client
  PROJECT_GSD_IMPORT,
  PROJECT_MERGE,
  PROJECT_LIBRARY_UPGRADE,
  PROJECT_BACKUP,
  PROJECT_UPDATE_OPC_UA_INTERFACE,
  GIT,
};

inline constexpr ProjectVersionSource DEFAULT_PROJECT_VERSION_SOURCE = ProjectVersionSource::UPLOAD;

// The wire text of a source, e.g. "LOCAL_CLIENT".
std::string_view project_version_source_text(ProjectVersionSource source);
// The source with exactly that wire text; absent for any other text.
std::optional<ProjectVersionSource> project_version_source_from_text(std::string_view text);

// One cloud project as listed by the API.
struct ProjectData {
  std::string id;  // API "projectId"
  std::string name;
  std::string ide;                       // API "vendorId": a vendor identifier, not an IDE name
  std::string ide_version;               // API "ideConfigId"
  std::string updated_time;              // ISO 8601 as the API gives it; compared as text
  std::string group_id{};                // empty when the project is in no group
  std::optional<nlohmann::json> lock{};  // the live lock map; absent when unlocked

  bool operator==(const ProjectData&) const = default;
};

// One version of a project and its downloadable file.
struct ProjectVersion {
  std::string id;       // API "versionId"
  std::string version;  // API "versionNumber", as text
  std::string file_name;
  std::int64_t file_size = 0;    // bytes; 0 when the API gives none
  std::string download_url;      // presigned, absolute http(s)
  std::string updated_time;      // creation time, ISO 8601 as the API gives it
  std::string file_extension{};  // as the API gives it, with or without a leading dot
  std::string commitMessage{};   // camel case on purpose: the one field named as the API names it

  bool operator==(const ProjectVersion&) const = default;
};

// A project with some of its versions, in the order received.
struct ProjectVersionsBatch {
  ProjectData project;
  std::vector<ProjectVersion> versions{};

  bool operator==(const ProjectVersionsBatch&) const = default;
};

// One node of the cloud's resource group tree; owns its children.
struct Group {
  std::string group_id;
  std::string name;
  std::string group_type{};
  std::string parent_group_id{};  // empty for a root
  bool is_system_group = false;
  std::string full_path{};
  std::vector<std::string> full_paths{};
  std::vector<Group> sub_groups{};  // in API order

  bool operator==(const Group&) const = default;
};

// How far the check-in of a checkout got. It is kept with the checkout so
// that a retry after a failure or a killed process never uploads the same
// change twice: an upload whose session was opened is looked up in the
// cloud's version list before anything is uploaded again.
enum class CheckinStage {
  NOT_STARTED,
  UPLOAD_STARTED,   // the cloud opened an upload session; the version may or may not exist
  VERSION_CREATED,  // the cloud confirmed the new version; only the unlock and clean-up remain
};

struct CheckinProgress {
  CheckinStage stage = CheckinStage::NOT_STARTED;
  std::string version_id{};  // of the upload session: the id the new version gets
  std::string upload_id{};
  std::string artifact{};  // the packed file
  std::string file_name{};
  std::int64_t file_size = 0;
  std::string commit_message{};
  std::string sandbox_fingerprint{};        // of the sandbox as packed (see sandbox_fingerprint)
  std::string started_at{};                 // UTC ISO 8601, when the session was opened
  nlohmann::ordered_json upload = nullptr;  // the upload result, once the version was created

  bool operator==(const CheckinProgress&) const = default;
};

// The persisted state of one checked-out project; `project_id` is its identity.
struct ProjectCheckoutState {
  std::string project_id;
  std::string project_name;     // at checkout time
  std::string base_version_id;  // the version the sandbox was made from
  std::string base_version;
  std::string source_location;  // local version file the sandbox was unpacked from
  std::string sandbox_root;
  std::string open_path;  // what a front end opens in the IDE
  std::string ide_type;
  std::string ide_version;
  std::string vendor_id{};
  std::string ide_config_id{};
  std::string lock_message{};                     // also the fallback commit message of a check-in
  std::optional<nlohmann::json> acquired_lock{};  // the lock map the cloud returned to us
  std::string baseline_manifest{};
  std::string created_at{};  // UTC ISO 8601 with microseconds and "Z"
  std::string updated_at{};  // same format; equal to created_at when made
  CheckinProgress checkin{};

  bool operator==(const ProjectCheckoutState&) const = default;
};

// What a download request needs. The body is never absent: constructing with
// a null body gives an empty map.
struct APIRequestData {
  std::string url;    // absolute http(s), or relative to `host`
  std::string token;  // empty: no Authorization header
  std::string host;   // used only when `url` is relative
  nlohmann::json body = nlohmann::json::object();
  std::stop_token stop{};  // a download ends early once it is triggered
  // Further request headers of a download, such as Range and If-Range.
  std::vector<std::pair<std::string, std::string>> headers{};

  APIRequestData() = default;
  APIRequestData(std::string url, std::string token, std::string host, nlohmann::json body = nlohmann::json::object());

  bool operator==(const APIRequestData&) const = default;
};

// Starts an upload session for a new version.
struct CreateProjectVersionInput {
  std::string file_name;
  ProjectVersionSource source = DEFAULT_PROJECT_VERSION_SOURCE;
  std::optional<std::string> commit_message{};
  std::optional<std::string> commit_id{};
  std::optional<std::int64_t> parts{};      // number of upload parts
  std::optional<std::int64_t> file_size{};  // bytes

  // "source", "fileName", then "commitMessage", "commitId", "parts",
  // "fileSize" for each field that is present (empty or 0 still counts).
  nlohmann::ordered_json to_graphql_input() const;

  bool operator==(const CreateProjectVersionInput&) const = default;
};

// One uploaded part of an S3 multipart upload.
struct S3MultipartCompleteInfoInput {
  std::int64_t part_number = 0;  // 1-based
  std::string etag;              // without surrounding quotes

  // "partNumber", "etag".
  nlohmann::ordered_json to_graphql_input() const;

  bool operator==(const S3MultipartCompleteInfoInput&) const = default;
};

// Finishes an upload.
struct CompleteMultipartUploadInput {
  std::vector<S3MultipartCompleteInfoInput> parts;
  std::string file_name;

  // "parts" (each part's own map, in order), "fileName".
  nlohmann::ordered_json to_graphql_input() const;

  bool operator==(const CompleteMultipartUploadInput&) const = default;
};

// The lock keys that together identify one acquisition of a lock ("message"
// is not among them).
inline constexpr std::string_view LOCK_IDENTITY_FIELDS[] = {"resourceId", "ownerId", "service", "creationUserId",
                                                            "creationTimestamp"};

// Whether two lock maps identify the same acquired lock. Either may be any
// JSON value; null stands for absent. The saved lock must carry every
// identity field except "ownerId"; values compare as trimmed text.
bool lock_payloads_match(const nlohmann::json& saved_lock, const nlohmann::json& live_lock);

// Which checkout actions a front end may offer for a project: the map
// {"can_checkout", "can_checkin", "can_discard"} of booleans. `checkout` is
// the project's checkout payload (carrying "acquired_lock") and `live_lock`
// its current cloud lock; null stands for absent in both.
nlohmann::ordered_json project_checkout_action_state(bool has_entry, const nlohmann::json& checkout,
                                                     const nlohmann::json& live_lock);

}  // namespace vyn_sync
