// Reading loosely typed JSON values (maps from front ends and the cloud) as
// the plain texts and lists the code works with.
// Thread-safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vyn_sync {

// A value as text: a string as it is, null as "", anything else as its
// compact JSON text (numbers, booleans, containers).
template <class Json>
std::string json_value_text(const Json& value) {
  if (value.is_string()) return value.template get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

// The text of `key` in `map`; "" when `map` is not a map or lacks the key.
template <class Json>
std::string json_field_text(const Json& map, std::string_view key) {
  if (!map.is_object()) return "";
  auto it = map.find(key);
  return it == map.end() ? "" : json_value_text(*it);
}

// The value of `key` when it is a list; an empty list otherwise.
template <class Json>
Json json_field_list(const Json& map, std::string_view key) {
  if (map.is_object()) {
    auto it = map.find(key);
    if (it != map.end() && it->is_array()) return *it;
  }
  return Json::array();
}

}  // namespace vyn_sync
