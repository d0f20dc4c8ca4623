// What the storage tests feed storages: projects and versions with a name and
// a number (the rest left empty), and a stream that breaks part-way.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "vyn_sync/helpers/chunk_source.hpp"
#include "vyn_sync/database/project_types.hpp"

namespace vyn_sync::testing {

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
// std::runtime_error(message), as a download that breaks off.
class BreakingChunkSource : public ChunkSource {
 public:
  BreakingChunkSource(int good_chunks, std::size_t chunk_size, std::string message)
      : good_chunks_(good_chunks), chunk_size_(chunk_size), message_(std::move(message)) {}
  std::optional<std::string> next() override {
    if (sent_ == good_chunks_) throw std::runtime_error(message_);
    ++sent_;
    return std::string(chunk_size_, 'x');
  }
  int sent() const { return sent_; }

 private:
  int good_chunks_;
  std::size_t chunk_size_;
  std::string message_;
  int sent_ = 0;
};

}  // namespace vyn_sync::testing
