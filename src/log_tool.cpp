// sync-log-tool: support's half of encrypted logging.
//   keygen --public-key FILE --private-key FILE   make a key pair
//   decrypt --private-key FILE [LOG...]            print the records of log files
//                                                  (rotated ones oldest first) or stdin
// Exit status: 0 every record decrypted (a torn last line is reported but
// counts as none), 1 a line did not decrypt, a file could not be read or the
// key is unusable, 2 the command line was wrong.
#include <getopt.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vyn_sync/logging/encrypted_log_handler.hpp"
#include "vyn_sync/platform/file_modes.hpp"
#include "vyn_sync/util/release_version.hpp"
#include "vyn_sync/util/text.hpp"

namespace fs = std::filesystem;
using vyn_sync::X25519Key;

namespace {

constexpr int EXIT_USAGE = 2;

constexpr const char* USAGE =
    "usage: sync-log-tool keygen --public-key FILE --private-key FILE\n"
    "       sync-log-tool decrypt --private-key FILE [LOG_FILE...]\n"
    "       sync-log-tool --version\n"
    "\n"
    "decrypt prints the records of the log files, rotated ones oldest first, or of\n"
    "standard input, and reports on standard error each line that does not decrypt.\n"
    "A file whose last line was cut short (the service stopped or the disk filled\n"
    "while it was written) is reported as torn; that record is lost and counts as\n"
    "no failure.\n"
    "\n"
    "exit status: 0 every record decrypted; 1 a line did not decrypt, a file could\n"
    "not be read or the private key is unusable; 2 the command line was wrong.\n";

int usage() {
  std::cerr << USAGE;
  return EXIT_USAGE;
}

// Help that was asked for is a result, so it goes to standard output with status 0; usage() prints
// the same text as an error.
int help() {
  std::cout << USAGE;
  return 0;
}

// Throws when the file does not open; main turns that into a message and status 1.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces what the file held. The mode is set while the file is still empty, and the line feed
// added after the text is trimmed off again when decrypt reads the key.
void write_text(const fs::path& path, const std::string& text, unsigned mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  vyn_sync::platform::set_file_mode(path, mode);  // before the secret lands in it
  out << text << "\n";
  // Output is buffered, so a full disk may show only at the flush; without this check keygen would
  // report a key that was not fully written.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

int keygen(const std::string& public_path, const std::string& private_path) {
  X25519Key public_key{}, secret_key{};
  crypto_box_keypair(public_key.data(), secret_key.data());
  // The private key goes first: if it cannot be written, the exception leaves no new public key
  // behind that nobody could decrypt for. Mode 0600 lets only the owner read it, while the public
  // key is readable by everyone.
  write_text(private_path, vyn_sync::base64_encode(secret_key.data(), secret_key.size()), 0600);
  write_text(public_path, vyn_sync::base64_encode(public_key.data(), public_key.size()), 0644);
  sodium_memzero(secret_key.data(), secret_key.size());
  std::cout << "Public key written to " << public_path << " (install it as logging_public_key.b64)\n"
            << "Private key written to " << private_path << " (keep it with support only)\n";
  return 0;
}

// Rotated files first, oldest (highest suffix) first, the current file last.
int rotation_rank(const fs::path& path) {
  // Looks at the file name only, not its folder: "sync.log.3" ranks 3, while "sync.log" and names
  // without such a suffix rank 0 and so come last.
  static const std::regex suffix(R"(\.log\.(\d+)$)");
  std::smatch match;
  std::string name = path.filename().string();
  return std::regex_search(name, match, suffix) ? std::stoi(match[1]) : 0;
}

// Every line the service finished ends in a line feed; a last line without
// one is a record whose write was cut short, not a sign of a wrong key.
bool decrypt_stream(std::istream& in, const std::string& label, const X25519Key& public_key,
                    const X25519Key& secret_key) {
  bool all_ok = true;
  std::string line;
  // The count goes up for blank lines too, so the numbers in the messages match the file's own
  // lines.
  for (long number = 1; std::getline(in, line); ++number) {
    if (vyn_sync::trim(line).empty()) continue;
    auto record = vyn_sync::open_log_line(line, public_key, secret_key);
    // getline sets eof only when the input ends before a line feed, so in.eof() picks out an
    // unterminated last line. It is asked only after the record failed to open: a whole record
    // that merely lacks its line feed is still printed.
    if (record) {
      std::cout << *record << "\n";
    } else if (in.eof()) {
      std::cerr << label << ":" << number << ": last line is torn (its write was cut short); skipped\n";
    } else {
      // Only this case makes the result false, and the loop goes on, so one bad line does not hide
      // the records after it.
      all_ok = false;
      std::cerr << label << ":" << number << ": line does not decrypt with this key; skipped\n";
    }
  }
  return all_ok;
}

int decrypt(const std::string& private_path, std::vector<std::string> files) {
  auto secret = vyn_sync::base64_decode_strict(vyn_sync::trim(read_text(private_path)));
  // Must come before the copy below, which writes as many bytes as were decoded into an array of
  // fixed size.
  if (!secret || secret->size() != crypto_box_SECRETKEYBYTES) {
    std::cerr << "sync-log-tool: " << private_path << " is not a private key written by keygen\n";
    return 1;
  }
  X25519Key secret_key{}, public_key{};
  std::copy(secret->begin(), secret->end(), secret_key.begin());
  // The public key follows from the private one, so the user need not supply it, and the two
  // always match.
  crypto_scalarmult_base(public_key.data(), secret_key.data());
  bool all_ok = true;
  if (files.empty()) return decrypt_stream(std::cin, "<stdin>", public_key, secret_key) ? 0 : 1;
  // The sort is stable, so files of equal rank keep their command-line order. "sync.log",
  // "sync.log.1", "sync.log.2" are read as .2, .1 and then "sync.log".
  std::stable_sort(files.begin(), files.end(),
                   [](const std::string& a, const std::string& b) { return rotation_rank(a) > rotation_rank(b); });
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "sync-log-tool: cannot read " << file << "\n";
      // The other files are still read; the failure shows only in the exit status and the message.
      all_ok = false;
      continue;
    }
    // The call stands left of && on purpose: the other way round, one earlier failure would skip
    // every later file.
    all_ok = decrypt_stream(in, file, public_key, secret_key) && all_ok;
  }
  return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // libsodium must be initialised before any key is made or used, and argv[1] may be read only
  // once argc shows it is there.
  if (argc < 2 || sodium_init() < 0) return usage();
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") return help();
  if (command == "--version" || command == "version") {
    std::cout << "sync-log-tool " << vyn_sync::release_version() << "\n";
    return 0;
  }
  std::string public_path, private_path;
  static const option options[] = {{"public-key", required_argument, nullptr, 'p'},
                                   {"private-key", required_argument, nullptr, 'k'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
  // Starts option parsing after the program name and the command word.
  optind = 2;
  // An unknown option or a missing value comes back as a character not handled here and ends in
  // the usage error.
  for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
    if (c == 'p')
      public_path = optarg;
    else if (c == 'k')
      private_path = optarg;
    else if (c == 'h')
      return help();
    else
      return usage();
  }
  try {
    // An empty path means the option was not given; the command then matches neither branch and
    // falls through to usage() at the end, as an unknown command does.
    if (command == "keygen" && !public_path.empty() && !private_path.empty()) return keygen(public_path, private_path);
    if (command == "decrypt" && !private_path.empty()) {
      // After parsing, optind points at the first argument that is no option. With none left the
      // list is empty, and decrypt reads standard input.
      return decrypt(private_path, std::vector<std::string>(argv + optind, argv + argc));
    }
  } catch (const std::exception& error) {
    std::cerr << "sync-log-tool: " << error.what() << "\n";
    return 1;
  }
  return usage();
}
