// Byte streams that move in chunks: the one-pass `ChunkSource` that storages
// consume (a downloaded body, a local file, bytes in memory) and the writer
// that turns such a stream into a file without leaving a partial file behind.
//
// How a producer plugs in: derive from `ChunkSource` and return each chunk
// from `next()` as it becomes available. A lazily read HTTP download does
// exactly that: its `next()` pulls up to CHUNK_SIZE bytes of the body (waiting
// for the network as needed), returns std::nullopt after the last byte, and
// throws when the transfer fails, e.g.
//
//   std::unique_ptr<ChunkSource> download_stream(const APIRequestData&);  // null: error status
//   storage.save_version_stream(project, version, *stream);
//
// Thread-safety: a source is used by one thread at a time (the consumer that
// drains it); different sources are independent. `write_chunks_to_file` is
// safe from any thread for distinct paths.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace vyn_sync {

// Byte streams move in chunks of 1 MiB.
inline constexpr std::size_t CHUNK_SIZE = 1048576;

// A sequence of byte chunks, consumed once, in order.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next chunk, or std::nullopt once the stream has ended (and on every
  // call after that). Chunks may be empty; consumers skip them. An exception
  // means the stream failed: the consumer abandons what it wrote and passes
  // the error on.
  virtual std::optional<std::string> next() = 0;
};

// The one chunk it was given (`save_version_file`).
class StringChunkSource : public ChunkSource {
 public:
  explicit StringChunkSource(std::string content) : content_(std::move(content)) {}
  std::optional<std::string> next() override;

 private:
  std::string content_;
  bool consumed_ = false;
};

// Whatever a callable produces; std::nullopt from the callable ends the stream.
class FunctionChunkSource : public ChunkSource {
 public:
  explicit FunctionChunkSource(std::function<std::optional<std::string>()> producer) : producer_(std::move(producer)) {}
  std::optional<std::string> next() override;

 private:
  std::function<std::optional<std::string>()> producer_;
  bool ended_ = false;
};

// A local file read from the start, one chunk after another until end of file.
class FileChunkSource : public ChunkSource {
 public:
  // Opens the file at once; throws std::filesystem::filesystem_error
  // when it cannot.
  explicit FileChunkSource(const std::filesystem::path& path, std::size_t chunk_size = CHUNK_SIZE);
  std::optional<std::string> next() override;
  // Reads up to `capacity` bytes into `buffer` (no allocation); 0 at end of
  // file. Throws std::filesystem::filesystem_error on a read error.
  std::size_t read_into(char* buffer, std::size_t capacity);

 private:
  std::filesystem::path path_;
  std::ifstream file_;
  std::size_t chunk_size_;
};

// Writes every non-empty chunk of `source`, in the order it arrives, into a
// partial sibling of `path` (see partial_file_name in whole_files.hpp) and
// renames that over `path` once the source has ended: `path` holds its old
// whole file or the new one, never a part. Parent folders must exist. When
// opening, writing, closing, renaming or the source itself fails, the partial
// file is deleted, whatever was at `path` stays as it was, and the error is
// passed on.
void write_chunks_to_file(ChunkSource& source, const std::filesystem::path& path);

}  // namespace vyn_sync
