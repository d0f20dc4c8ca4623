#include "vyn_sync/engine/checkout/project_checkin.hpp"

#include <optional>
#include <stdexcept>
#include <vector>

#include "vyn_sync/engine/checkout/checkin_upload.hpp"
#include "vyn_sync/engine/checkout/checkout_views.hpp"
#include "vyn_sync/engine/checkout/project_locks.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

struct CheckinUpload {
  std::optional<fs::path> artifact;
  nlohmann::ordered_json result = nullptr;
};

// Packs and uploads a changed sandbox. When that fails the lock is released
// before the error passes on; the record, sandbox and packed file stay.
CheckinUpload upload_changes(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                             const fs::path& uploads_dir, const ProjectCheckoutState& checkout,
                             const std::string& commit_message) {
  CheckinUpload upload;
  try {
    upload.artifact = sandboxes.create_checkin_artifact(checkout, uploads_dir);
    const std::string& message = commit_message.empty() ? checkout.lock_message : commit_message;
    upload.result =
        _upload_checkout_artifact(*runtime.api_manager, runtime.logger, checkout.project_id, *upload.artifact, message);
  } catch (...) {
    try {
      _unlock_project(*runtime.api_manager, checkout.project_id, commit_message);
    } catch (const std::exception&) {
      if (runtime.logger.get()) runtime.logger.get()->exception("Failed to unlock project after checkin failure");
    }
    throw;
  }
  return upload;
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

std::vector<std::string> _cleanup_after_checkin(const SyncRuntime& runtime, const ProjectSandboxManager& sandboxes,
                                                const ProjectCheckoutState& checkout,
                                                const std::optional<fs::path>& artifact) {
  std::vector<std::string> warnings;
  const std::string& folder = checkout.open_path.empty() ? checkout.sandbox_root : checkout.open_path;
  clean_up(runtime, warnings,
           "Check in succeeded, but the local working folder could not be removed. Close the project in your "
           "editor, then delete this folder manually: " +
               folder,
           "Failed to delete checkout sandbox after checkin", [&] { sandboxes.delete_checkout(checkout); });
  clean_up(runtime, warnings, "Checkin succeeded, but local checkout state cleanup failed.",
           "Failed to delete checkout state after checkin",
           [&] { runtime.project_database->delete_checkout_state(checkout.project_id); });
  if (artifact && fs::exists(*artifact))
    clean_up(runtime, warnings, "Checkin succeeded, but temporary upload artifact cleanup failed.",
             "Failed to delete temporary checkin artifact after checkin", [&] { fs::remove(*artifact); });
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
  bool changed = sandboxes.has_changes(*checkout);
  CheckinUpload upload;
  if (changed) upload = upload_changes(runtime, sandboxes, uploads_dir, *checkout, commit_message);
  auto result = _unlock_project(*runtime.api_manager, project_id, commit_message);
  auto warnings = _cleanup_after_checkin(runtime, sandboxes, *checkout, upload.artifact);
  result["checked_in"] = changed;
  result["uploaded"] = changed;
  result["no_changes"] = !changed;
  result["checkout"] = _checkout_payload(*checkout);
  result["upload"] = upload.result;
  result["cleanup_warning"] = join(warnings, "; ");
  result["cleanup_failed"] = !warnings.empty();
  return result;
}

}  // namespace vyn_sync
