// A value of a YAML document (the settings file), typed by the YAML 1.1
// rules: plain scalars such as yes/no/on/off are booleans, ~ and null are
// null, 0x10 and 010 are integers, 1.5 is a float, 2024-05-01 a time stamp;
// quoted scalars are text. A scalar read from a file keeps the form it was
// written in, so writing it back keeps its type. Thread-safety: a plain value
// type; distinct objects may be used from different threads.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vyn_sync {

enum class YamlKind { null, boolean, integer, floating, timestamp, text, sequence, mapping };

class YamlValue {
 public:
  using Sequence = std::vector<YamlValue>;
  using Mapping = std::map<std::string, YamlValue>;

  YamlValue() = default;  // null
  static YamlValue text(std::string value);
  static YamlValue boolean(bool value);
  static YamlValue integer(long long value);
  static YamlValue sequence(Sequence items);
  static YamlValue mapping(Mapping entries);
  // An unquoted scalar as written in a document, typed by `resolve_plain_scalar`.
  static YamlValue plain(std::string written);

  YamlKind kind() const { return kind_; }
  bool is_scalar() const { return kind_ != YamlKind::sequence && kind_ != YamlKind::mapping; }
  // A text scalar's text; for the other scalars the unquoted form that reads
  // back as the same value ("true", "0x10", "null", "2024-05-01" ...).
  const std::string& scalar() const { return scalar_; }
  // The value of a boolean, integer (when it fits 64 bits) or float scalar.
  std::optional<bool> as_bool() const;
  std::optional<long long> as_integer() const;
  std::optional<double> as_float() const;
  // Elements of a sequence and entries of a mapping; empty for other kinds.
  const Sequence& items() const { return items_; }
  const Mapping& entries() const { return entries_; }

  bool operator==(const YamlValue&) const = default;

 private:
  YamlValue(YamlKind kind, std::string scalar) : kind_(kind), scalar_(std::move(scalar)) {}

  YamlKind kind_ = YamlKind::null;
  std::string scalar_ = "null";
  Sequence items_;
  Mapping entries_;
};

// The YAML 1.1 type of an unquoted scalar (the rules common YAML 1.1 readers
// apply): one of null, boolean, integer, floating, timestamp or text.
YamlKind resolve_plain_scalar(std::string_view written);

// Whether text must be quoted to read back as text: it would otherwise read
// as another type under the YAML 1.1 rules, or under the YAML 1.2 rules or
// the short y/n booleans some readers apply.
bool needs_quotes_to_stay_text(std::string_view text);

}  // namespace vyn_sync
