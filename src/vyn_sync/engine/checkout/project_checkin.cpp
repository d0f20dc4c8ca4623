#include "vyn_sync/engine/checkout/project_checkin.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "vyn_sync/crypto/digest.hpp"
#include "vyn_sync/engine/checkout/checkin_upload.hpp"
#include "vyn_sync/engine/checkout/checkout_views.hpp"
#include "vyn_sync/engine/checkout/project_locks.hpp"
#include "vyn_sync/engine/checkout/sandbox_files.hpp"
#include "vyn_sync/platform/file_names.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

struct CheckinUpload {
  std::optional<fs::path> artifact;
  nlohmann::ordered_json result = nullptr;
  std::string fingerprint;  // of the sandbox as packed; empty: nothing was packed
};

const std::string& working_folder(const ProjectCheckoutState& checkout) {
  return checkout.open_path.empty() ? checkout.sandbox_root : checkout.open_path;
}

std::string fingerprint_of(const ProjectCheckoutState& checkout) {
  return sandbox_fingerprint(platform::path_from_utf8(checkout.sandbox_root));
}

void save_progress(const SyncRuntime& runtime, ProjectCheckoutState& checkout, CheckinProgress progress) {
  checkout.checkin = std::move(progress);
  runtime.project_database->save_checkout_state(checkout);
}

// The project's lock as the cloud holds it now; absent when it holds none.
// A project the account no longer lists holds no lock of ours either.
std::optional<nlohmann::json> live_lock_of(APIManager& api, const std::string& project_id) {
  try {
    return _listed_project_lock(api, project_id);
  } catch (const ProjectNotListed&) {
    return std::nullopt;
  }
}

bool lock_still_ours(const ProjectCheckoutState& checkout, const std::optional<nlohmann::json>& live_lock) {
  return live_lock && lock_payloads_match(checkout.acquired_lock.value_or(nullptr), *live_lock);
}

// Nothing is packed or uploaded unless the lock this checkout took is still
// held: without it someone else may have checked in meanwhile.
void require_lock_still_ours(const SyncRuntime& runtime, const ProjectCheckoutState& checkout) {
  auto live_lock = live_lock_of(*runtime.api_manager, checkout.project_id);
  if (lock_still_ours(checkout, live_lock)) return;
  std::string state = live_lock ? "is locked by someone else" : "is no longer locked";
  throw std::runtime_error("Project " + state + ": " + checkout.project_id +
                           ". The lock of this checkout is gone, so nothing was uploaded; your changes are still in " +
                           checkout.sandbox_root +
                           ". Copy them somewhere safe, discard the checkout, check the project out again and "
                           "apply them there.");
}

nlohmann::ordered_json upload_result_of(const ProjectCheckoutState& checkout, const CheckinProgress& progress) {
  return {{"project_id", checkout.project_id}, {"version_id", progress.version_id},
          {"upload_id", progress.upload_id},   {"file_name", progress.file_name},
          {"file_size", progress.file_size},   {"upload_completed", true},
          {"upload_completion_error", ""},     {"parts", nlohmann::ordered_json::array()}};
}

// An earlier attempt may have been stopped (a killed process, a lost answer)
// after the cloud created the version but before that was recorded; the
// cloud's list of versions tells, by the id its upload session announced.
void settle_earlier_upload(const SyncRuntime& runtime, ProjectCheckoutState& checkout) {
  if (checkout.checkin.stage != CheckinStage::UPLOAD_STARTED) return;
  CheckinProgress progress = checkout.checkin;
  bool created = false;
  for (const auto& version : runtime.api_manager->get_all_versions(checkout.project_id, std::string()))
    created = created || (!progress.version_id.empty() && trim(version.id) == progress.version_id);
  if (created) {
    runtime.logger.info("Version %s of project %s was created by an earlier check-in; it is not uploaded again",
                        progress.version_id, checkout.project_id);
    progress.stage = CheckinStage::VERSION_CREATED;
    progress.upload = upload_result_of(checkout, progress);
  } else {
    runtime.logger.info("The earlier upload of project %s did not become a version; it is uploaded again",
                        checkout.project_id);
    progress = CheckinProgress{};
  }
  save_progress(runtime, checkout, progress);
}

// The packed file lies in a folder of its project's own, so check-ins of
// projects whose version files share a name never touch each other's file.
// Hex keeps any project id one folder level, also on a case-blind disk.
fs::path artifact_folder(const fs::path& uploads_dir, const std::string& project_id) {
  return uploads_dir / hex_encode(project_id);
}

// Packs and uploads a changed sandbox, recording the session before any byte
// is sent and the version once the cloud confirmed it. A failure keeps the
// record, the sandbox, the packed file and the lock, so a retry still
// uploads under the lock.
CheckinUpload upload_changes(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                             const fs::path& uploads_dir, ProjectCheckoutState& checkout,
                             const std::string& commit_message) {
  CheckinUpload upload;
  CheckinProgress progress;
  try {
    upload.fingerprint = fingerprint_of(checkout);
    upload.artifact = platform::path_from_utf8(
        sandboxes.create_checkin_artifact(checkout, artifact_folder(uploads_dir, checkout.project_id)));
    const std::string& message = commit_message.empty() ? checkout.lock_message : commit_message;
    progress = {.stage = CheckinStage::UPLOAD_STARTED,
                .artifact = platform::native_utf8(*upload.artifact),
                .file_name = platform::native_utf8(upload.artifact->filename()),
                .file_size = static_cast<std::int64_t>(fs::file_size(*upload.artifact)),
                .commit_message = message,
                .sandbox_fingerprint = upload.fingerprint};
    upload.result = _upload_checkout_artifact(
        *runtime.api_manager, runtime.logger, checkout.project_id, *upload.artifact, message,
        [&](const nlohmann::json& session) {
          progress.version_id = trim(json_field_text(session, "versionId"));
          progress.upload_id = json_field_text(session, "uploadId");
          progress.started_at = utc_iso_text(std::chrono::system_clock::now());
          save_progress(runtime, checkout, progress);
        },
        runtime.rate_limit.get());
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string(error.what()) +
                             ". Nothing was checked in; your changes, the checkout and its lock are kept in " +
                             checkout.sandbox_root + ". Check in again, or discard the checkout.");
  }
  progress.stage = CheckinStage::VERSION_CREATED;
  progress.upload = upload.result;
  save_progress(runtime, checkout, progress);
  return upload;
}

nlohmann::ordered_json lock_already_released(const SyncRuntime& runtime, const ProjectCheckoutState& checkout,
                                             const std::string& commit_message) {
  runtime.logger.warning("Project %s no longer holds the lock of its checkout; finishing the check-in of version %s",
                         checkout.project_id, checkout.checkin.version_id);
  return {{"project_id", checkout.project_id}, {"unlocked", true}, {"message", commit_message}, {"lock", nullptr}};
}

// After an upload the version exists whatever the unlock does: say so, so
// the user retries the unlock rather than worrying about the change.
nlohmann::ordered_json unlock_after_upload(const SyncRuntime& runtime, const ProjectCheckoutState& checkout,
                                           const std::string& commit_message) {
  try {
    return _unlock_project(*runtime.api_manager, checkout.project_id, commit_message);
  } catch (const std::exception& error) {
    // Gone already (an earlier attempt's release reached the cloud before
    // its answer was lost): nothing is left to release.
    if (_is_lock_not_found(error)) return lock_already_released(runtime, checkout, commit_message);
    throw std::runtime_error("The new version " + checkout.checkin.version_id +
                             " was created, but the project lock could not be released: " + error.what() +
                             ". Check in again to release it; the change is not uploaded again.");
  }
}

// The retry of a check-in whose version exists: release the lock if it is
// still ours; one already gone (or taken by someone else since) is left as
// it is.
nlohmann::ordered_json release_lock_if_still_ours(const SyncRuntime& runtime, const ProjectCheckoutState& checkout,
                                                  const std::string& commit_message) {
  if (lock_still_ours(checkout, live_lock_of(*runtime.api_manager, checkout.project_id)))
    return unlock_after_upload(runtime, checkout, commit_message);
  return lock_already_released(runtime, checkout, commit_message);
}

// Runs one clean-up step; a failure adds its warning instead of raising.
template <class Step>
void clean_up(const SyncRuntime& runtime, std::vector<std::string>& warnings, const std::string& warning,
              const char* log_message, Step step) {
  try {
    step();
  } catch (const std::exception&) {
    if (runtime.logger.get()) runtime.logger.get()->exception(log_message);
    warnings.push_back(warning);
  }
}

void remove_artifact(const fs::path& artifact) {
  fs::remove(artifact);
  std::error_code ignored;
  fs::remove(artifact.parent_path(), ignored);  // only when empty
}

// Edits made after the sandbox was packed are in no version: such a sandbox
// is kept. Before removal starts the record forgets what was packed, so a
// retry after a removal cut short does not take the half-removed folder
// for newer edits.
void remove_or_keep_sandbox(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                            ProjectCheckoutState& checkout, const CheckinUpload& upload,
                            std::vector<std::string>& warnings) {
  const std::string& folder = working_folder(checkout);
  if (!upload.fingerprint.empty() && fs::is_directory(platform::path_from_utf8(checkout.sandbox_root)) &&
      fingerprint_of(checkout) != upload.fingerprint) {
    runtime.logger.warning("Keeping checkout sandbox %s: it changed after it was uploaded", checkout.sandbox_root);
    warnings.push_back("Check in succeeded, but the local working folder changed after it was uploaded and was kept: " +
                       folder + ". Its newer changes are in no version; save them, then delete the folder.");
    return;
  }
  clean_up(runtime, warnings,
           "Check in succeeded, but the local working folder could not be removed. Close the project in your "
           "editor, then delete this folder manually: " +
               folder,
           "Failed to delete checkout sandbox after checkin", [&] {
             if (!checkout.checkin.sandbox_fingerprint.empty()) {
               CheckinProgress progress = checkout.checkin;
               progress.sandbox_fingerprint.clear();
               save_progress(runtime, checkout, progress);
             }
             sandboxes.delete_checkout(checkout);
           });
}

std::vector<std::string> _cleanup_after_checkin(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                                                ProjectCheckoutState& checkout, const CheckinUpload& upload) {
  std::vector<std::string> warnings;
  remove_or_keep_sandbox(runtime, sandboxes, checkout, upload, warnings);
  clean_up(runtime, warnings, "Checkin succeeded, but local checkout state cleanup failed.",
           "Failed to delete checkout state after checkin",
           [&] { runtime.project_database->delete_checkout_state(checkout.project_id); });
  if (upload.artifact && fs::exists(*upload.artifact))
    clean_up(runtime, warnings, "Checkin succeeded, but temporary upload artifact cleanup failed.",
             "Failed to delete temporary checkin artifact after checkin", [&] { remove_artifact(*upload.artifact); });
  return warnings;
}

std::string join(const std::vector<std::string>& texts, const std::string& separator) {
  std::string joined;
  for (const auto& text : texts) joined += (joined.empty() ? "" : separator) + text;
  return joined;
}

}  // namespace

nlohmann::ordered_json _checkin_project(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                                        const fs::path& uploads_dir, const std::string& project_id,
                                        const std::string& commit_message) {
  auto checkout = runtime.project_database->get_checkout_state(project_id);
  if (!checkout) throw std::runtime_error("Project is not checked out: " + project_id);
  sandboxes.assert_ready_for_checkin(*checkout);
  settle_earlier_upload(runtime, *checkout);
  bool already_created = checkout->checkin.stage == CheckinStage::VERSION_CREATED;
  bool changed = already_created;
  CheckinUpload upload;
  nlohmann::ordered_json result;
  if (already_created) {
    upload = {platform::path_from_utf8(checkout->checkin.artifact), checkout->checkin.upload,
              checkout->checkin.sandbox_fingerprint};
    result = release_lock_if_still_ours(runtime, *checkout, commit_message);
  } else {
    require_lock_still_ours(runtime, *checkout);
    changed = sandboxes.has_changes(*checkout);
    if (changed) upload = upload_changes(runtime, sandboxes, uploads_dir, *checkout, commit_message);
    result = changed ? unlock_after_upload(runtime, *checkout, commit_message)
                     : _unlock_project(*runtime.api_manager, project_id, commit_message);
  }
  auto warnings = _cleanup_after_checkin(runtime, sandboxes, *checkout, upload);
  result["checked_in"] = changed;
  result["uploaded"] = changed;
  result["no_changes"] = !changed;
  result["checkout"] = _checkout_payload(*checkout);
  result["upload"] = upload.result;
  result["cleanup_warning"] = join(warnings, "; ");
  result["cleanup_failed"] = !warnings.empty();
  result["version_already_created"] = already_created;
  return result;
}

void _remove_checkin_archives(const fs::path& uploads_dir, const std::string& project_id) {
  std::error_code ignored;
  fs::remove_all(artifact_folder(uploads_dir, project_id), ignored);
}

}  // namespace vyn_sync
