// How API answers become records: missing and null fields, numbers as text,
// skipped items, group trees, and the vendor and IDE filter lists.
#include <gtest/gtest.h>

#include <limits>

#include "support/sync_engine_fixtures.hpp"
#include "vyn_sync/api/graphql/payload_mapping.hpp"

namespace vyn_sync {
namespace {

using nlohmann::json;
using namespace graphql_mapping;
using test_support::LogCapture;
using test_support::TempDir;

// A null groupId becomes an empty string while a null lock becomes an absent one, so callers can
// tell "not locked" from a lock with content. The vendor id lands in `ide` and the IDE
// configuration id in `ide_version`; fields the record does not know, such as the description, are
// passed over.
TEST(ProjectMapping, NullLockAndGroupGiveAbsentAndEmpty) {
  auto project = project_from_item({{"projectId", "p1"},
                                    {"name", "Line"},
                                    {"vendorId", "siemens"},
                                    {"ideConfigId", "tia-v17"},
                                    {"updateTimestamp", "2024-01-01T00:00:00Z"},
                                    {"groupId", nullptr},
                                    {"lock", nullptr},
                                    {"description", "unused"}});
  EXPECT_EQ(project, (ProjectData{.id = "p1",
                                  .name = "Line",
                                  .ide = "siemens",
                                  .ide_version = "tia-v17",
                                  .updated_time = "2024-01-01T00:00:00Z",
                                  .group_id = "",
                                  .lock = std::nullopt}));
  // A lock that is present is carried over as the JSON object it was, with no fields picked out or
  // renamed.
  json lock = {{"resourceId", "p1"}, {"service", "WEB_EDITOR"}};
  EXPECT_EQ(project_from_item({{"projectId", "p1"}, {"lock", lock}}).lock, lock);
}

// Without a projectFile the record still comes back, with empty names and size 0. A numeric
// versionNumber turns into text, and a size is accepted as text, integer or floating point, all
// three giving 2048.
TEST(VersionMapping, FillsGapsAndReadsNumbersAsText) {
  auto bare = project_version_from_item({{"versionId", "v1"}, {"versionNumber", 3}}, OptionalLogger());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->version, "3");
  EXPECT_EQ(bare->file_name, "");
  EXPECT_EQ(bare->file_extension, "");
  EXPECT_EQ(bare->file_size, 0);
  for (const auto& size : {json("2048"), json(2048), json(2048.0)}) {
    auto version =
        project_version_from_item({{"projectFile", {{"fileName", "a.zip"}, {"fileSize", size}}}}, OptionalLogger());
    EXPECT_EQ(version->file_size, 2048) << size;
  }
  auto full = project_version_from_item({{"versionId", "v2"},
                                         {"commitMessage", "msg"},
                                         {"downloadUrl", "https://x/y"},
                                         {"creationTimestamp", "2024-02-02T00:00:00Z"},
                                         {"projectFile", {{"fileName", "a.zap17"}, {"fileExtension", ".zap17"}}}},
                                        OptionalLogger());
  EXPECT_EQ(full->commitMessage, "msg");
  EXPECT_EQ(full->download_url, "https://x/y");
  EXPECT_EQ(full->updated_time, "2024-02-02T00:00:00Z");
  EXPECT_EQ(full->file_extension, ".zap17");
  // Anything but an object yields no record at all, in contrast to an object with missing fields.
  for (const auto& not_an_object : {json("text"), json(5), json(nullptr), json::array()}) {
    EXPECT_FALSE(project_version_from_item(not_an_object, OptionalLogger())) << not_an_object;
  }
}

// An odd size from the cloud gives 0 and a warning; the listing goes on.
TEST(VersionMapping, ASizeThatIsNoWholeNumberInRangeIsZeroWithAWarning) {
  // The rejected forms are text that is no number, text with a unit after it, values outside the
  // signed 64-bit range (its upper end is 9223372036854775807, so the unsigned maximum is too
  // large and -1e19 too small), a boolean, which is not read as 1, and an array.
  const std::vector<json> odd_sizes = {json("big"), json("12 KB"),   json("99999999999999999999"),
                                       json(1e300), json(-1e19),     json(std::numeric_limits<std::uint64_t>::max()),
                                       json(true),  json::array({1})};
  for (const auto& size : odd_sizes) {
    // A fresh folder and capture for each size, so the count of one warning belongs to that size
    // alone. The folder is declared first and therefore outlives the log written into it.
    TempDir temp;
    LogCapture log(temp.path());
    auto version = project_version_from_item({{"versionId", "v1"}, {"projectFile", {{"fileSize", size}}}},
                                             OptionalLogger(log.logger()));
    ASSERT_TRUE(version) << size;
    EXPECT_EQ(version->id, "v1");
    EXPECT_EQ(version->file_size, 0) << size;
    EXPECT_EQ(test_support::count_messages(log.messages(), "Ignoring fileSize that is not a whole number in range: "),
              1)
        << size;
  }
  // These must pass: blanks and a plus sign around digits are tolerated, and -2.9 is cut towards
  // zero to -2. The last value is 2^53 + 1, which a detour through double would turn into
  // 9007199254740992.
  for (const auto& [size, expected] : std::vector<std::pair<json, std::int64_t>>{
           {json(" +42 "), 42}, {json(-2.9), -2}, {json(9007199254740993LL), 9007199254740993LL}}) {
    EXPECT_EQ(project_version_from_item({{"projectFile", {{"fileSize", size}}}}, OptionalLogger())->file_size, expected)
        << size;
  }
}

// Builds a chain with one child per level, numbered downwards: nested_group(3) is g3 holding g2
// holding g1. The innermost group has no subGroups field at all, so the mapping must cope with its
// absence.
json nested_group(int levels) {
  json group = {{"groupId", "g" + std::to_string(levels)}, {"name", "n"}, {"isSystemGroup", true}};
  if (levels > 1) group["subGroups"] = {{"pages", 1}, {"itemCount", 1}, {"items", {nested_group(levels - 1)}}};
  return group;
}

TEST(GroupMapping, MapsTreesToTheirFullDepth) {
  // Eleven levels are what the group queries can return: the top group and ten nested levels of
  // subGroups.
  auto root = group_from_payload(nested_group(11));
  int depth = 1;
  const Group* deepest = &root;
  // Follows the first child down to a group without children, counting the root as depth 1.
  while (!deepest->sub_groups.empty()) {
    deepest = &deepest->sub_groups.front();
    ++depth;
  }
  EXPECT_EQ(depth, 11);
  EXPECT_TRUE(root.is_system_group);
  // A null subGroups gives no children and a null isSystemGroup gives false, the same as if the
  // fields were not sent.
  auto resource = group_from_payload({{"groupId", "r"},
                                      {"fullPath", "/A"},
                                      {"fullPaths", {"/A", "/B"}},
                                      {"subGroups", nullptr},
                                      {"isSystemGroup", nullptr}});
  EXPECT_EQ(resource.full_paths, (std::vector<std::string>{"/A", "/B"}));
  EXPECT_FALSE(resource.is_system_group);
  EXPECT_TRUE(resource.sub_groups.empty());
}

TEST(VendorFilters, FirstIdWinsAndNamesSortByCodePoint) {
  // Ids are trimmed before they are compared, so the first two vendors are one and neither "Other
  // name" nor "TIA again" may appear. The vendor with the empty id is left out of both vendor
  // lists, yet its IDE still counts, with the name trimmed to "CODESYS".
  json vendors = {
      {{"vendorId", " siemens "}, {"name", "siemens"}, {"ides", {{{"ideConfigId", "tia"}, {"name", "TIA"}}}}},
      {{"vendorId", "siemens"}, {"name", "Other name"}, {"ides", {{{"ideConfigId", "tia"}, {"name", "TIA again"}}}}},
      {{"vendorId", "abb"}, {"name", "Siemens"}, {"ides", nullptr}},
      {{"vendorId", ""}, {"name", "No id"}, {"ides", {{{"ideConfigId", "cs"}, {"name", " CODESYS "}}}}},
  };
  auto filters = vendor_filters_from_vendors(vendors);
  // Upper-case letters have lower code points, so "Siemens" comes before "siemens"; names that
  // differ in case stay separate entries.
  EXPECT_EQ(filters["vendors"], json({"Siemens", "siemens"}));
  EXPECT_EQ(filters["vendor_ids"], json({"abb", "siemens"}));
  EXPECT_EQ(filters["ides"], json({"CODESYS", "TIA"}));
  EXPECT_EQ(filters["ide_config_ids"], json({"cs", "tia"}));
  auto keys = std::vector<std::string>();
  for (const auto& item : filters.items()) keys.push_back(item.key());
  // The order of the keys is part of the result, and it is not alphabetical, so the mapping has to
  // return a JSON type that keeps insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"ides", "vendors", "vendor_ids", "ide_config_ids"}));
  // No vendors still gives an empty list under the key, not a null.
  EXPECT_EQ(vendor_filters_from_vendors(json::array())["vendors"], json::array());
}

// A list of errors is returned as JSON text and a plain string as it is. Null, an empty list, a
// missing field and a payload that is no object mean "no errors".
TEST(ErrorsText, TextOfNonEmptyErrorsOnly) {
  EXPECT_EQ(errors_text({{"errors", {{{"message", "m"}}}}}), std::optional<std::string>(R"([{"message": "m"}])"));
  EXPECT_EQ(errors_text({{"errors", "plain"}}), std::optional<std::string>("plain"));
  for (const auto& payload : {json{{"errors", nullptr}}, json{{"errors", json::array()}}, json{{"data", 1}}, json(3)}) {
    EXPECT_FALSE(errors_text(payload)) << payload;
  }
  // A flood of errors would become a status and log line of any size.
  json many = json::array();
  for (int i = 0; i < 10'000; ++i) many.push_back({{"message", "\u00e9rror " + std::to_string(i)}});
  auto cut = errors_text({{"errors", many}});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->substr(0, 14), R"([{"message": ")");
  // The three extra bytes are the dots. The bound is an upper limit, so a cut that ends a little
  // earlier is accepted too.
  EXPECT_LE(cut->size(), MAX_ERRORS_TEXT_BYTES + 3);
  EXPECT_EQ(cut->substr(cut->size() - 3), "...");
}

// Both texts reach the log (and errors_text the user): cloud data in them
// goes through the log sanitiser.
TEST(LoggedForms, CloudSecretsAreRedacted) {
  const std::string presigned = "https://storage.example/v1?X-Amz-Signature=abc";
  EXPECT_EQ(errors_text({{"errors", {{{"message", "m"}, {"extensions", {{"accessToken", "t0k"}}}}}}}),
            std::optional<std::string>(R"([{"extensions": {"accessToken": "<redacted>"}, "message": "m"}])"));
  // The whole string is replaced, including the harmless "see " in front of the link.
  EXPECT_EQ(errors_text({{"errors", "see " + presigned}}), std::optional<std::string>("<redacted-presigned-url>"));
  struct Case {
    json item;
    std::string key;
    std::string logged;
  };
  // Strings are shown in single quotes, null as None and objects as JSON. "abc" is hidden because
  // of the key passed with it, the link because of its content.
  const Case cases[] = {
      {presigned, "", "'<redacted-presigned-url>'"},
      {json{{"downloadUrl", "https://x"}, {"versionId", "v1"}}, "",
       R"({"downloadUrl": "<redacted>", "versionId": "v1"})"},
      {"plain", "", "'plain'"},
      {"abc", "refresh_token", "'<redacted>'"},
      {nullptr, "", "None"},
  };
  for (const auto& [item, key, logged] : cases) EXPECT_EQ(literal_form(item, key), logged) << item;
}

}  // namespace
}  // namespace vyn_sync
