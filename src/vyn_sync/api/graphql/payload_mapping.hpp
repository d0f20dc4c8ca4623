// How answers of the sync API become the client's records: the value
// conversions every mapping uses (a missing or null field is "", 0, false or
// absent) and the mapping of projects, versions, groups and the tenant's
// vendors and IDEs.
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/logging/optional_logger.hpp"

namespace vyn_sync::graphql_mapping {

// The field as text: a text as it is, "" for missing or null, numbers and
// other values as their JSON text.
std::string text_of(const nlohmann::json& map, std::string_view key);
// The field as an integer: numbers (truncated) and numeric text; 0 for
// missing or null. Any other value, or one beyond the 64-bit range, gives 0
// and a warning, so one odd field does not end a whole listing.
std::int64_t integer_of(const nlohmann::json& map, std::string_view key, const OptionalLogger& logger);
// The field's boolean; false for missing or null.
bool boolean_of(const nlohmann::json& map, std::string_view key);
// The field when it is an object, else nullptr; points into `map`.
const nlohmann::json* object_field(const nlohmann::json& map, std::string_view key);
// The field when it is an object, else absent.
std::optional<nlohmann::json> map_of(const nlohmann::json& map, std::string_view key);
// The field when it is a list, else an empty list.
nlohmann::json list_of(const nlohmann::json& map, std::string_view key);
// The field when it is an object, else an empty object.
nlohmann::json object_of(const nlohmann::json& map, std::string_view key);

// The text of a payload's "errors" value when the payload has one that is
// not null or empty, else std::nullopt. The value goes through the log
// sanitiser first (it becomes messages that are logged and shown); texts
// then stay as they are, other values become one line of JSON. Cut after
// MAX_ERRORS_TEXT_BYTES characters (then "..."): the text becomes
// `last_error`, which the status shows and the log keeps.
inline constexpr std::size_t MAX_ERRORS_TEXT_BYTES = 4096;
std::optional<std::string> errors_text(const nlohmann::json& payload);

// The item's literal form for log lines, after the log sanitiser (under
// `key`): 'text', None, True/False, numbers, or compact JSON for lists and
// objects.
std::string literal_form(const nlohmann::json& item, std::string_view key = "");

// One item of "readAllProjects".
ProjectData project_from_item(const nlohmann::json& item);
// One version item; std::nullopt for an item that is not an object. Odd
// numbers are warned about on `logger` (see integer_of).
std::optional<ProjectVersion> project_version_from_item(const nlohmann::json& item, const OptionalLogger& logger);
// One group with its sub-groups, recursively.
Group group_from_payload(const nlohmann::json& item);
// The project of a "created after" batch, made from the batch's first item.
ProjectData batch_project_from_item(const nlohmann::json& item);

// {"ides", "vendors", "vendor_ids", "ide_config_ids"} from a tenant's
// "vendors" list: trimmed names and ids, first occurrence of an id wins,
// empty ids dropped, each list sorted by name (stable, by code point), ids
// aligned with their names.
nlohmann::ordered_json vendor_filters_from_vendors(const nlohmann::json& vendors);

}  // namespace vyn_sync::graphql_mapping
