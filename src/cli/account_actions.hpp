// The actions that prepare an account for syncing through the service: the
// sign-in check (password and MFA code), the sync selection, the version
// policy, and the list of projects to choose from. Each fills its own key of
// the result map ("sign_in", "selection", "version_policy", "projects").
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cli/options.hpp"
#include "vyn_sync/service/client/client.hpp"

namespace vyn_sync::cli {

// A sign-in the service checked and refused; what() is the line to show.
class SignInRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The sign-in check of the saved account with the given options over it
// (user, password, API URL) and the MFA code; saves nothing itself. A refused
// sign-in throws SignInRefused.
nlohmann::ordered_json check_sign_in(const CliOptions& options, SyncServiceClient& client);

// The other account actions `options` asks for, in the order selection,
// version policy, project list.
void run_account_actions(const CliOptions& options, SyncServiceClient& client, nlohmann::ordered_json& result);

// The sign-in answer without what must never be shown (the MFA session);
// throws SignInRefused unless it succeeded.
nlohmann::ordered_json checked_sign_in(nlohmann::ordered_json answer);

}  // namespace vyn_sync::cli
