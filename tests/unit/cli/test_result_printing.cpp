// How sync-cli prints its result map, the status line and the history table.
#include <gtest/gtest.h>

#include "cli/result_printing.hpp"
#include "cli/text_table.hpp"

namespace vyn_sync::cli {
namespace {

using Json = nlohmann::ordered_json;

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
  Json result = {{"settings", {{"username", "ada"}, {"sync_interval", 0}, {"log_path", "/l/sync_client.log"}}},
                 {"settings_label", "Saved settings"},
                 {"checkouts", Json::array()},
                 {"sync_now", {{"accepted", true}, {"message", "Sync started"}}},
                 {"status", status(false, "")}};
  EXPECT_EQ(format_result(result, false),
            "Saved settings:\n"
            "  username: ada\n"
            "  sync_interval: 0\n"
            "  log_path: /l/sync_client.log\n"
            "Sync requested.\n"
            "{\n  \"accepted\": true,\n  \"message\": \"Sync started\"\n}\n"
            "Active checkouts.\n"
            "[]\n"
            "Service status:\n"
            "  service_running: True\n"
            "  scheduler_running: True\n"
            "  sync_running: False\n"
            "  sync_status: Idle\n"
            "  last_sync_started_at: 2025-01-31T09:15:02+00:00\n");
}

TEST(CliPrintingTest, JsonIsIndentedSortedAndAsciiOnly) {
  Json result = {{"status", {{"sync_status", "Idle"}, {"last_error", "Müll"}}}, {"checkouts", Json::array()}};
  EXPECT_EQ(format_result(result, true),
            "{\n  \"checkouts\": [],\n  \"status\": {\n    \"last_error\": \"M\\u00fcll\",\n"
            "    \"sync_status\": \"Idle\"\n  }\n}\n");
}

TEST(CliPrintingTest, StatusMessageShowsProgressOnlyWhileASyncRuns) {
  EXPECT_EQ(status_message(status(false, "Syncing project 1 of 2")), "Idle");
  EXPECT_EQ(status_message(status(true, "Syncing project 1 of 2")), "Syncing project 1 of 2");
  EXPECT_EQ(status_message(status(true, "", "Starting sync")), "Starting sync");
  EXPECT_EQ(status_message(status(true, "")), "Sync running");
  EXPECT_EQ(status_message(Json::object()), "Idle");
}

TEST(CliPrintingTest, SettingsWithoutLabelAndHistoryTable) {
  Json result = {{"settings", {{"api_url", "https://api"}}},
                 {"history",
                  {{{"timestamp", "01/31/2025 09:15 AM"},
                    {"project", "Läufer"},
                    {"version", "3"},
                    {"size", "1.0 KB"},
                    {"ide_type", "tia"},
                    {"commit_message", "two\nlines"}}}}};
  EXPECT_EQ(format_result(result, false),
            "Settings:\n  api_url: https://api\n"
            "Sync history:\n"
            "Time                 Project  Version  Size    IDE  Message\n"
            "01/31/2025 09:15 AM  Läufer   3        1.0 KB  tia  two lines\n");
  EXPECT_EQ(format_history_table(Json::array()), "No sync history.\n");
}

TEST(CliPrintingTest, AccountResultsFollowTheSpecifiedBlocksAndProjectsShowTheirLockHolder) {
  Json result = {{"status", {{"sync_running", false}}},
                 {"projects",
                  {{{"id", "prj-1"}, {"name", "Line 1"}, {"vendor_name", "Siemens"}, {"ide_name", "TIA"}},
                   {{"id", "prj-2"}, {"name", "Press"}, {"lock", {{"service", "WEB_EDITOR"}, {"ownerId", "u7"}}}}}},
                 {"selection", {{"sync_all_projects", true}}},
                 {"sync_now", {{"accepted", true}}}};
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
