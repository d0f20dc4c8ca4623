/*
 * Fetches one version into a resume file and hands the complete file to the storage, picking up
 * bytes left by an earlier attempt when their record still fits. The record and the bytes on disk
 * decide the request; the answer's status and headers then decide whether the body is appended or
 * written from byte zero. The new record goes to disk before the body, which passes through rate
 * limiting and counting on its way to the file. A mismatch in range, size or ETag drops both files
 * and throws, so the next attempt starts from nothing.
 */
#include "vyn_sync/engine/cycle/resumable_download.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "vyn_sync/engine/cycle/counted_download.hpp"
#include "vyn_sync/util/json_parse.hpp"
#include "vyn_sync/util/whole_numbers.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

// A record is a few hundred bytes; anything longer is not one.
constexpr std::size_t MAX_RECORD_BYTES = 16384;

// Swaps the extension, so "v1.part" has its record in "v1.json". Two resume files in one folder
// that differ in extension alone would share a record.
fs::path record_path(const fs::path& resume_file) {
  auto path = resume_file;
  return path.replace_extension(".json");
}

// Errors are ignored because either file may be absent already. If the process ends between the
// two removals, a record without bytes remains, which counts as zero bytes held and leads to a
// fresh start.
void forget(const fs::path& resume_file) {
  std::error_code ignored;
  fs::remove(resume_file, ignored);
  fs::remove(record_path(resume_file), ignored);
}

// Written before the first byte of a body, so the bytes on disk never lack
// the record that says whose they are.
void write_record(const fs::path& resume_file, const ResumeRecord& record) {
  const nlohmann::json json{{"object", record.object}, {"etag", record.etag}, {"size", record.size}};
  const auto path = record_path(resume_file);
  // The text goes to a side file that is renamed over the record once its stream is closed, so a
  // failed write leaves the previous record as it was.
  const auto written = fs::path(path).concat(".new");
  {
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out << json.dump();
    if (!out.flush()) throw std::system_error(errno, std::generic_category(), "Writing " + written.string());
  }
  fs::rename(written, path);
}

// A byte count: digits alone, no sign.
std::optional<std::uint64_t> byte_count(std::string_view text) {
  auto value = whole_number_in_text(text);
  // The search for signs also covers "-0", whose value is not below zero.
  if (!value || *value < 0 || text.find_first_of("+-") != std::string_view::npos) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

// A file that is missing or cannot be measured counts as 0 bytes, which the download treats as
// nothing to continue.
std::uint64_t size_on_disk(const fs::path& file) {
  std::error_code error;
  auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

// "bytes <first>-<last>/<total>": first and total; std::nullopt when not of that form.
struct ContentRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> total;
};
std::optional<ContentRange> parse_content_range(const std::string& value) {
  if (value.rfind("bytes ", 0) != 0) return std::nullopt;
  const auto dash = value.find('-', 6);
  const auto slash = value.find('/', 6);
  if (dash == std::string::npos || slash == std::string::npos || dash > slash) return std::nullopt;
  auto first = byte_count(value.substr(6, dash - 6));
  if (!first) return std::nullopt;
  ContentRange range{*first, std::nullopt};
  if (value.substr(slash + 1) != "*") {
    range.total = byte_count(value.substr(slash + 1));
    if (!range.total) return std::nullopt;
  }
  return range;
}

// The whole object's size the answer announces: Content-Range's total for a
// part, Content-Length for a whole answer; 0 when it says nothing.
std::int64_t announced_size(const ByteChunkStream& body) {
  // Content-Length on a 206 counts the part alone: with 400 of 1000 bytes held it says 600, so the
  // total has to come from Content-Range.
  if (body.status() == 206) {
    auto range = parse_content_range(body.header("Content-Range"));
    return range && range->total ? static_cast<std::int64_t>(*range->total) : 0;
  }
  auto length = byte_count(body.header("Content-Length"));
  return length ? static_cast<std::int64_t>(*length) : 0;
}

// Why a 206 answer cannot continue the bytes held; "" when it can.
std::string mismatch(const ByteChunkStream& body, std::uint64_t held, const ResumeRecord& record) {
  auto range = parse_content_range(body.header("Content-Range"));
  if (!range || range->first != held) return "the part does not start at byte " + std::to_string(held);
  // Size and ETag are compared where both sides know them; an unknown one does not block
  // continuing. The start of the range has no such exception, since a wrong offset would misplace
  // every byte after it.
  if (record.size > 0 && range->total && *range->total != static_cast<std::uint64_t>(record.size))
    return "the object's size changed";
  const auto etag = body.header("ETag");
  if (!record.etag.empty() && !etag.empty() && etag != record.etag) return "the object changed";
  return "";
}

std::uint64_t append_body(ChunkSource& body, const fs::path& resume_file, bool from_start, std::uint64_t held,
                          std::int64_t expected) {
  // Append mode writes at the file's end, so `held` must equal the file's present size; truncating
  // drops whatever an earlier attempt left.
  std::ofstream out(resume_file, std::ios::binary | (from_start ? std::ios::trunc : std::ios::app));
  if (!out) throw std::system_error(errno, std::generic_category(), "Opening " + resume_file.string());
  std::uint64_t received = 0;
  while (auto chunk = body.next()) {
    // Checked before the write, so the file never grows past the expected size. With 1000
    // expected, 400 held and 500 received, a chunk of 200 would make 1100 and ends the download.
    // An expected size of 0 means unknown and turns the check off.
    if (expected > 0 && held + received + chunk->size() > static_cast<std::uint64_t>(expected)) {
      // Closed first because some platforms refuse to remove a file that is still open.
      out.close();
      forget(resume_file);
      throw std::runtime_error("Download is longer than the version's " + std::to_string(expected) + " bytes");
    }
    out.write(chunk->data(), static_cast<std::streamsize>(chunk->size()));
    // Each chunk reaches the file before the next is read: what a broken
    // transfer leaves is exactly what arrived.
    if (!out.flush()) throw std::system_error(errno, std::generic_category(), "Writing " + resume_file.string());
    received += chunk->size();
  }
  return received;
}

}  // namespace

// Cuts at the first "?" or "#", so "a/b.zip?sig=1" gives "a/b.zip". Without either, find_first_of
// returns npos and substr keeps the whole text.
std::string download_object(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

std::optional<ResumeRecord> read_resume_record(const fs::path& resume_file) {
  try {
    std::ifstream in(record_path(resume_file), std::ios::binary);
    std::string text(MAX_RECORD_BYTES, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A record shorter than the buffer is the normal case: the read stops early and gcount tells
    // how much is real. The text is cut to that, or the padding zeros would reach the parser.
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto json = parse_json_within(text);
    ResumeRecord record;
    record.object = json.at("object").get<std::string>();
    record.etag = json.at("etag").get<std::string>();
    record.size = json.at("size").get<std::int64_t>();
    return record;
  } catch (const std::exception&) {
    // A missing key or a value of the wrong type throws in the lines above and ends here too, so a
    // damaged record costs a full download and not an error.
    return std::nullopt;
  }
}

ResumedTransfer download_resumably(const SyncRuntime& runtime, const ProjectData& project,
                                   const ProjectVersion& version, const ProjectVersion& stored_as,
                                   const fs::path& resume_file, ReceivedBytes* received) {
  fs::create_directories(resume_file.parent_path());
  const std::string object = download_object(version.download_url);
  std::uint64_t held = size_on_disk(resume_file);
  auto record = read_resume_record(resume_file);
  // For a version of 1000 bytes, 400 held bytes are continued from byte 400. With 1000 or more
  // held there is no rest to ask for, so the download starts over.
  const bool continuing = record && held > 0 && record->object == object && record->size == version.file_size &&
                          (version.file_size <= 0 || held < static_cast<std::uint64_t>(version.file_size));
  if (!continuing) {
    forget(resume_file);
    held = 0;
  }

  APIRequestData request(version.download_url, "", "");
  request.stop = runtime.stop;
  if (continuing) {
    request.headers.emplace_back("Range", "bytes=" + std::to_string(held) + "-");
    // If-Range makes the server send the whole object with a 200 when the ETag no longer matches,
    // instead of a part of different content.
    if (!record->etag.empty()) request.headers.emplace_back("If-Range", record->etag);
  }
  auto body = runtime.api_manager->download_stream(request);
  if (!body) {
    const long status = runtime.api_manager->last_download_status();
    std::string reason = runtime.api_manager->last_download_error();
    // A range the storage cannot serve will not get better: start again whole.
    if (status == 416) forget(resume_file);
    throw DownloadRefused(status, reason.empty() ? "download_stream returned no content" : reason);
  }

  const bool partial_answer = body->status() == 206;
  if (partial_answer) {
    // The record is dereferenced only when continuing, which implies that it exists.
    std::string why = continuing ? mismatch(*body, held, *record) : "a part came for a whole request";
    if (!why.empty()) {
      forget(resume_file);
      throw std::runtime_error("Cannot continue the download: " + why);
    }
  } else {
    if (continuing)
      runtime.logger.info("download of version %s comes whole: the storage did not send the rest from byte %s",
                          version.id, held);
    // The body now replaces the old bytes, so they must count neither toward the size limit nor in
    // the reported `resumed_from`.
    held = 0;
  }
  // The version's own size wins; the announced one fills in when the version has none. If both are
  // unknown the size is 0 and the length checks below are skipped.
  ResumeRecord now{object, body->header("ETag"), version.file_size > 0 ? version.file_size : announced_size(*body)};
  // A part may come without an ETag. The earlier one is carried over so that a further attempt can
  // still send If-Range. The record exists here, because a 206 gets past the check above only when
  // continuing.
  if (partial_answer && now.etag.empty()) now.etag = record->etag;
  write_record(resume_file, now);

  // The layers are pulled from the outside in: `source` asks `paced`, which asks `body`. Both
  // wrappers refer to the object beneath them, so all three must live until the body is read.
  RateLimitedSource paced(*body, runtime.rate_limit.get(), runtime.stop);
  CountedDownload source(paced, received);
  const std::uint64_t appended = append_body(source, resume_file, !partial_answer, held, now.size);
  // For example, 400 held and 600 appended make 1000, which must equal the recorded size when that
  // is known.
  const std::uint64_t total = held + appended;
  // A body that ended cleanly short is not a broken transfer of this
  // object but another object: nothing of it is continued.
  if (now.size > 0 && total != static_cast<std::uint64_t>(now.size)) {
    forget(resume_file);
    throw std::runtime_error("Download ended after " + std::to_string(total) + " of the version's " +
                             std::to_string(now.size) + " bytes");
  }
  std::string location = runtime.storage_strategy->store_resumed_file(project, stored_as, resume_file);
  forget(resume_file);
  // Reached only after the storage has taken the file, so an exception from any earlier step
  // leaves this function without it.
  source.keep();
  return {location, held, appended};
}

}  // namespace vyn_sync
