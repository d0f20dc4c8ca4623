/*
 * Queues log records through three stages: pushes go to `newest_`, a full `newest_` is deflated
 * onto the back of `packed_`, and blocks from its front are unpacked into `reading_`. `pop` drains
 * `reading_` before it unpacks another block, and turns to `newest_` when `reading_` has nothing
 * to give. A short backlog therefore passes through `newest_` alone and is never deflated.
 */
#include "vyn_sync/logging/log_backlog.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <iostream>

namespace vyn_sync {

namespace {
using RecordLength = std::uint32_t;
}  // namespace

void LogBacklog::OpenBlock::append(std::string_view record) {
  // The copy below uses this same narrowed length, so prefix and text always agree.
  const auto length = static_cast<RecordLength>(record.size());
  bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
  bytes.append(record.data(), length);
}

// Needs an unread record. The prefix can sit at any offset, so it is copied out rather than read
// through a pointer. Taking "abc" from a fresh block moves `read` from 0 to 4, then to 7.
std::string LogBacklog::OpenBlock::take() {
  RecordLength length = 0;
  std::memcpy(&length, bytes.data() + read, sizeof length);
  read += sizeof length;
  std::string record = bytes.substr(read, length);
  read += length;
  if (exhausted()) clear();
  return record;
}

void LogBacklog::OpenBlock::clear() {
  bytes.clear();
  // A single huge record (a long error report) does not keep its room.
  if (bytes.capacity() > 4 * BLOCK_BYTES) bytes.shrink_to_fit();
  read = 0;
}

void LogBacklog::push(std::string_view record) {
  newest_.append(record);
  // Only unread bytes count: 70,000 bytes with 10,000 already read leave 60,000, below 65,536, so
  // the block stays open.
  if (newest_.bytes.size() - newest_.read >= BLOCK_BYTES) pack_newest();
}

bool LogBacklog::pop(std::string& record) {
  if (reading_.exhausted() && !packed_.empty()) unpack_oldest();
  OpenBlock& source = !reading_.exhausted() ? reading_ : newest_;
  if (source.exhausted()) return false;
  record = source.take();
  return true;
}

bool LogBacklog::empty() const { return reading_.exhausted() && packed_.empty() && newest_.exhausted(); }

std::size_t LogBacklog::held_bytes() const {
  std::size_t held = reading_.bytes.capacity() + newest_.bytes.capacity();
  for (const auto& block : packed_) held += block.bytes.capacity();
  return held;
}

void LogBacklog::pack_newest() {
  // Records already popped from `newest_` are left out, or they would be delivered twice. `read`
  // always stands at the start of a record, so the block begins with a length prefix.
  std::string_view unread(newest_.bytes.data() + newest_.read, newest_.bytes.size() - newest_.read);
  PackedBlock block;
  block.unpacked_size = unread.size();
  // The worst-case size goes in as the room available; `compress2` replaces it with the size
  // really used.
  uLongf packed_size = compressBound(unread.size());
  block.bytes.resize(packed_size);
  block.deflated = compress2(reinterpret_cast<Bytef*>(block.bytes.data()), &packed_size,
                             reinterpret_cast<const Bytef*>(unread.data()), unread.size(), Z_BEST_SPEED) == Z_OK;
  if (block.deflated) {
    block.bytes.resize(packed_size);
  } else {
    block.bytes.assign(unread);
  }
  // Shrinking the string's size alone would keep the worst-case room allocated.
  block.bytes.shrink_to_fit();
  packed_.push_back(std::move(block));
  newest_.clear();
}

void LogBacklog::unpack_oldest() {
  PackedBlock block = std::move(packed_.front());
  packed_.pop_front();
  reading_.clear();
  if (!block.deflated) {
    reading_.bytes = std::move(block.bytes);
    return;
  }
  reading_.bytes.resize(block.unpacked_size);
  uLongf unpacked_size = block.unpacked_size;
  if (uncompress(reinterpret_cast<Bytef*>(reading_.bytes.data()), &unpacked_size,
                 reinterpret_cast<const Bytef*>(block.bytes.data()), block.bytes.size()) != Z_OK ||
      unpacked_size != block.unpacked_size) {
    // Only a failed allocation gets here; like any failure to write a record,
    // it is reported and the records are lost, not the caller.
    std::cerr << "sync_client log: could not unpack waiting log records; dropped a block of " << block.unpacked_size
              << " bytes" << std::endl;
    // The buffer was already resized, so without this `pop` would take its contents for records.
    reading_.clear();
  }
}

}  // namespace vyn_sync
