// The two settings check results of the project database, one row each.
#include <functional>
#include <vector>

#include "vyn_sync/database/project_database_values.hpp"
#include "vyn_sync/database/sqlite_project_database.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/json_text.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// One text field that a kind adds to the shared five. `key` names it both in the status passed to
// a save and in the map a load returns. `clean` runs on save only, so a load hands back the text
// as the row holds it.
struct StatusField {
  const char* key;
  std::function<std::string(std::string_view)> clean;
};

// What differs between the two status rows. Both rows share "ok",
// "state", "message", "field_errors" and "verified_at"; the fields of the
// kind are stored before them and returned between "state" and "message".
struct StatusKind {
  int row_id;
  // The order must match the columns in both SQL texts, because values are bound and read by
  // position. A new field needs its column, placeholder and update clause in `save_sql` and its
  // column in `load_sql`.
  std::vector<StatusField> fields;
  const char* save_sql;  // row id, then the kind's fields, then the shared five
  const char* load_sql;  // the kind's fields, then the shared five
  const char* unverified_message;
  const char* invalid_field_errors_message;
};

std::string trimmed(std::string_view text) { return trim(text); }
std::string trimmed_url(std::string_view text) { return trim_trailing_slashes(text); }

// Two fields of its own, so a save binds eight values: the row id, "username", "api_url" and the
// shared five. The row id is fixed, so a second save runs into the conflict clause and overwrites
// the row instead of adding one.
const StatusKind AUTH_STATUS{
    SETTINGS_AUTH_STATUS_ID,
    {{"username", trimmed}, {"api_url", trimmed_url}},
    "INSERT INTO settings_auth_status (id, username, api_url, ok, state, message, field_errors, verified_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET username = excluded.username, api_url = excluded.api_url, ok = excluded.ok, "
    "state = excluded.state, message = excluded.message, field_errors = excluded.field_errors, "
    "verified_at = excluded.verified_at",
    "SELECT username, api_url, ok, state, message, field_errors, verified_at FROM settings_auth_status WHERE id = ?",
    "Authentication not verified",
    "Stored settings auth field_errors is not valid JSON",
};

// Three fields of its own, so a save binds nine values, and in the load the shared columns start
// at 3 ("ok") and end at 7 ("verified_at").
const StatusKind SMB_STATUS{
    SETTINGS_SMB_STATUS_ID,
    {{"network_path", trimmed}, {"network_domain", trimmed}, {"network_username", trimmed}},
    "INSERT INTO settings_smb_status (id, network_path, network_domain, network_username, ok, state, message, "
    "field_errors, verified_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET network_path = excluded.network_path, "
    "network_domain = excluded.network_domain, network_username = excluded.network_username, ok = excluded.ok, "
    "state = excluded.state, message = excluded.message, field_errors = excluded.field_errors, "
    "verified_at = excluded.verified_at",
    "SELECT network_path, network_domain, network_username, ok, state, message, field_errors, verified_at "
    "FROM settings_smb_status WHERE id = ?",
    "SMB connection not verified",
    "Stored settings SMB field_errors is not valid JSON",
};

// Applied on save and again on load, so a row whose state is empty still reads as "idle".
std::string state_or_idle(std::string state) { return state.empty() ? "idle" : state; }

void save_status(SqliteConnection& connection, const StatusKind& kind, const nlohmann::ordered_json& status) {
  auto statement = connection.prepare(kind.save_sql);
  // SQL placeholders count from 1, so the index is raised before each bind. The binds below must
  // stay in the order of the column list in `save_sql`.
  int index = 0;
  statement.bind(++index, kind.row_id);
  for (const auto& field : kind.fields) statement.bind(++index, field.clean(json_field_text(status, field.key)));
  // `value` throws on anything but an object, hence the test before it. A missing "ok" becomes
  // null, which the next line stores as 0.
  const auto ok = status.is_object() ? status.value("ok", nlohmann::ordered_json()) : nlohmann::ordered_json();
  // Just the JSON boolean true stores 1; the number 1 or the text "true" stores 0.
  statement.bind(++index, ok.is_boolean() && ok.get<bool>() ? 1 : 0);
  statement.bind(++index, state_or_idle(json_field_text(status, "state")));
  statement.bind(++index, json_field_text(status, "message"));
  // The column holds the list as JSON text, which `field_errors_from_text` parses again on load.
  statement.bind(++index, json_text(json_field_list(status, "field_errors")));
  statement.bind(++index, json_field_text(status, "verified_at"));
  statement.run();
}

nlohmann::ordered_json field_errors_from_text(const std::string& text, const StatusKind& kind, const Logger& logger) {
  // Empty text means no errors, so it skips the parser and its invalid-JSON message.
  if (text.empty()) return nlohmann::ordered_json::array();
  auto errors = parse_stored_json(text, kind.invalid_field_errors_message, logger);
  // Text that gave no value, or a value other than an array, costs only the field errors: the rest
  // of the status is still returned.
  return errors && errors->is_array() ? *errors : nlohmann::ordered_json::array();
}

// Keys in order: "ok", "state", the kind's fields, "message", "field_errors", "verified_at".
nlohmann::ordered_json status_map(const StatusKind& kind, bool ok, const std::string& state,
                                  const std::vector<std::string>& field_values, const std::string& message,
                                  nlohmann::ordered_json field_errors, const std::string& verified_at) {
  nlohmann::ordered_json status;
  status["ok"] = ok;
  status["state"] = state_or_idle(state);
  // `field_values` is indexed without a check, so it must hold one text per field of the kind.
  // Both callers size it from `kind.fields`.
  for (size_t i = 0; i < kind.fields.size(); ++i) status[kind.fields[i].key] = field_values[i];
  status["message"] = message;
  status["field_errors"] = std::move(field_errors);
  status["verified_at"] = verified_at;
  return status;
}

// Carries the same keys as a stored status, with one empty text for each field of the kind, so a
// caller needs no separate case for a check that was not saved yet.
nlohmann::ordered_json unverified_status(const StatusKind& kind) {
  return status_map(kind, false, "idle", std::vector<std::string>(kind.fields.size()), kind.unverified_message,
                    nlohmann::ordered_json::array(), "");
}

nlohmann::ordered_json load_status(SqliteConnection& connection, const StatusKind& kind, const Logger& logger) {
  auto statement = connection.prepare(kind.load_sql);
  statement.bind_all(kind.row_id);
  if (!statement.step()) return unverified_status(kind);
  // The kind's fields fill the first columns, so their count is the index of "ok". For the auth
  // row it is 2, which puts "state" at 3, "message" at 4, "field_errors" at 5 and "verified_at" at
  // 6.
  const int shared = static_cast<int>(kind.fields.size());
  std::vector<std::string> field_values;
  for (int i = 0; i < shared; ++i) field_values.push_back(statement.text(i));
  return status_map(kind, statement.integer(shared) != 0, statement.text(shared + 1), field_values,
                    statement.text(shared + 2), field_errors_from_text(statement.text(shared + 3), kind, logger),
                    statement.text(shared + 4));
}

}  // namespace

void SQLiteProjectDatabase::save_settings_auth_status(const nlohmann::ordered_json& status) {
  // The handle from `_connect()` lives until the end of this full expression, so it outlasts the
  // statement prepared inside `save_status`. The three methods below rely on the same.
  save_status(*_connect(), AUTH_STATUS, status);
}

nlohmann::ordered_json SQLiteProjectDatabase::get_settings_auth_status() {
  return load_status(*_connect(), AUTH_STATUS, logger_);
}

void SQLiteProjectDatabase::save_settings_smb_status(const nlohmann::ordered_json& status) {
  save_status(*_connect(), SMB_STATUS, status);
}

nlohmann::ordered_json SQLiteProjectDatabase::get_settings_smb_status() {
  return load_status(*_connect(), SMB_STATUS, logger_);
}

}  // namespace vyn_sync
