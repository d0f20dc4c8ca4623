// SyncService's sign-out: forgets the user, its secrets and every setting,
// but keeps the project database, the downloaded files and the logs.
#include <stdexcept>

#include "vyn_sync/config/store.hpp"
#include "vyn_sync/database/sqlite_project_database.hpp"
#include "vyn_sync/service/core/service_events.hpp"
#include "vyn_sync/service/core/settings_status.hpp"
#include "vyn_sync/service/core/sync_service.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync {

namespace {

// Releases the sync guard when sign-out ends, failed or not.
class HeldSyncGuard {
 public:
  explicit HeldSyncGuard(std::binary_semaphore& guard) : guard_(guard) {}
  ~HeldSyncGuard() { guard_.release(); }
  HeldSyncGuard(const HeldSyncGuard&) = delete;
  HeldSyncGuard& operator=(const HeldSyncGuard&) = delete;

 private:
  std::binary_semaphore& guard_;
};

// A checked-out project's name, or its id when the name is blank.
std::string checkout_label(const ProjectCheckoutState& checkout) {
  std::string name = trim(checkout.project_name);
  return name.empty() ? trim(checkout.project_id) : name;
}

// Every local checkout, whichever account made it: signing out would strand
// its unsaved work.
void refuse_while_checked_out(const std::shared_ptr<SQLiteProjectDatabase>& database) {
  if (!database) return;
  auto checkouts = database->get_all_checkout_states();
  if (checkouts.empty()) return;
  std::string labels;
  for (const auto& checkout : checkouts) {
    std::string label = checkout_label(checkout);
    if (label.empty()) continue;
    labels += (labels.empty() ? "" : ", ") + label;
  }
  throw std::runtime_error("Check in or discard checked-out projects before signing out: " + labels);
}

}  // namespace

SyncSettings SyncService::logout() {
  if (!sync_lock_.try_acquire()) {
    throw std::runtime_error("Wait for the current sync to finish before signing out.");
  }
  HeldSyncGuard held(sync_lock_);  // no sync may start while the user's data goes
  refuse_while_checked_out(_project_database());
  SyncSettings reset = settings_store_.reset_after_logout();
  std::string now = utc_now_iso_text();
  _save_settings_auth_status(settings_auth_status({false, "idle", "Signed out"}, "", "", now));
  _save_settings_smb_status(settings_smb_status({false, "idle", "Storage settings reset"}, {}, now));
  SyncSettings applied = _apply_settings(reset, false);
  events_.publish(service_events::SIGNED_OUT);
  return applied;
}

}  // namespace vyn_sync
