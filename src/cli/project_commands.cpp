// The commands on one project: checkout, checkin, discard, lock, unlock,
// open. Each answers with one line that says what happened.
#include "cli/commands.hpp"
#include "cli/human_text.hpp"
#include "cli/result_printing.hpp"
#include "vyn_sync/util/json_fields.hpp"

namespace vyn_sync::cli {

namespace {

// Thrown when the service answered but the action did not happen.
struct NotDone : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Falls back to the id when the service gives no name, so the printed line still says which
// project it means.
std::string name_of(const Json& checkout, const std::string& project_id) {
  auto name = json_field_text(checkout, "project_name");
  return name.empty() ? project_id : name;
}

// Builds the result only once the answer has a true "checked_out". Otherwise NotDone leaves
// through run_project_command before context.answer is called, so no result is handed over for a
// checkout that did not happen.
Json checkout_answer(const CommandContext& context, const std::string& project) {
  auto answer =
      context.client.checkout_project(project, context.command.value("--version"), context.command.value("--message"));
  if (!is_true(answer, "checked_out")) throw NotDone("Not checked out: " + project);
  // A missing "checkout" becomes an empty object, so the reads below find no fields and name_of
  // falls back to the project id.
  auto checkout = answer.contains("checkout") ? answer["checkout"] : Json::object();
  return {{"action", "checkout"},
          {"project_id", project},
          {"project_name", name_of(checkout, project)},
          {"version", number_if_numeric(json_field_text(checkout, "base_version"))},
          {"version_id", json_field_text(checkout, "base_version_id")},
          {"sandbox", json_field_text(checkout, "sandbox_root")},
          {"open_path", json_field_text(checkout, "open_path")}};
}

// The line builders read a const Json with operator[], which must not be given a missing key. A
// key read here therefore has to be one that checkout_answer writes, and renaming one means
// changing both.
std::string checkout_line(const Json& done) {
  return "Checked out " + json_value_text(done["project_name"]) + " version " + json_value_text(done["version"]) +
         " into " + json_value_text(done["sandbox"]) + "\nOpen: " + json_value_text(done["open_path"]) + "\n";
}

// A check-in can fail without the service raising an error, so the answer is tested before a
// result is built. An answer with "no_changes" counts as success and comes back with "checked_in"
// false, which makes checkin_line say there was nothing to check in.
Json checkin_answer(const CommandContext& context, const std::string& project) {
  auto answer = context.client.checkin_project(project, context.command.value("--message"));
  // unfinished_action_error looks its answers up by action name in a result map, so the bare
  // answer is wrapped under "project_checkin" first. Under another key it would find nothing and
  // report success.
  auto unfinished = unfinished_action_error(Json{{"project_checkin", answer}});
  if (!unfinished.empty()) throw NotDone(unfinished);
  auto checkout = answer.contains("checkout") ? answer["checkout"] : Json::object();
  // "upload" can be present without being an object, and checkin_completed accepts that as
  // complete. Such a value is replaced by an empty object so that the field reads below have
  // something to look in.
  auto upload = answer.contains("upload") && answer["upload"].is_object() ? answer["upload"] : Json::object();
  return {{"action", "checkin"},
          {"project_id", project},
          {"project_name", name_of(checkout, project)},
          {"checked_in", !is_true(answer, "no_changes")},
          {"base_version", number_if_numeric(json_field_text(checkout, "base_version"))},
          {"version_id", json_field_text(upload, "version_id")},
          {"size_bytes", integer_field(upload, "file_size")},
          {"cleanup_warning", json_field_text(answer, "cleanup_warning")}};
}

std::string checkin_line(const Json& done) {
  auto name = json_value_text(done["project_name"]);
  std::string line = done["checked_in"].get<bool>()
                         ? "Checked in " + name + " as a new version (id " + json_value_text(done["version_id"]) +
                               ", from version " + json_value_text(done["base_version"]) + "); lock released"
                         : "Nothing to check in: no changes since version " + json_value_text(done["base_version"]) +
                               "; lock released";
  // The cleanup warning does not turn the check-in into a failure. It follows as a second line,
  // and only when there is a text.
  auto warning = json_value_text(done["cleanup_warning"]);
  return line + "\n" + (warning.empty() ? "" : "Warning: " + warning + "\n");
}

// Only a "refused" reason is treated as failure. Having no checkout to discard is a normal result
// with "discarded" false, and discard_line words it as such.
Json discard_answer(const CommandContext& context, const std::string& project) {
  auto answer = context.client.discard_checkout(project, context.command.value("--message"));
  auto refused = json_field_text(answer, "refused");
  if (!refused.empty()) throw NotDone(refused);
  bool discarded = is_true(answer, "discarded");
  // An explicit "unlocked" decides. When it is absent the lock counts as released unless
  // "already_unlocked" is true, and that flag also overrides below. So {"discarded": true} gives
  // lock_released true, while adding "unlocked": false or "already_unlocked": true gives false.
  bool released = is_true(answer, "unlocked") || (!answer.contains("unlocked") && !is_true(answer, "already_unlocked"));
  return {{"action", "discard"},
          {"project_id", project},
          {"discarded", discarded},
          {"lock_released", released && !is_true(answer, "already_unlocked")}};
}

std::string discard_line(const Json& done) {
  auto project = json_value_text(done["project_id"]);
  if (!done["discarded"].get<bool>())
    return "Not checked out: nothing to discard" +
           std::string(done["lock_released"].get<bool>() ? "; lock released" : "") + "\n";
  return "Discarded the checkout of " + project +
         (done["lock_released"].get<bool>() ? "; lock released" : "; the cloud lock was not held") + "\n";
}

// Serves both directions, with `lock` choosing the client call, the flag to check and the wording.
// The service's own "message" is added to the error when there is one.
Json lock_answer(const CommandContext& context, const std::string& project, bool lock) {
  auto message = context.command.value("--message");
  auto answer = lock ? context.client.lock_project(project, message) : context.client.unlock_project(project, message);
  // The same key is read from the answer and written to the result, so a lock yields "locked":
  // true and an unlock yields "unlocked": true.
  const char* key = lock ? "locked" : "unlocked";
  bool done = is_true(answer, key);
  if (!done) {
    auto reason = json_field_text(answer, "message");
    throw NotDone(std::string(lock ? "Not locked: " : "Not unlocked: ") + project +
                  (reason.empty() ? "" : ": " + reason));
  }
  return {{"action", lock ? "lock" : "unlock"}, {"project_id", project}, {key, true}};
}

// An empty path is the only failure here. A path with "checked_out" false is still a success, as
// when the given fallback is what the service resolved to.
Json open_answer(const CommandContext& context, const std::string& project) {
  auto answer = context.client.resolve_project_open_path(project, context.command.value("--version"),
                                                         context.command.value("--fallback"));
  auto path = json_field_text(answer, "path");
  if (path.empty()) throw NotDone("No path to open: " + project + " is not checked out or stored here");
  return {{"project_id", project}, {"path", path}, {"checked_out", is_true(answer, "checked_out")}};
}

}  // namespace

// Expects the parser to have set the spec and at least one operand, since neither is checked here.
// NotDone and client errors are not caught, so they pass to the caller and the return value is 0
// whenever this function returns.
int run_project_command(const CommandContext& context) {
  std::string action = context.command.spec->name;
  const auto& project = context.command.operands[0];
  Json done;
  std::string line;
  if (action == "checkout") {
    done = checkout_answer(context, project);
    line = checkout_line(done);
  } else if (action == "checkin") {
    done = checkin_answer(context, project);
    line = checkin_line(done);
  } else if (action == "discard") {
    done = discard_answer(context, project);
    line = discard_line(done);
  } else if (action == "lock" || action == "unlock") {
    done = lock_answer(context, project, action == "lock");
    line = (action == "lock" ? "Locked " : "Unlocked ") + project + "\n";
  } else {
    // This branch takes every name not matched above, so a new command needs its own branch before
    // it or it would run as open.
    done = open_answer(context, project);
    // The path alone, so `cd "$(sync-cli open P)"` works.
    line = json_value_text(done["path"]) + "\n";
  }
  context.answer(done, line);
  return 0;
}

}  // namespace vyn_sync::cli
