// How sync-cli prints its result map, the status line and the history table.
#include <gtest/gtest.h>

#include "cli/result_printing.hpp"
#include "cli/text_table.hpp"

namespace vyn_sync::cli {
namespace {

using Json = nlohmann::ordered_json;

// Builds a status answer as the service would send it. scheduler_running is the number 1 and not a
// boolean, and some fields are empty strings, so the printing tests also cover how such values are
// shown.
Json status(bool running, const std::string& progress_message, const std::string& sync_status = "") {
  return {{"service_running", true},
          {"sync_running", running},
          {"scheduler_running", 1},
          {"last_sync_started_at", "2025-01-31T09:15:02+00:00"},
          {"last_sync_finished_at", ""},
          {"last_error", ""},
          {"sync_progress", {{"message", progress_message}}},
          {"sync_status", sync_status}};
}

TEST(CliPrintingTest, TextBlocksComeInTheirFixedOrder) {
  // The keys are deliberately not in print order: checkouts is inserted before sync_now but
  // printed after it. settings_label is no block of its own; it replaces the heading of the
  // settings block.
  Json result = {{"settings", {{"username", "ada"}, {"sync_interval", 0}, {"log_path", "/l/sync_client.log"}}},
                 {"settings_label", "Saved settings"},
                 {"checkouts", Json::array()},
                 {"sync_now", {{"accepted", true}, {"message", "Sync started"}}},
                 {"status", status(false, "")}};
  // The status block shows the number 1 as True and omits last_sync_finished_at and last_error
  // because they are empty. With no sync running, sync_status reads Idle. The empty checkouts list
  // still prints its JSON under a line saying there are none.
  EXPECT_EQ(format_result(result, false),
            "Saved settings:\n"
            "  username: ada\n"
            "  sync_interval: 0\n"
            "  log_path: /l/sync_client.log\n"
            "Sync requested.\n"
            "{\n  \"accepted\": true,\n  \"message\": \"Sync started\"\n}\n"
            "No active checkouts.\n"
            "[]\n"
            "Service status:\n"
            "  service_running: True\n"
            "  scheduler_running: True\n"
            "  sync_running: False\n"
            "  sync_status: Idle\n"
            "  last_sync_started_at: 2025-01-31T09:15:02+00:00\n");
}

// The first line of each block follows the answer, not the request: a
// refused sync or a discard that found no checkout says so.
TEST(CliPrintingTest, EachLabelSaysWhatTheAnswerSaysWasDone) {
  // One answer stored under one result key, with the first line it must produce.
  struct Case {
    const char* key;
    Json answer;
    const char* label;
  };
  // Several rows differ in a single field to show which one decides the label. A discarded
  // checkout with "unlocked" false says the cloud lock was not released, but without that field it
  // reads simply "Checkout discarded." A check-in whose upload was not completed is called
  // uploaded, not checked in, and a cleanup warning is added to the same line.
  const std::vector<Case> cases = {
      {"sync_now", {{"accepted", true}}, "Sync requested."},
      {"sync_now",
       {{"accepted", false}, {"message", "Sync already running"}},
       "Sync not started (Sync already running)."},
      {"project_checkout", {{"checked_out", true}}, "Project checked out."},
      {"project_unlock", {{"unlocked", true}}, "Project unlocked."},
      {"project_checkin",
       {{"checked_in", true}, {"no_changes", false}, {"upload", {{"upload_completed", true}}}},
       "Project checked in."},
      {"project_checkin",
       {{"checked_in", false}, {"no_changes", true}, {"upload", nullptr}},
       "Nothing changed in the checkout: no new version; project unlocked."},
      {"project_checkin",
       {{"no_changes", false},
        {"upload", {{"upload_completed", false}}},
        {"cleanup_failed", true},
        {"cleanup_warning", "could not remove /s"}},
       "Project uploaded, but the cloud did not complete the new version. Cleanup left something behind: could "
       "not remove /s"},
      {"discard_checkout", {{"discarded", true}, {"already_unlocked", false}}, "Checkout discarded."},
      {"discard_checkout",
       {{"discarded", true}, {"unlocked", false}, {"already_unlocked", false}},
       "Checkout discarded; the cloud lock was not released."},
      {"discard_checkout", {{"discarded", false}, {"refused", "held by a colleague"}}, "Checkout kept."},
      {"discard_checkout",
       {{"discarded", true}, {"already_unlocked", true}},
       "Checkout discarded; the cloud lock was already released."},
      {"discard_checkout",
       {{"discarded", false}, {"already_unlocked", false}},
       "No local checkout to discard; project unlocked."},
      {"open_path", {{"checked_out", true}, {"path", "/s/a.ap17"}}, "Resolved open path: the checkout's sandbox."},
      {"open_path",
       {{"checked_out", false}, {"path", "/v/a.zip"}},
       "Resolved open path: the given fallback path (the project is not checked out)."},
      {"open_path",
       {{"checked_out", false}, {"path", ""}},
       "No path to open: the project is not checked out and no fallback path was given."},
      {"checkouts", Json::array({{{"project_id", "p1"}}}), "Active checkouts."},
  };
  for (const auto& c : cases) {
    // Each result map holds one key, so the label is the first line of the text. Everything after
    // the first newline, such as the JSON of the answer, is left out of the comparison.
    auto text = format_result(Json{{c.key, c.answer}}, false);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.label) << c.answer.dump();
  }
}

TEST(CliPrintingTest, OnlyACheckinWithoutItsCompletedVersionIsAnUnfinishedAction) {
  // An empty string means nothing is left unfinished. A null upload together with no_changes
  // counts as finished, since there was no version to complete.
  EXPECT_EQ(unfinished_action_error(Json{{"project_checkin", {{"no_changes", true}, {"upload", nullptr}}}}), "");
  EXPECT_EQ(unfinished_action_error(Json{{"project_checkin", {{"upload", {{"upload_completed", true}}}}}}), "");
  // A refused sync is not an unfinished action either; it is told through its label alone.
  EXPECT_EQ(unfinished_action_error(Json{{"sync_now", {{"accepted", false}}}}), "");
  // The service's completion error is appended to the fixed sentence after a colon.
  Json incomplete = {{"upload_completed", false}, {"upload_completion_error", "NoSuchUpload"}};
  EXPECT_EQ(unfinished_action_error(Json{{"project_checkin", {{"upload", incomplete}}}}),
            "Check-in incomplete: the cloud did not complete the new version: NoSuchUpload");
}

TEST(CliPrintingTest, StatusAndHistoryShowWhatTheLastSyncDid) {
  // The same record feeds both views below. The status takes just its message, while the history
  // also uses the finish time and the list of failures.
  Json record = {{"outcome", "failed"},
                 {"message", "1 of 2 versions failed to download"},
                 {"finished_at", "2025-01-31T09:16:00+00:00"},
                 {"failures", {{{"project", "Line A"}, {"version", "2"}, {"error", "HTTP 500"}}}}};
  auto with_status = status(false, "");
  with_status["last_error"] = "1 of 2 versions failed to download";
  with_status["last_sync_result"] = record;
  // last_error and last_sync each get a line even though their texts are equal here; neither
  // suppresses the other.
  EXPECT_EQ(format_result(Json{{"status", with_status}}, false),
            "Service status:\n  service_running: True\n  scheduler_running: True\n  sync_running: False\n"
            "  sync_status: Idle\n  last_sync_started_at: 2025-01-31T09:15:02+00:00\n"
            "  last_error: 1 of 2 versions failed to download\n"
            "  last_sync: 1 of 2 versions failed to download\n");
  // The last sync is printed ahead of the history and does not depend on it: the table is empty,
  // yet the failed version is still listed with its project and error.
  EXPECT_EQ(format_result(Json{{"history", Json::array()}, {"last_sync", record}}, false),
            "Last sync (2025-01-31T09:16:00+00:00): 1 of 2 versions failed to download\n"
            "  Line A version 2: HTTP 500\n"
            "Sync history:\n"
            "No sync history.\n");
}

TEST(CliPrintingTest, JsonIsIndentedSortedAndAsciiOnly) {
  Json result = {{"status", {{"sync_status", "Idle"}, {"last_error", "Müll"}}}, {"checkouts", Json::array()}};
  EXPECT_EQ(format_result(result, true),
            "{\n  \"checkouts\": [],\n  \"status\": {\n    \"last_error\": \"M\\u00fcll\",\n"
            "    \"sync_status\": \"Idle\"\n  }\n}\n");
}

TEST(CliPrintingTest, StatusMessageShowsProgressOnlyWhileASyncRuns) {
  // A progress message left over from an earlier sync must not show once sync_running is false.
  EXPECT_EQ(status_message(status(false, "Syncing project 1 of 2")), "Idle");
  EXPECT_EQ(status_message(status(true, "Syncing project 1 of 2")), "Syncing project 1 of 2");
  // While a sync runs, the progress message comes first, then sync_status, then the fixed text
  // "Sync running" when both are empty.
  EXPECT_EQ(status_message(status(true, "", "Starting sync")), "Starting sync");
  EXPECT_EQ(status_message(status(true, "")), "Sync running");
  // Missing fields are accepted and read as not running.
  EXPECT_EQ(status_message(Json::object()), "Idle");
}

TEST(CliPrintingTest, SettingsWithoutLabelAndHistoryTable) {
  // No settings_label is given, so the heading falls back to "Settings:".
  Json result = {{"settings", {{"api_url", "https://api"}}},
                 {"history",
                  {{{"timestamp", "01/31/2025 09:15 AM"},
                    {"project", "Läufer"},
                    {"version", "3"},
                    {"size", "1.0 KB"},
                    {"ide_type", "tia"},
                    {"commit_message", "two\nlines"}}}}};
  // Columns are as wide as their longest cell plus two spaces, counted in characters rather than
  // bytes. "Läufer" has 6 characters but 7 bytes in UTF-8, so it needs three spaces to fill the
  // 7-wide Project column; counting bytes would give two and shift the row. The line break in the
  // commit message becomes a space, keeping one entry on one line.
  EXPECT_EQ(format_result(result, false),
            "Settings:\n  api_url: https://api\n"
            "Sync history:\n"
            "Time                 Project  Version  Size    IDE  Message\n"
            "01/31/2025 09:15 AM  Läufer   3        1.0 KB  tia  two lines\n");
  EXPECT_EQ(format_history_table(Json::array()), "No sync history.\n");
}

TEST(CliPrintingTest, AccountResultsFollowTheSpecifiedBlocksAndProjectsShowTheirLockHolder) {
  // The second project lacks vendor and IDE, and the first has no lock, so both kinds of gap in a
  // row are covered.
  Json result = {{"status", {{"sync_running", false}}},
                 {"projects",
                  {{{"id", "prj-1"}, {"name", "Line 1"}, {"vendor_name", "Siemens"}, {"ide_name", "TIA"}},
                   {{"id", "prj-2"}, {"name", "Press"}, {"lock", {{"service", "WEB_EDITOR"}, {"ownerId", "u7"}}}}}},
                 {"selection", {{"sync_all_projects", true}}},
                 {"sync_now", {{"accepted", true}}}};
  // Missing cells are padded so that later columns stay aligned, but a row ends at its last filled
  // cell: prj-1 has no spaces after TIA. The lock cell joins service and ownerId as "WEB_EDITOR
  // (u7)". Status flags absent from the answer print as False.
  EXPECT_EQ(format_result(result, false),
            "Sync requested.\n{\n  \"accepted\": true\n}\n"
            "Saved project selection.\n{\n  \"sync_all_projects\": true\n}\n"
            "Projects:\n"
            "Id     Name    Vendor   IDE  Locked by\n"
            "prj-1  Line 1  Siemens  TIA\n"
            "prj-2  Press                 WEB_EDITOR (u7)\n"
            "Service status:\n  service_running: False\n  scheduler_running: False\n  sync_running: False\n"
            "  sync_status: Idle\n");
  EXPECT_EQ(format_project_table(Json::array()), "No projects.\n");
}

}  // namespace
}  // namespace vyn_sync::cli
