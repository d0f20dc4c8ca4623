// The checkout rows of the project database, the plain locks beside them,
// and the read-only check the uninstaller runs on the checkouts.
#include <system_error>

#include "vyn_sync/database/project_database_schema.hpp"
#include "vyn_sync/database/sqlite_project_database.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/json_parse.hpp"
#include "vyn_sync/util/json_text.hpp"

namespace vyn_sync {

namespace {

constexpr const char* CHECKOUT_COLUMNS =
    "project_id, project_name, base_version_id, base_version, source_location, sandbox_root, open_path, "
    "ide_type, ide_version, vendor_id, ide_config_id, lock_message, acquired_lock, baseline_manifest, "
    "created_at, updated_at, checkin_progress";

// Absent locks are stored as "{}"; present ones with sorted keys.
std::string stored_lock_text(const std::optional<nlohmann::json>& lock) { return lock ? json_text(*lock) : "{}"; }

// Anything but a non-empty map reads as no lock.
std::optional<nlohmann::json> lock_from_stored_text(const std::string& text) {
  auto lock = parse_json_or_discarded(text.empty() ? "{}" : text);
  if (!lock.is_object() || lock.empty()) return std::nullopt;
  return lock;
}

constexpr std::pair<CheckinStage, const char*> STAGE_TEXTS[] = {
    {CheckinStage::NOT_STARTED, ""},
    {CheckinStage::UPLOAD_STARTED, "upload_started"},
    {CheckinStage::VERSION_CREATED, "version_created"},
};

const char* stage_text(CheckinStage stage) {
  for (const auto& [value, text] : STAGE_TEXTS)
    if (value == stage) return text;
  return "";
}

// A check-in that never started is stored as ""; one under way as a map.
std::string stored_progress_text(const CheckinProgress& progress) {
  if (progress.stage == CheckinStage::NOT_STARTED) return "";
  return json_text(nlohmann::ordered_json{{"stage", stage_text(progress.stage)},
                                          {"version_id", progress.version_id},
                                          {"upload_id", progress.upload_id},
                                          {"artifact", progress.artifact},
                                          {"file_name", progress.file_name},
                                          {"file_size", progress.file_size},
                                          {"commit_message", progress.commit_message},
                                          {"sandbox_fingerprint", progress.sandbox_fingerprint},
                                          {"started_at", progress.started_at},
                                          {"upload", progress.upload}});
}

// Text that is not such a map, or names no known stage, reads as not started.
CheckinProgress progress_from_stored_text(const std::string& text) {
  CheckinProgress progress;
  nlohmann::ordered_json stored;
  try {
    // Ordered, so the kept upload answer is shown as the cloud gave it.
    stored = parse_ordered_json_within(text);
  } catch (const std::exception&) {
    return progress;
  }
  if (!stored.is_object()) return progress;
  std::string stage = json_field_text(stored, "stage");
  for (const auto& [value, text] : STAGE_TEXTS)
    if (stage == text) progress.stage = value;
  progress.version_id = json_field_text(stored, "version_id");
  progress.upload_id = json_field_text(stored, "upload_id");
  progress.artifact = json_field_text(stored, "artifact");
  progress.file_name = json_field_text(stored, "file_name");
  if (stored.contains("file_size") && stored["file_size"].is_number_integer())
    progress.file_size = stored["file_size"].get<std::int64_t>();
  progress.commit_message = json_field_text(stored, "commit_message");
  progress.sandbox_fingerprint = json_field_text(stored, "sandbox_fingerprint");
  progress.started_at = json_field_text(stored, "started_at");
  if (stored.contains("upload")) progress.upload = stored["upload"];
  return progress;
}

ProjectCheckoutState checkout_from_row(const SqliteStatement& row) {
  ProjectCheckoutState state;
  state.project_id = row.text(0);
  state.project_name = row.text(1);
  state.base_version_id = row.text(2);
  state.base_version = row.text(3);
  state.source_location = row.text(4);
  state.sandbox_root = row.text(5);
  state.open_path = row.text(6);
  state.ide_type = row.text(7);
  state.ide_version = row.text(8);
  state.vendor_id = row.text(9);
  state.ide_config_id = row.text(10);
  state.lock_message = row.text(11);
  state.acquired_lock = lock_from_stored_text(row.text(12));
  state.baseline_manifest = row.text(13);
  state.created_at = row.text(14);
  state.updated_at = row.text(15);
  state.checkin = progress_from_stored_text(row.text(16));
  return state;
}

std::vector<ProjectCheckoutState> read_checkouts(SqliteStatement& statement) {
  std::vector<ProjectCheckoutState> states;
  while (statement.step()) states.push_back(checkout_from_row(statement));
  return states;
}

bool exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// Whether everything committed is in the main file: no log or rollback
// journal beside it.
bool nothing_pending_beside(const std::filesystem::path& db_path) {
  return !exists(db_path.string() + "-wal") && !exists(db_path.string() + "-journal");
}

}  // namespace

void SQLiteProjectDatabase::save_checkout_state(const ProjectCheckoutState& state) {
  auto lease = _connect();
  DurableCommits durable(*lease);
  lease->run(std::string("INSERT INTO project_checkouts (") + CHECKOUT_COLUMNS +
                 ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                 "ON CONFLICT(project_id) DO UPDATE SET project_name = excluded.project_name, "
                 "base_version_id = excluded.base_version_id, base_version = excluded.base_version, "
                 "source_location = excluded.source_location, sandbox_root = excluded.sandbox_root, "
                 "open_path = excluded.open_path, ide_type = excluded.ide_type, "
                 "ide_version = excluded.ide_version, vendor_id = excluded.vendor_id, "
                 "ide_config_id = excluded.ide_config_id, lock_message = excluded.lock_message, "
                 "acquired_lock = excluded.acquired_lock, baseline_manifest = excluded.baseline_manifest, "
                 "created_at = excluded.created_at, updated_at = excluded.updated_at, "
                 "checkin_progress = excluded.checkin_progress",
             state.project_id, state.project_name, state.base_version_id, state.base_version, state.source_location,
             state.sandbox_root, state.open_path, state.ide_type, state.ide_version, state.vendor_id,
             state.ide_config_id, state.lock_message, stored_lock_text(state.acquired_lock), state.baseline_manifest,
             state.created_at, state.updated_at, stored_progress_text(state.checkin));
}

std::optional<ProjectCheckoutState> SQLiteProjectDatabase::get_checkout_state(const std::string& project_id) {
  auto lease = _connect();
  SqliteConnection& connection = *lease;
  auto statement =
      connection.prepare(std::string("SELECT ") + CHECKOUT_COLUMNS + " FROM project_checkouts WHERE project_id = ?");
  statement.bind_all(project_id);
  auto states = read_checkouts(statement);
  if (states.empty()) return std::nullopt;
  return std::move(states.front());
}

std::vector<ProjectCheckoutState> SQLiteProjectDatabase::get_all_checkout_states() {
  auto lease = _connect();
  SqliteConnection& connection = *lease;
  auto statement = connection.prepare(std::string("SELECT ") + CHECKOUT_COLUMNS +
                                      " FROM project_checkouts ORDER BY updated_at DESC");
  return read_checkouts(statement);
}

void SQLiteProjectDatabase::delete_checkout_state(const std::string& project_id) {
  // A forgotten deletion would bring back a checkout whose sandbox and lock
  // are gone.
  auto lease = _connect();
  DurableCommits durable(*lease);
  lease->run("DELETE FROM project_checkouts WHERE project_id = ?", project_id);
}

void SQLiteProjectDatabase::save_plain_lock(const std::string& project_id, const nlohmann::json& lock) {
  // Like a checkout's lock, it is the only record that this machine took it.
  auto lease = _connect();
  DurableCommits durable(*lease);
  lease->run(
      "INSERT INTO project_plain_locks (project_id, lock) VALUES (?, ?) "
      "ON CONFLICT(project_id) DO UPDATE SET lock = excluded.lock",
      project_id, stored_lock_text(lock));
}

std::optional<nlohmann::json> SQLiteProjectDatabase::get_plain_lock(const std::string& project_id) {
  auto lease = _connect();
  auto statement = lease->prepare("SELECT lock FROM project_plain_locks WHERE project_id = ?");
  statement.bind_all(project_id);
  if (!statement.step()) return std::nullopt;
  return lock_from_stored_text(statement.text(0));
}

void SQLiteProjectDatabase::delete_plain_lock(const std::string& project_id) {
  auto lease = _connect();
  DurableCommits durable(*lease);
  lease->run("DELETE FROM project_plain_locks WHERE project_id = ?", project_id);
}

bool has_local_checkout_states(const std::filesystem::path& db_path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(db_path, error)) return false;
  auto absolute = std::filesystem::absolute(db_path);
  // A read-only open of a write-ahead-log file creates the log and its index
  // when they are missing, and cannot remove them again. With nothing
  // pending beside the main file, reading it as immutable creates nothing;
  // otherwise the log is there and a plain read-only open uses it.
  const char* query = nothing_pending_beside(absolute) ? "mode=ro&immutable=1" : "mode=ro";
  auto connection = SqliteConnection::open_uri(sqlite_file_uri(absolute, query), {.read_only = true});
  if (!connection.table_exists("project_checkouts")) return false;
  return connection.query_has_row("SELECT 1 FROM project_checkouts LIMIT 1");
}

}  // namespace vyn_sync
