/*
 * Checks how YAML text becomes typed values and back: typing of single scalars, conversion to C++
 * values, writing, and reading of whole documents. Written text is read again both by the parser
 * here and by Python's YAML reader, so an error shared by writer and parser still shows. The rest
 * covers refusal: malformed text and documents beyond the size bounds raise YamlError, while
 * read_yaml gives up only the top-level keys whose tags it cannot read.
 */
#include "vyn_sync/config/yaml_document.hpp"

#include <gtest/gtest.h>

#include "support/file_helpers.hpp"
#include "support/python_yaml.hpp"
#include "support/temp_dir.hpp"

namespace vyn_sync {
namespace {

using nlohmann::json;

TEST(YamlScalars, PlainScalarsAreTypedByTheYaml11Rules) {
  // Near misses matter as much as matches: y and nO are not among the accepted boolean spellings,
  // 08 is no octal number, and 1e3 and 1.5e3 lack the dot or the exponent sign that a YAML 1.1
  // float needs. 190:20:30 is an integer in base 60.
  const std::pair<const char*, YamlKind> cases[] = {
      {"", YamlKind::null},
      {"~", YamlKind::null},
      {"null", YamlKind::null},
      {"NULL", YamlKind::null},
      {"yes", YamlKind::boolean},
      {"No", YamlKind::boolean},
      {"ON", YamlKind::boolean},
      {"off", YamlKind::boolean},
      {"True", YamlKind::boolean},
      {"y", YamlKind::text},
      {"nO", YamlKind::text},
      {"123", YamlKind::integer},
      {"-1_000", YamlKind::integer},
      {"0x10", YamlKind::integer},
      {"010", YamlKind::integer},
      {"0b101", YamlKind::integer},
      {"190:20:30", YamlKind::integer},
      {"08", YamlKind::text},
      {"1.5", YamlKind::floating},
      {"1.", YamlKind::floating},
      {".5", YamlKind::floating},
      {"1.0e+3", YamlKind::floating},
      {"-.inf", YamlKind::floating},
      {".NaN", YamlKind::floating},
      {"1e3", YamlKind::text},
      {"1.5e3", YamlKind::text},
      {"2024-05-01", YamlKind::timestamp},
      {"2024-05-01T09:30:00Z", YamlKind::timestamp},
      {"2001-12-14 21:59:43.10 -5", YamlKind::timestamp},
      {"2024-5-1", YamlKind::text},
      {"1.2.3", YamlKind::text},
      {"operator", YamlKind::text},
  };
  for (const auto& [written, kind] : cases) {
    EXPECT_EQ(resolve_plain_scalar(written), kind) << "'" << written << "'";
  }
}

TEST(YamlScalars, TypedValuesConvert) {
  EXPECT_EQ(YamlValue::plain("0x1F").as_integer(), 31);
  EXPECT_EQ(YamlValue::plain("-0b11").as_integer(), -3);
  // A leading zero means octal, so 010 is 8. Colons mean base 60, so 1:30 below is 1 * 60 + 30 =
  // 90.
  EXPECT_EQ(YamlValue::plain("010").as_integer(), 8);
  EXPECT_EQ(YamlValue::plain("1_000").as_integer(), 1000);
  EXPECT_EQ(YamlValue::plain("1:30").as_integer(), 90);
  // Too large for the integer type, so there is no value at all rather than a wrapped or capped
  // one.
  EXPECT_EQ(YamlValue::plain("99999999999999999999").as_integer(), std::nullopt);
  EXPECT_EQ(YamlValue::plain("-2.5").as_float(), -2.5);
  EXPECT_EQ(YamlValue::plain("1.5e+2").as_float(), 150.0);
  EXPECT_EQ(YamlValue::plain("On").as_bool(), true);
  EXPECT_EQ(YamlValue::plain("NO").as_bool(), false);
  EXPECT_EQ(YamlValue::plain("text").as_bool(), std::nullopt);
}

// Texts that need care in writing: words and numbers that would change type, characters with a
// meaning in YAML, blanks and newlines at the edges, and characters that need escaping. "0o17" is
// plain text in YAML 1.1 but an octal number in 1.2.
const char* const TRICKY_TEXTS[] = {
    "yes",
    "no",
    "on",
    "off",
    "Y",
    "n",
    "~",
    "null",
    "",
    "123",
    "0x10",
    "010",
    "1e3",
    "1.5",
    ".inf",
    "0o17",
    "2024-05-01",
    "12:30",
    "=",
    "<<",
    "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
    "key: value",
    "a:b",
    " leading blank",
    "trailing blank ",
    "#hash",
    "not # comment",
    "- dash",
    "? question",
    "[list]",
    "{map}",
    "@at",
    "`tick`",
    "%percent",
    "!bang",
    "&anchor",
    "*alias",
    "|",
    ">",
    "---",
    "...",
    "it's",
    "\"quoted\"",
    "two\nlines",
    "tab\tinside",
    "end with newline\n",
    "back\\slash",
    "\x7f",
};

YamlValue tricky_document() {
  YamlValue::Mapping entries;
  YamlValue::Sequence texts;
  for (auto text : TRICKY_TEXTS) texts.push_back(YamlValue::text(text));
  entries["texts"] = YamlValue::sequence(texts);
  // Each text is used both as a list item and as a mapping value, since the writer handles the two
  // positions separately in the output. Counting from 100 keeps the numbers at three digits, so
  // sorted keys follow the order of the array.
  for (size_t i = 0; i < std::size(TRICKY_TEXTS); ++i) {
    entries["text_" + std::to_string(100 + i)] = YamlValue::text(TRICKY_TEXTS[i]);
  }
  // Keys need quoting as well: written bare, this one would reach a YAML 1.1 reader as the boolean
  // true.
  entries["yes"] = YamlValue::text("a key that reads as a boolean");
  entries["flag"] = YamlValue::boolean(false);
  entries["count"] = YamlValue::integer(-42);
  // A plain value keeps its written form and takes its type from it, so 0x10 is written without
  // quotes and Python reads the integer 16, not text.
  entries["hex"] = YamlValue::plain("0x10");
  entries["day"] = YamlValue::plain("2024-05-01");
  entries["nothing"] = YamlValue();
  entries["empty_list"] = YamlValue::sequence({});
  entries["nested"] = YamlValue::mapping({{"inner", YamlValue::sequence({YamlValue::integer(1)})}});
  return YamlValue::mapping(entries);
}

TEST(YamlDocument, WrittenValuesReadBackWithTheirTypesByUsAndByAStandardYaml11Reader) {
  auto document = tricky_document();
  auto text = emit_yaml(document);
  EXPECT_EQ(parse_yaml(text), document) << text;
#ifdef _WIN32
  // The skip ends the test here, so the round trip through the parser above has already been
  // checked on every platform.
  GTEST_SKIP() << "the independent reader is Python's, which a Windows program cannot start here";
#endif

  test_support::TempDir dir;
  test_support::write_file(dir / "config.yaml", text);
  auto read = test_support::read_with_python_yaml(dir / "config.yaml");
  for (size_t i = 0; i < std::size(TRICKY_TEXTS); ++i) {
    json expected = json::array({"str", TRICKY_TEXTS[i]});
    EXPECT_EQ(read["text_" + std::to_string(100 + i)], expected) << text;
    EXPECT_EQ(read["texts"][i], expected);
  }
  EXPECT_EQ(read["yes"], json::array({"str", "a key that reads as a boolean"}));
  EXPECT_EQ(read["flag"], json::array({"bool", false}));
  EXPECT_EQ(read["count"], json::array({"int", -42}));
  EXPECT_EQ(read["hex"], json::array({"int", 16}));
  EXPECT_EQ(read["day"], json::array({"date", "2024-05-01"}));
  EXPECT_EQ(read["nothing"], json::array({"NoneType", nullptr}));
  EXPECT_EQ(read["empty_list"], json::array());
  EXPECT_EQ(read["nested"], json::parse(R"({"inner": [["int", 1]]})"));
}

TEST(YamlDocument, WritesBlockStyleSortedKeysAndEscapedNonAscii) {
  auto text = emit_yaml(YamlValue::mapping({
      {"b_list", YamlValue::sequence({YamlValue::text("x"), YamlValue::text("yes")})},
      {"a_name", YamlValue::text("caf\xC3\xA9")},
      {"c_plain", YamlValue::text("C:\\Sync Data")},
  }));
  // Shows the layout rules in one string: keys sorted, list items at the column of their key, yes
  // quoted to stay text, and backslashes left alone in a plain scalar. The two UTF-8 bytes C3 A9
  // become the single code point escape \xE9 in double quotes.
  EXPECT_EQ(text, "a_name: \"caf\\xE9\"\nb_list:\n- x\n- 'yes'\nc_plain: C:\\Sync Data\n");
  EXPECT_EQ(emit_yaml(YamlValue::mapping({})), "{}\n");
}

TEST(YamlDocument, ReadsAHandWrittenYaml11File) {
  auto root = parse_yaml(R"(%YAML 1.1
---
# written by hand
defaults: &defaults
  interval: 15
  enabled: on
site:
  <<: *defaults
  interval: 20
ids: [a, 'b', "c", 007]
note: >
  folded
  text
literal: |
  kept
quoted_number: "15"
tagged_text: !!str yes
tagged_int: !!int "0x10"
empty:
...
)");
  const auto& entries = root.entries();
  // The site's own interval of 20 wins over the 15 merged in from the defaults, while enabled,
  // which it does not set, comes from the merge.
  EXPECT_EQ(entries.at("site").entries().at("interval").as_integer(), 20);
  EXPECT_EQ(entries.at("site").entries().at("enabled").as_bool(), true);
  const auto& ids = entries.at("ids").items();
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[1], YamlValue::text("b"));
  EXPECT_EQ(ids[3].as_integer(), 7);
  // The folded style joins its two lines with a blank, and both block styles keep one final
  // newline.
  EXPECT_EQ(entries.at("note"), YamlValue::text("folded text\n"));
  EXPECT_EQ(entries.at("literal"), YamlValue::text("kept\n"));
  EXPECT_EQ(entries.at("quoted_number"), YamlValue::text("15"));
  // An explicit tag overrides the usual typing in both directions: yes stays text, and the quoted
  // "0x10" becomes the integer 16.
  EXPECT_EQ(entries.at("tagged_text"), YamlValue::text("yes"));
  EXPECT_EQ(entries.at("tagged_int").as_integer(), 16);
  EXPECT_EQ(entries.at("empty").kind(), YamlKind::null);
}

TEST(YamlDocument, RejectsWhatItCannotReadWithoutQuotingTheContent) {
  const char* const cases[] = {
      "password: [hunter2\n",                // unclosed flow sequence
      "password: hunter2\n\tbad: indent\n",  // tab indentation
      "a: 1\n---\nb: 2\n",                   // two documents
      "password: *hunter2\n",                // undefined alias
      "password: !!binary aHVudGVyMg==\n",   // unsupported tag
      "password: !!int hunter2\n",           // value that does not match its tag
      "? [hunter2]\n: value\n",              // a key that is not a scalar
  };
  for (auto text : cases) {
    try {
      parse_yaml(text);
      ADD_FAILURE() << "no error for " << text;
    } catch (const YamlError& error) {
      // Settings files can hold passwords and these errors end up in the log, so the message may
      // give only the position and the kind of problem, not the text at fault.
      EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("line"), std::string::npos) << error.what();
    }
  }
}

TEST(YamlDocument, AStreamWithoutADocumentIsNull) {
  EXPECT_EQ(parse_yaml("").kind(), YamlKind::null);
  EXPECT_EQ(parse_yaml("# only a comment\n").kind(), YamlKind::null);
  // A list at the top level is still a valid document; only a stream with nothing in it reads as
  // null.
  EXPECT_EQ(parse_yaml("- a\n").kind(), YamlKind::sequence);
}

// Nine anchors, each a list of nine aliases of the one before: a few hundred
// bytes that stand for 9^9 values once expanded.
std::string nested_aliases() {
  std::string text = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char name = 'b'; name <= 'i'; ++name) {
    std::string previous(1, static_cast<char>(name - 1));
    text += std::string(1, name) + ": &" + name + " [";
    // Refers to the previous letter nine times, so b stands for 9 * 9 = 81 values, c for 729, and
    // so on up to i.
    for (int i = 0; i < 9; ++i) text += (i ? ", *" : "*") + previous;
    text += "]\n";
  }
  return text;
}

TEST(YamlDocument, DocumentsBeyondTheBoundsAreErrorsNotCrashesOrHangs) {
  const int deep = 15000;
  struct Case {
    std::string text;
    std::string error;
  };
  // The expected texts are prefixes. The last one stops before the line number, because where the
  // count runs over depends on the bound.
  const std::vector<Case> cases = {
      {"key: " + std::string(deep, '[') + std::string(deep, ']') + "\n", "values nested too deeply at line 1"},
      {"key: " + std::string(deep, '{') + "a: b" + std::string(deep, '}') + "\n", "values nested too deeply at line 1"},
      {nested_aliases(), "too many values with aliases expanded at line "},
  };
  for (const auto& c : cases) {
    try {
      read_yaml(c.text);
      ADD_FAILURE() << "no error for " << c.text.substr(0, 40);
    } catch (const YamlError& error) {
      // Searching backwards from position 0 can only match at the very start, which makes this a
      // test for the prefix.
      EXPECT_EQ(std::string(error.what()).rfind(c.error, 0), 0u) << error.what();
    }
  }
  // Within the bounds: 64 levels, and aliases expanding to a few thousand values.
  EXPECT_EQ(read_yaml("k: " + std::string(MAX_YAML_DEPTH - 1, '[') + std::string(MAX_YAML_DEPTH - 1, ']'))
                .root.entries()
                .size(),
            1u);
  // Cutting before "e: " keeps a to d, where d expands to 9^4 = 6561 values. The size checked
  // below is 9, since it counts only the direct items of d.
  auto small = nested_aliases().substr(0, nested_aliases().find("e: "));
  EXPECT_EQ(read_yaml(small).root.entries().at("d").items().size(), 9u);
}

// What a standard YAML 1.1 reader accepts but this one does not type (binary,
// sets, ordered maps, local tags) costs only its own top-level key.
TEST(YamlDocument, KeysWithTagsItDoesNotReadAreLeftOutAndTheRestIsRead) {
  auto reading = read_yaml(R"(username: operator
blob: !!binary aGVsbG8=
members: !!set {a, b}
ordered: !!omap [{a: 1}, {b: 2}]
nested: {inner: !!binary aGVsbG8=}
anchored: &tagged !custom value
alias_of_tagged: [*tagged]
local_path: /data
)");
  // One unreadable value takes its whole top-level key with it: nested goes because of inner, and
  // alias_of_tagged because the anchor it refers to was not readable.
  EXPECT_EQ(reading.left_out_keys,
            (std::vector<std::string>{"blob", "members", "ordered", "nested", "anchored", "alias_of_tagged"}));
  // Points at the tag, not at the key: "blob: " takes six columns, so the tag starts in the
  // seventh.
  EXPECT_EQ(reading.first_left_out_at, "line 2, column 7");
  EXPECT_EQ(reading.root.entries(), (YamlValue::Mapping{{"username", YamlValue::plain("operator")},
                                                        {"local_path", YamlValue::plain("/data")}}));
  // With the tag at the root or inside a top-level list, there is no key to give up, so the whole
  // document is refused.
  for (auto text : {"!!binary aGVsbG8=\n", "!!set {a: b}\n", "- !!binary aGVsbG8=\n"}) {
    EXPECT_THROW(read_yaml(text), YamlError) << text;  // no key to leave out
  }
}

}  // namespace
}  // namespace vyn_sync
