/*
 * Tests the SMB client against a real Samba server, looking at the results both through the client
 * and directly in the server's share folder. SmbClientTest gives each test a connected client and
 * a folder of its own; remote names a file for the client, on_disk names the same file locally.
 * Further fixtures run separate servers: one to ask about encryption, one whose log shows the
 * requests sent. The threaded tests use one client per thread and collect their results in
 * atomics, which are compared after the threads have been joined.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "support/file_helpers.hpp"
#include "support/samba_test.hpp"
#include "support/storage_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/storage/smb/smb_client.hpp"
#include "vyn_sync/storage/smb/smb_library.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::SambaServer;
using test_support::SambaTest;
using test_support::TempDir;

// A user smb.conf that would break every connection to the test server (it
// speaks SMB2 and newer only) if the client read it: the client must not.
class HostileUserConfiguration : public ::testing::Environment {
 public:
  // Runs before the first test and so before any client connects; HOME then keeps this value for
  // the whole process.
  void SetUp() override {
    fs::create_directories(home_.path() / ".smb");
    std::ofstream(home_.path() / ".smb" / "smb.conf")
        << "[global]\nclient max protocol = NT1\nclient min protocol = NT1\n";
    setenv("HOME", home_.path().c_str(), 1);
  }

 private:
  TempDir home_;
};
// Registration has to happen before the tests are run, which an initialiser at namespace scope
// ensures. GoogleTest owns the object and deletes it.
const auto* const hostile_configuration = ::testing::AddGlobalTestEnvironment(new HostileUserConfiguration);

// The chunks given, in order.
class ChunksOf : public ChunkSource {
 public:
  ChunksOf(std::initializer_list<std::string> chunks) : chunks_(chunks) {}
  // nullopt alone marks the end; an empty string is an ordinary chunk, and reading must go on
  // after it.
  std::optional<std::string> next() override {
    if (next_ == chunks_.size()) return std::nullopt;
    return chunks_[next_++];
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
};

// The source lives on this stack frame, so write_file has to be done with it when it returns.
void write_chunks(SmbClient& client, std::string_view path, std::initializer_list<std::string> chunks) {
  ChunksOf source(chunks);
  client.write_file(path, source);
}

class SmbClientTest : public SambaTest {
 protected:
  void SetUp() override {
    SambaTest::SetUp();
    // A skip in the base SetUp returns from that function only; without this check the code below
    // would run without a server.
    if (IsSkipped()) return;
    // The test folder is part of the location here, yet the paths given to the file operations
    // start at the share root, so remote adds the folder itself.
    client_ = std::make_unique<SmbClient>(server().unc("vyn", test_folder()), credentials(), server().port());
    client_->connect();
  }
  // Closes the connection after each test by destroying the client; reset on an empty pointer is
  // harmless, as after a skip.
  void TearDown() override { client_.reset(); }

  // Where a path of the test's folder lies on this machine.
  fs::path on_disk(const std::string& path = "") const { return server().share_dir() / test_folder() / path; }
  std::string remote(const std::string& path) const { return test_folder() + "/" + path; }

  std::unique_ptr<SmbClient> client_;
};

TEST_F(SmbClientTest, WritesReadsCopiesAndDeletesFiles) {
  // The empty chunk in the middle must not end the write, or "second" would be lost.
  write_chunks(*client_, remote("a/b/file.bin"), {"first ", "", "second"});
  EXPECT_TRUE(fs::is_directory(on_disk("a/b"))) << "both missing folders are created first";
  EXPECT_EQ(read_file(on_disk("a/b/file.bin")), "first second");

  EXPECT_EQ(client_->read_file(remote("a/b/file.bin")), "first second");
  // The twelve bytes arrive as 5, 5 and 2.
  EXPECT_EQ(client_->read_file(remote("a/b/file.bin"), 5), "first second") << "chunks smaller than the file";
  EXPECT_EQ(client_->read_file(remote("a/b/file.bin"), 1048576, 5), "first");
  // The limit of 5 is no multiple of the chunk size: after 2 and 2 only one more byte may be
  // taken.
  EXPECT_EQ(client_->read_file(remote("a/b/file.bin"), 2, 5), "first");

  TempDir local;
  // The local folders x and y do not exist yet and are created by the copy.
  client_->copy_file_to(remote("a/b/file.bin"), local / "x/y/copy.bin", 4);
  EXPECT_EQ(read_file(local / "x/y/copy.bin"), "first second");

  client_->delete_file(remote("a/b/file.bin"));
  EXPECT_FALSE(fs::exists(on_disk("a/b/file.bin")));
  EXPECT_TRUE(fs::is_directory(on_disk("a/b"))) << "folders stay";
}

TEST_F(SmbClientTest, OverwritingReplacesTheWholeFile) {
  write_chunks(*client_, remote("f.txt"), {"a much longer first content"});
  // Without truncation the old tail would remain, giving "shorth longer first content".
  write_chunks(*client_, remote("f.txt"), {"short"});
  EXPECT_EQ(read_file(on_disk("f.txt")), "short");
}

TEST_F(SmbClientTest, ReadsAtMostTheMaximum) {
  write_chunks(*client_, remote("long.txt"), {std::string(100, 'x')});
  EXPECT_EQ(client_->read_file(remote("long.txt"), 1048576, 26).size(), 26u);
  // A limit above the size is no error: reading stops at the end of the file after 100 bytes.
  EXPECT_EQ(client_->read_file(remote("long.txt"), 1048576, 1000).size(), 100u);
}

TEST_F(SmbClientTest, FileExistsOnlyForReadableFiles) {
  write_chunks(*client_, remote("dir/present.txt"), {"x"});
  EXPECT_TRUE(client_->file_exists(remote("dir/present.txt")));
  EXPECT_FALSE(client_->file_exists(remote("dir/missing.txt")));
  EXPECT_FALSE(client_->file_exists(remote("dir"))) << "a folder is not a file";
  // A missing parent folder also answers false instead of throwing.
  EXPECT_FALSE(client_->file_exists("no-such-folder/x"));
}

TEST_F(SmbClientTest, DeletingAMissingFileOrAFolderFails) {
  client_->ensure_directory(remote("folder"));
  // Caught by hand because the error code matters here, not just the type.
  try {
    client_->delete_file(remote("missing.txt"));
    ADD_FAILURE() << "deleted a missing file";
  } catch (const SmbError& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  // Deleting a file must not turn into removing a folder, even an empty one like this.
  EXPECT_THROW(client_->delete_file(remote("folder")), SmbError);
  EXPECT_TRUE(fs::is_directory(on_disk("folder")));
}

TEST_F(SmbClientTest, EnsureDirectoryAcceptsFoldersAndRefusesFiles) {
  client_->ensure_directory(remote("p/q/r"));
  client_->ensure_directory(remote("p/q/r"));  // existing: fine
  EXPECT_TRUE(fs::is_directory(on_disk("p/q/r")));
  client_->ensure_directory("");  // the share root: nothing to do

  write_chunks(*client_, remote("p/file"), {"x"});
  try {
    // p/file exists as a file in the middle of the path, so the call has to fail there with its
    // own code.
    client_->ensure_directory(remote("p/file/sub"));
    ADD_FAILURE() << "a file was taken for a folder";
  } catch (const SmbError& error) {
    EXPECT_EQ(error.code(), std::errc::not_a_directory);
  }
}

TEST_F(SmbClientTest, DotDotNeverLeavesTheShare) {
  // The .. parts are dropped, not resolved: the path becomes <folder>/escape.txt. Resolving the
  // last one would put the file in the share root instead.
  write_chunks(*client_, "../../" + test_folder() + "/../escape.txt", {"inside"});
  EXPECT_EQ(read_file(server().share_dir() / test_folder() / "escape.txt"), "inside");
  EXPECT_FALSE(fs::exists(server().share_dir().parent_path() / "escape.txt"));
  // Backslashes, the single dot and the trailing separator are normalised away, so this reaches
  // the same file.
  EXPECT_EQ(client_->read_file("\\" + test_folder() + "\\.\\escape.txt\\"), "inside");
}

TEST_F(SmbClientTest, NamesWithUrlCharactersArriveVerbatim) {
  // libsmbclient addresses files by URL, where # and % have a meaning; unescaped they would cut or
  // change the name.
  const std::string name = "Press Line #1 100% ü;x=y&@+.zap";  // what a file name may hold on a share
  write_chunks(*client_, remote("3/" + name), {"x"});
  EXPECT_TRUE(fs::exists(on_disk("3/" + name)));
  EXPECT_EQ(client_->read_file(remote("3/" + name)), "x");
}

TEST_F(SmbClientTest, StreamErrorPassesOnUnchanged) {
  test_support::BreakingChunkSource failing(2, 1024, "download broke");
  // The source's own text must come out of write_file, neither wrapped nor replaced by an SMB
  // error.
  try {
    client_->write_file(remote("partial.bin"), failing);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "download broke");
  }
  // The handle was closed: the file can be deleted (the storage's clean-up).
  client_->delete_file(remote("partial.bin"));
}

TEST_F(SmbClientTest, ValidateWritableLeavesNoTestFile) {
  client_->validate_writable();
  EXPECT_TRUE(fs::is_directory(on_disk()));
  // Checked before the nested client below adds a folder of its own here.
  EXPECT_TRUE(fs::is_empty(on_disk()));

  // Neither new nor folder exists yet; validate_writable has to create both before it can write
  // its probe.
  SmbClient nested(server().unc("vyn", test_folder() + "\\new\\folder"), credentials(), server().port());
  SmbClientScope scope(nested);
  // The separators around the probe name must not lead to another folder or to an invalid name.
  nested.validate_writable("\\probe.txt/");
  EXPECT_TRUE(fs::is_directory(on_disk("new/folder")));
  EXPECT_TRUE(fs::is_empty(on_disk("new/folder")));
}

TEST_F(SmbClientTest, FileOperationsNeedAConnection) {
  client_->close();
  EXPECT_FALSE(client_->is_connected());
  // Wrapped as functions so that one loop can check that they fail with the same message before
  // reaching the server.
  std::vector<std::function<void()>> operations = {
      [&] { client_->ensure_directory("x"); },
      [&] { write_chunks(*client_, "x", {"x"}); },
      [&] { client_->read_file("x"); },
      [&] { client_->file_exists("x"); },
      [&] { client_->copy_file_to("x", "/tmp/never"); },
      [&] { client_->delete_file("x"); },
      [&] { client_->validate_writable(); },
  };
  for (const auto& operation : operations) {
    try {
      operation();
      ADD_FAILURE() << "ran without a connection";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "SMB client is not connected");
    }
  }
  client_->connect();  // a closed client connects again
  // The answer false, rather than an exception, shows that the new connection works.
  EXPECT_TRUE(client_->file_exists("no") == false);
}

TEST_F(SmbClientTest, ScopeClosesAlsoWhenLeftByAnError) {
  SmbClient client(server().unc("vyn"), credentials(), server().port());
  try {
    // The scope connects in its constructor and closes in its destructor, so the client needs no
    // connect call of its own.
    SmbClientScope scope(client);
    EXPECT_TRUE(client.is_connected());
    // Throws because the file is missing, which unwinds the scope before the handler runs.
    client.read_file(remote("missing"));
  } catch (const SmbError&) {
  }
  EXPECT_FALSE(client.is_connected());
}

TEST_F(SmbClientTest, CopyOfAMissingFileLeavesNoLocalFile) {
  TempDir local;
  // An older local file must not survive a failed copy, where it could be taken for the fresh one.
  std::ofstream(local / "old.bin") << "stale";
  EXPECT_THROW(client_->copy_file_to(remote("missing.bin"), local / "old.bin"), SmbError);
  EXPECT_FALSE(fs::exists(local / "old.bin"));
}

TEST_F(SmbClientTest, DomainIsHandedOverApartFromTheUser) {
  // A stand-alone server accepts any domain for its own users; a user name
  // sent as "OTHER\user" in one piece would not be found.
  SmbClient client(server().unc("vyn"), SmbCredentials{server().user(), server().password(), "OTHER"}, server().port());
  // The scope lives only inside the macro's statement, so this connects and closes again.
  EXPECT_NO_THROW(SmbClientScope scope(client));
}

// Each row spoils one thing and leaves the rest valid, so the code can be traced to that cause. A
// wrong password and an unknown user give the same code.
TEST_F(SmbClientTest, ConnectFailuresCarryTheServersReason) {
  struct Case {
    const char* name;
    std::string unc;
    SmbCredentials credentials;
    std::uint16_t port;
    std::errc expected;
  } cases[] = {
      {"wrong password",
       server().unc("vyn"),
       {server().user(), "wrong", ""},
       static_cast<std::uint16_t>(server().port()),
       std::errc::permission_denied},
      {"unknown user",
       server().unc("vyn"),
       {"nobody-here", "pw", ""},
       static_cast<std::uint16_t>(server().port()),
       std::errc::permission_denied},
      {"missing share", server().unc("no-such-share"), credentials(), static_cast<std::uint16_t>(server().port()),
       std::errc::no_such_file_or_directory},
      {"unreachable server", server().unc("vyn"), credentials(), static_cast<std::uint16_t>(SambaServer::free_port()),
       std::errc::connection_refused},
  };
  for (const auto& c : cases) {
    // A new client per row, so no state from one failure reaches the next.
    SmbClient client(c.unc, c.credentials, c.port);
    try {
      client.connect();
      ADD_FAILURE() << c.name << ": connected";
    } catch (const SmbError& error) {
      EXPECT_EQ(error.code(), c.expected) << c.name << ": " << error.what();
      // A row needs a non-empty password: find returns 0 for an empty string, and this check would
      // then fail.
      EXPECT_EQ(std::string(error.what()).find(c.credentials.password), std::string::npos) << "password in message";
    }
    // A failed connect must leave the client closed, not half open.
    EXPECT_FALSE(client.is_connected()) << c.name;
  }
}

TEST_F(SmbClientTest, ConstructionParsesButDoesNotConnect) {
  // The location is parsed in the constructor, so a bad path fails before any network use.
  EXPECT_THROW(SmbClient("C:\\data"), InvalidArgument);
  SmbClient client("\\\\192.0.2.1\\never\\reached");  // a documentation address: no traffic expected
  EXPECT_FALSE(client.is_connected());
  EXPECT_EQ(client.location(), (SmbLocation{"192.0.2.1", "never", "reached"}));
  // 445 is the standard SMB port, used when none is given.
  EXPECT_EQ(client.port(), 445);
  EXPECT_FALSE(client.require_encryption());
}

// Opens 4 times 5 connections, up to four at a time, each used by the thread that made it.
TEST_F(SmbClientTest, SeveralThreadsUseSeveralClients) {
  constexpr int THREADS = 4;
  constexpr int FILES = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value; by reference the thread would read the loop variable while it
    // changes or after it is gone.
    threads.emplace_back([&, t] {
      try {
        for (int f = 0; f < FILES; ++f) {
          SmbClient client(server().unc("vyn"), credentials(), server().port());
          SmbClientScope scope(client);
          const auto path = remote("t" + std::to_string(t) + "/f" + std::to_string(f));
          // Length and letter depend on thread and file, so mixed-up data shows: t = 2 and f = 3
          // give 102003 times the letter c.
          const std::string content(100000 + t * 1000 + f, static_cast<char>('a' + t));
          write_chunks(client, path, {content.substr(0, 50000), content.substr(50000)});
          // Reads in pieces far smaller than the two chunks written, so one file takes many calls
          // that can interleave with other threads.
          if (client.read_file(path, 4096) != content) ++failures;
        }
      } catch (const std::exception& error) {
        // An exception leaving a thread function would end the whole program, so it is turned into
        // a test failure here.
        ADD_FAILURE() << error.what();
        ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// Other threads read the environment while SMB clients connect (the HTTP
// client reads proxy and certificate variables): HOME never changes under
// them once the library has read its configuration (the fixture's client).
TEST_F(SmbClientTest, HomeStaysWhileClientsConnectOnOtherThreads) {
  // Copied into a string, because the pointer from getenv may stop being valid once the
  // environment changes.
  const std::string home = std::getenv("HOME");
  std::atomic<bool> connecting{true};
  std::atomic<int> changes{0};
  std::thread reader([&] {
    while (connecting) {
      const char* now = std::getenv("HOME");
      // A missing variable counts as a change too; the null check must come before the comparison.
      if (!now || home != now) ++changes;
    }
  });
  std::vector<std::thread> connectors;
  for (int t = 0; t < 3; ++t) {
    connectors.emplace_back([&] {
      for (int round = 0; round < 10; ++round) {
        // Three threads open ten connections each while the reader keeps looking.
        SmbClient client(server().unc("vyn"), credentials(), server().port());
        SmbClientScope scope(client);
      }
    });
  }
  for (auto& connector : connectors) connector.join();
  // Cleared only after the connectors are done, so the reader covers all their work; left set, the
  // join below would never return.
  connecting = false;
  reader.join();
  EXPECT_EQ(changes.load(), 0);
}

// A server that accepts connections (the system completes them from the
// listen queue) and never answers a byte, as a hung NAS does.
class SilentServer {
 public:
  SilentServer() {
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0 and the system picks a free one; getsockname reads it
    // back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // accept is not called anywhere in this class: listen alone lets a client complete its TCP
    // connection and then wait.
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(socket_, 16) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("silent server: cannot listen");
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { shut(); }
  std::uint16_t port() const { return port_; }
  // Drops the queued connections: their callers fail at once.
  void shut() {
    // exchange leaves -1 behind, so the destructor does not close the descriptor a second time
    // after an explicit shut.
    if (socket_ >= 0) ::close(std::exchange(socket_, -1));
  }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

// A caller stuck on a server that never answers must cost only itself: two
// callers of a good server finish their work while it still waits.
// Disabled while network calls hold the library mutex (lock_for_network_call
// says why); it is the test of the parallel calls that are to replace it.
TEST_F(SmbClientTest, DISABLED_SilentServerHoldsOnlyItsOwnCaller) {
  SilentServer silent;
  std::atomic<bool> silent_returned{false};
  std::thread stuck([&] {
    try {
      SmbClient client(server().unc("vyn"), credentials(), silent.port());
      client.connect();
    } catch (const std::exception&) {
    }
    // Set after success and after failure alike: the flag says only that the call came back.
    silent_returned = true;
  });
  // The thread gives no sign of having entered connect, so the test relies on this delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stuck caller is inside its connect
  std::atomic<int> good_done{0};
  std::vector<std::thread> good;
  for (int t = 0; t < 2; ++t) {
    good.emplace_back([&, t] {
      try {
        // By name: both resolve it at the same time.
        SmbClient client("\\\\localhost\\vyn", credentials(), server().port());
        SmbClientScope scope(client);
        const auto path = remote("good" + std::to_string(t) + "/file");
        write_chunks(client, path, {"some", " bytes"});
        EXPECT_EQ(client.read_file(path), "some bytes");
        client.delete_file(path);
        // Reached only when write, read and delete have run without an exception, so 2 means both
        // callers got through.
        ++good_done;
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    });
  }
  for (auto& thread : good) thread.join();
  EXPECT_EQ(good_done.load(), 2);
  // Must be asked before shut, which lets the stuck caller return.
  EXPECT_FALSE(silent_returned.load()) << "the silent server answered or the good callers waited for it";
  // Frees the stuck caller; without it the join would wait on a connect that gets no answer.
  silent.shut();
  stuck.join();
}

TEST(SmbLibraryLoading, MissingLibraryIsADependencyError) {
  try {
    SmbLibrary::load("libsmbclient-not-installed.so.0");
    ADD_FAILURE() << "loaded";
  } catch (const SmbDependencyError& error) {
    EXPECT_NE(std::string(error.what()).find("SMB support needs the SMB client package installed"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("libsmbclient"), std::string::npos);
  }
  // libc does load, so this fails at the next step, the lookup of the SMB functions.
  EXPECT_THROW(SmbLibrary::load("libc.so.6"), SmbDependencyError) << "a library without the entry points";
}

// Encryption is the server's to report: a client that requires it gets an
// encrypted tree connection on a share that does not insist on one.
class SmbEncryptionTest : public SambaTest {
 protected:
  // Hides the base function of the same name, so the base set-up has to be called explicitly.
  static void SetUpTestSuite() {
    SambaTest::SetUpTestSuite();
    try {
      own_ = std::make_unique<SambaServer>();
    } catch (const test_support::SambaUnavailable&) {
    }
  }
  static void TearDownTestSuite() { own_.reset(); }

  // Asks the server, not the client; one encrypted tree connection to the share is enough for
  // true.
  static bool encrypted_connection_to(const std::string& share) {
    for (const auto& connection : own_->tree_connections()) {
      if (connection.at("service") == share && connection.at("encryption").at("degree") != "none") return true;
    }
    return false;
  }

  static inline std::unique_ptr<SambaServer> own_;
};

// The unencrypted client goes first and is closed before the second connects: an encrypted
// connection already open on the share would make the first check fail.
TEST_F(SmbEncryptionTest, RequirementReachesTheServer) {
  const SmbCredentials login{own_->user(), own_->password(), ""};
  SmbClient optional(own_->unc("vyn"), login, own_->port(), false);
  {
    SmbClientScope scope(optional);
    EXPECT_FALSE(encrypted_connection_to("vyn")) << own_->tree_connections().dump();
  }
  SmbClient required(own_->unc("vyn"), login, own_->port(), true);
  // Stays open while the server is asked, so that its connection can be listed.
  SmbClientScope scope(required);
  EXPECT_TRUE(encrypted_connection_to("vyn")) << own_->tree_connections().dump();
  required.validate_writable();

  // Not requiring it does not refuse a share that insists on it.
  SmbClient relaxed(own_->unc("secure"), login, own_->port(), false);
  SmbClientScope secure_scope(relaxed);
  relaxed.validate_writable();
}

// The CREATE requests each operation sends, as the server itself logs them
// (smbd at log level 10 writes one "create_file_unixpath: access_mask = ..."
// line per CREATE it executes).
class SmbCreateRequests : public ::testing::Test {
 protected:
  // One server for the whole suite, with a log detailed enough to hold the CREATE lines.
  static void SetUpTestSuite() {
    try {
      server_ = std::make_unique<SambaServer>(std::vector<std::string>{"log level=10"});
    } catch (const test_support::SambaUnavailable& unavailable) {
      // Kept for SetUp, which skips each test with this reason.
      skip_reason_ = unavailable.what();
    }
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << skip_reason_;
  }

  // The CREATE lines the server logged while `operation` ran.
  static std::vector<std::string> creates_of(const std::function<void()>& operation) {
    // The current size marks where the operation's own lines begin. The line count is right only
    // if no other client uses this server meanwhile.
    const auto start = fs::file_size(server_->log_file());
    operation();
    std::ifstream log(server_->log_file());
    log.seekg(static_cast<std::streamoff>(start));
    std::vector<std::string> creates;
    for (std::string line; std::getline(log, line);) {
      // Cuts off everything before access_mask, so the result starts with the fields themselves.
      if (auto at = line.find("create_file_unixpath: access_mask"); at != std::string::npos)
        creates.push_back(line.substr(at + std::strlen("create_file_unixpath: ")));
    }
    return creates;
  }

  static inline std::unique_ptr<SambaServer> server_;
  static inline std::string skip_reason_;
};

TEST_F(SmbCreateRequests, EachOperationSendsItsCreateFields) {
  SmbClient client(server_->unc("vyn"), {server_->user(), server_->password(), ""}, server_->port());
  // Connecting happens outside creates_of, so requests made by it are not counted for the first
  // case.
  client.connect();
  struct Case {
    const char* operation;
    std::function<void()> run;
    std::vector<std::string> fields;  // in every CREATE of the operation
    // The exact number: one request more or less fails, even when the fields match.
    std::size_t creates;
  };
  // The order matters: the folder made by the first case holds the file that the second writes,
  // the next two open and the last deletes.
  const std::vector<Case> cases = {
      {"create folder if missing",
       [&] { client.ensure_directory("creates"); },
       {"file_attributes = 0x10", "share_access = 0x3", "create_disposition = 0x2", "create_options = 0x1"},
       1},
      {"write file into an existing folder",
       [&] { write_chunks(client, "creates/file", {"bytes"}); },
       {"share_access = 0x1", "create_disposition = 0x5", "create_options = 0x40"},
       1},
      {"read file",
       [&] { (void)client.read_file("creates/file"); },
       {"share_access = 0x1", "create_disposition = 0x1", "create_options = 0x40"},
       1},
      {"file exists",
       [&] { (void)client.file_exists("creates/file"); },
       {"share_access = 0x1", "create_disposition = 0x1", "create_options = 0x40"},
       1},
      {"delete file (after the status query that refuses folders)",
       [&] { client.delete_file("creates/file"); },
       {"create_disposition = 0x1"},
       2},
  };
  for (const auto& c : cases) {
    auto creates = creates_of(c.run);
    std::string all;
    for (const auto& line : creates) all += "\n  " + line;
    EXPECT_EQ(creates.size(), c.creates) << c.operation << all;
    // Fields are searched as text within the line, so those not listed for a case are left
    // unchecked.
    for (const auto& line : creates)
      for (const auto& field : c.fields) EXPECT_NE(line.find(field), std::string::npos) << c.operation << all;
    std::cout << c.operation << ":" << all << "\n";
  }
}

}  // namespace
}  // namespace vyn_sync
