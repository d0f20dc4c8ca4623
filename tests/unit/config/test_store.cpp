/*
 * Drives YamlSettingsStore against a real YAML file in a temporary directory, with an in-memory
 * credential store standing behind it so that tests can look at the secrets. A test seeds the file
 * as raw text or through a save, calls the store, then compares the loaded structs, the file as
 * Python's YAML reader types it, and the stored credentials. Within a test the file and the
 * credentials carry over from step to step, so the order of calls matters. Some cases add a log
 * file, a file size limit or several threads, and the last one runs without the in-memory store to
 * search the files left on disk.
 */
#include "vyn_sync/config/store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <thread>

#include "support/file_helpers.hpp"
#include "support/memory_credential_store.hpp"
#include "support/python_yaml.hpp"
#include "support/temp_dir.hpp"
#include "vyn_sync/config/api_endpoints.hpp"
#include "vyn_sync/config/protected_credentials.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync {
namespace {

using nlohmann::json;
using test_support::MemoryCredentialStore;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Credential store service names, spelled out here as literals, so a changed name in the store
// makes the lookups fail instead of changing along with it. Secrets saved under an old name would
// no longer be found.
const std::string BASE = "Sync Client/Sync Client";
const std::string SSO = BASE + "/SSO";
const std::string PASSWORD_AUTH = BASE + "/Password Auth";
const std::string SMB = BASE + "/SMB Network";

// The settings with an SMB share and its password.
SyncSettings on_network_share(SyncSettings settings, const std::string& network_password) {
  // Domain, user and path together form the account name of the SMB entry, here
  // CORP|smbuser|\\nas\share. Changing one of them also changes the key that the save test looks
  // up.
  settings.network_domain = "CORP";
  settings.network_username = "smbuser";
  settings.network_path = "\\\\nas\\share";
  settings.network_password = network_password;
  return settings;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  // Members are built in the order written: the paths need the directory, and the store needs both
  // the paths and the credentials. Reordering them would hand the store uninitialised values.
  TempDir dir;
  ServicePaths paths = ServicePaths::from_base_dir(dir.path());
  // Held by the fixture as well as handed to the store, so a test can seed a secret beforehand and
  // inspect what the store wrote afterwards.
  std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
  YamlSettingsStore store{SettingsStoreOptions{.credential_store = credentials, .service_paths = paths}};

  // Writes past the store, as an editor or another program would, so the text reaches the reader
  // without any normalising.
  void write_config(const std::string& yaml) { write_file(paths.config_path(), yaml); }
  std::string config_text() { return read_file(paths.config_path()); }
  // Scalars come back as a pair of Python type name and value, such as ["int", 15], while lists
  // and mappings keep their shape. That tells a quoted 'yes' (str) from a bare yes (bool), which a
  // comparison of values alone would miss.
  json config_as_python_reads_it() { return test_support::read_with_python_yaml(paths.config_path()); }
};

TEST_F(SettingsStoreTest, WithoutAFileLoadsTheDefaultsAndCreatesNothing) {
  SyncSettings expected;
  expected.api_url = DEFAULT_SYNC_API_URL;
  EXPECT_EQ(store.load(), expected);
  EXPECT_EQ(store.load_version_policy(), VersionPolicy{});
  EXPECT_EQ(store.load_selected_filters(), SelectedFilters{});
  EXPECT_FALSE(store.load_sso_auth().has_value());
  // Loading must not leave anything behind, neither a settings file with defaults nor a helper
  // file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Numbers fall back to 30 for text, null, booleans, lists and values out of range, while numeric
// text is trimmed and fractions are cut towards zero, so -2.5 gives -2. For text fields an
// unquoted no, 0 or null gives an empty string, yet the quoted '0' stays "0" because it is text.
// An explicit interval of 0 is kept and not taken for a missing value.
TEST_F(SettingsStoreTest, ValuesReadByTheReadingRules) {
  // Each row turns its field into a string, so integer and text settings can share one table.
  const struct {
    std::string yaml;
    std::function<std::string(const SyncSettings&)> field;
    std::string expected;
  } cases[] = {
      {"sync_interval: abc", [](auto& s) { return std::to_string(s.sync_interval); }, "30"},
      {"sync_interval: ~", [](auto& s) { return std::to_string(s.sync_interval); }, "30"},
      {"sync_interval: yes", [](auto& s) { return std::to_string(s.sync_interval); }, "30"},
      {"sync_interval: [5]", [](auto& s) { return std::to_string(s.sync_interval); }, "30"},
      {"sync_interval: '15'", [](auto& s) { return std::to_string(s.sync_interval); }, "15"},
      {"sync_interval: ' +15 '", [](auto& s) { return std::to_string(s.sync_interval); }, "15"},
      {"sync_interval: 15.9", [](auto& s) { return std::to_string(s.sync_interval); }, "15"},
      {"sync_interval: -2.5", [](auto& s) { return std::to_string(s.sync_interval); }, "-2"},
      {"sync_interval: 0x10", [](auto& s) { return std::to_string(s.sync_interval); }, "16"},
      {"sync_interval: 0", [](auto& s) { return std::to_string(s.sync_interval); }, "0"},
      {"sync_interval: 99999999999", [](auto& s) { return std::to_string(s.sync_interval); }, "30"},
      {"storage_type: '1'", [](auto& s) { return std::to_string(s.storage_type); }, "1"},
      {"local_path: no", [](auto& s) { return s.local_path; }, ""},
      {"local_path: 0", [](auto& s) { return s.local_path; }, ""},
      {"local_path: null", [](auto& s) { return s.local_path; }, ""},
      {"local_path: [a]", [](auto& s) { return s.local_path; }, ""},
      {"local_path: '0'", [](auto& s) { return s.local_path; }, "0"},
      {"local_path: 2024", [](auto& s) { return s.local_path; }, "2024"},
      {"local_path: /srv/sync data", [](auto& s) { return s.local_path; }, "/srv/sync data"},
      {"username: '  operator '", [](auto& s) { return s.username; }, "operator"},
      {"auth_mode: ' password '", [](auto& s) { return s.auth_mode; }, "password"},
      {"api_url: https://api.other.example.com///", [](auto& s) { return s.api_url; }, "https://api.other.example.com"},
      {"api_url: '  '", [](auto& s) { return s.api_url; }, DEFAULT_SYNC_API_URL},
  };
  // The file is replaced behind the store's back in each round, so these checks also depend on
  // load() reading the file again instead of answering from an earlier load.
  for (const auto& c : cases) {
    write_config(c.yaml + "\n");
    EXPECT_EQ(c.field(store.load()), c.expected) << c.yaml;
  }
}

TEST_F(SettingsStoreTest, ReadsAHandWrittenYaml11File) {
  write_config(R"(# written by hand
history_selected_project_ids: [" a", a, "", b, 7, ~]
history_selected_vendor_ids:
  - &vendor v1
  - *vendor
history_sync_all_projects: on
history_active_filter: ''
history_version_policy: newest
history_last_n_versions: 0
history_delete_older_versions: yes
history_updated_after_time_utc: 2024-05-01T00:00:00Z
history_favorite_project_ids: "not a list"
username: operator
storage_type: 1
network_path: \\nas\share
)");
  auto policy = store.load_history_sync_policy();
  // Items are trimmed, blanks and nulls dropped, repeats removed with the first one's place kept,
  // and the number 7 becomes text. So " a", a, "", b, 7, ~ ends as a, b, 7.
  EXPECT_EQ(policy.selected_project_ids, (std::vector<std::string>{"a", "b", "7"}));
  // The alias expands to the same v1 as its anchor, and the repeat is then dropped like any other.
  EXPECT_EQ(policy.selected_vendor_ids, std::vector<std::string>{"v1"});
  EXPECT_TRUE(policy.selected_group_ids.empty());
  EXPECT_TRUE(policy.sync_all_projects);
  EXPECT_EQ(policy.active_filter, "none");
  // An unknown policy name falls back to "all", and the count of 0 below is raised to 1, the
  // smallest value accepted.
  EXPECT_EQ(policy.version_policy, "all");
  EXPECT_EQ(policy.last_n_versions, 1);
  EXPECT_TRUE(policy.delete_older_versions);
  // YAML 1.1 types this unquoted value as a timestamp, but the setting must return the characters
  // as written, not a reformatted date.
  EXPECT_EQ(policy.updated_after_time_utc, "2024-05-01T00:00:00Z");
  // A single text where a list belongs gives an empty list; it is not wrapped into a list of one.
  EXPECT_TRUE(store.load_favorite_project_ids().empty());
  auto settings = store.load();
  EXPECT_EQ(settings.username, "operator");
  EXPECT_EQ(settings.storage_type, static_cast<int>(StorageType::NETWORK));
  // Backslashes have no special meaning in an unquoted YAML scalar, so both leading ones survive.
  // The doubling here is only C++ escaping.
  EXPECT_EQ(settings.network_path, "\\\\nas\\share");
}

TEST_F(SettingsStoreTest, VersionPolicyIsNormalisedOnSaveAndOnRead) {
  store.save_version_policy(" last_n ", 0, true, " 2024-05-01T00:00:00Z ");
  EXPECT_EQ(store.load_version_policy(), (VersionPolicy{"last_n", 1, true, "2024-05-01T00:00:00Z"}));
  // The flag and the time are left out of this call and fall back to false and empty, so the
  // values of the previous save do not linger. The count of 7 is stored although the policy
  // becomes "all".
  store.save_version_policy("newest", 7);
  EXPECT_EQ(store.load_version_policy(), (VersionPolicy{"all", 7, false, ""}));
  // Written by hand, so the raising of -4 to 1 has to happen on reading; the save path never saw
  // this value.
  write_config("history_version_policy: updated_after_time\nhistory_last_n_versions: -4\n");
  EXPECT_EQ(store.load_version_policy(), (VersionPolicy{"updated_after_time", 1, false, ""}));
}

TEST_F(SettingsStoreTest, SelectedFiltersAreCleanedAndKeepTheirTypes) {
  // The third list stays empty and must still be written as an empty list, while the blank filter
  // name becomes "none".
  store.save_selected_filters({" a", "a", "", "b"}, {"yes", "123"}, {}, {" g "}, true, "   ");
  store.save_favorite_project_ids({"f", " f ", "0x10"});
  auto filters = store.load_selected_filters();
  EXPECT_EQ(filters.selected_project_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(filters.selected_vendor_ids, (std::vector<std::string>{"yes", "123"}));
  EXPECT_EQ(filters.selected_group_ids, std::vector<std::string>{"g"});
  EXPECT_TRUE(filters.sync_all_projects);
  EXPECT_EQ(filters.active_filter, "none");
  EXPECT_EQ(store.load_favorite_project_ids(), (std::vector<std::string>{"f", "0x10"}));

  // The store reading its own file back would not show a lost quote, so the types are checked from
  // outside: written bare, yes would be a boolean, and 123 and 0x10 would be integers.
  auto read = config_as_python_reads_it();
  EXPECT_EQ(read["history_selected_vendor_ids"], json::parse(R"([["str", "yes"], ["str", "123"]])"));
  EXPECT_EQ(read["history_selected_ide_config_ids"], json::array());
  EXPECT_EQ(read["history_sync_all_projects"], json::parse(R"(["bool", true])"));
  EXPECT_EQ(read["history_favorite_project_ids"], json::parse(R"([["str", "f"], ["str", "0x10"]])"));
}

TEST_F(SettingsStoreTest, SavedTextsReadBackAsTextByAStandardYaml11ReaderAndByTheStore) {
  // Texts that change type when written bare (yes, ~, 0x10, 12:30), clash with YAML syntax (#1, -
  // x, a colon followed by a blank), or lose something at the edges, such as a leading blank or an
  // empty string.
  const std::vector<std::string> texts = {"yes",
                                          "no",
                                          "on",
                                          "off",
                                          "~",
                                          "null",
                                          "123",
                                          "0x10",
                                          "1e3",
                                          "J\xC3\xBCrgen M\xC3\xBCller \xE6\x97\xA5\xE6\x9C\xAC",
                                          "C:\\sync: data",
                                          " leading blank",
                                          "#1",
                                          "- x",
                                          "2024-05-01",
                                          "12:30",
                                          "",
                                          "'quoted'"};
  const std::vector<std::pair<const char*, std::string SyncSettings::*>> fields = {
      {"local_path", &SyncSettings::local_path},         {"network_path", &SyncSettings::network_path},
      {"network_domain", &SyncSettings::network_domain}, {"network_username", &SyncSettings::network_username},
      {"cloud_site", &SyncSettings::cloud_site},         {"cloud_library", &SyncSettings::cloud_library},
  };
  // Each round places six consecutive texts in the six fields, so the 18 texts take three rounds;
  // the second starts with "123" in local_path. The modulo only matters once the number of texts
  // is no longer a multiple of six.
  for (size_t first = 0; first < texts.size(); first += fields.size()) {
    SyncSettings settings;
    settings.sync_interval = 15;
    for (size_t i = 0; i < fields.size(); ++i) settings.*fields[i].second = texts[(first + i) % texts.size()];
    store.save(settings);

    auto read = config_as_python_reads_it();
    auto loaded = store.load();
    for (const auto& [key, field] : fields) {
      EXPECT_EQ(read[key], json::array({"str", settings.*field})) << key << "\n" << config_text();
      // These fields must return exactly what was saved. The leading blank has to survive here,
      // unlike in username, which load() trims.
      EXPECT_EQ(loaded.*field, settings.*field) << key;
    }
    EXPECT_EQ(read["sync_interval"], json::array({"int", 15}));
    EXPECT_EQ(read["storage_type"], json::array({"int", 0}));
  }
}

TEST_F(SettingsStoreTest, UnknownKeysSurviveEverySaveWithTheirTypesAndKeysAreSorted) {
  // The prefixes put unknown keys before, between and after the known ones, so the sort check
  // below covers a mix of both. Their values take in a nested mapping, a hexadecimal number, a
  // date, a null and a list of mixed types.
  write_config(R"(zz_front_end_theme: dark
aa_window: {width: 800, maximised: no}
mm_hex: 0x1F
mm_since: 2024-05-01
mm_nothing: ~
mm_list: [1, two, yes]
username: operator
)");
  // Four different writers follow one another, each rewriting the file from what it reads, so a
  // key dropped by one of them would be missing at the end.
  SyncSettings settings = store.load();
  settings.local_path = "/data";
  store.save(settings);
  store.save_selected_filters({"p"});
  store.save_sso_auth("operator", "https://api.sync.example.com", "id", "refresh");
  store.clear_authentication();

  auto read = config_as_python_reads_it();
  EXPECT_EQ(read["zz_front_end_theme"], json::parse(R"(["str", "dark"])"));
  EXPECT_EQ(read["aa_window"], json::parse(R"({"width": ["int", 800], "maximised": ["bool", false]})"));
  EXPECT_EQ(read["mm_hex"], json::parse(R"(["int", 31])"));
  EXPECT_EQ(read["mm_since"], json::parse(R"(["date", "2024-05-01"])"));
  EXPECT_EQ(read["mm_nothing"], json::parse(R"(["NoneType", null])"));
  EXPECT_EQ(read["mm_list"], json::parse(R"([["int", 1], ["str", "two"], ["bool", true]])"));
  EXPECT_EQ(read["local_path"], json::parse(R"(["str", "/data"])"));

  std::vector<std::string> top_level_keys;
  std::istringstream lines(config_text());
  for (std::string line; std::getline(lines, line);) {
    // A top-level key is a line that starts with neither a blank nor a dash. The dash has to be
    // excluded because list items are written at the same column as their key.
    if (!line.empty() && line[0] != ' ' && line[0] != '-') top_level_keys.push_back(line.substr(0, line.find(':')));
  }
  EXPECT_TRUE(std::is_sorted(top_level_keys.begin(), top_level_keys.end())) << config_text();
  // Guards the line scan above: had it missed a key or taken some other line for one, its count
  // would differ from the number of keys Python parsed.
  EXPECT_EQ(top_level_keys.size(), read.size());
}

// The first load() is what moves the password: it stores it under the user name and rewrites the
// file without it. The later loads can therefore only get it from the credential store, and the
// other settings must have survived that rewrite.
TEST_F(SettingsStoreTest, APlaintextPasswordMovesIntoTheCredentialStoreOnce) {
  write_config("username: operator\npassword: old plaintext\nlocal_path: /data\n");
  EXPECT_EQ(store.load().password, "old plaintext");
  EXPECT_EQ(credentials->get_password(BASE, "operator"), "old plaintext");
  EXPECT_EQ(config_text().find("old plaintext"), std::string::npos);
  EXPECT_EQ(store.load().local_path, "/data");
  EXPECT_EQ(store.load().password, "old plaintext");
}

TEST_F(SettingsStoreTest, SsoModeReadsNoLoginPassword) {
  // A password is available on purpose: the empty result must come from the sign-in mode, not from
  // a missing entry.
  credentials->set_password(BASE, "operator", "stored");
  write_config("username: operator\nauth_mode: sso\n");
  EXPECT_EQ(store.load().password, "");
}

// A mode given in the record wins. Without one, a password selects "password", and without either
// the mode already in the file stays. So sso in the file with an empty mode and "pw" becomes
// "password", while password in the file with nothing given stays as it is.
TEST_F(SettingsStoreTest, SaveDecidesTheAuthModeAndStoresSecretsOutsideTheFile) {
  const struct {
    std::string before, record_mode, password, after;
  } cases[] = {
      {"password", "sso", "pw", "sso"},
      {"sso", "", "pw", "password"},
      {"sso", "custom", "", "custom"},
      {"password", "", "", "password"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    // Rounds with an earlier mode also start with a plaintext password in the file, which save()
    // has to remove rather than carry along as an unknown key.
    write_config(c.before.empty() ? "{}\n" : "auth_mode: " + c.before + "\npassword: plain\n");
    SyncSettings settings;
    settings.username = "operator";
    settings.auth_mode = c.record_mode;
    settings.password = c.password;
    store.save(on_network_share(settings, "smb secret"));

    EXPECT_EQ(store.load().auth_mode, c.after) << c.before << "/" << c.record_mode;
    // The search also matches any longer key ending in password:, such as network_password:, so
    // the share's password is covered too.
    EXPECT_EQ(config_text().find("password:"), std::string::npos);
    // The third round saves an empty password after the second stored "pw", so the old entry must
    // not stay readable. The "plain" from the file must not take its place either.
    EXPECT_EQ(credentials->get_password(BASE, "operator"), c.password);
  }
  EXPECT_EQ(credentials->get_password(SMB, "CORP|smbuser|\\\\nas\\share"), "smb secret");
  EXPECT_EQ(store.load().network_password, "smb secret");
}

TEST_F(SettingsStoreTest, SsoSignInIsValidatedInOrderAndWritesNothingWhenRejected) {
  // In the first two rows the later fields are blank as well, so the message shows which check ran
  // first. The URL " / " counts as missing because nothing is left once blanks and trailing
  // slashes are stripped.
  const struct {
    std::string username, api_url, id_token, message;
  } cases[] = {
      {" ", "", "", "username is required"},
      {"operator", " / ", "", "api_url is required"},
      {"operator", "https://api.sync.example.com", "  ", "id_token is required"},
  };
  for (const auto& c : cases) {
    try {
      store.save_sso_auth(c.username, c.api_url, c.id_token, "refresh");
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const InvalidArgument& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // The checks have to come before any write: a rejected sign-in must not even create the settings
  // file, nor leave one of its tokens stored.
  EXPECT_FALSE(std::filesystem::exists(paths.config_path()));
  EXPECT_TRUE(credentials->secrets().empty());
}

TEST_F(SettingsStoreTest, SsoRecordRoundTripKeepsAnEarlierRefreshToken) {
  write_config("password: plain\n");
  auto settings = store.save_sso_auth(" operator ", "https://api.sync.example.com//", " id-1 ", "refresh-1",
                                      "2030-01-01T00:00:00Z", "AzureAD");
  EXPECT_EQ(settings.username, "operator");
  EXPECT_EQ(settings.api_url, "https://api.sync.example.com");
  EXPECT_EQ(settings.auth_mode, "sso");
  EXPECT_FALSE(config_as_python_reads_it().contains("password"));

  // An empty refresh token means that none was issued this time, so refresh-1 is kept. The
  // identity provider is treated differently: left out here, it is cleared instead of staying
  // AzureAD.
  store.save_sso_auth("operator", "https://api.sync.example.com", "id-2", "", "2030-02-01T00:00:00Z");
  EXPECT_EQ(store.load_sso_auth(),
            (AuthRecord{"operator", "https://api.sync.example.com", "id-2", "refresh-1", "2030-02-01T00:00:00Z", ""}));
  // Token accounts are built as URL|user name|field from the normalised values. A trailing slash
  // or blank left in them would lead to a different entry.
  EXPECT_EQ(credentials->get_password(SSO, "https://api.sync.example.com|operator|id_token"), "id-2");
  // The password record exists because a user and a URL are configured, but the SSO token must not
  // show up in it; the two kinds of sign-in keep their tokens apart.
  EXPECT_FALSE(store.load_password_auth().value().id_token.size());
}

// Password sign-in leaves an old plaintext password for the migration of the
// reload; SSO sign-in removes it, and in SSO mode no login password is read.
TEST_F(SettingsStoreTest, PasswordSignInMigratesAPlaintextPasswordAndSsoSignInDropsIt) {
  write_config("password: plain\n");
  // The file names no user yet, so the old password has no account to be stored under until this
  // sign-in supplies "operator".
  auto settings =
      store.save_password_auth("operator", "https://api.sync.example.com/", "id", "refresh", "2030-01-01T00:00:00Z");
  EXPECT_EQ(settings.password, "plain");
  EXPECT_EQ(credentials->get_password(BASE, "operator"), "plain");
  EXPECT_EQ(store.load_password_auth(),
            (AuthRecord{"operator", "https://api.sync.example.com", "id", "refresh", "2030-01-01T00:00:00Z", ""}));
  EXPECT_EQ(store.load().auth_mode, "password");
  // The record is looked up for the settings passed in, not for those in the file, and without a
  // user name there is none.
  EXPECT_FALSE(store.load_password_auth(SyncSettings{}).has_value());

  // Removes the entry that the first half migrated; otherwise the check for an empty login
  // password below would find "plain" from there.
  credentials->delete_password(BASE, "operator");
  write_config("password: plain\n");
  EXPECT_EQ(store.save_sso_auth("operator", "https://api.sync.example.com", "id", "").password, "");
  EXPECT_EQ(credentials->get_password(BASE, "operator"), "");
  EXPECT_FALSE(config_as_python_reads_it().contains("password"));
}

TEST_F(SettingsStoreTest, ClearingAuthenticationKeepsEveryOtherSetting) {
  SyncSettings settings;
  settings.username = "operator";
  settings.password = "login secret";
  settings.local_path = "/data";
  settings.api_url = "https://api.sync.example.com";
  store.save(settings);
  store.save_selected_filters({"p1"});
  // Both kinds of sign-in are stored one after the other, so clearing has to remove the tokens and
  // expiry keys of both, not just those of the mode in use.
  store.save_sso_auth("operator", "https://api.sync.example.com", "sso-id", "sso-refresh", "soon", "idp");
  store.save_password_auth("operator", "https://api.sync.example.com", "pw-id", "pw-refresh", "later");

  auto cleared = store.clear_authentication();
  EXPECT_EQ(cleared.username, "");
  EXPECT_EQ(cleared.local_path, "/data");
  EXPECT_EQ(cleared.api_url, "https://api.sync.example.com");
  EXPECT_EQ(store.load_selected_filters().selected_project_ids, std::vector<std::string>{"p1"});
  auto read = config_as_python_reads_it();
  for (const char* key :
       {"username", "auth_mode", "sso_expires_at", "sso_identity_provider", "password_auth_expires_at", "password"}) {
    EXPECT_FALSE(read.contains(key)) << key;
  }
  EXPECT_TRUE(credentials->secrets().empty());
}

// The deployment stays so that the history kept by sign-out still belongs to
// the configured one; a file that named none stays empty.
TEST_F(SettingsStoreTest, ResetAfterLogoutKeepsOnlyTheDeploymentAndNoSecret) {
  const std::string test_deployment = "https://api.test.example.com";
  SyncSettings settings;
  settings.username = "operator";
  settings.password = "login secret";
  settings.api_url = test_deployment + "/";
  // Adds the share's password to the login password, so the empty credential store at the end
  // shows that sign-out drops this one too.
  store.save(on_network_share(settings, "smb secret"));
  store.save_password_auth("operator", test_deployment, "pw-id", "pw-refresh");
  store.save_favorite_project_ids({"p"});

  auto reset = store.reset_after_logout();
  SyncSettings defaults;
  defaults.api_url = test_deployment;
  EXPECT_EQ(reset, defaults);
  EXPECT_EQ(config_as_python_reads_it(), json::parse(R"({"api_url": ["str", "https://api.test.example.com"]})"));
  EXPECT_TRUE(credentials->secrets().empty());

  // The default URL filled in on loading must not be written back as if it had been configured, so
  // the file ends up as an empty mapping.
  write_config("username: operator\n");
  store.reset_after_logout();
  EXPECT_EQ(config_text(), "{}\n");
}

TEST_F(SettingsStoreTest, ADamagedFileIsLoggedAndReadAsEmptyThenRewritten) {
  // The store is never handed the logger, so it must exist before load() for the message to land
  // in it. Encryption is off because the test searches the log as plain text.
  LoggingManager log("sync_client", dir / "logs", LogLevel::debug, 100, 5, /*encrypted=*/false);
  std::filesystem::path log_path = log.get_log_file_path();
  // The unclosed list makes the whole document unreadable, so even the valid username line before
  // it is lost. The password stands in the file to show that the error message does not quote its
  // content.
  write_config("username: operator\npassword: hunter2\nlocal_path: [unclosed\n");
  auto settings = store.load();
  EXPECT_EQ(settings.username, "");
  EXPECT_EQ(settings.sync_interval, 30);
  store.save_favorite_project_ids({"p"});
  // Closed before reading, so that no message is still on its way to the file.
  log.close();

  auto log_text = read_file(log_path);
  EXPECT_NE(log_text.find("Failed to load YAML settings from " + paths.config_path().string()), std::string::npos);
  EXPECT_NE(log_text.find("YamlError"), std::string::npos) << log_text;
  EXPECT_EQ(log_text.find("hunter2"), std::string::npos);
  EXPECT_EQ(config_as_python_reads_it(), json::parse(R"({"history_favorite_project_ids": [["str", "p"]]})"));
}

// The copies kept beside the settings file, by name.
std::vector<std::filesystem::path> kept_copies(const ServicePaths& paths) {
  std::vector<std::filesystem::path> copies;
  for (const auto& entry : std::filesystem::directory_iterator(paths.config_path().parent_path())) {
    if (entry.path().filename().string().starts_with("config.yaml.unreadable-")) copies.push_back(entry.path());
  }
  // Directory iteration has no defined order, so the names are sorted to give a stable result.
  std::sort(copies.begin(), copies.end());
  return copies;
}

// A file the reader refuses (nested beyond the bound, aliases expanding past
// it) reads as empty without bringing the service down, and the next save
// keeps it beside the new file first.
TEST_F(SettingsStoreTest, AHostileFileReadsAsEmptyAndIsKeptBesideTheNextSave) {
  // Each further letter lists the previous one nine times: a holds 9 values, b 81, and i reaches
  // 9^9, about 387 million, from a few hundred bytes.
  std::string aliases = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char name = 'b'; name <= 'i'; ++name) {
    aliases += std::string(1, name) + ": &" + name + " [";
    for (int i = 0; i < 9; ++i) aliases += std::string(i ? ", *" : "*") + static_cast<char>(name - 1);
    aliases += "]\n";
  }
  const std::vector<std::string> hostile = {
      "username: operator\nwindow: " + std::string(15000, '[') + std::string(15000, ']') + "\n",
      "username: operator\n" + aliases,
  };
  for (const auto& text : hostile) {
    // Copies and logs of the previous round are removed first; otherwise the count of one copy and
    // the log searches could be met by old files.
    for (const auto& copy : kept_copies(paths)) std::filesystem::remove(copy);
    std::filesystem::remove_all(dir / "logs");
    LoggingManager log("sync_client", dir / "logs", LogLevel::debug, 100, 5, /*encrypted=*/false);
    std::filesystem::path log_path = log.get_log_file_path();
    write_config(text);
    EXPECT_EQ(store.load().username, "");
    store.save_favorite_project_ids({"p"});
    store.save_favorite_project_ids({"q"});  // the file now reads whole: no second copy
    log.close();

    auto copies = kept_copies(paths);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), text);
    EXPECT_EQ(config_as_python_reads_it(), json::parse(R"({"history_favorite_project_ids": [["str", "q"]]})"));
    auto log_text = read_file(log_path);
    EXPECT_NE(log_text.find("Failed to load YAML settings from "), std::string::npos);
    EXPECT_NE(log_text.find("Kept a copy of the settings file that could not be read whole as " + copies[0].string()),
              std::string::npos);
  }
}

// Values a standard YAML 1.1 reader accepts but this one does not read cost
// only their own keys: the user name and paths stay, and the file as it was
// is kept beside the next save.
TEST_F(SettingsStoreTest, TaggedValuesUnderUnknownKeysLeaveEveryOtherSettingInPlace) {
  const std::string text = R"(username: operator
local_path: /data
front_end_icon: !!binary aGVsbG8=
front_end_tags: !!set {a, b}
front_end_order: !!omap [{a: 1}, {b: 2}]
sync_interval: 15
)";
  write_config(text);
  // Confirms that Python accepts this text. Otherwise the keys left out below could simply be down
  // to a malformed file.
  ASSERT_EQ(config_as_python_reads_it()["username"], json::parse(R"(["str", "operator"])"));  // a valid file
  LoggingManager log("sync_client", dir / "logs", LogLevel::debug, 100, 5, /*encrypted=*/false);
  std::filesystem::path log_path = log.get_log_file_path();
  auto settings = store.load();
  EXPECT_EQ(settings.username, "operator");
  EXPECT_EQ(settings.local_path, "/data");
  EXPECT_EQ(settings.sync_interval, 15);
  settings.network_domain = "CORP";
  // The new file is written without the three keys that could not be read, so the copy checked
  // below is the only place where they survive.
  store.save(settings);
  log.close();

  auto read = config_as_python_reads_it();
  EXPECT_EQ(read["username"], json::parse(R"(["str", "operator"])"));
  EXPECT_EQ(read["local_path"], json::parse(R"(["str", "/data"])"));
  EXPECT_EQ(read["network_domain"], json::parse(R"(["str", "CORP"])"));
  auto copies = kept_copies(paths);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), text);
  EXPECT_TRUE(std::regex_match(copies[0].filename().string(), std::regex(R"(config\.yaml\.unreadable-\d{8}T\d{6}Z)")));
  auto log_text = read_file(log_path);
  for (auto key : {"front_end_icon", "front_end_tags", "front_end_order"}) {
    EXPECT_NE(log_text.find(std::string("Settings key ") + key + " left out"), std::string::npos) << key;
  }
}

// Runs `write` with files limited to `max_bytes`, so a write past it fails as
// on a full disk.
void with_file_size_limit(rlim_t max_bytes, const std::function<void()>& write) {
  // Both the limit and the signal handling belong to the whole process, so they are put back on
  // either way out. Left in place, they would make later, unrelated writes fail.
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns an error that the store can report.
  auto previous_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit limited = previous;
  // Only the soft limit is lowered. An unprivileged process can raise it again up to the hard
  // limit, but could not undo a lowered hard limit.
  limited.rlim_cur = max_bytes;
  setrlimit(RLIMIT_FSIZE, &limited);
  try {
    write();
  } catch (...) {
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previous_handler);
    throw;
  }
  setrlimit(RLIMIT_FSIZE, &previous);
  signal(SIGXFSZ, previous_handler);
}

TEST_F(SettingsStoreTest, AFailedWriteLeavesThePreviousFileByteForByte) {
  // The comment line would not survive a rewrite through the YAML writer, so finding it again
  // shows that the old file was left alone and not rebuilt.
  write_config("# kept exactly as written\nusername: operator\nsync_interval: 15\n");
  auto before = config_text();
  SyncSettings settings = store.load();
  // The path alone takes 4096 bytes, so the new file is certain to pass the limit of 1024.
  settings.local_path = std::string(4096, 'x');
  EXPECT_THROW(with_file_size_limit(1024, [&] { store.save(settings); }), std::system_error);
  EXPECT_EQ(config_text(), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file remained";
}

TEST_F(SettingsStoreTest, ConcurrentSavesOfDifferentKeysLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread changes its own keys, but a save rewrites the one shared file. If reading,
    // changing and writing were not one step, a thread could write back an old value of another's
    // key, and the last round's f9, 10, p9 or id9 could be lost.
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        if (t == 0) store.save_favorite_project_ids({"f" + std::to_string(i)});
        if (t == 1) store.save_version_policy("last_n", i + 1);
        if (t == 2) store.save_selected_filters({"p" + std::to_string(i)});
        if (t == 3) store.save_sso_auth("operator", "https://api.sync.example.com", "id" + std::to_string(i), "r");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store.load_favorite_project_ids(), std::vector<std::string>{"f9"});
  EXPECT_EQ(store.load_version_policy().last_n_versions, 10);
  EXPECT_EQ(store.load_selected_filters().selected_project_ids, std::vector<std::string>{"p9"});
  EXPECT_EQ(store.load_sso_auth()->id_token, "id9");
}

TEST(SettingsStoreSecrets, NoSecretReachesTheSettingsFileTheLogOrTheDatabaseInClear) {
  TempDir dir;
  auto paths = ServicePaths::from_base_dir(dir.path());
  LoggingManager log("sync_client", paths.logs_dir(), LogLevel::debug, 100, 5, /*encrypted=*/false);
  std::filesystem::path log_path = log.get_log_file_path();
  {
    // The inner scope destroys both stores before the files are searched. The secrets share the
    // prefix "secret-", so a single search per file covers them all.
    write_file(paths.config_path(), "username: operator\npassword: secret-plaintext-1\n");
    // No credential store is passed, so the store falls back to its own, which keeps its data in
    // the database and key files searched below.
    YamlSettingsStore store({.service_paths = paths});
    auto settings = store.load();
    settings.password = "secret-login-2";
    store.save(on_network_share(settings, "secret-smb-3"));
    store.save_sso_auth("operator", DEFAULT_SYNC_API_URL, "secret-sso-id-4", "secret-sso-refresh-5");
    store.save_password_auth("operator", DEFAULT_SYNC_API_URL, "secret-pw-id-6", "secret-pw-refresh-7");

    // A second store has to get the secrets back from disk. Without this, the search below would
    // also pass if they had never been saved.
    YamlSettingsStore reopened({.service_paths = paths});
    EXPECT_EQ(reopened.load().network_password, "secret-smb-3");
    EXPECT_EQ(reopened.load_password_auth()->refresh_token, "secret-pw-refresh-7");
  }
  log.close();

  auto log_text = read_file(log_path);
  // Shows that the log did receive messages from saving and from the credential store; an empty
  // log would contain no secrets either.
  EXPECT_NE(log_text.find("Settings save diagnostics: yaml.sync="), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("Credential machine identity loaded: source="), std::string::npos);
  for (const auto& file :
       {paths.config_path(), log_path, paths.credentials_db_path(), paths.protected_machine_key_path()}) {
    EXPECT_EQ(read_file(file).find("secret-"), std::string::npos) << file;
  }
}

}  // namespace
}  // namespace vyn_sync
