// Reading and writing one YAML document with libyaml.
// Reading types scalars by the YAML 1.1 rules (see yaml_value.hpp), follows
// anchors, aliases and merge keys, and accepts the core tags (!!str, !!int
// ...). Writing uses block style with keys in ascending order, UTF-8 with
// every non-ASCII text double-quoted with escapes, and quotes exactly the
// text that would otherwise read back as another type.
// Thread-safe: pure functions.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "vyn_sync/config/yaml_value.hpp"

namespace vyn_sync {

// A document that cannot be read. The message names the problem and its
// position, never the document's content.
class YamlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of the one document in `text`; null for a text without a
// document. Throws YamlError for malformed YAML, several documents, an
// undefined alias, a non-scalar mapping key or an unsupported tag.
YamlValue parse_yaml(std::string_view text);

// The document holding `root`, ending with a line break.
std::string emit_yaml(const YamlValue& root);

}  // namespace vyn_sync
