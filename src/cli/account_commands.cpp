// The commands that prepare an account: sign-in, sign-out, the selection,
// the version policy and the settings.
#include "cli/account_actions.hpp"
#include "cli/actions.hpp"
#include "cli/commands.hpp"
#include "cli/human_text.hpp"
#include "vyn_sync/platform/hidden_input.hpp"
#include "vyn_sync/util/errors.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/text.hpp"
#include "vyn_sync/util/time_text.hpp"

namespace vyn_sync::cli {

namespace {

constexpr int DEFAULT_LAST_N = 3;

// Serves both the password and the MFA code. The error names what was missing by cutting the
// prompt at its colon, so "MFA code: " becomes "no MFA code given". sign_in checks for a terminal
// before calling, so the first error arises only for the password.
std::string read_secret(const CommandContext& context, const std::string& prompt) {
  if (!platform::standard_input_is_terminal())
    throw InvalidArgument("sign-in: standard input is not a terminal; give the password with --password-stdin");
  auto line = platform::read_hidden_line(prompt);
  if (!line || line->empty()) throw InvalidArgument("sign-in: no " + prompt.substr(0, prompt.find(':')) + " given");
  (void)context;
  return *line;
}

// Takes exactly one line and leaves the rest of the stream unread, because sign_in may read the
// MFA code from the line after it. A trailing carriage return is removed so that CRLF input does
// not add a character to the password; spaces are kept, as they may belong to it.
std::string first_line(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw InvalidArgument("sign-in: --password-stdin read no password from standard input");
  return line;
}

// The sign-in check with the password and, when the service asks for it,
// the MFA code (prompted for on a terminal); throws SignInRefused unless it
// succeeded.
Json sign_in(const CommandContext& context, CliOptions& options) {
  auto settings = updated_settings(options, context.client.load());
  settings.mfa_code = trim(options.mfa_code.value_or(""));
  auto answer = context.client.verify_settings(settings);
  // The code is asked for only when none was given. A given code that still leads to mfa_required
  // goes straight to checked_sign_in, which throws, so there are at most two verify calls.
  if (json_field_text(answer, "state") == "mfa_required" && settings.mfa_code.empty()) {
    // On a terminal the code is asked for; with --password-stdin it is the
    // next line of standard input, when there is one.
    if (platform::standard_input_is_terminal()) {
      settings.mfa_code = trim(read_secret(context, "MFA code: "));
    } else if (context.command.has("--password-stdin")) {
      std::string line;
      if (std::getline(context.streams.in, line)) settings.mfa_code = trim(line);
    }
    // The service signs in again from the start with the code.
    if (!settings.mfa_code.empty()) answer = context.client.verify_settings(settings);
  }
  return checked_sign_in(answer);
}

// Lays the options over freshly loaded settings. A code typed at the prompt lives only in
// sign_in's local settings, so it does not reach this save.
void save_verified_account(const CommandContext& context, const CliOptions& options) {
  auto settings = updated_settings(options, context.client.load());
  context.client.save_settings(settings);
}

// Operands may be separated by spaces, commas or both: the words "a,b" and "c" give a, b and c.
// Blank pieces are dropped, duplicates are kept.
Json id_list(const std::vector<std::string>& words) {
  auto ids = Json::array();
  for (const auto& word : words) {
    for (const auto& id : split(word, ',')) {
      auto trimmed = trim(id);
      if (!trimmed.empty()) ids.push_back(trimmed);
    }
  }
  return ids;
}

// Reduces a stored selection or the answer to a save to the two fields that selection_text reads;
// an absent sync_all_projects counts as false.
Json selection_document(const Json& selection) {
  return {{"all", selection.value("sync_all_projects", false) == true},
          {"project_ids", json_field_list(selection, "selected_project_ids")}};
}

// Expects the shape made by selection_document. The "all" flag is tested first, since the ID list
// is sent empty in that case and would otherwise read as nothing selected.
std::string selection_text(const Json& selection, bool saved) {
  std::string lead = saved ? "Now syncing " : "Syncing ";
  if (selection["all"].get<bool>()) return lead + "all projects.\n";
  const auto& ids = selection["project_ids"];
  if (ids.empty())
    return "No projects selected: nothing syncs. Choose with: sync-cli select all, or select PROJECT...\n";
  std::string text = lead + counted(static_cast<std::int64_t>(ids.size()), "project") + ":\n";
  for (const auto& id : ids) text += "  " + json_value_text(id) + "\n";
  return text;
}

Json save_selection(const CommandContext& context) {
  const auto& operands = context.command.operands;
  // "all" has its special meaning only as the sole operand; next to other words it is passed on as
  // a project ID.
  bool all = operands.size() == 1 && operands[0] == "all";
  // The stored selection is read first so that the vendor, IDE and group choices can be sent back
  // unchanged with the new project list; an absent choice goes as null.
  auto current = context.client.get_selected_filters();
  auto list_or_null = [&current](const char* key) { return current.contains(key) ? current[key] : Json(nullptr); };
  auto active = json_field_text(current, "active_filter");
  return context.client.save_selected_filters(
      all ? Json::array() : id_list(operands), list_or_null("selected_vendor_ids"),
      list_or_null("selected_ide_config_ids"), list_or_null("selected_group_ids"), all,
      active.empty() ? "none" : active);
}

// The range is checked on the 64-bit value, before the cast, so the result fits an int: "0" is
// refused and "1000000" is still accepted.
int positive_count(const std::string& text) {
  auto number = number_if_numeric(text);
  if (!number.is_number() || number.get<std::int64_t>() < 1 || number.get<std::int64_t>() > 1000000)
    throw InvalidArgument("policy last: \"" + text + "\" is not a count of 1 or more");
  return static_cast<int>(number.get<std::int64_t>());
}

// Needs at least one operand, which run_policy_command ensures. Each form must also match its
// exact operand count, so "last" alone or "all 5" falls through to the final error. The client
// call takes a count for every kind, and the forms without one send DEFAULT_LAST_N.
Json save_policy(const CommandContext& context) {
  const auto& operands = context.command.operands;
  const auto& kind = operands[0];
  bool delete_older = context.command.has("--delete-older");
  if (kind == "all" && operands.size() == 1)
    return context.client.save_version_policy("all", DEFAULT_LAST_N, delete_older);
  if (kind == "last" && operands.size() == 2)
    return context.client.save_version_policy("last_n", positive_count(operands[1]), delete_older);
  if (kind == "after" && operands.size() == 2) {
    // The parse only validates; the time is sent to the service as it was typed.
    if (!parse_utc_iso_timestamp(operands[1]))
      throw InvalidArgument("policy after: \"" + operands[1] + "\" is not a time (e.g. 2024-01-31T00:00:00Z)");
    return context.client.save_version_policy("updated_after_time", DEFAULT_LAST_N, delete_older, operands[1]);
  }
  throw InvalidArgument("policy: \"" + kind + "\" is not all, last N or after TIME");
}

// A settings value typed as the key's current value is.
Json typed_setting(const std::string& key, const std::string& text, const Json& current) {
  // The type of the current value decides the conversion. For a key that holds an integer, "-5"
  // loses its sign, "5" is converted, and the result is negated to -5. A boolean key takes exactly
  // true or false, and for other types the text is stored as a string.
  if (current.is_number_integer()) {
    auto number = number_if_numeric(text.starts_with('-') ? text.substr(1) : text);
    if (!number.is_number()) throw InvalidArgument("settings: " + key + " needs a whole number, not \"" + text + "\"");
    return text.starts_with('-') ? -number.get<std::int64_t>() : number.get<std::int64_t>();
  }
  if (current.is_boolean()) {
    if (text != "true" && text != "false") throw InvalidArgument("settings: " + key + " is true or false");
    return text == "true";
  }
  return text;
}

// "password" matches anywhere in the key, "mfa" only at its start. run_settings_command refuses
// such keys, so secrets are not given as command-line words.
bool secret_key(const std::string& key) { return key.find("password") != std::string::npos || key.starts_with("mfa"); }

// The first pass finds the longest key, the second pads to it plus two spaces: with a longest key
// of 10, a key of 4 gets 8 spaces. The width is the maximum, so the subtraction cannot wrap below
// zero.
std::string settings_text(const Json& settings) {
  size_t width = 0;
  for (const auto& [key, value] : settings.items()) width = std::max(width, key.size());
  std::string text;
  for (const auto& [key, value] : settings.items())
    text += key + std::string(width - key.size() + 2, ' ') + json_value_text(value) + "\n";
  return text;
}

}  // namespace

// Brings the service's policy into the fixed shape that policy_sentence depends on: its typed
// reads of the count and the delete flag would throw on other types. An empty time becomes null.
Json policy_document(const Json& policy) {
  auto after = json_field_text(policy, "updated_after_time_utc");
  return {{"version_policy", json_field_text(policy, "version_policy")},
          {"last_n_versions", integer_field(policy, "last_n_versions")},
          {"updated_after", after.empty() ? Json(nullptr) : Json(after)},
          {"delete_older_versions", policy.value("delete_older_versions", false) == true}};
}

// Returns a fragment without lead or full stop, which the caller adds. A policy name other than
// last_n and updated_after_time reads as all versions.
std::string policy_sentence(const Json& policy) {
  auto name = json_value_text(policy["version_policy"]);
  std::string text;
  if (name == "last_n") {
    text = "the newest " + counted(policy["last_n_versions"].get<std::int64_t>(), "version");
  } else if (name == "updated_after_time") {
    text = "versions created after " + local_time(json_value_text(policy["updated_after"]));
  } else {
    text = "all versions";
  }
  return text + " of each project" +
         (policy["delete_older_versions"].get<bool>() ? "; stored versions outside it are deleted" : "");
}

int run_sign_in_command(const CommandContext& context) {
  const auto& command = context.command;
  CliOptions options;
  // Only options that were given are set; the others stay empty, so the saved account's values can
  // show through in updated_settings.
  if (command.has("--username")) options.username = command.value("--username");
  if (command.has("--url")) options.url = command.value("--url");
  if (command.has("--mfa-code")) options.mfa_code = command.value("--mfa-code");
  options.password =
      command.has("--password-stdin") ? first_line(context.streams.in) : read_secret(context, "Password: ");
  // Throws when the sign-in is refused, which is what keeps the save below from running.
  auto answer = sign_in(context, options);
  // Only a password the cloud accepted replaces the saved one.
  save_verified_account(context, options);
  // Without --username the name comes from the saved account, which takes one more load.
  auto user = options.username.value_or(context.client.load().username);
  Json document = {{"signed_in", true}, {"user", user}, {"message", json_field_text(answer, "message")}};
  context.answer(document, "Signed in as " + user + ".\n");
  return 0;
}

int run_sign_out_command(const CommandContext& context) {
  // The account is loaded before the logout because the reply names the user who was signed in.
  // The API URL comes from the settings that logout returns.
  auto before = context.client.load();
  auto after = context.client.logout();
  Json document = {{"signed_out", true}, {"user", before.username}, {"api_url", after.api_url}};
  context.answer(document, before.username.empty() ? "Signed out (no one was signed in).\n"
                                                   : "Signed out " + before.username + "; the API URL stays.\n");
  return 0;
}

int run_select_command(const CommandContext& context) {
  // Operands mean save, none means show. Both answers pass through selection_document, so the
  // output has the same form and only the wording differs.
  bool saving = !context.command.operands.empty();
  auto selection = selection_document(saving ? save_selection(context) : context.client.get_selected_filters());
  context.answer(selection, selection_text(selection, saving));
  return 0;
}

int run_policy_command(const CommandContext& context) {
  bool saving = !context.command.operands.empty();
  // Without a policy to save, the flag would have no effect, so it is refused rather than silently
  // ignored.
  if (!saving && context.command.has("--delete-older"))
    throw InvalidArgument("policy: --delete-older goes with all, last N or after TIME");
  auto policy = policy_document(saving ? save_policy(context) : context.client.get_version_policy());
  context.answer(policy, (saving ? "Now keeping " : "Keeping ") + policy_sentence(policy) + ".\n");
  return 0;
}

// Without operands the settings are just shown. Otherwise every word is applied to the local map
// first and saved in one call, so an error in a later word leaves the service's settings
// untouched. When a key is repeated, its last value wins.
int run_settings_command(const CommandContext& context) {
  auto settings = context.client.get_settings_map();
  if (!context.command.operands.empty()) {
    for (const auto& word : context.command.operands) {
      // Splits at the first equals sign, so "a=b=c" sets a to "b=c". Without one, key is the whole
      // word and the check below refuses it.
      auto equals = word.find('=');
      auto key = word.substr(0, equals);
      if (equals == std::string::npos || key.empty())
        throw InvalidArgument("settings: \"" + word + "\" is not KEY=VALUE");
      if (secret_key(key)) throw InvalidArgument("settings: " + key + " is secret; use sync-cli sign-in");
      // Must come before the assignment, because operator[] on a mutable map would add the unknown
      // key.
      if (!settings.contains(key)) throw InvalidArgument("settings: unknown key \"" + key + "\"");
      settings[key] = typed_setting(key, word.substr(equals + 1), settings[key]);
    }
    // What is printed afterwards is the service's answer, not the map sent to it.
    settings = context.client.save_settings_map(settings);
  }
  context.answer(settings, settings_text(settings));
  return 0;
}

// Accepts a number stored as text as well: "7" and 7 both give 7. A missing key, a map that is no
// object or a value that is not numeric gives 0 instead of an error.
std::int64_t integer_field(const Json& map, const char* key) {
  if (!map.is_object() || !map.contains(key)) return 0;
  const auto& value = map[key];
  if (value.is_number_integer()) return value.get<std::int64_t>();
  auto number = number_if_numeric(json_value_text(value));
  return number.is_number() ? number.get<std::int64_t>() : 0;
}

}  // namespace vyn_sync::cli
