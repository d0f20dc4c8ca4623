#pragma once
// The log records that wait for the log writer, oldest first, held compactly.
//
// Sealing a record costs tens of microseconds, so a sync that logs a few lines
// per downloaded file can outrun the writer by hundreds of thousands of
// records. Waiting records are packed into blocks; a block that fills up is
// deflated (log text shrinks about tenfold), so the backlog's memory stays a
// small fraction of its text while nobody who logs ever waits. Only the log
// writer thread uses it.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace vyn_sync {

class LogBacklog {
 public:
  // Unread text kept unpacked; a block that reaches this size is deflated.
  static constexpr std::size_t BLOCK_BYTES = 64 * 1024;

  void push(std::string_view record);
  // The oldest record into `record`; false when nothing waits.
  bool pop(std::string& record);
  bool empty() const;
  // Memory the waiting records take: unpacked text plus deflated blocks.
  std::size_t held_bytes() const;

 private:
  // Length-prefixed records with a read position.
  struct OpenBlock {
    std::string bytes;
    std::size_t read = 0;
    bool exhausted() const { return read == bytes.size(); }
    void append(std::string_view record);
    std::string take();
    void clear();
  };

  struct PackedBlock {
    std::string bytes;  // deflated, or as they were when deflating failed
    std::size_t unpacked_size = 0;
    bool deflated = false;
  };

  void pack_newest();
  void unpack_oldest();

  OpenBlock reading_;               // the oldest records, unpacked
  std::deque<PackedBlock> packed_;  // oldest first
  OpenBlock newest_;                // the newest records, still being filled
};

}  // namespace vyn_sync
