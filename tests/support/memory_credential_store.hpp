// A credential store in memory for tests of its users. Like the protected
// store, it trims both names and ignores pairs with an empty side.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "vyn_sync/config/credential_store.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync::test_support {

class MemoryCredentialStore : public CredentialStore {
 public:
  using Key = std::pair<std::string, std::string>;

  std::string get_password(const std::string& service, const std::string& username) override {
    std::lock_guard lock(mutex_);
    auto entry = secrets_.find(key(service, username));
    return entry == secrets_.end() ? "" : entry->second;
  }
  void set_password(const std::string& service, const std::string& username, const std::string& password) override {
    std::lock_guard lock(mutex_);
    auto k = key(service, username);
    if (!k.first.empty() && !k.second.empty()) secrets_[k] = password;
  }
  void delete_password(const std::string& service, const std::string& username) override {
    std::lock_guard lock(mutex_);
    secrets_.erase(key(service, username));
  }

  std::map<Key, std::string> secrets() {
    std::lock_guard lock(mutex_);
    return secrets_;
  }

 private:
  static Key key(const std::string& service, const std::string& username) { return {trim(service), trim(username)}; }

  std::mutex mutex_;
  std::map<Key, std::string> secrets_;
};

}  // namespace vyn_sync::test_support
