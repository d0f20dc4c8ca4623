// The interface the settings store keeps secrets through: a secret filed
// under a (service, username) pair. Implementations say their own
// thread-safety; the settings store serialises its calls in any case.
#pragma once

#include <string>

namespace vyn_sync {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored secret, or empty text when there is none.
  virtual std::string get_password(const std::string& service, const std::string& username) = 0;
  // Stores or replaces the secret.
  virtual void set_password(const std::string& service, const std::string& username, const std::string& password) = 0;
  // Removes the secret if present.
  virtual void delete_password(const std::string& service, const std::string& username) = 0;
};

}  // namespace vyn_sync
