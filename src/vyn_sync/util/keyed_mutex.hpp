// One mutex per key (a project id, a storage location), made on first use
// and dropped when its last holder lets go, so a long-running service does
// not collect one per key it ever saw.
//
// Thread-safety: every operation may be called from any thread. A Hold
// belongs to the thread that took it.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace vyn_sync {

class KeyedMutex {
 public:
  KeyedMutex() = default;
  KeyedMutex(const KeyedMutex&) = delete;
  KeyedMutex& operator=(const KeyedMutex&) = delete;

  // Holds the key's mutex from construction (waiting for another holder to
  // let go) to destruction.
  class Hold {
   public:
    Hold(KeyedMutex& owner, std::string key);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    KeyedMutex& owner_;
    std::string key_;
  };

  Hold hold(const std::string& key) { return Hold(*this, key); }

 private:
  struct Entry {
    bool held = false;
    int waiting = 0;
  };

  void acquire(const std::string& key);
  void release(const std::string& key);

  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, Entry> entries_;
};

}  // namespace vyn_sync
