/*
 * Checks how FileScope turns granted and forbidden files and folders into glob patterns and how
 * hold_path then judges a path against them. A flat folder grant reaches its direct entries and a
 * tree grant reaches every depth. Forbidden patterns match without regard to case and win over
 * allowed ones. Links are judged by where they point. TempTree builds real files and links under a
 * canonical temporary folder, and check runs a table of paths through hold_path. Change listeners
 * are expected to get one delivery at a time, in order, even from several threads.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "confine_paths.hpp"
#include "temp_dir.hpp"

using orvane::confine::FileScope;
using orvane::confine::ScopeChange;
namespace fs = std::filesystem;

namespace {

// operator() maps a relative name to its absolute text under the temporary root. file() writes a
// one-byte file, making parent folders first. link() stores the target exactly as given, so a
// relative target is read from the link's own folder.
class TempTree {
 public:
  std::string operator()(const std::string& rel) const { return (root_ / rel).string(); }
  void file(const std::string& rel) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << "x";
  }
  void folder(const std::string& rel) { fs::create_directories(root_ / rel); }
  void link(const std::string& target, const std::string& rel) {
    fs::create_directories((root_ / rel).parent_path());
    fs::create_symlink(target, root_ / rel);
  }

 private:
  ov_test::TempDir dir_;  // canonical, so expected patterns are easy to write
  // A reference into dir_, so it must stay declared after dir_. Members are initialised in
  // declaration order, and moving it up would bind it before dir_ has been constructed.
  const fs::path& root_ = dir_.path();
};

struct Expect {
  std::string path;
  bool allowed;
};

// Only whether hold_path returns a value is compared. Streaming the path makes a failing row name
// itself.
void check(const FileScope& scope, const std::vector<Expect>& table) {
  for (const auto& e : table) EXPECT_EQ(orvane::confine::hold_path(scope, e.path).has_value(), e.allowed) << e.path;
}

}  // namespace

TEST(FileScope, FlatFolderAllowsItselfAndItsEntriesOnly) {
  TempTree t;
  t.file("Docs/a.txt");
  t.file("Docs/.env");
  t.file("Docs/sub/a.txt");
  t.file("Other/a.txt");
  FileScope scope(false);
  ASSERT_TRUE(scope.scope_add_folder(t("Docs"), false));
  check(scope, {
                   {t("Docs"), true},
                   {t("Docs/a.txt"), true},
                   {t("Docs/.env"), true},         // wildcards match hidden names here
                   {t("Docs/not-yet.txt"), true},  // a file about to be written
                   {t("Docs/sub"), true},
                   {t("Docs/sub/a.txt"), false},
                   {t("Docs/missing/x"), false},
                   {t("Other/a.txt"), false},
                   {t("Docsx"), false},
                   {t("Docs") + "/./a.txt", true},
                   {t("Docs") + "//a.txt", true},
               });
}

TEST(FileScope, TreeFolderAllowsEveryDepth) {
  TempTree t;
  t.file("Docs/sub/deeper/a.txt");
  t.file("Docs/.git/config");
  FileScope scope(false);
  ASSERT_TRUE(scope.scope_add_folder(t("Docs"), true));
  check(scope, {
                   {t("Docs"), true},
                   {t("Docs/sub/deeper/a.txt"), true},
                   {t("Docs/.git/config"), true},
                   {t("Docs/sub/missing/new.txt"), true},
                   {t("Doc"), false},
                   {t("Docs/../outside"), false},
               });
}

// Constructed with true, the scope refuses any name starting with a dot below a granted folder.
// The examples include a file at the top, a folder, and a file two levels down.
TEST(FileScope, LeadingDotRuleWhenOn) {
  TempTree t;
  t.file("Docs/.env");
  t.file("Docs/a.txt");
  t.file("Docs/.hidden/b");
  t.file("Docs/sub/.c");
  FileScope scope(true);
  ASSERT_TRUE(scope.scope_add_folder(t("Docs"), true));
  check(scope,
        {{t("Docs/a.txt"), true}, {t("Docs/.env"), false}, {t("Docs/.hidden/b"), false}, {t("Docs/sub/.c"), false}});
}

// On a case-sensitive filesystem docs and Docs are different folders, so the allowed pattern for
// Docs must not reach docs or DOCS. The forbidden Docs/secret blocks Docs/Secret and Docs/SECRET,
// because forbidden matching ignores case.
TEST(FileScope, AllowedPatternsAreCaseSensitiveForbiddenOnesAreNot) {
  TempTree t;
  t.file("Docs/x");
  t.file("docs/x");
  t.file("Docs/Secret/k");
  FileScope scope(false);
  ASSERT_TRUE(scope.scope_add_folder(t("Docs"), true));
  ASSERT_TRUE(scope.scope_forbid_folder(t("Docs/secret"), true));
  check(scope, {
                   {t("Docs/x"), true},
                   {t("docs/x"), false},  // a folder the user never opened
                   {t("DOCS/x"), false},
                   {t("Docs/Secret/k"), false},
                   {t("Docs/SECRET"), false},
               });
}

TEST(FileScope, SpecialCharactersAreLiteral) {
  TempTree t;
  t.file("a[1]/x");
  t.file("a1/x");
  t.file("q?/x");
  t.file("qz/x");
  t.file("star*/x");
  t.file("starry/x");
  FileScope scope(false);
  for (const char* f : {"a[1]", "q?", "star*"}) ASSERT_TRUE(scope.scope_add_folder(t(f), false));
  check(scope, {{t("a[1]/x"), true},
                {t("a1/x"), false},
                {t("q?/x"), true},
                {t("qz/x"), false},
                {t("star*/x"), true},
                {t("starry/x"), false}});
  auto patterns = scope.allowed_patterns();
  EXPECT_TRUE(patterns.contains(t("a[[]1[]]") + "/*"));
  EXPECT_TRUE(patterns.contains(t("q[?]")));
  EXPECT_TRUE(patterns.contains(t("star[*]") + "/*"));
}

// Each link is judged by its target, not by where the link sits. This covers links from inside to
// outside and from outside to inside. A relative target is read from the link's folder. A dangling
// link is judged by where it would point. A new file below a linked folder is judged by where it
// would land.
TEST(FileScope, LinksAreCheckedWhereTheyPoint) {
  TempTree t;
  t.file("Docs/a.txt");
  t.file("Outside/secret.txt");
  t.folder("Outside/dir");
  t.link(t("Outside/secret.txt"), "Docs/out-link");
  t.link(t("Outside/dir"), "Docs/out-dir");
  t.link(t("Docs/a.txt"), "Elsewhere/in-link");
  t.link("a.txt", "Docs/relative-in");  // relative target, from the link's folder
  t.link("../Outside/secret.txt", "Docs/relative-out");
  t.link(t("Outside/not-yet"), "Docs/dangling-out");
  t.link(t("Docs/not-yet"), "Elsewhere/dangling-in");
  FileScope scope(false);
  ASSERT_TRUE(scope.scope_add_folder(t("Docs"), true));
  check(scope, {
                   {t("Docs/out-link"), false},
                   {t("Docs/out-dir"), false},
                   {t("Docs/out-dir/new-file"), false},  // not there yet, but would land outside
                   {t("Elsewhere/in-link"), true},
                   {t("Docs/relative-in"), true},
                   {t("Docs/relative-out"), false},
                   {t("Docs/dangling-out"), false},
                   {t("Elsewhere/dangling-in"), true},
               });
}

// Opening a folder through a link adds both its given and its canonical spelling, four patterns in
// all, with the trailing slash dropped. For a file that does not exist yet, the nearest existing
// folder, Alias, is canonicalised to Real. That adds Real/new/b.txt next to Alias/new/b.txt, but
// no other name in new.
TEST(FileScope, AFolderOpenedThroughALinkAddsItsCanonicalFormToo) {
  TempTree t;
  t.file("Real/a.txt");
  t.link(t("Real"), "Alias");
  FileScope scope(false);
  ASSERT_TRUE(scope.scope_add_folder(t("Alias") + "/", false));
  EXPECT_EQ(scope.allowed_patterns(),
            (std::set<std::string>{t("Alias"), t("Alias") + "/*", t("Real"), t("Real") + "/*"}));
  check(scope, {{t("Real/a.txt"), true}, {t("Alias/a.txt"), true}});

  // A file that does not exist yet: canonical through its nearest folder.
  ASSERT_TRUE(scope.scope_add_file(t("Alias/new/b.txt")));
  EXPECT_TRUE(scope.allowed_patterns().contains(t("Real/new/b.txt")));
  EXPECT_TRUE(scope.allowed_patterns().contains(t("Alias/new/b.txt")));
  EXPECT_TRUE(orvane::confine::hold_path(scope, t("Real/new/b.txt")).has_value());
  EXPECT_FALSE(orvane::confine::hold_path(scope, t("Real/new/c.txt")).has_value());
}

TEST(FileScope, Root) {
  FileScope flat(false);
  ASSERT_TRUE(flat.scope_add_folder("/", false));
  EXPECT_EQ(flat.allowed_patterns(), (std::set<std::string>{"/", "/*"}));
  check(flat, {{"/", true}, {"/etc", true}, {"/etc/hostname", false}});
  FileScope tree(false);
  ASSERT_TRUE(tree.scope_add_folder("/", true));
  EXPECT_EQ(tree.allowed_patterns(), (std::set<std::string>{"/", "/**"}));
  check(tree, {{"/", true}, {"/etc/hostname", true}, {"/no/such/file", true}});
}

// A folder whose name is not valid UTF-8 is refused and adds no pattern. An entry with an invalid
// byte under a granted folder is refused as well, while the valid sibling Docs/a is still allowed.
TEST(FileScope, NonUtf8PathsNeverGrant) {
  TempTree t;
  const std::string bad = t("caf\xE9");
  fs::create_directories(bad);
  std::ofstream(bad + "/x") << "x";
  t.file("Docs/a");
  FileScope scope(false);
  EXPECT_FALSE(scope.scope_add_folder(bad, true));
  EXPECT_TRUE(scope.allowed_patterns().empty());
  ASSERT_TRUE(scope.scope_add_folder(t("Docs"), true));
  std::ofstream(t("Docs/\xFF")) << "x";
  check(scope, {{bad + "/x", false}, {t("Docs/\xFF"), false}, {t("Docs/a"), true}});
  for (const auto& p : scope.allowed_patterns()) EXPECT_EQ(p.find("\xEF\xBF\xBD"), std::string::npos) << p;
}

// A file grant covers that file only, not its neighbours or its folder. Relative paths are read
// from the working folder at the time of the call. The empty path is refused, and so is a six-byte
// path holding an embedded NUL.
TEST(FileScope, FilesAndRelativeOrOddPaths) {
  TempTree t;
  t.file("Docs/a.txt");
  t.file("Docs/b.txt");
  FileScope scope(false);
  ASSERT_TRUE(scope.scope_add_file(t("Docs/a.txt")));
  auto old = fs::current_path();
  // The working folder is process-wide, so it is put back before any assertion can stop the test
  // and leave later tests inside Docs.
  fs::current_path(t("Docs"));
  bool relative = orvane::confine::hold_path(scope, "a.txt").has_value();
  bool relative_other = orvane::confine::hold_path(scope, "./b.txt").has_value();
  fs::current_path(old);
  EXPECT_TRUE(relative);
  EXPECT_FALSE(relative_other);
  check(scope, {{t("Docs/a.txt"), true},
                {t("Docs/b.txt"), false},
                {t("Docs"), false},
                {"", false},
                {std::string("/tmp\0x", 6), false}});
}

// The forbid is made before the allow and still wins, in any letter case. forbidden_patterns holds
// the exact file path with no wildcard.
TEST(FileScope, ForbiddenWinsOverAllowed) {
  TempTree t;
  t.file("Data/.persisted-scope");
  t.file("Data/other");
  FileScope scope(false);
  ASSERT_TRUE(scope.scope_forbid_file(t("Data/.persisted-scope")));
  ASSERT_TRUE(scope.scope_add_folder(t("Data"), true));
  check(scope, {{t("Data/.persisted-scope"), false}, {t("Data/.PERSISTED-SCOPE"), false}, {t("Data/other"), true}});
  EXPECT_EQ(scope.forbidden_patterns(), std::set<std::string>{t("Data/.persisted-scope")});
}

// unforbidden returns a checked value holding the text, or nothing when a forbidden pattern or a
// reserved folder matches in any case. allows_resolved with that value skips the forbidden match
// only when the resolved location equals the text. Any other location is tested in full.
TEST(FileScope, AnUnforbiddenTextIsMatchedOnceAgainstForbiddenPatterns) {
  FileScope scope(false);
  ASSERT_TRUE(scope.add_allowed_pattern("/a/**"));
  ASSERT_TRUE(scope.add_forbidden_pattern("/a/secret/**"));
  scope.reserve_folder("/a/own");
  for (const char* path : {"/a/secret/x", "/A/SECRET/x", "/a/own", "/a/own/x", "/a/OWN/x"})
    EXPECT_FALSE(scope.unforbidden(path)) << path;

  const auto checked = scope.unforbidden("/a/x");
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->text(), "/a/x");
  EXPECT_TRUE(scope.allows_resolved("/a/x", *checked));
  // A location elsewhere (the text led through a link) is tested in full.
  for (const char* real : {"/a/secret/x", "/a/own/x", "/b/x"}) EXPECT_FALSE(scope.allows_resolved(real, *checked));
  EXPECT_TRUE(scope.allows_resolved("/a/y", *checked));

  // The text itself is not matched a second time: a pattern added since
  // the test is seen by the full test only.
  ASSERT_TRUE(scope.add_forbidden_pattern("/a/x"));
  EXPECT_TRUE(scope.allows_resolved("/a/x", *checked));
  EXPECT_FALSE(scope.allows_resolved("/a/x"));
  EXPECT_FALSE(scope.unforbidden("/a/x"));
}

// Copying the raw patterns one by one rebuilds the same scope. Rejected patterns include the empty
// one, a wildcard mid-path, ?, a bracket class, * glued to a name, *** and a relative pattern.
// Each comes back as an error naming the pattern and leaves the set unchanged.
TEST(FileScope, RawPatternsRestoreASavedScope) {
  TempTree t;
  t.file("Docs/a");
  t.file("Docs/sub/b");
  FileScope saved(false);
  ASSERT_TRUE(saved.scope_add_folder(t("Docs"), false));
  FileScope restored(false);
  for (const auto& p : saved.allowed_patterns()) ASSERT_TRUE(restored.add_allowed_pattern(p)) << p;
  EXPECT_EQ(restored.allowed_patterns(), saved.allowed_patterns());
  check(restored, {{t("Docs/a"), true}, {t("Docs/sub/b"), false}});

  ASSERT_TRUE(restored.add_forbidden_pattern(t("Docs") + "/*"));
  EXPECT_FALSE(orvane::confine::hold_path(restored, t("Docs/a")).has_value());

  for (const char* bad : {"", "/a/*/b", "/a?", "/a[", "/a[bc]", "/a*", "/a/***", "*"})
    EXPECT_EQ(restored.add_allowed_pattern(bad), std::unexpected(std::string("invalid pattern `") + bad + "`")) << bad;
  EXPECT_EQ(restored.allowed_patterns(), saved.allowed_patterns());
}

// nested_done lets the listener forbid only once, so the nested change cannot recurse forever. The
// forbid made inside the listener is delivered only after the first delivery returns, which is why
// seen still holds one entry at that point. The path is delivered as handed in, doubled slash
// included.
TEST(FileScope, ChangesAreDeliveredOneAtATimeInOrder) {
  TempTree t;
  FileScope scope(false);
  std::vector<std::pair<ScopeChange::Kind, std::string>> seen;
  bool nested_done = false;
  scope.listen([&](const ScopeChange& c) {
    seen.emplace_back(c.kind, c.path);
    // An addition made while a change is delivered is queued behind it.
    if (!nested_done) {
      nested_done = true;
      ASSERT_TRUE(scope.scope_forbid_file(t("nested")));
      EXPECT_EQ(seen.size(), 1u);
    }
  });
  ASSERT_TRUE(scope.scope_add_folder(t("Docs") + "//", true));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(ScopeChange::Kind::allowed, t("Docs") + "//"));  // as handed in
  EXPECT_EQ(seen[1], std::make_pair(ScopeChange::Kind::forbidden, t("nested")));
  EXPECT_TRUE(scope.add_allowed_pattern(t("raw")).has_value());
  EXPECT_EQ(seen.size(), 2u);  // raw patterns raise nothing
}

// Eight threads add 20 files each, which should give 160 deliveries. inside counts listeners
// running at the same moment, and the sleep widens the window in which an overlap would show.
TEST(FileScope, DeliveriesNeverOverlapAcrossThreads) {
  FileScope scope(false);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> count{0};
  scope.listen([&](const ScopeChange&) {
    if (inside.fetch_add(1) != 0) overlaps++;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    inside.fetch_sub(1);
    count++;
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j)
        (void)scope.scope_add_file("/ov-scope-test/" + std::to_string(i) + "/" + std::to_string(j));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(count.load(), 160);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_TRUE(orvane::confine::hold_path(scope, "/ov-scope-test/3/7").has_value());
}
