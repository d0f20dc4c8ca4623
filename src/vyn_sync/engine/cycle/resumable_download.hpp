// Downloads that survive a broken connection: the bytes of a version file
// are kept in a hidden resume file beside its place, with a small record of
// which object they belong to, until the file is complete; the next attempt
// (in this cycle or a later one) asks only for the rest.
//
// Continuing is safe only against the same object: the record holds the
// object's address without its signature (presigned URLs change every cycle,
// the object does not), its size and its validator (ETag) as the storage
// sent it. The rest is asked for with "Range: bytes=<have>-" and, when an
// ETag is known, "If-Range" with it, so a changed object comes back whole.
// The answer is checked before a byte is appended: a 206 must start exactly
// at the bytes held and end at the recorded size with the recorded ETag; a
// 200 (a server that ignores Range, or a changed object) is written from
// byte zero. Either way the finished file must have the version's size.
// Nothing is ever spliced from two objects.
//
// Thread-safety: any thread; one resume file is written by one download at a
// time (the caller holds the version's location, see hold_version_location).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "vyn_sync/engine/cycle/sync_runtime.hpp"
#include "vyn_sync/engine/cycle/transfer_progress.hpp"

namespace vyn_sync {

// The storage refused the download (status 400 or more): `status` says
// which, so a caller can tell a passing server failure (5xx) from a refusal.
class DownloadRefused : public std::runtime_error {
 public:
  DownloadRefused(long status, const std::string& message) : std::runtime_error(message), status_(status) {}
  long status() const { return status_; }

 private:
  long status_;
};

// What a resume file holds, as its record says.
struct ResumeRecord {
  std::string object;     // the download URL without its query
  std::string etag;       // the storage's validator; "" when it sent none
  std::int64_t size = 0;  // the whole object's bytes; 0 when not known
  bool operator==(const ResumeRecord&) const = default;
};

// The record kept beside `resume_file`; std::nullopt when there is none or
// it cannot be read.
std::optional<ResumeRecord> read_resume_record(const std::filesystem::path& resume_file);

// The address of the object a (presigned) URL names: scheme, host and path.
std::string download_object(const std::string& url);

// How much of the object the download received, and from where.
struct ResumedTransfer {
  std::string location;            // where the storage put the complete file
  std::uint64_t resumed_from = 0;  // bytes kept from earlier attempts
  std::uint64_t received = 0;      // bytes this attempt transferred
};

// Downloads `version` into `resume_file` (continuing the bytes already there
// when its record matches this object) and, once complete and of the
// version's size, hands it to the storage as `stored_as`. Throws
// DownloadRefused for an error status and whatever the transfer or the
// storage throws; the bytes received before a broken transfer stay for the
// next attempt, unless they cannot belong to the object (a body that ended
// cleanly at another size, a part that does not fit, a refused range).
// `received`, when given, hears of this attempt's bytes as they arrive and
// gets them back when the attempt fails.
ResumedTransfer download_resumably(const SyncRuntime& runtime, const ProjectData& project,
                                   const ProjectVersion& version, const ProjectVersion& stored_as,
                                   const std::filesystem::path& resume_file, ReceivedBytes* received = nullptr);

}  // namespace vyn_sync
