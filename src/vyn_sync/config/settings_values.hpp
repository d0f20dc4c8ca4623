// The reading rules of the settings file's values: how a key's YAML value
// becomes text, an integer, a truth value or an id list, with a missing key
// or a value of the wrong type reading as the key's default.
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <vector>

#include "vyn_sync/config/yaml_value.hpp"

namespace vyn_sync {

// Missing, null, false, 0 or empty read as empty text; any other scalar as
// its text; a list or mapping as empty text.
std::string read_text(const YamlValue::Mapping& data, const std::string& key);

// An integer as itself, text holding an integer (blanks around allowed) as
// that integer, a fractional number truncated toward zero; anything else,
// null and booleans included, reads as `default_value`.
long long read_integer(const YamlValue::Mapping& data, const std::string& key, long long default_value);

// A boolean as itself; any other value is true when non-empty or non-zero;
// missing reads as `default_value`.
bool read_truth(const YamlValue::Mapping& data, const std::string& key, bool default_value);

// A list's elements as trimmed text without empty elements and repeats
// (first occurrence kept); missing, null or a non-list read as empty.
std::vector<std::string> read_id_list(const YamlValue::Mapping& data, const std::string& key);

// Trims, drops empty entries and repeats, keeping the first occurrence.
std::vector<std::string> clean_id_list(const std::vector<std::string>& ids);

// A list of text values.
YamlValue text_list_value(const std::vector<std::string>& values);

}  // namespace vyn_sync
