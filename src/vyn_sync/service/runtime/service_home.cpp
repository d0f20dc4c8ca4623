#include "vyn_sync/service/runtime/service_home.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "vyn_sync/platform/entry_kinds.hpp"
#include "vyn_sync/platform/file_modes.hpp"
#include "vyn_sync/platform/file_replace.hpp"
#include "vyn_sync/platform/process_ids.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

// The database and the files SQLite keeps beside it while it runs.
void keep_database_private(const fs::path& database) {
  platform::remove_other_access(database);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) platform::remove_other_access(database.string() + suffix);
}

void tidy_home(const ServicePaths& paths) {
  // Files the service replaces whole: a kill before the rename leaves a copy.
  for (const auto& replaced : {paths.config_path(), paths.ipc_token_path(), paths.protected_machine_key_path()}) {
    platform::remove_replacement_leftovers(replaced);
  }
  // Sandboxes, check-in archives and checkout sources lie in the data folder
  // too: closed to other users, as the packaged unit's state folder is.
  platform::remove_other_access(paths.data_dir());
  platform::remove_other_access(paths.config_path());
  platform::remove_other_access(paths.protected_machine_key_path());
  keep_database_private(paths.project_db_path());
  keep_database_private(paths.credentials_db_path());
}

}  // namespace

platform::FileLock claim_service_home(const ServicePaths& paths) {
  // Whoever could replace the link could point the service's secrets, token
  // and sandboxes anywhere; the home named by SYNC_CLIENT_HOME may be a link,
  // as its operator chose it.
  if (platform::entry_kind_no_follow(paths.data_dir().string()) == platform::EntryKind::link) {
    throw std::runtime_error("The data folder " + paths.data_dir().string() +
                             " is a symbolic link, which the service does not follow; set " + SERVICE_HOME_ENV_VAR +
                             " to the folder that should hold the service's files instead.");
  }
  fs::create_directories(paths.data_dir());
  fs::path lock_path = paths.data_dir() / SERVICE_LOCK_FILENAME;
  std::string note = "process " + std::to_string(platform::current_process_id());
  auto attempt = platform::try_lock_file(lock_path, note, SERVICE_LOCK_FILE_MODE);
  if (attempt.held_by_other) {
    std::string holder = trim(attempt.holder_note);
    throw std::runtime_error("Another sync-service is already running on " + paths.data_dir().string() + " (" +
                             (holder.empty() ? "its process is starting" : holder) + "); this one stops.");
  }
  if (attempt.error) {
    throw std::runtime_error("Cannot lock " + lock_path.string() + ": " + attempt.error.message());
  }
  tidy_home(paths);
  return std::move(attempt.lock);
}

}  // namespace vyn_sync
