/*
 * Checks how build_filter_catalog and group_filters turn raw options, projects and group trees
 * into the lists a filter offers. Each test passes small inputs with padded, blank, repeated or
 * missing fields and compares the resulting JSON. The catalog takes options, projects and groups
 * in that order, and the project entries look up their vendor and IDE names in the options. The
 * group tree is tested on its own through group_filters.
 */
#include "vyn_sync/service/core/filter_catalog.hpp"

#include <gtest/gtest.h>

namespace vyn_sync {
namespace {

using json = nlohmann::ordered_json;

const json NO_OPTIONS = json::object();

// The vendor id goes into the field named ide; ide_version, left empty here, is where the IDE
// config id belongs.
ProjectData project(const std::string& id, const std::string& name, const std::string& vendor_id = "") {
  return {.id = id, .name = name, .ide = vendor_id, .ide_version = "", .updated_time = ""};
}

std::vector<std::string> field_of(const json& entries, const char* key) {
  std::vector<std::string> values;
  // The entry is const, so the key has to exist: operator[] does not add a missing key to a const
  // object.
  for (const auto& entry : entries) values.push_back(entry[key].get<std::string>());
  return values;
}

TEST(FilterCatalog, OptionEntriesKeepTheFirstOfEachIdAndDropBlanks) {
  // Names and ids are paired by position. " K " trims to K and takes A, the second K and the blank
  // are dropped, and L still takes D from the fourth place, so dropping an entry must not shift
  // the names.
  const json options = {{"ides", {"TIA", "TIA again"}},
                        {"vendors", {"A", "B", "C", "D"}},
                        {"vendor_ids", {" K ", "K", " ", "L"}},
                        {"ide_config_ids", {"tia", "tia"}}};

  auto catalog = build_filter_catalog(options, {}, json::array());

  EXPECT_EQ(catalog["vendor_filters"], json::array({{{"id", "K"}, {"name", "A"}}, {{"id", "L"}, {"name", "D"}}}));
  EXPECT_EQ(catalog["ide_filters"], json::array({{{"id", "tia"}, {"name", "TIA"}}}));
}

TEST(FilterCatalog, ProjectsAreDeduplicatedNamedAndSortedByName) {
  struct Case {
    const char* what;
    std::vector<ProjectData> projects;
    std::vector<std::string> ids;    // expected, in order
    std::vector<std::string> names;  // expected, in order
  };
  // Upper case sorts before lower case, so "A" precedes "a" and "b". Ids are trimmed before they
  // are compared, which makes " p " a repeat of "p". In the third case "only-id" serves as its own
  // name and "only-name" as its own id.
  const std::vector<Case> cases = {
      {"case-sensitive code-point order",
       {project("1", "b"), project("2", "A"), project("3", "a")},
       {"2", "3", "1"},
       {"A", "a", "b"}},
      {"the first of two equal ids wins", {project("p", "first"), project(" p ", "second")}, {"p"}, {"first"}},
      {"a missing name or id takes the other; both missing drops it",
       {project(" only-id ", " "), project("", " only-name "), project(" ", "")},
       {"only-id", "only-name"},
       {"only-id", "only-name"}},
      {"equal names keep their order", {project("x", "same"), project("y", "same")}, {"x", "y"}, {"same", "same"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto filters = build_filter_catalog(NO_OPTIONS, test.projects, json::array())["project_filters"];
    EXPECT_EQ(field_of(filters, "id"), test.ids);
    EXPECT_EQ(field_of(filters, "name"), test.names);
  }
}

TEST(FilterCatalog, ProjectFilterNamesItsVendorAndIdeAndCarriesOnlyARealLock) {
  const json options = {
      {"ides", {"TIA v18"}}, {"vendors", {"Siemens"}}, {"vendor_ids", {"siemens"}}, {"ide_config_ids", {"tia-18"}}};
  const nlohmann::json lock = {{"resourceId", "p1"}, {"ownerId", "u1"}, {"message", "editing"}};
  // The padded vendor id, time and group id must come out trimmed, and the vendor has to match
  // "siemens" in the options despite its blanks.
  ProjectData locked{.id = "p1",
                     .name = "Press",
                     .ide = " siemens ",
                     .ide_version = "tia-18",
                     .updated_time = " 2026-01-02T03:04:05Z ",
                     .group_id = " g1 ",
                     .lock = lock};
  // A vendor that the options don't list leaves the project in the catalog with an empty vendor
  // name.
  auto unknown_vendor = project("p2", "Robot", "elsewhere");
  // A lock that is not a JSON object is left out of the entry altogether, not passed on or set to
  // null.
  unknown_vendor.lock = json("not a map");

  auto filters = build_filter_catalog(options, {locked, unknown_vendor}, json::array())["project_filters"];

  // ordered_json compares objects key by key in their order, so this fixes the order of the fields
  // too. The lock is a plain nlohmann::json and has to be converted first.
  EXPECT_EQ(filters[0], json({{"id", "p1"},
                              {"name", "Press"},
                              {"vendor_id", "siemens"},
                              {"ide_config_id", "tia-18"},
                              {"vendor_name", "Siemens"},
                              {"ide_name", "TIA v18"},
                              {"group_id", "g1"},
                              {"updated_time", "2026-01-02T03:04:05Z"},
                              {"lock", json(lock)}}));
  EXPECT_EQ(filters[1]["vendor_name"], "");
  EXPECT_FALSE(filters[1].contains("lock"));
}

TEST(FilterCatalog, GroupTreeIsCleanedAndSortedLevelByLevel) {
  // Mixes two spellings of the same fields: id or group_id, parent_id or parent_group_id, children
  // or sub_groups. Repeats are judged in input order, before sorting: c1 is kept under Zeta, so
  // the later top-level c1 is dropped. A group without a name takes its children with it.
  const json groups = json::parse(R"([
    {"id": "r2", "name": "Zeta", "children": [
      {"id": "c2", "name": "b child", "parent_id": "r2", "children": [
        {"id": "r2", "name": "repeats its ancestor", "children": []}]},
      {"id": "c1", "name": "a child", "parent_id": "r2", "children": []},
      {"id": "c3", "name": " ", "children": [{"id": "under-nameless", "name": "lost too"}]}]},
    {"group_id": " r1 ", "name": " Alpha ", "parent_group_id": "", "group_type": " FOLDER ",
     "fullPath": " /Alpha ", "fullPaths": ["/Alpha", "  ", "/Old Alpha"],
     "sub_groups": [{"group_id": "s1", "name": "Sub", "parent_group_id": "r1"}]},
    {"id": "c1", "name": "already seen in Zeta"},
    {"id": "", "name": "no id"}
  ])");

  auto tree = group_filters(groups);

  // Of the four top-level groups, the repeated c1 and the one without an id are gone.
  ASSERT_EQ(tree.size(), 2u);
  // Alpha comes second in the input but sorts before Zeta. Its child s1 lacks a type and paths and
  // gets empty values for them, so both levels have the same fields.
  EXPECT_EQ(tree[0], json({{"id", "r1"},
                           {"name", "Alpha"},
                           {"parent_id", ""},
                           {"group_type", "FOLDER"},
                           {"full_path", "/Alpha"},
                           {"full_paths", {"/Alpha", "/Old Alpha"}},
                           {"children", json::array({{{"id", "s1"},
                                                      {"name", "Sub"},
                                                      {"parent_id", "r1"},
                                                      {"group_type", ""},
                                                      {"full_path", ""},
                                                      {"full_paths", json::array()},
                                                      {"children", json::array()}}})}}));
  EXPECT_EQ(tree[1]["id"], "r2");
  // "a child" sorts before "b child", and the nameless c3 is missing.
  EXPECT_EQ(field_of(tree[1]["children"], "id"), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(tree[1]["children"][1]["children"], json::array()) << "a child repeating an ancestor's id is dropped";
}

}  // namespace
}  // namespace vyn_sync
