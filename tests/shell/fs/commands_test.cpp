// The file commands over real files and links in a temporary folder: the
// confinement to the scope, the path argument, the replies and the texts.
#include <sys/stat.h>
#include <unistd.h>

#include "fs/fs.hpp"
#include "fs/test_support.hpp"

namespace orvane::shell {
namespace {

using testing::call;
using testing::os_error;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The using-declaration keeps the base class's open_folder overloads visible; without it the
// one-argument overload below would hide them.
class FsCommands : public testing::FsTwoFoldersTest {
 protected:
  using FsTwoFoldersTest::open_folder;
  // Opens open_dir, flat or recursive, through the base overload.
  void open_folder(bool recursive) { open_folder(open_dir, recursive); }
};

// Before any grant every command, the destructive ones included, answers "forbidden path: " with
// the path as given, and the file survives.
TEST_F(FsCommands, NothingIsAllowedBeforeTheUserOpensSomething) {
  write_text(open_dir + "/a.txt", "x");
  for (const char* command : {"exists", "stat", "read_dir", "read_file", "read_text_file", "mkdir", "remove", "open"}) {
    auto out = run(command, open_dir + "/a.txt");
    EXPECT_EQ(out.text(), "forbidden path: " + open_dir + "/a.txt") << command;
  }
  EXPECT_TRUE(std::filesystem::exists(open_dir + "/a.txt"));
}

// With open_dir opened flat, access is judged on where a path ends up: a link inside pointing
// outside is refused, while in-link, lying outside but pointing at a.txt, is allowed.
TEST_F(FsCommands, ConfinementTable) {
  open_folder(false);
  write_text(open_dir + "/a.txt", "x");
  write_text(open_dir + "/.env", "x");
  write_text(open_dir + "/sub/deep.txt", "x");
  write_text(outside + "/secret.txt", "x");
  std::filesystem::create_symlink(outside + "/secret.txt", open_dir + "/out-link");
  std::filesystem::create_symlink(open_dir + "/will-exist", open_dir + "/dangling-in");
  std::filesystem::create_symlink(open_dir + "/a.txt", outside + "/in-link");
  struct Case {
    std::string path;
    std::string answer;  // "true", "false" or "forbidden"
  };
  const Case cases[] = {
      {open_dir, "true"},
      {open_dir + "/a.txt", "true"},
      {open_dir + "/.env", "true"},
      {open_dir + "/missing", "false"},
      {open_dir + "/dangling-in", "false"},
      {open_dir + "//./a.txt", "true"},
      {"file://" + open_dir + "/a.txt", "true"},
      {"file://localhost" + open_dir + "/a.txt", "true"},
      {"file://" + open_dir + "/sub/../a.txt", "true"},
      {"other://localhost" + open_dir + "/a.txt", "true"},
      {open_dir + "/sub/deep.txt", "forbidden"},
      {open_dir + "/out-link", "forbidden"},
      {outside + "/secret.txt", "forbidden"},
      {outside + "/in-link", "true"},
      {tmp.path(), "forbidden"},
  };
  for (const auto& c : cases) {
    auto out = run("exists", c.path);
    // Forbidden replies are matched by prefix in the loop; the exact text, echoing the path as
    // given, is checked once after it.
    if (c.answer == "forbidden") {
      EXPECT_TRUE(out.text().starts_with("forbidden path: ")) << c.path << " -> " << out.text();
    } else {
      EXPECT_EQ(out.text(), c.answer) << c.path;
    }
  }
  EXPECT_EQ(run("exists", open_dir + "/sub/deep.txt").text(), "forbidden path: " + open_dir + "/sub/deep.txt");
}

// A folder forbidden inside a recursive grant wins on every route: direct paths, a different
// letter case, a folder link, a file link, a dangling link into it, and relative paths from the
// working folder.
TEST_F(FsCommands, AForbiddenFolderHoldsAgainstEveryWayIn) {
  open_folder(true);
  const std::string shut = open_dir + "/private";
  ASSERT_TRUE(handle.scope()->scope_forbid_folder(shut, true));
  write_text(shut + "/x.txt", "secret");
  write_text(open_dir + "/public.txt", "p");
  std::filesystem::create_directory_symlink(shut, open_dir + "/to-private");
  std::filesystem::create_symlink(shut + "/x.txt", open_dir + "/x-link");
  std::filesystem::create_symlink(shut + "/new.txt", open_dir + "/dangling");
  const std::string old_cwd = std::filesystem::current_path().string();
  // Relative paths below resolve against open_dir; the old working folder is restored before the
  // absolute read and the checks on disk.
  std::filesystem::current_path(open_dir);
  for (const std::string& path :
       {shut, shut + "/x.txt", shut + "/new.txt", open_dir + "/PRIVATE/x.txt", open_dir + "/to-private/x.txt",
        open_dir + "/to-private/new.txt", open_dir + "/x-link", open_dir + "/dangling", std::string("private/x.txt"),
        std::string("to-private/x.txt")}) {
    // Each path is refused by all five commands and by a write, and each message must echo the
    // path exactly as given.
    for (const char* command : {"exists", "stat", "read_file", "remove", "mkdir"})
      EXPECT_EQ(run(command, path).text(), "forbidden path: " + path) << command << " " << path;
    EXPECT_EQ(write(path, Bytes{'x'}).text(), "forbidden path: " + path) << path;
  }
  // The grant itself still works for a relative path outside the forbidden folder.
  EXPECT_EQ(run("read_text_file", "public.txt").text(), "p");
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(run("read_text_file", open_dir + "/public.txt").text(), "p");
  // The refusals changed nothing on disk: the secret is intact, new.txt was never created and
  // neither link was removed.
  EXPECT_EQ(read_text(shut + "/x.txt"), "secret");
  EXPECT_FALSE(std::filesystem::exists(shut + "/new.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(open_dir + "/x-link"));
  EXPECT_TRUE(std::filesystem::is_symlink(open_dir + "/dangling"));
}

// A recursive grant reaches hidden folders at any depth; a missing deep path answers false rather
// than forbidden, and a recursive mkdir can create it.
TEST_F(FsCommands, RecursiveFolderAllowsTheWholeTree) {
  open_folder(true);
  write_text(open_dir + "/sub/.hidden/deep.txt", "deep");
  EXPECT_EQ(run("read_text_file", open_dir + "/sub/.hidden/deep.txt").text(), "deep");
  EXPECT_EQ(run("exists", open_dir + "/new/chain/x").text(), "false");
  EXPECT_TRUE(run("mkdir", open_dir + "/new/chain", json{{"recursive", true}}).ok());
  EXPECT_TRUE(std::filesystem::is_directory(open_dir + "/new/chain"));
}

TEST_F(FsCommands, PathArgumentForms) {
  open_folder(true);
  write_text(open_dir + "/b", "bee");
  // A plain path with ".." is refused outright, with the traversal text rather than a scope check.
  EXPECT_EQ(run("exists", "/a/../b").text(),
            "invalid args `path` for command `exists`: invalid value: string \"/a/../b\", expected unsafe path: cannot "
            "traverse directory, rewrite the path without the use of `../`");
  // Inside a file URL the ".." is resolved, even through the missing folder x, and %62 is
  // percent-decoded to "b", so both read the file b.
  EXPECT_EQ(run("read_file", "file://" + open_dir + "/x/../b").text(), "bee");
  EXPECT_EQ(run("read_file", "file://" + open_dir + "/%62").text(), "bee");
  // A file URL naming a host other than localhost, or an http URL, is not taken as a path at all.
  EXPECT_EQ(run("exists", "file://server" + open_dir + "/b").text(), "URL is not a valid path");
  EXPECT_EQ(run("exists", "http://127.0.0.1" + open_dir + "/b").text(), "URL is not a valid path");
  // One-letter schemes and URLs without "/" after the colon are path texts.
  EXPECT_EQ(run("exists", "c:/x").text(), "forbidden path: c:/x");
  EXPECT_EQ(run("exists", "mailto:x").text(), "forbidden path: mailto:x");
}

// An empty path is refused even while the working folder lies inside the opened tree, where the
// relative path a.txt is granted, so empty is not read as the working folder.
TEST_F(FsCommands, EmptyPathsAndNulBytesAreRefused) {
  open_folder(true);
  write_text(open_dir + "/a.txt", "a");
  const std::string old_cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(open_dir);  // the working folder lies inside the opened tree
  EXPECT_EQ(run("exists", "a.txt").text(), "true");
  for (const char* command : {"exists", "read_dir", "mkdir", "remove"}) {
    EXPECT_EQ(run(command, "").text(), "forbidden path: ") << command;
  }
  auto write = call(plugin, "write_file", Bytes{'x'}, {{"path", ""}});
  // Restored right after the last call that needs the working folder, before any check.
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(write.text(), "forbidden path: ");

  // The system would stop reading at the NUL byte and open a.txt itself.
  const std::string with_nul = open_dir + std::string("/a.txt\0/x", 9);
  for (const char* command : {"read_file", "open"}) {
    EXPECT_EQ(run(command, with_nul, json{{"write", true}}).text(), "forbidden path: " + with_nul) << command;
  }
  // Asked with write set, neither command touched a.txt.
  EXPECT_EQ(read_text(open_dir + "/a.txt"), "a");
}

TEST_F(FsCommands, ArgumentErrors) {
  open_folder(false);
  struct Case {
    json args;
    std::string text;
  };
  // Cases run against stat: missing path, non-string path, non-map options, and a baseDir outside
  // 1 to 23.
  const Case cases[] = {
      {json::object(), "invalid args `path` for command `stat`: command stat missing required key path"},
      {{{"path", 5}},
       "invalid args `path` for command `stat`: invalid type: integer `5`, expected a string representing an file URL "
       "or a path"},
      {{{"path", open_dir}, {"options", 1}},
       "invalid args `options` for command `stat`: invalid type: integer `1`, expected a map"},
      {{{"path", open_dir}, {"options", {{"baseDir", 24}}}},
       "invalid args `options` for command `stat`: invalid value: 24, expected one of: 1, 2, 3, 4, 5, 6, 7, 8, 9, "
       "10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(plugin, "stat", c.args).text(), c.text) << c.args.dump();
  EXPECT_EQ(call(plugin, "mkdir", json{{"path", open_dir + "/m"}, {"options", {{"recursive", "yes"}}}}).text(),
            "invalid args `options` for command `mkdir`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(call(plugin, "mkdir", json{{"path", open_dir + "/m"}, {"options", {{"mode", -1}}}}).text(),
            "invalid args `options` for command `mkdir`: invalid value: integer `-1`, expected u32");
  // A bytes payload carries no keys, so the path argument cannot be taken from it.
  EXPECT_EQ(call(plugin, "exists", Bytes{1}).text(),
            "invalid args `path` for command `exists`: command exists expected a value for key path but the IPC "
            "call used a bytes payload");
  // An encoding option is not checked here and a null baseDir counts as absent.
  EXPECT_TRUE(run("exists", open_dir, json{{"encoding", 5}, {"baseDir", nullptr}}).ok());
  EXPECT_FALSE(call(plugin, "read", json{{"rid", 1}}).handled);
}

// With HOME pointing at open_dir, baseDir 21 resolves notes.txt against that folder; an absolute
// path ignores its baseDir; with XDG_RUNTIME_DIR unset, baseDir 22 has no folder, so the reply is
// "unknown path".
TEST_F(FsCommands, BaseDirJoinsTheFolder) {
  testing::EnvVar home("HOME", open_dir.c_str());
  open_folder(false);
  write_text(open_dir + "/notes.txt", "n");
  EXPECT_EQ(run("read_file", "notes.txt", json{{"baseDir", 21}}).text(), "n");
  EXPECT_EQ(run("exists", open_dir + "/notes.txt", json{{"baseDir", 4}}).text(), "true");  // absolute stays
  testing::EnvVar runtime("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(run("exists", "x", json{{"baseDir", 22}}).text(), "unknown path");
}

TEST_F(FsCommands, Stat) {
  open_folder(false);
  write_text(open_dir + "/f", "12345");
  chmod((open_dir + "/f").c_str(), 0644);
  std::filesystem::create_symlink(open_dir + "/f", open_dir + "/link");
  // Both times are set to the same value, so mtime and atime read back equal.
  timespec times[2] = {{-1, 0}, {-1, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (open_dir + "/f").c_str(), times, 0), 0);

  // Stat through the link describes the file it points at: isFile is true, isSymlink false and
  // size 5.
  auto out = run("stat", open_dir + "/link");
  ASSERT_TRUE(out.ok()) << out.text();
  auto v = nlohmann::ordered_json::parse(out.reply.text);
  std::vector<std::string> keys;
  for (auto& [k, _] : v.items()) keys.push_back(k);
  // The keys must appear in exactly this order and spelling, fileAttribues included; ordered_json
  // keeps the order of the reply.
  EXPECT_EQ(keys, (std::vector<std::string>{"isFile", "isDirectory", "isSymlink", "size", "mtime", "atime", "birthtime",
                                            "readonly", "fileAttribues", "dev", "ino", "mode", "nlink", "uid", "gid",
                                            "rdev", "blksize", "blocks"}));
  struct stat st {};
  ASSERT_EQ(stat((open_dir + "/f").c_str(), &st), 0);
  EXPECT_EQ(v["isFile"], true);
  EXPECT_EQ(v["isSymlink"], false);
  EXPECT_EQ(v["size"], 5);
  EXPECT_EQ(v["mtime"], 1000);
  EXPECT_EQ(v["atime"], 1000);
  // 33188 is octal 0100644: the regular-file bits 0100000 (32768) plus permissions 0644 (420).
  EXPECT_EQ(v["mode"], 33188);
  EXPECT_EQ(v["readonly"], false);
  EXPECT_TRUE(v["fileAttribues"].is_null());
  EXPECT_EQ(v["ino"], st.st_ino);
  EXPECT_EQ(v["dev"], st.st_dev);
  EXPECT_EQ(v["uid"], st.st_uid);

  // Without any write bit the reply marks the file readonly.
  chmod((open_dir + "/f").c_str(), 0444);
  EXPECT_EQ(nlohmann::json::parse(run("stat", open_dir + "/f").reply.text)["readonly"], true);
  EXPECT_EQ(run("stat", open_dir + "/missing").text(),
            "failed to get metadata of path: " + open_dir + "/missing with error: " + os_error(ENOENT));
}

TEST_F(FsCommands, ReadDir) {
  open_folder(false);
  write_text(open_dir + "/file.txt", "x");
  std::filesystem::create_directories(open_dir + "/folder");
  std::filesystem::create_directory_symlink(open_dir + "/folder", open_dir + "/folder-link");
  write_text(open_dir + "/bad-\xff-name", "x");
  auto out = run("read_dir", open_dir);
  ASSERT_TRUE(out.ok()) << out.text();
  std::map<std::string, std::string> seen;
  for (const auto& e : nlohmann::ordered_json::parse(out.reply.text)) {
    std::string keys;
    for (auto& [k, _] : e.items()) keys += k + ",";
    EXPECT_EQ(keys, "name,isDirectory,isFile,isSymlink,");
    seen[e["name"]] =
        std::string(e["isDirectory"] ? "d" : "-") + (e["isFile"] ? "f" : "-") + (e["isSymlink"] ? "l" : "-");
  }
  // A link to a folder is reported as a link only, not as a folder; the file whose name is not
  // UTF-8 is left out, so exactly three names are seen.
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"file.txt", "-f-"}, {"folder", "d--"}, {"folder-link", "--l"}}));
  EXPECT_EQ(run("read_dir", open_dir + "/file.txt").text(),
            "failed to read directory at path: " + open_dir + "/file.txt with error: " + os_error(ENOTDIR));
}

TEST_F(FsCommands, ReadDirTextIsWhatTheJsonWriterWrites) {
  open_folder(false);
  // The names need JSON escapes (quote, backslash, control characters) and include DEL, a two-byte
  // and a four-byte UTF-8 sequence.
  const std::vector<std::string> names = {"plain",    "q\"uote",  "back\\slash", "new\nline",  "tab\tcr\r",
                                          "\x01\x1f", "bs\bff\f", "del\x7f",     "\xc3\xbcml", "\xf0\x9f\x98\x80"};
  for (const auto& name : names) write_text(open_dir + "/" + name, "x");
  std::filesystem::create_directories(open_dir + "/sub");
  auto out = run("read_dir", open_dir);
  ASSERT_TRUE(out.ok()) << out.text();
  // The same entries in the same order, written by the JSON library.
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  // Each expected entry is rebuilt from the parsed reply and the disk, so only the text form can
  // differ.
  for (const auto& e : nlohmann::ordered_json::parse(out.reply.text)) {
    nlohmann::ordered_json entry;
    entry["name"] = e["name"];
    entry["isDirectory"] = std::filesystem::is_directory(open_dir + "/" + e["name"].get<std::string>());
    entry["isFile"] = std::filesystem::is_regular_file(open_dir + "/" + e["name"].get<std::string>());
    entry["isSymlink"] = false;
    expected.push_back(std::move(entry));
  }
  // One more than the names: the sub folder.
  EXPECT_EQ(expected.size(), names.size() + 1);
  // Dumped compact, without ASCII escaping and with invalid bytes replaced, the rebuilt array must
  // match the reply byte for byte.
  EXPECT_EQ(out.reply.text, expected.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

TEST_F(FsCommands, ReadFile) {
  open_folder(true);
  std::string binary("a\0b\xff", 4);
  write_text(open_dir + "/bin", binary);
  // read_file answers raw bytes, so the NUL and 0xff come back unchanged.
  auto out = run("read_file", open_dir + "/bin");
  EXPECT_EQ(out.reply.kind, BridgeReply::Kind::raw);
  EXPECT_EQ(out.text(), binary);
  std::filesystem::create_directories(open_dir + "/folder");
  EXPECT_EQ(run("read_text_file", open_dir + "/folder").text(),
            "failed to read file as text at path: " + open_dir + "/folder with error: " + os_error(EISDIR));
  EXPECT_EQ(run("read_file", open_dir + "/missing").text(),
            "failed to open file at path: " + open_dir + "/missing with error: " + os_error(ENOENT));
}

TEST_F(FsCommands, ReadFileGivesEveryByteWhateverTheSize) {
  open_folder(true);
  // Sizes cover empty, one byte, either side of 65536 bytes and a little over 3 MiB.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537}, (std::size_t{3} << 20) + 5}) {
    std::string data(size, '\0');
    // Bytes vary with both i and i/509, so a block read out of place or twice would not match:
    // i=509 gives (66679+1)&0xff = 120.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 509) & 0xff);
    const std::string path = open_dir + "/f" + std::to_string(size);
    write_text(path, data);
    auto out = run("read_file", path);
    EXPECT_EQ(out.reply.kind, BridgeReply::Kind::raw) << size;
    EXPECT_TRUE(out.text() == data) << "size " << size << ", got " << out.text().size() << " bytes";
  }
}

// Files under /proc say they are empty; their bytes are read all the same.
TEST_F(FsCommands, ReadFileOfAFileWhoseSizeSaysZero) {
  // The process's own /proc folder is granted flat, with no open_folder call.
  const std::string folder = "/proc/" + std::to_string(getpid());
  ASSERT_TRUE(handle.scope()->scope_add_folder(folder, false));
  std::string expected = read_text(folder + "/cmdline");
  ASSERT_FALSE(expected.empty());
  struct stat st {};
  ASSERT_EQ(stat((folder + "/cmdline").c_str(), &st), 0);
  // The reported size is 0 though the content is not empty, so the read must go on to end of file
  // rather than stop at the reported size.
  ASSERT_EQ(st.st_size, 0);
  EXPECT_EQ(run("read_file", folder + "/cmdline").text(), expected);
}

TEST_F(FsCommands, Mkdir) {
  open_folder(true);
  const std::string d = open_dir + "/d";
  EXPECT_EQ(run("mkdir", d).text(), "null");
  // A second plain mkdir of the same folder fails with EEXIST; with recursive it succeeds; a
  // missing parent fails with ENOENT when recursive is not set.
  EXPECT_EQ(run("mkdir", d).text(), "failed to create directory at path: " + d + " with error: " + os_error(EEXIST));
  EXPECT_EQ(run("mkdir", d, json{{"recursive", true}}).text(), "null");
  EXPECT_EQ(run("mkdir", open_dir + "/x/y").text(),
            "failed to create directory at path: " + open_dir + "/x/y with error: " + os_error(ENOENT));
  // umask 022 does not touch the 0700 bits, so the folder must end with exactly 0700; the old
  // umask is put back right after.
  mode_t old = umask(022);
  EXPECT_TRUE(run("mkdir", open_dir + "/private", json{{"mode", 0700}}).ok());
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((open_dir + "/private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FsCommands, Remove) {
  open_folder(true);
  write_text(open_dir + "/tree/a/b.txt", "x");
  write_text(outside + "/keep/k.txt", "k");
  std::filesystem::create_directory_symlink(outside + "/keep", open_dir + "/tree/a/escape");  // inside the tree
  // A non-empty folder needs recursive; the recursive removal deletes escape, the link inside the
  // tree, without entering keep.
  EXPECT_EQ(run("remove", open_dir + "/tree").text(),
            "failed to remove path: " + open_dir + "/tree with error: " + os_error(ENOTEMPTY));
  EXPECT_EQ(run("remove", open_dir + "/tree", json{{"recursive", true}}).text(), "null");
  EXPECT_FALSE(std::filesystem::exists(open_dir + "/tree"));
  EXPECT_EQ(read_text(outside + "/keep/k.txt"), "k");  // links inside are not followed

  std::filesystem::create_directories(open_dir + "/target");
  write_text(open_dir + "/target/t", "t");
  std::filesystem::create_directory_symlink(open_dir + "/target", open_dir + "/link");
  // Removing a link to a folder, even with recursive, removes only the link and leaves target/t.
  EXPECT_EQ(run("remove", open_dir + "/link", json{{"recursive", true}}).text(), "null");
  EXPECT_TRUE(std::filesystem::exists(open_dir + "/target/t"));
  EXPECT_FALSE(std::filesystem::is_symlink(open_dir + "/link"));

  std::filesystem::create_symlink(outside + "/keep/k.txt", open_dir + "/out-link");
  // A link inside the tree pointing outside is refused and stays in place.
  EXPECT_EQ(run("remove", open_dir + "/out-link").text(), "forbidden path: " + open_dir + "/out-link");
  EXPECT_TRUE(std::filesystem::is_symlink(open_dir + "/out-link"));
  // The missing path fails at the metadata lookup, before any removal is tried.
  EXPECT_EQ(run("remove", open_dir + "/missing").text(),
            "failed to get metadata of path: " + open_dir + "/missing with error: " + os_error(ENOENT));
}

TEST_F(FsCommands, StateFileIsRefusedInsideAnOpenedTree) {
  const std::string data = open_dir + "/data";
  // The state file lies inside the recursive grant, yet reads, removal, writes and a differently
  // cased name are all refused.
  restore_persisted_scope(handle.services->scope, data);
  open_folder(true);
  write_text(data + "/.persisted-scope", "");
  for (const char* command : {"exists", "read_file", "remove"}) {
    EXPECT_EQ(run(command, data + "/.persisted-scope").text(), "forbidden path: " + data + "/.persisted-scope");
  }
  EXPECT_EQ(run("exists", data + "/.PERSISTED-scope").text(), "forbidden path: " + data + "/.PERSISTED-scope");
  auto write = call(plugin, "write_file", Bytes{'x'}, {{"path", data + "/.persisted-scope"}});
  EXPECT_EQ(write.text(), "forbidden path: " + data + "/.persisted-scope");
}

}  // namespace
}  // namespace orvane::shell
