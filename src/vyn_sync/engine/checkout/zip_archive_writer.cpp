// Packing files into a ZIP archive in one pass: each entry's local header,
// its DEFLATE stream and a data descriptor are written as the file is read,
// so memory holds one chunk and, per entry, only what the central directory
// needs at the end (name, checksum, sizes, offset, time, mode).
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vyn_sync/engine/checkout/zip_archive.hpp"
#include "vyn_sync/platform/broken_down_time.hpp"
#include "vyn_sync/platform/c_files.hpp"
#include "vyn_sync/platform/file_names.hpp"
#include "vyn_sync/platform/file_status.hpp"

namespace vyn_sync {

namespace fs = std::filesystem;

namespace {

// Record writes the low byte first, so this value lands in the file as 50 4B 03 04.
constexpr std::uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr std::uint32_t DATA_DESCRIPTOR_SIGNATURE = 0x08074b50;
constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr std::uint16_t TIMESTAMP_EXTRA_ID = 0x5455;
constexpr std::uint16_t VERSION_DEFAULT = 20;
constexpr std::uint16_t VERSION_ZIP64 = 45;
// The high byte 3 names Unix as the host system, which makes readers take the high half of the
// external attributes as a Unix mode.
constexpr std::uint16_t MADE_BY_UNIX = (3 << 8) | 63;
// Announces that checksum and sizes come after the data, which is what allows writing without
// seeking back.
constexpr std::uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;
constexpr std::uint16_t FLAG_UTF8_NAME = 0x0800;
constexpr std::uint16_t METHOD_DEFLATE = 8;
// The largest 32-bit value is a marker meaning "look in the ZIP64 field", so it cannot stand for a
// real size. Limits are therefore tested with >=, here and for the 16-bit count below.
constexpr std::uint32_t SIZE_IN_ZIP64 = 0xFFFFFFFF;
constexpr std::uint16_t COUNT_IN_ZIP64 = 0xFFFF;
// A ZIP level 6 is zlib's default, what standard tools write unless asked otherwise.
constexpr int DEFAULT_DEFLATE_LEVEL = 6;
constexpr std::size_t PACK_CHUNK_SIZE = 256 * 1024;
// An entry this large might not fit 32-bit sizes once deflated (stored
// blocks add a few bytes per 64 KiB), so it carries 64-bit sizes.
constexpr std::uint64_t ZIP64_ENTRY_THRESHOLD = 0xF0000000;

// Little-endian fields appended to a record under construction.
class Record {
 public:
  Record& u16(std::uint16_t value) { return bytes(value, 2); }
  Record& u32(std::uint32_t value) { return bytes(value, 4); }
  Record& u64(std::uint64_t value) { return bytes(value, 8); }
  Record& text(const std::string& value) {
    data_ += value;
    return *this;
  }
  const std::string& data() const { return data_; }

 private:
  Record& bytes(std::uint64_t value, int count) {
    // Shifting makes the output independent of the host's byte order: u16(0x0102) appends 02, then
    // 01.
    for (int i = 0; i < count; ++i) data_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return *this;
  }
  std::string data_;
};

// What the central directory needs of one entry.
struct EntryRecord {
  std::string name;
  // The fields from here to `unix_mtime` and the attributes are set by describe(); checksum and
  // sizes stay zero until deflate_file has read the file.
  std::uint16_t flags = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t unix_mtime = 0;
  std::uint32_t external_attributes = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  // Position of the entry's local header, counted from the start of the archive.
  std::uint64_t offset = 0;
  // Decided before any byte of the entry is written. The local header, data descriptor and central
  // header must all follow it, or readers would misjudge the width of the size fields.
  bool zip64 = false;
};

bool has_non_ascii(const std::string& text) {
  // Iterates as unsigned char; with a signed char the comparison with 0x80 would never hold.
  for (unsigned char c : text) {
    if (c >= 0x80) return true;
  }
  return false;
}

// The MS-DOS time and date fields, in local time as archivers write them;
// times before 1980 (the format's epoch) become its first day.
void set_dos_time(EntryRecord& entry, std::time_t time) {
  std::tm local = platform::local_broken_down_time(time);
  // tm_year counts from 1900, so 80 is 1980. The replacement date packs to 33 (month 1, day 1)
  // with time 0.
  if (local.tm_year < 80) {
    local = std::tm{};
    local.tm_mday = 1;
    local.tm_year = 80;
  }
  // Seconds are kept in steps of two: 13:45:31 packs to 13*2048 + 45*32 + 15 = 28079 and reads
  // back as 13:45:30.
  entry.dos_time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  // tm_mon starts at 0 but the field at 1: 5 March 2024 packs to 44*512 + 3*32 + 5 = 22629.
  entry.dos_date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

// Unix mode of a regular file, as the external attributes of a ZIP entry
// record it (high 16 bits). A file from a system without permission modes is
// packed as readable by all and writable by its owner.
std::uint32_t unix_attributes(const platform::FileStatus& file) {
  constexpr std::uint32_t REGULAR_FILE_TYPE = 0100000;
  constexpr unsigned MODE_WITHOUT_PERMISSIONS = 0644;
  // Mode 0644 gives 0100644, which is 0x81A4, and shifted 0x81A40000.
  return (REGULAR_FILE_TYPE | file.permission_bits.value_or(MODE_WITHOUT_PERMISSIONS)) << 16;
}

// Time, mode and size of a file to pack, with one status call.
platform::FileStatus status_of(const fs::path& path) {
  std::error_code error;
  auto status = platform::file_status(path, error);
  // filesystem_error derives from std::runtime_error, so this still meets what write_zip_archive
  // promises to throw.
  if (!status) throw fs::filesystem_error("Cannot read file", path, error);
  return *status;
}

// A value of exactly 0xFFFFFFFF comes out unchanged but then reads as the marker, matching the >=
// tests that decide on ZIP64 fields.
std::uint32_t clamp32(std::uint64_t value) {
  return value >= SIZE_IN_ZIP64 ? SIZE_IN_ZIP64 : static_cast<std::uint32_t>(value);
}

struct ArchiveFileCloser {
  // The result of fclose is lost here, so this serves the failure path; finish() closes the file
  // itself to check it.
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes an archive strictly front to back: construct, add_file for each file, then finish once.
// Without finish there is no central directory and the output is not a usable archive. After an
// exception the writer must not be used further, since an entry may be half written.
class ZipStreamWriter {
 public:
  explicit ZipStreamWriter(const fs::path& archive_path)
      : path_text_(platform::generic_utf8(archive_path)), out_(platform::open_c_file(archive_path, "wb")) {
    if (!out_) fail(std::strerror(errno));
    // Must come before the first write to the stream. It gathers the many small headers into large
    // writes.
    std::setvbuf(out_.get(), nullptr, _IOFBF, PACK_CHUNK_SIZE);
  }

  void add_file(const fs::path& full, const std::string& name) {
    std::ifstream in(full, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + platform::generic_utf8(full));
    // Has to run before the local header is written, because it takes the current offset_ as the
    // entry's position.
    EntryRecord entry = describe(full, name);
    write_local_header(entry);
    deflate_file(in, full, entry);
    write_data_descriptor(entry);
    // Added only once header, data and descriptor are all out, so the directory lists complete
    // entries.
    entries_.push_back(std::move(entry));
  }

  void finish() {
    // Taken before the central headers move offset_ on; the difference afterwards is the
    // directory's size.
    const std::uint64_t directory_offset = offset_;
    for (const auto& entry : entries_) write_central_header(entry);
    const std::uint64_t directory_size = offset_ - directory_offset;
    write_end_records(directory_offset, directory_size);
    // fwrite may have reached only the buffer, so a full disk can appear as late as this flush.
    if (std::fflush(out_.get()) != 0 || std::ferror(out_.get())) fail("write failed");
    // Released before closing: fclose ends the stream even when it fails, and the deleter must not
    // close it a second time.
    std::FILE* file = out_.release();
    if (std::fclose(file) != 0) fail("write failed");
  }

 private:
  EntryRecord describe(const fs::path& full, const std::string& name) const {
    EntryRecord entry;
    entry.name = name;
    // Pure ASCII names have the same bytes in either encoding, so they go without the flag.
    entry.flags = FLAG_DATA_DESCRIPTOR | (has_non_ascii(name) ? FLAG_UTF8_NAME : 0);
    const platform::FileStatus file = status_of(full);
    const auto mtime = static_cast<std::time_t>(file.modified_seconds);
    set_dos_time(entry, mtime);
    entry.unix_mtime = static_cast<std::uint32_t>(mtime);
    entry.external_attributes = unix_attributes(file);
    // Based on the size at this moment; the file is read later and may differ, which deflate_file
    // checks.
    entry.zip64 = file.size >= ZIP64_ENTRY_THRESHOLD;
    entry.offset = offset_;
    return entry;
  }

  void write_local_header(const EntryRecord& entry) {
    Record extra;
    // The zeros are placeholders for the two 64-bit sizes. The field's presence tells readers that
    // the data descriptor has 64-bit sizes too.
    if (entry.zip64) extra.u16(ZIP64_EXTRA_ID).u16(16).u64(0).u64(0);
    // Five bytes of content: a flag byte whose lowest bit says a modification time is present,
    // then the time in four bytes.
    extra.u16(TIMESTAMP_EXTRA_ID).u16(5).text(std::string(1, '\1')).u32(entry.unix_mtime);
    Record header;
    header.u32(LOCAL_HEADER_SIGNATURE).u16(entry.zip64 ? VERSION_ZIP64 : VERSION_DEFAULT).u16(entry.flags);
    header.u16(METHOD_DEFLATE).u16(entry.dos_time).u16(entry.dos_date);
    // Checksum and sizes follow the data in its descriptor.
    header.u32(0).u32(entry.zip64 ? SIZE_IN_ZIP64 : 0).u32(entry.zip64 ? SIZE_IN_ZIP64 : 0);
    header.u16(static_cast<std::uint16_t>(entry.name.size())).u16(static_cast<std::uint16_t>(extra.data().size()));
    header.text(entry.name).text(extra.data());
    write(header.data());
  }

  void deflate_file(std::ifstream& in, const fs::path& full, EntryRecord& entry) {
    z_stream stream{};
    // Negative window bits ask for raw DEFLATE without zlib's header and trailer, the form a ZIP
    // entry holds.
    if (deflateInit2(&stream, DEFAULT_DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      fail("cannot start compression");
    }
    // Set up only after a successful init; it frees zlib's state on the throws below as well as on
    // return.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, deflateEnd);
    uLong crc = crc32(0, nullptr, 0);
    int flush = Z_NO_FLUSH;
    // A file of exactly 512 KiB takes three rounds: two full reads that do not yet hit the end,
    // then one of 0 bytes that sets eof and finishes the stream. An empty file takes one round and
    // still gets a valid DEFLATE end.
    while (flush != Z_FINISH) {
      in.read(input_.data(), static_cast<std::streamsize>(input_.size()));
      const auto count = static_cast<std::size_t>(in.gcount());
      // Only bad() is tested, because a short last read sets the fail bit as well.
      if (in.bad()) throw std::runtime_error("Cannot read " + platform::generic_utf8(full));
      crc = crc32(crc, reinterpret_cast<const Bytef*>(input_.data()), static_cast<uInt>(count));
      // Counts what was really read, so the recorded size fits the data even if the file changed
      // after its status was taken.
      entry.size += count;
      flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
      stream.next_in = reinterpret_cast<Bytef*>(input_.data());
      stream.avail_in = static_cast<uInt>(count);
      entry.compressed_size += drain(stream, flush);
    }
    entry.crc = static_cast<std::uint32_t>(crc);
    // The header already on disk promised 32-bit sizes, so an entry that outgrew them cannot be
    // switched to ZIP64 any more.
    if (!entry.zip64 && (entry.size >= SIZE_IN_ZIP64 || entry.compressed_size >= SIZE_IN_ZIP64)) {
      throw std::runtime_error("Cannot pack " + platform::generic_utf8(full) + ": it grew while it was packed");
    }
  }

  // Runs DEFLATE until it has taken all input (and, when finishing, written
  // its end); returns the bytes written.
  std::uint64_t drain(z_stream& stream, int flush) {
    std::uint64_t produced = 0;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output_.data());
      stream.avail_out = static_cast<uInt>(output_.size());
      const int result = deflate(&stream, flush);
      // Other results need no handling: if the output was filled exactly as the input ran out, the
      // next call merely reports that it could make no progress.
      if (result == Z_STREAM_ERROR) fail("compression failed");
      const std::size_t have = output_.size() - stream.avail_out;
      write(std::string_view(output_.data(), have));
      // A completely filled buffer may mean more output is waiting; space left over means DEFLATE
      // is done with this input.
      produced += have;
    } while (stream.avail_out == 0);
    return produced;
  }

  void write_data_descriptor(const EntryRecord& entry) {
    Record descriptor;
    descriptor.u32(DATA_DESCRIPTOR_SIGNATURE).u32(entry.crc);
    // The compressed size comes first here, whereas the ZIP64 field of the central header starts
    // with the uncompressed one.
    if (entry.zip64)
      descriptor.u64(entry.compressed_size).u64(entry.size);
    else
      descriptor.u32(static_cast<std::uint32_t>(entry.compressed_size)).u32(static_cast<std::uint32_t>(entry.size));
    write(descriptor.data());
  }

  void write_central_header(const EntryRecord& entry) {
    // Independent of the entry's own size: a 1 KiB file that starts 5 GiB into the archive needs a
    // 64-bit offset but keeps 32-bit sizes.
    const bool large_offset = entry.offset >= SIZE_IN_ZIP64;
    Record zip64;
    if (entry.zip64) zip64.u64(entry.size).u64(entry.compressed_size);
    // The field holds just the values whose 32-bit place carries the marker, in the fixed order
    // size, compressed size, offset; readers rely on that to tell them apart.
    if (large_offset) zip64.u64(entry.offset);
    Record extra;
    if (!zip64.data().empty())
      extra.u16(ZIP64_EXTRA_ID).u16(static_cast<std::uint16_t>(zip64.data().size())).text(zip64.data());
    extra.u16(TIMESTAMP_EXTRA_ID).u16(5).text(std::string(1, '\1')).u32(entry.unix_mtime);
    Record header;
    header.u32(CENTRAL_HEADER_SIGNATURE).u16(MADE_BY_UNIX);
    header.u16(entry.zip64 || large_offset ? VERSION_ZIP64 : VERSION_DEFAULT).u16(entry.flags).u16(METHOD_DEFLATE);
    header.u16(entry.dos_time).u16(entry.dos_date).u32(entry.crc);
    header.u32(entry.zip64 ? SIZE_IN_ZIP64 : static_cast<std::uint32_t>(entry.compressed_size));
    header.u32(entry.zip64 ? SIZE_IN_ZIP64 : static_cast<std::uint32_t>(entry.size));
    header.u16(static_cast<std::uint16_t>(entry.name.size())).u16(static_cast<std::uint16_t>(extra.data().size()));
    // The three zeros are the comment length, the disk number and the internal attributes. clamp32
    // yields the marker exactly when large_offset added the real offset above.
    header.u16(0).u16(0).u16(0).u32(entry.external_attributes).u32(clamp32(entry.offset));
    header.text(entry.name).text(extra.data());
    write(header.data());
  }

  void write_end_records(std::uint64_t directory_offset, std::uint64_t directory_size) {
    const std::uint64_t count = entries_.size();
    // One value out of range is enough; the 64-bit record then repeats all of them in full.
    if (count >= COUNT_IN_ZIP64 || directory_offset >= SIZE_IN_ZIP64 || directory_size >= SIZE_IN_ZIP64) {
      const std::uint64_t zip64_end_offset = offset_;
      Record zip64_end;
      // 44 is the length of what follows the length field itself: 2 + 2 + 4 + 4 and four 8-byte
      // numbers.
      zip64_end.u32(ZIP64_END_SIGNATURE).u64(44).u16(MADE_BY_UNIX).u16(VERSION_ZIP64).u32(0).u32(0);
      zip64_end.u64(count).u64(count).u64(directory_size).u64(directory_offset);
      // The locator must directly precede the end record, since readers find the end record first
      // and step back from it to reach the ZIP64 one.
      zip64_end.u32(ZIP64_LOCATOR_SIGNATURE).u32(0).u64(zip64_end_offset).u32(1);
      write(zip64_end.data());
    }
    // 70000 entries are written as 65535, which sends readers to the 64-bit count.
    const auto short_count = static_cast<std::uint16_t>(count >= COUNT_IN_ZIP64 ? COUNT_IN_ZIP64 : count);
    Record end;
    end.u32(END_SIGNATURE).u16(0).u16(0).u16(short_count).u16(short_count);
    end.u32(clamp32(directory_size)).u32(clamp32(directory_offset)).u16(0);
    write(end.data());
  }

  // Everything that goes into the file passes through here, which keeps offset_ equal to the
  // current position; a write that bypassed it would shift the recorded offsets.
  void write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_.get()) != bytes.size()) fail(std::strerror(errno));
    offset_ += bytes.size();
  }

  [[noreturn]] void fail(const std::string& detail) const {
    throw std::runtime_error("Cannot write ZIP archive " + path_text_ + ": " + detail);
  }

  std::string path_text_;
  std::unique_ptr<std::FILE, ArchiveFileCloser> out_;
  std::vector<EntryRecord> entries_;
  std::vector<char> input_ = std::vector<char>(PACK_CHUNK_SIZE);
  std::vector<char> output_ = std::vector<char>(PACK_CHUNK_SIZE);
  std::uint64_t offset_ = 0;
};

}  // namespace

void write_zip_archive(const fs::path& archive_path, const fs::path& root,
                       const std::vector<fs::path>& relative_files) {
  std::error_code ignored;
  // An older archive is gone from here on, even if packing then fails. A missing file is no error.
  fs::remove(archive_path, ignored);
  try {
    // Lives inside the try block, so unwinding closes the file before the handler removes it;
    // Windows could not remove it while open.
    ZipStreamWriter writer(archive_path);
    for (const auto& relative : relative_files) writer.add_file(root / relative, platform::generic_utf8(relative));
    writer.finish();
  } catch (...) {
    fs::remove(archive_path, ignored);
    throw;
  }
}

}  // namespace vyn_sync
