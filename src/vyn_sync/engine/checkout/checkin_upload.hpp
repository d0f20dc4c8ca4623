// Uploading a packed check-in as a new project version: open an upload
// session of source "LOCAL_CLIENT" with one part, PUT the whole file to the
// part's presigned URL, and complete the multipart upload. Only a completed
// upload is a version: a failed or refused completion raises, so the caller
// keeps the user's work until the cloud has confirmed it.
//
// Thread-safety: any thread; the API client is shared and safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "vyn_sync/api/api_manager.hpp"
#include "vyn_sync/logging/optional_logger.hpp"
#include "vyn_sync/util/transfer_rate_limit.hpp"

namespace vyn_sync {

// Time limit for connecting, and for each wait of the part upload.
inline constexpr std::chrono::seconds ARTIFACT_UPLOAD_TIMEOUT{120};

// PUTs the file to `url` and returns its ETag without surrounding quotes.
// Fails with "Upload URL is empty", "Artifact upload failed with status
// <code>" or "Archive upload response did not include an ETag"; transport
// failures pass on.
// Paced by `rate_limit` when there is one.
std::string _upload_artifact_part(const std::string& url, const std::filesystem::path& artifact,
                                  TransferRateLimit* rate_limit = nullptr);

// Told the session the cloud opened, before any byte of the file is sent:
// its "versionId" is the id the version gets once the upload completes.
using UploadSessionOpened = std::function<void(const nlohmann::json& session)>;

// The upload result: {"project_id", "version_id", "upload_id", "file_name",
// "file_size", "upload_completed" (true), "upload_completion_error" (""),
// "parts": [{"part_number", "etag"}]}. Fails with the client's last error (or
// "Project version creation failed"), "Create project version returned no
// upload URLs", what the part upload raises, or the completion's error (the
// client's last error, else "Project version multipart completion failed").
nlohmann::ordered_json _upload_checkout_artifact(APIManager& api, const OptionalLogger& logger,
                                                 const std::string& project_id, const std::filesystem::path& artifact,
                                                 const std::string& commit_message,
                                                 const UploadSessionOpened& session_opened = nullptr,
                                                 TransferRateLimit* rate_limit = nullptr);

}  // namespace vyn_sync
