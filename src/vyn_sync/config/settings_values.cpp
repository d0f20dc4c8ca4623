/*
 * Turns raw YAML values into typed settings, and id lists back into YAML. The readers share one
 * pattern: look the key up, branch on the value's kind, and fall back without throwing when the
 * kind does not fit. Id lists pass through one cleaning step that the store also applies before
 * saving, so both directions follow the same rules.
 */
#include "vyn_sync/config/settings_values.hpp"

#include <set>

#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/whole_numbers.hpp"

namespace vyn_sync {

namespace {

// The pointer refers into `data`, so it must not be used after that entry is erased or the mapping
// is gone.
const YamlValue* find(const YamlValue::Mapping& data, const std::string& key) {
  auto entry = data.find(key);
  return entry == data.end() ? nullptr : &entry->second;
}

// An accessor whose type does not fit gives an empty optional, which compares unequal to 0, so
// text and null are not zero here.
bool is_zero(const YamlValue& value) { return value.as_integer() == 0 || value.as_float() == 0.0; }

// A scalar's text, with the values that read as "nothing" giving empty text.
std::string text_of(const YamlValue& value) {
  if (!value.is_scalar() || value.kind() == YamlKind::null) return "";
  if (value.as_bool() == false || is_zero(value)) return "";
  return value.scalar();
}

}  // namespace

std::string read_text(const YamlValue::Mapping& data, const std::string& key) {
  const auto* value = find(data, key);
  return value ? text_of(*value) : "";
}

long long read_integer(const YamlValue::Mapping& data, const std::string& key, long long default_value) {
  const auto* value = find(data, key);
  if (!value) return default_value;
  std::optional<long long> result;
  switch (value->kind()) {
    case YamlKind::integer: result = value->as_integer(); break;
    case YamlKind::text: result = whole_number_in_text(value->scalar()); break;
    case YamlKind::floating:
      // A number that truncated_whole_number turns down leaves `result` empty and so ends as the
      // default.
      result = value->as_float() ? truncated_whole_number(*value->as_float()) : std::nullopt;
      break;
    default: break;
  }
  return result.value_or(default_value);
}

bool read_truth(const YamlValue::Mapping& data, const std::string& key, bool default_value) {
  const auto* value = find(data, key);
  if (!value) return default_value;
  switch (value->kind()) {
    // An explicit null is false even when `default_value` is true; only a missing key takes the
    // default.
    case YamlKind::null: return false;
    case YamlKind::boolean: return *value->as_bool();
    case YamlKind::integer:
    case YamlKind::floating: return !is_zero(*value);
    case YamlKind::sequence: return !value->items().empty();
    case YamlKind::mapping: return !value->entries().empty();
    // Text is tested for being non-empty, not for its meaning: the text "false" reads as true.
    default: return !value->scalar().empty();
  }
}

std::vector<std::string> clean_id_list(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& id : clean_list(ids)) {
    // insert copies the id into `seen` before the move empties it. For example " a ", "b", "a"
    // gives "a", "b".
    if (seen.insert(id).second) out.push_back(std::move(id));
  }
  return out;
}

std::vector<std::string> read_id_list(const YamlValue::Mapping& data, const std::string& key) {
  const auto* value = find(data, key);
  if (!value) return {};
  std::vector<std::string> ids;
  for (const auto& item : value->items()) {
    // Nulls and nested lists or mappings are skipped one by one, so a bad element does not cost
    // the rest of the list.
    if (item.is_scalar() && item.kind() != YamlKind::null) ids.push_back(item.scalar());
  }
  return clean_id_list(ids);
}

YamlValue text_list_value(const std::vector<std::string>& values) {
  YamlValue::Sequence items;
  for (const auto& value : values) items.push_back(YamlValue::text(value));
  return YamlValue::sequence(std::move(items));
}

}  // namespace vyn_sync
