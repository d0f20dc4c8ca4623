/*
 * Turns YAML text into a YamlValue tree by pulling libyaml events, and a tree back into text by
 * pushing them. On reading, node() takes one event and recurses through contents() into sequence()
 * or mapping(), which pull their children until the matching end event. Counters shared by the
 * whole recursion track depth, expanded size and foreign tags, and build() compares the tag
 * counters last to decide whether the document is usable. On writing, node() walks the tree and
 * text() picks quotes so that text stays text. A builder or writer serves one document and is then
 * discarded.
 */
#include "vyn_sync/config/yaml_document.hpp"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vyn_sync {

namespace {

constexpr std::string_view CORE_TAG_PREFIX = "tag:yaml.org,2002:";
constexpr std::string_view MERGE_KEY = "<<";

std::string position(const yaml_mark_t& mark) {
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

// libyaml leaves an absent tag as a null pointer; callers see it as an empty string.
std::string text_of(const yaml_char_t* data) { return data ? reinterpret_cast<const char*>(data) : ""; }

// Turns a scalar event into a value: plain scalars are resolved, quoted and
// block scalars are text, and an explicit core tag must agree with the value;
// std::nullopt for any other tag.
std::optional<YamlValue> scalar_value(const yaml_event_t& event) {
  const auto& scalar = event.data.scalar;
  // Built from pointer and length, because a double-quoted scalar may contain a NUL byte through
  // an escape.
  std::string value(reinterpret_cast<const char*>(scalar.value), scalar.length);
  std::string tag = text_of(scalar.tag);
  if (tag.empty()) {
    return scalar.style == YAML_PLAIN_SCALAR_STYLE ? YamlValue::plain(std::move(value))
                                                   : YamlValue::text(std::move(value));
  }
  // The bare "!" tag switches resolution off: `! 12` is the text "12", not an integer.
  if (tag == "!" || tag == std::string(CORE_TAG_PREFIX) + "str") return YamlValue::text(std::move(value));
  static const std::map<std::string, YamlKind, std::less<>> TYPED_TAGS = {
      {"null", YamlKind::null},      {"bool", YamlKind::boolean},        {"int", YamlKind::integer},
      {"float", YamlKind::floating}, {"timestamp", YamlKind::timestamp},
  };
  if (tag.starts_with(CORE_TAG_PREFIX)) {
    auto wanted = TYPED_TAGS.find(tag.substr(CORE_TAG_PREFIX.size()));
    // The style is not looked at, so `!!int "12"` is the integer 12. The kinds must be equal, with
    // no widening: `!!float 1` resolves to integer and is therefore refused.
    if (wanted != TYPED_TAGS.end() && resolve_plain_scalar(value) == wanted->second) {
      return YamlValue::plain(std::move(value));
    }
  }
  return std::nullopt;
}

// Collections have no content to compare with the tag, so the name alone decides: no tag, "!" or
// the core name given by the caller.
bool is_known_collection_tag(const yaml_char_t* tag, std::string_view core_name) {
  auto text = text_of(tag);
  return text.empty() || text == "!" || text == std::string(CORE_TAG_PREFIX) + std::string(core_name);
}

std::string foreign_tag_error(const yaml_mark_t& mark) {
  return "unsupported tag or a value that does not match its tag at " + position(mark);
}

// Keys of the merged mappings that the mapping does not set itself.
void apply_merge(YamlValue::Mapping& entries, const YamlValue& merged, const yaml_mark_t& mark) {
  if (merged.kind() == YamlKind::mapping) {
    // insert() leaves existing keys alone, so keys already in `entries` win, whether the mapping
    // set them or an earlier merge did.
    entries.insert(merged.entries().begin(), merged.entries().end());
    return;
  }
  // `mark` is the position of the merge key, also for a bad item inside a list of mappings. A null
  // value, as in a bare `<<:`, ends here too.
  if (merged.kind() != YamlKind::sequence) throw YamlError("a merge key needs mappings at " + position(mark));
  for (const auto& item : merged.items()) apply_merge(entries, item, mark);
}

// Builds the tree from libyaml's event stream. Bounded, since the file may
// come from anyone: nesting deeper than MAX_YAML_DEPTH (the recursion would
// exhaust the stack) and more than MAX_YAML_NODES values with aliases
// expanded (a few hundred bytes of nested aliases can stand for billions)
// make the document unreadable. A value with a tag this reader does not know
// under a top-level key leaves out that key, so the rest still reads.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view text) {
    yaml_parser_initialize(&parser_);
    // libyaml keeps the pointer and does not copy the text, so the text must outlive the builder.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~TreeBuilder() { yaml_parser_delete(&parser_); }
  // The parser owns heap buffers through raw pointers; a copy would free them a second time.
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  YamlReading build() {
    expect(next(), YAML_STREAM_START_EVENT);
    YamlValue root;
    auto event = next();
    // Text without a document goes straight from stream start to stream end, which skips this
    // block and leaves root null.
    if (event->type == YAML_DOCUMENT_START_EVENT) {
      root = node(next());
      expect(next(), YAML_DOCUMENT_END_EVENT);
      event = next();
      if (event->type == YAML_DOCUMENT_START_EVENT) {
        throw YamlError("expected a single document but found another at " + position(event->start_mark));
      }
    }
    expect(std::move(event), YAML_STREAM_END_EVENT);
    // Tags under left-out top-level keys are in both counters, so a difference means one sits
    // elsewhere, for example on the root itself or inside a root sequence. Nothing could be
    // dropped to remove such a tag, so the document fails.
    if (foreign_tags_ != foreign_tags_left_out_) throw YamlError(foreign_tag_error(*first_foreign_tag_));
    return {std::move(root), std::move(left_out_keys_), first_foreign_tag_ ? position(*first_foreign_tag_) : ""};
  }

 private:
  struct EventDeleter {
    // yaml_event_delete frees only what the event points to; the struct itself comes from new in
    // next().
    void operator()(yaml_event_t* event) const {
      yaml_event_delete(event);
      delete event;
    }
  };
  using Event = std::unique_ptr<yaml_event_t, EventDeleter>;

  Event next() {
    // Owned before parsing starts, so the event is also released when the error path below throws.
    Event event(new yaml_event_t{});
    if (!yaml_parser_parse(&parser_, event.get())) {
      std::string message = parser_.problem ? parser_.problem : "malformed YAML";
      if (parser_.context) message = std::string(parser_.context) + ": " + message;
      throw YamlError(message + " at " + position(parser_.problem_mark));
    }
    return event;
  }

  static void expect(const Event& event, yaml_event_type_t type) {
    if (event->type != type) throw YamlError("unexpected YAML structure at " + position(event->start_mark));
  }

  // What an anchor stands for, with what expanding an alias of it costs.
  struct Anchored {
    // A full copy of the value, which later aliases copy again.
    YamlValue value;
    std::size_t nodes = 0;
    std::size_t foreign_tags = 0;
  };

  // Takes ownership of the event, because its tag and anchor strings are still read after the
  // children have been pulled from the parser.
  YamlValue node(Event event) {
    if (event->type == YAML_ALIAS_EVENT) return alias(*event);
    // Snapshots of the running totals; the differences after contents() are the cost of this value
    // with its descendants. `&x [1, 2]` costs 3 nodes, the sequence and two scalars, and each `*x`
    // adds 3 more.
    const auto nodes_before = nodes_;
    const auto foreign_before = foreign_tags_;
    count_nodes(1, event->start_mark);
    YamlValue value = contents(*event);
    // contents() has thrown for other event types, so the last branch can only be a mapping start.
    const yaml_char_t* anchor = event->type == YAML_SCALAR_EVENT           ? event->data.scalar.anchor
                                : event->type == YAML_SEQUENCE_START_EVENT ? event->data.sequence_start.anchor
                                                                           : event->data.mapping_start.anchor;
    // Stored only once the value is complete, so an alias inside its own anchored value does not
    // find it. Reusing an anchor name replaces the entry for the aliases that follow.
    if (anchor) anchors_[text_of(anchor)] = {value, nodes_ - nodes_before, foreign_tags_ - foreign_before};
    return value;
  }

  YamlValue contents(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_SCALAR_EVENT: {
        auto value = scalar_value(event);
        if (value) return *value;
        note_foreign_tag(event.start_mark, 1);
        // The null is a placeholder that lets reading continue; the raised counter makes sure that
        // it is dropped with its key or fails the document.
        return YamlValue();
      }
      case YAML_SEQUENCE_START_EVENT:
        // The children are still read after a foreign tag, since their events have to be consumed
        // to reach the next sibling.
        if (!is_known_collection_tag(event.data.sequence_start.tag, "seq")) note_foreign_tag(event.start_mark, 1);
        return nested([this] { return sequence(); }, event.start_mark);
      case YAML_MAPPING_START_EVENT:
        if (!is_known_collection_tag(event.data.mapping_start.tag, "map")) note_foreign_tag(event.start_mark, 1);
        return nested([this] { return mapping(); }, event.start_mark);
      default: throw YamlError("unexpected YAML structure at " + position(event.start_mark));
    }
  }

  YamlValue alias(const yaml_event_t& event) {
    auto anchor = anchors_.find(text_of(event.data.alias.anchor));
    if (anchor == anchors_.end()) throw YamlError("undefined alias at " + position(event.start_mark));
    // Counted before the value is copied, so an expansion over the limit is refused before it
    // takes memory. If a list of ten scalars costs 11 nodes, further levels of ten aliases cost
    // 111, 1111 and 11111, and the fifth level breaks the limit.
    count_nodes(anchor->second.nodes, event.start_mark);
    // The guard matters: a call with a count of 0 would still record this alias as the first
    // foreign tag. Otherwise the tags are counted again, so a top-level key that aliases a foreign
    // value is left out as well.
    if (anchor->second.foreign_tags > 0) note_foreign_tag(event.start_mark, anchor->second.foreign_tags);
    return anchor->second.value;
  }

  template <class Build>
  YamlValue nested(Build build, const yaml_mark_t& mark) {
    // The root collection has depth 1, so 64 levels pass and the 65th throws. A throw leaves
    // depth_ raised, which is harmless because the builder is not used afterwards.
    if (++depth_ > MAX_YAML_DEPTH) throw YamlError("values nested too deeply at " + position(mark));
    YamlValue value = build();
    --depth_;
    return value;
  }

  void count_nodes(std::size_t added, const yaml_mark_t& mark) {
    // Cannot wrap: the total was within the limit before, and an anchored count is itself at most
    // MAX_YAML_NODES.
    nodes_ += added;
    if (nodes_ > MAX_YAML_NODES) throw YamlError("too many values with aliases expanded at " + position(mark));
  }

  void note_foreign_tag(const yaml_mark_t& mark, std::size_t count) {
    if (!first_foreign_tag_) first_foreign_tag_ = mark;
    foreign_tags_ += count;
  }

  YamlValue sequence() {
    YamlValue::Sequence items;
    for (auto event = next(); event->type != YAML_SEQUENCE_END_EVENT; event = next()) {
      items.push_back(node(std::move(event)));
    }
    return YamlValue::sequence(std::move(items));
  }

  YamlValue mapping() {
    YamlValue::Mapping entries;
    std::vector<std::pair<YamlValue, yaml_mark_t>> merges;
    // nested() has already counted this mapping, so 1 means that it is the root. Mappings inside a
    // root sequence are at depth 2 and cannot leave out keys.
    const bool top_level = depth_ == 1;
    for (auto event = next(); event->type != YAML_MAPPING_END_EVENT; event = next()) {
      // The mark and the style are taken now, because node() consumes the event. The style
      // separates the merge key from a quoted "<<", which is an ordinary key.
      auto mark = event->start_mark;
      bool plain_key = event->type == YAML_SCALAR_EVENT && event->data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
      // Taken before the key is read, so a foreign tag on the key also leaves out the entry.
      const auto foreign_before = foreign_tags_;
      auto key = node(std::move(event));
      // Keys are stored by their scalar form, so `1` and `"1"` name the same entry and `~` becomes
      // "null".
      if (!key.is_scalar()) throw YamlError("a mapping key that is not a scalar at " + position(mark));
      auto value = node(next());
      if (top_level && foreign_tags_ != foreign_before) {
        foreign_tags_left_out_ += foreign_tags_ - foreign_before;
        left_out_keys_.push_back(key.scalar());
      } else if (plain_key && key.scalar() == MERGE_KEY) {
        // Merges wait until the mapping's own keys are all known. With base {port: 1, host: a},
        // `{<<: *base, port: 2}` gives port 2 and host a, wherever the merge key stands.
        merges.emplace_back(std::move(value), mark);
      } else {
        entries[key.scalar()] = std::move(value);  // a repeated key: the last one wins
      }
    }
    for (const auto& [merged, merge_mark] : merges) apply_merge(entries, merged, merge_mark);
    return YamlValue::mapping(std::move(entries));
  }

  yaml_parser_t parser_{};
  std::map<std::string, Anchored> anchors_;
  int depth_ = 0;
  std::size_t nodes_ = 0;
  std::size_t foreign_tags_ = 0;
  // The part of foreign_tags_ that lies under keys in left_out_keys_.
  std::size_t foreign_tags_left_out_ = 0;
  std::optional<yaml_mark_t> first_foreign_tag_;
  std::vector<std::string> left_out_keys_;
};

// Writes a tree as libyaml events.
class TreeWriter {
 public:
  TreeWriter() {
    yaml_emitter_initialize(&emitter_);
    // The emitter keeps a pointer to output_, so the writer has to stay at one address; this is a
    // further reason why it cannot be copied.
    yaml_emitter_set_output(&emitter_, &TreeWriter::append, &output_);
    yaml_emitter_set_unicode(&emitter_, 0);  // non-ASCII text is written with escapes
    yaml_emitter_set_width(&emitter_, -1);   // long values stay on one line
    yaml_emitter_set_indent(&emitter_, 2);
  }
  ~TreeWriter() { yaml_emitter_delete(&emitter_); }
  TreeWriter(const TreeWriter&) = delete;
  TreeWriter& operator=(const TreeWriter&) = delete;

  // Can be called once, since it ends the stream and moves the output away. The same event
  // variable is reused because yaml_emitter_emit takes over the contents of an event, even when it
  // fails.
  std::string write(const YamlValue& root) {
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    emit(&event);
    // The last argument makes the document start implicit, so no "---" line is requested; the end
    // event below does the same for "...".
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    emit(&event);
    node(root);
    yaml_document_end_event_initialize(&event, 1);
    emit(&event);
    // libyaml buffers its output, so the stream has to be closed before output_ is taken.
    yaml_stream_end_event_initialize(&event);
    emit(&event);
    return std::move(output_);
  }

 private:
  static int append(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    // In a libyaml write handler, 1 reports success and 0 would make the emitter fail.
    return 1;
  }

  void emit(yaml_event_t* event) {
    if (!yaml_emitter_emit(&emitter_, event)) {
      throw YamlError(std::string("cannot write YAML: ") + (emitter_.problem ? emitter_.problem : "emitter error"));
    }
  }

  void node(const YamlValue& value) {
    yaml_event_t event;
    switch (value.kind()) {
      case YamlKind::sequence:
        yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
        emit(&event);
        for (const auto& item : value.items()) node(item);
        yaml_sequence_end_event_initialize(&event);
        emit(&event);
        return;
      case YamlKind::mapping:
        yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        emit(&event);
        for (const auto& [key, item] : value.entries()) {  // std::map: ascending key order
          // Keys take the same quoting path as text values: a key read from an unquoted 80 is
          // written as '80' and reads back as the same key.
          text(key);
          node(item);
        }
        yaml_mapping_end_event_initialize(&event);
        emit(&event);
        return;
      case YamlKind::text: text(value.scalar()); return;
      // Null, boolean, number and time stamp scalars go out unquoted in their stored form, so 0x10
      // stays 0x10 and is typed again on reading.
      default: scalar(value.scalar(), true, false, YAML_PLAIN_SCALAR_STYLE);
    }
  }

  // Text is plain when that reads back as the same text, single-quoted when
  // it would read as another type, double-quoted with escapes when it holds
  // line breaks or control characters (libyaml itself also chooses double
  // quotes for non-ASCII text and quotes for indicators and blanks).
  void text(const std::string& value) {
    // The cast is needed where char is signed: bytes of non-ASCII text would be negative and count
    // as control characters.
    bool has_control = std::any_of(value.begin(), value.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (has_control) return scalar(value, false, true, YAML_DOUBLE_QUOTED_SCALAR_STYLE);
    // Passing false for plain_implicit keeps libyaml from choosing the plain style. The text "yes"
    // becomes 'yes', while "hello" reaches the last line and may stay plain.
    if (needs_quotes_to_stay_text(value)) return scalar(value, false, true, YAML_SINGLE_QUOTED_SCALAR_STYLE);
    scalar(value, true, true, YAML_ANY_SCALAR_STYLE);
  }

  void scalar(const std::string& value, bool plain_implicit, bool quoted_implicit, yaml_scalar_style_t style) {
    yaml_event_t event;
    // libyaml checks the encoding and copies the bytes, so the const_cast does not lead to a write
    // into `value`.
    if (!yaml_scalar_event_initialize(&event, nullptr, nullptr,
                                      reinterpret_cast<yaml_char_t*>(const_cast<char*>(value.data())),
                                      static_cast<int>(value.size()), plain_implicit, quoted_implicit, style)) {
      throw YamlError("cannot write YAML: text that is not valid UTF-8");
    }
    emit(&event);
  }

  yaml_emitter_t emitter_{};
  std::string output_;
};

}  // namespace

YamlReading read_yaml(std::string_view text) { return TreeBuilder(text).build(); }

YamlValue parse_yaml(std::string_view text) {
  // The whole document is read first, so malformed YAML after a left-out key is reported in
  // preference to that key.
  auto reading = read_yaml(text);
  if (!reading.left_out_keys.empty()) {
    throw YamlError("unsupported tag or a value that does not match its tag at " + reading.first_left_out_at);
  }
  // root is a member of a local, which a plain return would copy.
  return std::move(reading.root);
}

std::string emit_yaml(const YamlValue& root) { return TreeWriter().write(root); }

}  // namespace vyn_sync
