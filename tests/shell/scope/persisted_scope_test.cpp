// The state file ".persisted-scope": its format, the start-up restore and
// the save after every allowed addition.
#include "scope/persisted_scope.hpp"

#include "fs/test_support.hpp"
#include "scope/scope.hpp"

namespace orvane::shell {
namespace {

using testing::EnvVar;
using testing::os_error;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Writes v as eight bytes, least significant first, the way the state format stores counts and
// lengths.
std::string u64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}

TEST(PersistedScopeFormat, EncodesBothListsLittleEndian) {
  auto data = persisted_scope::encode({"/a/b/**", "/c"}, {"/d"});
  // Order on disk: allowed count, each allowed entry as its length then its bytes, forbidden
  // count, then each forbidden entry; "/c" is preceded by 2.
  std::string expected = u64(2) + u64(7) + "/a/b/**" + u64(2) + "/c" + u64(1) + u64(2) + "/d";
  EXPECT_EQ(std::string(data.begin(), data.end()), expected);
  auto back = persisted_scope::decode(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->allowed, (std::vector<std::string>{"/a/b/**", "/c"}));
  EXPECT_EQ(back->forbidden, (std::vector<std::string>{"/d"}));
}

TEST(PersistedScopeFormat, DamagedData) {
  // A minimal valid encoding: one allowed "/x" and no forbidden entries.
  const std::string good = u64(1) + u64(2) + "/x" + u64(0);
  struct Case {
    std::string data;
    bool decodes;
  };
  // Extra bytes after a full encoding are accepted; any cut, overrun or bad UTF-8 fails the whole
  // decode.
  const Case cases[] = {
      {good, true},
      {good + "trailing bytes", true},
      {"", false},
      {good.substr(0, good.size() - 1), false},
      {u64(1) + u64(3) + "/x", false},              // length past the end
      {u64(~0ULL) + u64(1) + "/", false},           // huge count, little data
      {u64(1) + u64(~0ULL) + "/", false},           // huge length
      {u64(1) + u64(2) + "/\xff" + u64(0), false},  // not UTF-8
  };
  for (const auto& c : cases)
    EXPECT_EQ(persisted_scope::decode(bytes_of(c.data)).has_value(), c.decodes) << c.data.size();
}

class ScopePersistence : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string data = tmp / "data/com.orvane.app";
  std::string state = data + "/.persisted-scope";
  std::string docs = tmp / "Docs";

  ScopePersistence() { std::filesystem::create_directories(docs + "/sub"); }

  // Reads and decodes the state file as it is right now.
  std::optional<persisted_scope::Lists> stored() {
    std::string text = read_text(state);
    return persisted_scope::decode(bytes_of(text));
  }
};

TEST_F(ScopePersistence, NothingIsWrittenUntilTheFirstAddition) {
  auto scope = create_file_scope(false);
  restore_persisted_scope(scope, data);
  // A restore with no file writes none but already forbids the state path.
  EXPECT_FALSE(std::filesystem::exists(state));
  EXPECT_FALSE(scope->forbidden_patterns().empty());  // the state file itself

  ASSERT_TRUE(scope->scope_add_folder(docs, true));
  auto lists = stored();
  ASSERT_TRUE(lists);
  std::set<std::string> allowed(lists->allowed.begin(), lists->allowed.end());
  EXPECT_EQ(allowed, scope->allowed_patterns());
  EXPECT_TRUE(allowed.contains(docs + "/**"));
  std::set<std::string> forbidden(lists->forbidden.begin(), lists->forbidden.end());
  EXPECT_EQ(forbidden, scope->forbidden_patterns());
  EXPECT_TRUE(forbidden.contains(state));
  EXPECT_FALSE(std::filesystem::exists(data + "/" + persisted_scope::kPendingFileName));

  ASSERT_TRUE(scope->scope_forbid_file(docs + "/sub"));  // forbidden additions do not save
  EXPECT_EQ(stored()->forbidden.size(), forbidden.size());
}

TEST_F(ScopePersistence, NextStartRestoresTheScope) {
  {
    // This scope saves and ends with the block; the next one starts from the file alone.
    auto scope = create_file_scope(false);
    restore_persisted_scope(scope, data);
    ASSERT_TRUE(scope->scope_add_folder(docs, true));
    ASSERT_TRUE(scope->scope_add_file((tmp / "single.txt").string()));
  }
  auto scope = create_file_scope(false);
  // hold_path yields a value only for a path the scope allows; before the restore the folder is
  // refused.
  EXPECT_FALSE(confine::hold_path(*scope, docs + "/sub/x").has_value());
  restore_persisted_scope(scope, data);
  EXPECT_TRUE(confine::hold_path(*scope, docs + "/sub/x").has_value());
  EXPECT_TRUE(confine::hold_path(*scope, (tmp / "single.txt").string()).has_value());
  EXPECT_FALSE(confine::hold_path(*scope, (tmp / "other.txt").string()).has_value());
  // The restore does not open the state file itself to the scope.
  EXPECT_FALSE(confine::hold_path(*scope, state).has_value());
}

TEST_F(ScopePersistence, StoredEntriesKeepTheirExactMeaning) {
  struct Case {
    std::string pattern;
    std::vector<std::string> allowed;
    std::vector<std::string> refused;
  };
  // Restored patterns keep their glob meaning: "**" reaches any depth and "*" one level, both
  // include the folder itself, a plain path matches only itself, and "[[]" is a literal "[".
  const Case cases[] = {
      {"/a/b/**", {"/a/b", "/a/b/c/d"}, {"/a/bc"}},
      {"/a/b/*", {"/a/b", "/a/b/c"}, {"/a/b/c/d"}},
      {"/a/b", {"/a/b"}, {"/a/b/c"}},
      {"/a/[[]x[]]", {"/a/[x]"}, {"/a/x"}},
      {"/a/[[][[][]]", {"/a/[[]"}, {"/a/["}},
  };
  for (const auto& c : cases) {
    // Each case overwrites the state file, so each scope sees only that one pattern.
    std::filesystem::create_directories(data);
    auto encoded = persisted_scope::encode({c.pattern}, {});
    write_text(state, std::string(encoded.begin(), encoded.end()));
    auto scope = create_file_scope(false);
    restore_persisted_scope(scope, data);
    for (const auto& p : c.allowed) EXPECT_TRUE(confine::hold_path(*scope, p).has_value()) << c.pattern << " " << p;
    for (const auto& p : c.refused) EXPECT_FALSE(confine::hold_path(*scope, p).has_value()) << c.pattern << " " << p;
  }
}

TEST_F(ScopePersistence, DamagedOrEmptyFileIsRewrittenAtOnce) {
  // An empty file, plain text and a count with nothing after it are all undecodable.
  for (const std::string& content : {std::string(), std::string("garbage"), u64(5)}) {
    write_text(state, content);
    auto scope = create_file_scope(false);
    restore_persisted_scope(scope, data);
    // Nothing is allowed, and the file is rewritten during the restore itself, not at the next
    // addition.
    EXPECT_TRUE(scope->allowed_patterns().empty());
    auto lists = stored();
    ASSERT_TRUE(lists) << content.size();
    EXPECT_TRUE(lists->allowed.empty());
    EXPECT_FALSE(lists->forbidden.empty());
  }
}

TEST_F(ScopePersistence, ALinkAtTheStateFileIsReplacedNotFollowed) {
  write_text(tmp / "victim.txt", "precious");
  std::filesystem::create_directories(data);
  std::filesystem::create_symlink(tmp / "victim.txt", state);
  auto scope = create_file_scope(false);
  restore_persisted_scope(scope, data);
  ASSERT_TRUE(scope->scope_add_file(docs));
  // The save neither wrote through the link nor left it: the target is unchanged, and a regular
  // file now stands at the state path.
  EXPECT_EQ(read_text(tmp / "victim.txt"), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(state));
  EXPECT_TRUE(stored());
}

// What may lie at the state file's place; none of it is restored, none of
// it stalls or aborts the start, and the state file is rewritten as a
// regular file at once.
struct OddStateFile {
  // Used as the name of the generated test.
  const char* name;
  // Makes the thing at `state`; the folder `docs` is what a valid encoding
  // in it would allow.
  std::function<void(const std::string& state, const std::string& docs)> make;
};

// Combines the persistence fixture with one OddStateFile per generated test.
class ScopePersistenceOddStateFile : public ScopePersistence, public ::testing::WithParamInterface<OddStateFile> {};

TEST_P(ScopePersistenceOddStateFile, CountsAsDamaged) {
  std::filesystem::create_directories(data);
  GetParam().make(state, docs);
  auto scope = create_file_scope(false);
  // Restore runs on its own thread, so a restore stuck opening or reading the state file shows up
  // as a timeout instead of hanging the test run.
  auto restored = std::async(std::launch::async, [&] { restore_persisted_scope(scope, data); });
  // If restore has not ended within ten seconds the test fails.
  if (!testing::ended_without_stalling(restored, state, std::chrono::seconds(10)))
    FAIL() << "the start waited on the state file";
  // Even where the content reachable at the state path is valid, nothing under docs is allowed.
  EXPECT_FALSE(confine::hold_path(*scope, docs + "/sub").has_value());
  EXPECT_TRUE(scope->allowed_patterns().empty());
  struct stat st {};
  // lstat rather than stat, so a link still lying at the state path would not pass as a regular
  // file.
  ASSERT_EQ(lstat(state.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  auto lists = stored();
  ASSERT_TRUE(lists);
  EXPECT_TRUE(lists->allowed.empty());
}

// An encoding that allows everything under docs, used to show that valid content alone is not
// enough.
std::string valid_state(const std::string& docs) {
  auto encoded = persisted_scope::encode({docs + "/**"}, {});
  return std::string(encoded.begin(), encoded.end());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ScopePersistenceOddStateFile,
                         ::testing::Values(OddStateFile{"Fifo",
                                                        [](const std::string& state, const std::string&) {
                                                          // Opening a FIFO for reading waits for a writer, so
                                                          // a restore that opened it that way would block.
                                                          ASSERT_EQ(mkfifo(state.c_str(), 0600), 0);
                                                        }},
                                           OddStateFile{"LinkToDevZero",
                                                        [](const std::string& state, const std::string&) {
                                                          // /dev/zero yields zero bytes without end, so a read
                                                          // that does not stop at a limit never ends.
                                                          std::filesystem::create_symlink("/dev/zero", state);
                                                        }},
                                           OddStateFile{"LinkToAValidFile",
                                                        [](const std::string& state, const std::string& docs) {
                                                          // The linked file holds a valid encoding, yet a link
                                                          // at the state path is refused.
                                                          write_text(state + ".elsewhere", valid_state(docs));
                                                          std::filesystem::create_symlink(state + ".elsewhere", state);
                                                        }},
                                           // A valid encoding followed by bytes that are ignored, one byte
                                           // past the limit.
                                           OddStateFile{"Oversized",
                                                        [](const std::string& state, const std::string& docs) {
                                                          // The valid encoding stays at the front and zeros
                                                          // fill the file to one byte past the limit; since
                                                          // trailing bytes are otherwise ignored, only the
                                                          // size gets it refused.
                                                          write_text(state, valid_state(docs));
                                                          std::filesystem::resize_file(
                                                              state, persisted_scope::kMaxStateFileSize + 1);
                                                        }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScopePersistence, AStateFileOfTheLargestSizeIsRead) {
  write_text(state, valid_state(docs));
  // A file of exactly the limit is still read, so the limit itself is allowed.
  std::filesystem::resize_file(state, persisted_scope::kMaxStateFileSize);
  auto scope = create_file_scope(false);
  restore_persisted_scope(scope, data);
  EXPECT_TRUE(confine::hold_path(*scope, docs + "/sub").has_value());
}

// A folder (with contents) or a link at the pending file's place is
// removed before the pending file is written; the link's target is left
// alone.
TEST_F(ScopePersistence, SavesThroughAFolderOrLinkAtThePendingPath) {
  // The makers leave a folder with contents, a link to a file, or a link to a folder at the
  // pending path.
  const std::string pending = data + "/" + persisted_scope::kPendingFileName;
  write_text(tmp / "victim.txt", "precious");
  const std::function<void()> makers[] = {
      [&] { write_text(pending + "/inner/file", "x"); },
      [&] { std::filesystem::create_symlink(tmp / "victim.txt", pending); },
      [&] { std::filesystem::create_directory_symlink(docs, pending); },
  };
  for (std::size_t i = 0; i < std::size(makers); ++i) {
    std::filesystem::create_directories(data);
    makers[i]();
    auto scope = create_file_scope(false);
    restore_persisted_scope(scope, data);
    ::testing::internal::CaptureStderr();
    // The save goes through and prints nothing to stderr, so it did not fail.
    ASSERT_TRUE(scope->scope_add_file(docs + "/sub"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << i;
    auto lists = stored();
    ASSERT_TRUE(lists) << i;
    EXPECT_TRUE(std::find(lists->allowed.begin(), lists->allowed.end(), docs + "/sub") != lists->allowed.end()) << i;
    // symlink_status looks at the link itself, so this checks that nothing is left at the pending
    // path, not even a dangling link.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(pending))) << i;
    EXPECT_EQ(read_text(tmp / "victim.txt"), "precious");
    // Removing the folder link did not remove docs, the folder it pointed to.
    EXPECT_TRUE(std::filesystem::is_directory(docs));
    std::filesystem::remove_all(data);
  }
}

TEST_F(ScopePersistence, AFailedSaveWritesOneLine) {
  // A regular file at tmp/data makes creating the data folder fail with ENOTDIR.
  write_text(tmp / "data", "a file where the data folder's parent should be");
  auto scope = create_file_scope(false);
  restore_persisted_scope(scope, data);
  ::testing::internal::CaptureStderr();
  // The addition itself still succeeds; only the save fails.
  ASSERT_TRUE(scope->scope_add_folder(docs, false));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The failure is reported as a single stderr line naming the state file and the OS error.
  EXPECT_EQ(err, "failed to save the file-system scope to " + state + ": " + os_error(ENOTDIR) + "\n");
}

TEST(DataFolders, MakeFoldersCreatesEveryMissingParent) {
  TempDir tmp;
  EXPECT_TRUE(make_folders(tmp / "a/b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "a/b/c"));
  // A path that exists already, even with a trailing slash, counts as success.
  EXPECT_TRUE(make_folders(tmp / "a/b/c/"));  // exists already
  std::filesystem::create_directory_symlink(tmp / "a", tmp / "link");
  // A link to a folder on the way is followed, so d lands in a.
  EXPECT_TRUE(make_folders(tmp / "link/d"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "a/d"));
  write_text(tmp / "file", "x");
  // A regular file on the way gives ENOTDIR, and so does a path that is itself a regular file.
  EXPECT_EQ(make_folders(tmp / "file/e/f"), std::unexpected(os_error(ENOTDIR)));
  EXPECT_EQ(make_folders(tmp / "file"), std::unexpected(os_error(ENOTDIR)));
  // a becomes read and search only, so creating anything inside it is refused.
  std::filesystem::permissions(tmp / "a", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Folder permissions do not hold back root, so the EACCES check runs only for other users.
  if (geteuid() != 0) {
    EXPECT_EQ(make_folders(tmp / "a/g"), std::unexpected(os_error(EACCES)));
  }
}

TEST_F(ScopePersistence, NoDataFolderMeansNoPersistence) {
  auto scope = create_file_scope(false);
  restore_persisted_scope(scope, std::nullopt);
  // With no data folder nothing is forbidden, not even a state path, and the addition writes
  // nothing.
  EXPECT_TRUE(scope->forbidden_patterns().empty());
  ASSERT_TRUE(scope->scope_add_folder(docs, false));
  EXPECT_FALSE(std::filesystem::exists(tmp / "data"));
}

TEST(PersistedScopeFormat, FolderOfAPattern) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/a/b/**", "/a/b"},      {"/a/b/*", "/a/b"},      {"/**", "/"}, {"/*", "/"}, {"/a/b", std::nullopt},
      {"/a/[*]", std::nullopt}, {"/a/b**", std::nullopt}};
  for (const auto& [pattern, folder] : cases) EXPECT_EQ(persisted_scope::folder_pattern_of(pattern), folder) << pattern;
}

TEST(DataFolders, FromEnvironment) {
  TempDir home;
  EnvVar h("HOME", home.path().c_str());
  EnvVar d("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(app_data_folder(), home / ".local/share/com.orvane.app");
  {
    EnvVar rel("XDG_DATA_HOME", "relative");
    // A relative XDG_DATA_HOME is ignored in favour of HOME/.local/share.
    EXPECT_EQ(user_data_folder(), home / ".local/share");
  }
  EnvVar abs("XDG_DATA_HOME", "/xdg");
  EXPECT_EQ(app_data_folder(), "/xdg/com.orvane.app");
  EnvVar empty_home("HOME", "");
  EnvVar no_data("XDG_DATA_HOME", "");
  ASSERT_TRUE(home_folder());  // from the user database
  // Empty values count as unset, so the data folder is derived from that home.
  EXPECT_EQ(user_data_folder(), join_path(*home_folder(), ".local/share"));
  EXPECT_EQ(join_path("/a/", "b"), "/a/b");
  // An absolute second part replaces the first; an empty one leaves a trailing slash.
  EXPECT_EQ(join_path("/a", "/b"), "/b");
  EXPECT_EQ(join_path("/a", ""), "/a/");
}

}  // namespace
}  // namespace orvane::shell
