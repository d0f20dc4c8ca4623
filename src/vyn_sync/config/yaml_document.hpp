// Reading and writing one YAML document with libyaml.
// Reading types scalars by the YAML 1.1 rules (see yaml_value.hpp), follows
// anchors, aliases and merge keys, and accepts the core tags (!!str, !!int
// ...), within bounds on nesting and alias expansion. Writing uses block style with keys in ascending order, UTF-8 with
// every non-ASCII text double-quoted with escapes, and quotes exactly the
// text that would otherwise read back as another type.
// Thread-safe: pure functions.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vyn_sync/config/yaml_value.hpp"

namespace vyn_sync {

// A document that cannot be read. The message names the problem and its
// position, never the document's content.
class YamlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bounds on what one document may hold; beyond them it is unreadable.
inline constexpr int MAX_YAML_DEPTH = 64;              // levels of nested collections
inline constexpr std::size_t MAX_YAML_NODES = 100000;  // values, every alias expanded

struct YamlReading {
  YamlValue root;
  // Top-level keys left out because their value (or the key) carries a tag
  // this reader does not know (!!binary, !!set, !!omap, a local tag) or one
  // that does not match the value, in document order.
  std::vector<std::string> left_out_keys;
  std::string first_left_out_at;  // "line L, column C" of the first such tag
};

// The one document in `text` (root null for a text without a document),
// leaving out the top-level keys described above. Throws YamlError for
// malformed YAML, several documents, an undefined alias, a non-scalar
// mapping key, an unknown tag anywhere but under a top-level key, and a
// document beyond the bounds.
YamlReading read_yaml(std::string_view text);

// As read_yaml, but a left-out key is an error too.
YamlValue parse_yaml(std::string_view text);

// The document holding `root`, ending with a line break.
std::string emit_yaml(const YamlValue& root);

}  // namespace vyn_sync
