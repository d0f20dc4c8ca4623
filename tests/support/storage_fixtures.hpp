// What the storage tests feed storages: projects and versions with a name and
// a number (the rest left empty), and a stream that breaks part-way.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vyn_sync/database/project_types.hpp"
#include "vyn_sync/util/chunk_source.hpp"

namespace vyn_sync::test_support {

inline ProjectData project_named(const std::string& name, const std::string& id = "p-1") {
  ProjectData project;
  project.id = id;
  project.name = name;
  return project;
}

inline ProjectVersion version_of(const std::string& number, const std::string& file_name,
                                 const std::string& extension = "", const std::string& id = "v-1") {
  ProjectVersion version;
  version.id = id;
  version.version = number;
  version.file_name = file_name;
  version.file_extension = extension;
  return version;
}

// Gives `good_chunks` chunks of `chunk_size` bytes, then throws
// std::runtime_error(message), as a download that breaks off. `at_break`, when
// given, runs just before the throw, while the writer is half-way.
class BreakingChunkSource : public ChunkSource {
 public:
  BreakingChunkSource(int good_chunks, std::size_t chunk_size, std::string message, std::function<void()> at_break = {})
      : good_chunks_(good_chunks),
        chunk_size_(chunk_size),
        message_(std::move(message)),
        at_break_(std::move(at_break)) {}
  std::optional<std::string> next() override {
    if (sent_ == good_chunks_) {
      if (at_break_) at_break_();
      throw std::runtime_error(message_);
    }
    ++sent_;
    return std::string(chunk_size_, 'x');
  }
  int sent() const { return sent_; }

 private:
  int good_chunks_;
  std::size_t chunk_size_;
  std::string message_;
  std::function<void()> at_break_;
  int sent_ = 0;
};

// The names of the entries of a folder, sorted; none when it does not exist.
inline std::vector<std::string> entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(folder, missing))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vyn_sync::test_support
