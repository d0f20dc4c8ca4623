/*
 * Turns a parsed JSON value into ASCII-only text through one recursive writer shared by both
 * json_text overloads, or into compact text through the library's own dump. The writer appends to
 * a single output string passed down by reference: objects and lists recurse one level per
 * nesting, strings go through the escaper, and other values through append_scalar. Stack use
 * therefore grows with the nesting of the value.
 */
#include "vyn_sync/util/json_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace vyn_sync {

namespace {

// Expects one UTF-16 unit: %04x pads to four digits but would print more for a larger code, so
// code points from 0x10000 up must be split into two units first.
void append_escaped_unit(std::string& out, unsigned code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
  out += buffer;
}

// Decodes UTF-8 leniently; invalid bytes are escaped as themselves.
bool needs_no_escape(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

void append_string(std::string& out, const std::string& text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    // Runs of plain characters go in at once: most text has nothing to escape.
    size_t run = i;
    while (run < text.size() && needs_no_escape(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) {
      out.append(text, i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20)
            append_escaped_unit(out, c);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    unsigned code = extra == 3 ? (c & 0x07) : extra == 2 ? (c & 0x0F) : (c & 0x1F);
    // A continuation byte where a lead byte is expected has extra 0 and so counts as invalid at
    // once.
    bool valid = extra > 0;
    for (int k = 1; valid && k <= extra; ++k) {
      if (i + k >= text.size()) {
        valid = false;
        break;
      }
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        valid = false;
      else
        code = (code << 6) | (next & 0x3F);
    }
    // Only the one bad byte is consumed, so decoding resumes at the very next byte and a valid
    // character after a broken sequence is kept.
    if (!valid) {
      append_escaped_unit(out, c);
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      append_escaped_unit(out, 0xD800 + (code >> 10));
      append_escaped_unit(out, 0xDC00 + (code & 0x3FF));
    } else {
      append_escaped_unit(out, code);
    }
    i += extra + 1;
  }
  out += '"';
}

// Without a temporary string per value: a status answer holds dozens.
template <class Json>
void append_scalar(std::string& out, const Json& value) {
  if (value.is_null()) {
    out += "null";
  } else if (value.is_boolean()) {
    out += value.template get<bool>() ? "true" : "false";
  } else if (value.is_number_integer() || value.is_number_unsigned()) {
    // The longest 64-bit values, signed or unsigned, take 20 characters. to_chars adds no
    // terminator, so the append goes by the returned end pointer.
    char digits[24];
    // Unsigned values are read as such because those above the int64 maximum would not survive a
    // signed read.
    auto written = value.is_number_unsigned()
                       ? std::to_chars(std::begin(digits), std::end(digits), value.template get<std::uint64_t>())
                       : std::to_chars(std::begin(digits), std::end(digits), value.template get<std::int64_t>());
    out.append(digits, written.ptr);
  } else {
    // Floating-point numbers arrive here; the library writes NaN and infinity as null.
    out += value.dump();
  }
}

// Keys come out in the object's own order: sorted for `json` (its map keeps
// them byte-ordered), as inserted for `ordered_json`.
template <class Json>
void write(std::string& out, const Json& value, int indent, int depth) {
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<size_t>(indent * level), ' ');
  };
  // With an indent a line break follows the comma, so a blank there would be left trailing at the
  // line end.
  const char* item_separator = indent < 0 ? ", " : ",";
  if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (auto it = value.cbegin(); it != value.cend(); ++it) {
      if (!first) out += item_separator;
      first = false;
      if (indent >= 0) newline(depth + 1);
      append_string(out, it.key());
      out += ": ";
      write(out, it.value(), indent, depth + 1);
    }
    // The closing bracket lines up with the line that opened it, one level less than the members:
    // with indent 2 at depth 1, members get 4 blanks and the bracket 2.
    if (indent >= 0) newline(depth);
    out += '}';
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += item_separator;
      first = false;
      if (indent >= 0) newline(depth + 1);
      write(out, item, indent, depth + 1);
    }
    if (indent >= 0) newline(depth);
    out += ']';
  } else if (value.is_string()) {
    append_string(out, value.template get_ref<const std::string&>());
  } else {
    append_scalar(out, value);
  }
}

}  // namespace

std::string json_text(const nlohmann::json& value, int indent) {
  std::string out;
  write(out, value, indent, 0);
  return out;
}

std::string json_text(const nlohmann::ordered_json& value, int indent) {
  std::string out;
  write(out, value, indent, 0);
  return out;
}

// Unlike json_text this leaves non-ASCII characters unescaped. The replace handler puts U+FFFD in
// place of invalid UTF-8, where the default handler would throw.
std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vyn_sync
