// The state file ".persisted-scope": its format, the start-up restore and
// the save after every allowed addition.
#include "fs_test_support.hpp"
#include "persisted_scope.hpp"
#include "plugins.hpp"

namespace orvane::shell {
namespace {

using testing::EnvVar;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Encodes v as 8 bytes, lowest first: u64(2) is byte 2 followed by seven zero bytes.
std::string u64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}

TEST(PersistedScopeFormat, EncodesBothListsLittleEndian) {
  auto data = persisted_scope::encode({"/a/b/**", "/c"}, {"/d"});
  std::string expected = u64(2) + u64(7) + "/a/b/**" + u64(2) + "/c" + u64(1) + u64(2) + "/d";
  EXPECT_EQ(std::string(data.begin(), data.end()), expected);
  auto back = persisted_scope::decode(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->allowed, (std::vector<std::string>{"/a/b/**", "/c"}));
  EXPECT_EQ(back->forbidden, (std::vector<std::string>{"/d"}));
}

TEST(PersistedScopeFormat, DamagedData) {
  // One allowed entry "/x" and an empty forbidden list.
  const std::string good = u64(1) + u64(2) + "/x" + u64(0);
  struct Case {
    std::string data;
    bool decodes;
  };
  // Bytes after a complete encoding are ignored, while an encoding that is cut off, too long or
  // not UTF-8 is refused as a whole.
  const Case cases[] = {
      {good, true},
      {good + "trailing bytes", true},
      {"", false},
      {good.substr(0, good.size() - 1), false},
      {u64(1) + u64(3) + "/x", false},                 // length past the end
      {u64(~0ULL) + u64(1) + "/", false},              // huge count, little data
      {u64(1) + u64(~0ULL) + "/", false},              // huge length
      {u64(1) + u64(2) + "/\xff" + u64(0), false},     // not UTF-8
  };
  // The data's size labels a failing case, since the data itself may not print.
  for (const auto& c : cases) EXPECT_EQ(persisted_scope::decode(bytes_of(c.data)).has_value(), c.decodes) << c.data.size();
}

class ScopePersistence : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string data = tmp / "data/com.orvane.app";
  std::string state = data + "/.persisted-scope";
  std::string docs = tmp / "Docs";

  ScopePersistence() { std::filesystem::create_directories(docs + "/sub"); }

  // Decodes whatever the state file holds now; empty when it does not decode.
  std::optional<persisted_scope::Lists> stored() {
    std::string text = read_text(state);
    return persisted_scope::decode(bytes_of(text));
  }
};

TEST_F(ScopePersistence, NothingIsWrittenUntilTheFirstAddition) {
  auto scope = create_file_scope(false);
  restore_persisted_scope(scope, data);
  // Restoring with no state file writes none, yet it already forbids the state file's own path.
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
  // The forbidden list on disk keeps its old size after sub is forbidden.
  EXPECT_EQ(stored()->forbidden.size(), forbidden.size());
}

TEST_F(ScopePersistence, NextStartRestoresTheScope) {
  {
    // This scope saves into the state file and is gone at the end of the block, so the next scope
    // starts from the file alone.
    auto scope = create_file_scope(false);
    restore_persisted_scope(scope, data);
    ASSERT_TRUE(scope->scope_add_folder(docs, true));
    ASSERT_TRUE(scope->scope_add_file(tmp / "single.txt"));
  }
  auto scope = create_file_scope(false);
  // A new scope allows nothing until the restore reads the file.
  EXPECT_FALSE(scope->scope_allows(docs + "/sub/x"));
  restore_persisted_scope(scope, data);
  EXPECT_TRUE(scope->scope_allows(docs + "/sub/x"));
  EXPECT_TRUE(scope->scope_allows(tmp / "single.txt"));
  EXPECT_FALSE(scope->scope_allows(tmp / "other.txt"));
  EXPECT_FALSE(scope->scope_allows(state));
}

TEST_F(ScopePersistence, StoredEntriesKeepTheirExactMeaning) {
  struct Case {
    std::string pattern;
    std::vector<std::string> allowed;
    std::vector<std::string> refused;
  };
  // Patterns are matched as globs on restore: "**" and "*" both cover the folder itself, "*"
  // reaches only one level below, and "[[]" matches a literal "[".
  const Case cases[] = {
      {"/a/b/**", {"/a/b", "/a/b/c/d"}, {"/a/bc"}},
      {"/a/b/*", {"/a/b", "/a/b/c"}, {"/a/b/c/d"}},
      {"/a/b", {"/a/b"}, {"/a/b/c"}},
      {"/a/[[]x[]]", {"/a/[x]"}, {"/a/x"}},
      {"/a/[[][[][]]", {"/a/[[]"}, {"/a/["}},
  };
  for (const auto& c : cases) {
    // Each case rewrites the state file with just its own pattern before a fresh scope restores
    // it.
    std::filesystem::create_directories(data);
    auto encoded = persisted_scope::encode({c.pattern}, {});
    write_text(state, std::string(encoded.begin(), encoded.end()));
    auto scope = create_file_scope(false);
    restore_persisted_scope(scope, data);
    for (const auto& p : c.allowed) EXPECT_TRUE(scope->scope_allows(p)) << c.pattern << " " << p;
    for (const auto& p : c.refused) EXPECT_FALSE(scope->scope_allows(p)) << c.pattern << " " << p;
  }
}

TEST_F(ScopePersistence, DamagedOrEmptyFileIsRewrittenAtOnce) {
  // Empty data, plain text and a lone count each fail to decode.
  for (const std::string& content : {std::string(), std::string("garbage"), u64(5)}) {
    write_text(state, content);
    auto scope = create_file_scope(false);
    restore_persisted_scope(scope, data);
    // Nothing is restored, yet the file is already rewritten with an empty allowed list and a
    // non-empty forbidden list.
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
  // The save replaced the link with a regular file instead of writing through it.
  EXPECT_EQ(read_text(tmp / "victim.txt"), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(state));
  EXPECT_TRUE(stored());
}

TEST_F(ScopePersistence, NoDataFolderMeansNoPersistence) {
  auto scope = create_file_scope(false);
  // Without a data folder nothing is forbidden and nothing is written.
  restore_persisted_scope(scope, std::nullopt);
  EXPECT_TRUE(scope->forbidden_patterns().empty());
  ASSERT_TRUE(scope->scope_add_folder(docs, false));
  EXPECT_FALSE(std::filesystem::exists(tmp / "data"));
}

TEST(PersistedScopeFormat, FolderOfAPattern) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/a/b/**", "/a/b"}, {"/a/b/*", "/a/b"}, {"/**", "/"}, {"/*", "/"}, {"/a/b", std::nullopt},
      {"/a/[*]", std::nullopt}, {"/a/b**", std::nullopt}};
  for (const auto& [pattern, folder] : cases) EXPECT_EQ(persisted_scope::folder_pattern_of(pattern), folder) << pattern;
}

TEST(DataFolders, FromEnvironment) {
  TempDir home;
  EnvVar h("HOME", home.path().c_str());
  EnvVar d("XDG_DATA_HOME", nullptr);
  // The app folder is the user data folder plus com.orvane.app; a relative XDG_DATA_HOME is
  // ignored.
  EXPECT_EQ(app_data_folder(), home / ".local/share/com.orvane.app");
  {
    EnvVar rel("XDG_DATA_HOME", "relative");
    EXPECT_EQ(user_data_folder(), home / ".local/share");
  }
  EnvVar abs("XDG_DATA_HOME", "/xdg");
  EXPECT_EQ(app_data_folder(), "/xdg/com.orvane.app");
  EnvVar empty_home("HOME", "");
  EnvVar no_data("XDG_DATA_HOME", "");
  ASSERT_TRUE(home_folder());  // from the user database
  // Empty HOME and XDG_DATA_HOME count as unset.
  EXPECT_EQ(user_data_folder(), join_path(*home_folder(), ".local/share"));
  EXPECT_EQ(join_path("/a/", "b"), "/a/b");
  // An absolute second part replaces the first, and an empty one adds a trailing slash.
  EXPECT_EQ(join_path("/a", "/b"), "/b");
  EXPECT_EQ(join_path("/a", ""), "/a/");
}

}  // namespace
}  // namespace orvane::shell
