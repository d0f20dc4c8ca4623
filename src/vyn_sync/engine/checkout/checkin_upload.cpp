/*
 * Sends one packed file to the cloud as a new project version, in three steps that depend on each
 * other. Opening the session yields the part URL and the ids, the PUT to that URL yields the ETag,
 * and the completion hands the part number and ETag back under the session's ids. Each step throws
 * on failure, so the result map is built only after the completion was accepted.
 */
#include "vyn_sync/engine/checkout/checkin_upload.hpp"

#include <stdexcept>

#include "vyn_sync/http/http_file_upload.hpp"
#include "vyn_sync/platform/file_names.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

struct UploadPart {
  std::int64_t number = 1;
  std::string url;
};

// "partNumber" as an integer; missing, null or unreadable counts as 0.
std::int64_t part_number_of(const nlohmann::json& entry) {
  if (!entry.is_object() || !entry.contains("partNumber")) return 0;
  const auto& value = entry["partNumber"];
  // A fractional number is cut to its integer part.
  if (value.is_number()) return value.get<std::int64_t>();
  try {
    // `stoll` reads leading digits, so "3" and "3a" both give 3. Text without leading digits, or a
    // number too large, throws and ends as 0.
    return value.is_string() ? std::stoll(value.get<std::string>()) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// The entry with the lowest part number; a part number of 0 is part 1.
UploadPart first_upload_part(const nlohmann::json& session) {
  auto urls = json_field_list(session, "uploadUrls");
  if (urls.empty()) throw std::runtime_error("Create project version returned no upload URLs");
  // Points into the local `urls`, so everything needed from the entry is copied out before the
  // return.
  const nlohmann::json* first = &urls.front();
  for (const auto& entry : urls)
    if (part_number_of(entry) < part_number_of(*first)) first = &entry;
  std::int64_t number = part_number_of(*first);
  return {number == 0 ? 1 : number, json_field_text(*first, "uploadUrl")};
}

nlohmann::json open_upload_session(APIManager& api, const std::string& project_id, const std::string& file_name,
                                   std::int64_t size, const std::string& commit_message) {
  CreateProjectVersionInput input{.file_name = file_name,
                                  .source = ProjectVersionSource::LOCAL_CLIENT,
                                  .commit_message = commit_message,
                                  .parts = 1,
                                  .file_size = size};
  // An empty result means the cloud opened no session; the reason then has to be read from the
  // client's `last_error`.
  auto session = api.create_project_version(project_id, input);
  if (session) return *session;
  std::string error = api.last_error();
  throw std::runtime_error(error.empty() ? "Project version creation failed" : error);
}

// Completes the upload; raises when the cloud did not confirm it, since
// until then no version exists.
void complete_upload(APIManager& api, const OptionalLogger& logger, const std::string& project_id,
                     const nlohmann::json& session, const CompleteMultipartUploadInput& input) {
  // Collects the reason from either way of failing, a refused completion or an exception, so both
  // are logged and thrown at one place below.
  std::string error;
  try {
    if (api.complete_project_version_multipart_upload(project_id, json_field_text(session, "versionId"),
                                                      json_field_text(session, "uploadId"), input))
      return;
    error = api.last_error();
  } catch (const std::exception& raised) {
    error = raised.what();
  }
  if (error.empty()) error = "Project version multipart completion failed";
  logger.error("Project version multipart completion failed: %s", error);
  throw std::runtime_error(error);
}

}  // namespace

std::string _upload_artifact_part(const std::string& url, const fs::path& artifact, TransferRateLimit* rate_limit) {
  // Checked before the request, so a session entry without a URL gets a message of its own.
  if (url.empty()) throw std::runtime_error("Upload URL is empty");
  auto response = http_put_file(url, artifact, {ARTIFACT_UPLOAD_TIMEOUT, ARTIFACT_UPLOAD_TIMEOUT}, rate_limit);
  if (response.status >= 400)
    throw std::runtime_error("Artifact upload failed with status " + std::to_string(response.status));
  std::string etag = trim(response.header("ETag").value_or(""));
  // The completion has to name the part's ETag, so an upload answered without one cannot be
  // completed and counts as failed.
  if (etag.empty()) throw std::runtime_error("Archive upload response did not include an ETag");
  // Strips quotes at both ends: "abc" in quotes becomes abc. A value of nothing but quotes has no
  // first character to keep, and `substr` would throw on that position.
  auto first = etag.find_first_not_of('"');
  auto last = etag.find_last_not_of('"');
  return first == std::string::npos ? "" : etag.substr(first, last - first + 1);
}

nlohmann::ordered_json _upload_checkout_artifact(APIManager& api, const OptionalLogger& logger,
                                                 const std::string& project_id, const fs::path& artifact,
                                                 const std::string& commit_message,
                                                 const UploadSessionOpened& session_opened,
                                                 TransferRateLimit* rate_limit) {
  // Read before the session opens, because the session is told the size. The file must not change
  // from here until the upload ends.
  auto size = static_cast<std::int64_t>(fs::file_size(artifact));
  std::string file_name = platform::native_utf8(artifact.filename());
  auto session = open_upload_session(api, project_id, file_name, size, commit_message);
  // Picked before the callback runs, so a session without upload URLs throws and is not reported
  // as opened.
  UploadPart part = first_upload_part(session);
  if (session_opened) session_opened(session);
  std::string etag = _upload_artifact_part(part.url, artifact, rate_limit);
  // The number must be the one that belongs to the URL used, since the ETag is matched to its part
  // by it.
  CompleteMultipartUploadInput completion{.parts = {{part.number, etag}}, .file_name = file_name};
  complete_upload(api, logger, project_id, session, completion);
  // The project id named by the session takes precedence; the caller's id fills in when the
  // session has none.
  std::string session_project = session.contains("projectId") ? json_field_text(session, "projectId") : project_id;
  return {{"project_id", session_project},
          {"version_id", json_field_text(session, "versionId")},
          {"upload_id", json_field_text(session, "uploadId")},
          {"file_name", file_name},
          {"file_size", size},
          {"upload_completed", true},
          {"upload_completion_error", ""},
          {"parts", nlohmann::ordered_json::array({{{"part_number", part.number}, {"etag", etag}}})}};
}

}  // namespace vyn_sync
