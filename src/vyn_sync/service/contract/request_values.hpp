// How values of a control request's JSON body become text, integers and
// truth values. A value that cannot be converted is invalid input
// (InvalidArgument, answered 400) with a message naming the key.
// Thread-safe: pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vyn_sync {

// Missing or null: ""; text as it is; a number as its decimal text.
std::string text_of(const nlohmann::json& body, const char* key);
// text_of, trimmed.
std::string trimmed_text_of(const nlohmann::json& body, const char* key);

// Missing: `when_missing`. An integer as itself, a fractional number cut
// toward zero, a boolean as 0 or 1, text holding an integer (blanks around
// allowed) as that integer; anything else, null included, is invalid input.
long long integer_or(const nlohmann::json& body, const char* key, long long when_missing);
// Like integer_or, but every false value (missing, null, 0, "", false, [] and
// {}) gives `when_false`.
long long integer_unless_false(const nlohmann::json& body, const char* key, long long when_false);
// The value as an int; outside int's range it is invalid input.
int to_int(long long value, const char* key);

// false, null, 0, "", [] and {} are false; everything else is true.
bool truth_value(const nlohmann::json& value);
// The truth value of a key; missing is false.
bool truth_of(const nlohmann::json& body, const char* key);

// The value of a key as received, or `when_missing`.
nlohmann::json value_or(const nlohmann::json& body, const char* key, nlohmann::json when_missing);

}  // namespace vyn_sync
