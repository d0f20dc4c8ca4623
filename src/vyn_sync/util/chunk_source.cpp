/*
 * Implements the chunk sources and the writer that drains one into a file. The writer pulls chunks
 * until the source ends, and only a completely written and closed partial file takes the target's
 * name.
 */
#include "vyn_sync/util/chunk_source.hpp"

#include <cerrno>
#include <system_error>

#include "vyn_sync/util/whole_files.hpp"

namespace vyn_sync {

namespace {

[[noreturn]] void throw_file_error(const std::string& what, const std::filesystem::path& path) {
  // Streams need not set errno, and code 0 would read as success, so EIO stands in.
  int error = errno != 0 ? errno : EIO;
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void write_all_chunks(ChunkSource& source, const std::filesystem::path& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw_file_error("Cannot open file for writing", path);
  while (auto chunk = source.next()) {
    if (chunk->empty()) continue;
    if (!file.write(chunk->data(), static_cast<std::streamsize>(chunk->size())))
      throw_file_error("Cannot write file", path);
  }
  // Closing flushes what is still buffered, so a full disk may show up only here.
  file.close();
  if (!file) throw_file_error("Cannot write file", path);
}

}  // namespace

std::optional<std::string> StringChunkSource::next() {
  if (consumed_) return std::nullopt;
  consumed_ = true;
  return std::move(content_);
}

std::optional<std::string> FunctionChunkSource::next() {
  if (ended_) return std::nullopt;
  auto chunk = producer_();
  // Remembers the end so that the producer is not called again after it.
  if (!chunk) ended_ = true;
  return chunk;
}

FileChunkSource::FileChunkSource(const std::filesystem::path& path, std::size_t chunk_size)
    : path_(path), file_(path, std::ios::binary), chunk_size_(chunk_size) {
  if (!file_) throw_file_error("Cannot open file", path);
}

std::size_t FileChunkSource::read_into(char* buffer, std::size_t capacity) {
  file_.read(buffer, static_cast<std::streamsize>(capacity));
  // Reaching the end sets failbit on a short read, so only badbit counts as an error.
  if (file_.bad()) throw_file_error("Cannot read file", path_);
  return static_cast<std::size_t>(file_.gcount());
}

std::optional<std::string> FileChunkSource::next() {
  std::string chunk(chunk_size_, '\0');
  // A 2.5 MiB file read at the default size gives chunks of 1, 1 and 0.5 MiB, then the end. A
  // chunk size of 0 would look like the end at once.
  chunk.resize(read_into(chunk.data(), chunk.size()));
  if (chunk.empty()) return std::nullopt;
  return chunk;
}

void write_chunks_to_file(ChunkSource& source, const std::filesystem::path& path) {
  const auto partial = path.parent_path() / partial_file_name();
  try {
    write_all_chunks(source, partial);
    // Replaces the old file in one step; a folder in the way makes it fail.
    std::filesystem::rename(partial, path);
  } catch (...) {
    // The error code keeps a failed removal from replacing the exception being passed on.
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw;
  }
}

}  // namespace vyn_sync
