// The path helpers: the text rules, the base folders and the plugin's
// arguments and answers.
#include <unistd.h>

#include "fs/test_support.hpp"
#include "path/path.hpp"

namespace orvane::shell {
namespace {

using testing::call;
using testing::EnvVar;
using testing::TempDir;

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(PathText, Normalize) {
  // Dots are resolved by text alone: ".." at the start of a relative path is dropped when a name
  // follows but kept when alone, the empty path gives ".", and a trailing slash stays.
  const TextCase cases[] = {{"a/./b/../c", "a/c"},  {"../a", "a"},  {"..", ".."}, {"", "."},    {".", "."},
                            {"a/", "a/"},           {"/", "//"},    {"./", "/"},  {"a/..", ""}, {"//a//b/", "/a/b/"},
                            {"/a/b/../../..", "/"}, {"a\\", "a\\/"}};
  for (const auto& c : cases) EXPECT_EQ(path_ops::normalize(c.input), c.expected) << c.input;
}

TEST(PathText, Join) {
  struct Case {
    std::vector<std::string> parts;
    std::string expected;
  };
  // A later part never resets the path, so "a" and "/b" give "a/b"; empty parts are skipped, and
  // the result is normalized without its trailing slash, so "a" with ".." gives ".".
  const Case cases[] = {{{"a", "b", "c"}, "a/b/c"}, {{"a", "/b"}, "a/b"}, {{"a", ".."}, "."}, {{}, "."},
                        {{"/a", "b/"}, "/a/b"},     {{"", "x", ""}, "x"}, {{"/", "a"}, "/a"}, {{"a/b", "../c"}, "a/c"},
                        {{"a\\", "b"}, "a\\b"}};
  for (const auto& c : cases) EXPECT_EQ(path_ops::join(c.parts), c.expected);
}

TEST(PathText, Resolve) {
  EXPECT_EQ(path_ops::resolve("/cwd", {}), "/cwd");
  // An absolute part restarts the path, so /foo/bar is dropped for /tmp/file, and baz is then
  // added to it.
  EXPECT_EQ(path_ops::resolve("/cwd", {"/foo/bar", "/tmp/file", "baz"}), "/tmp/file/baz");
  // Relative parts apply to the cwd: /cwd/x, then ../y gives /cwd/y, then ./z/ gives /cwd/y/z with
  // no trailing slash.
  EXPECT_EQ(path_ops::resolve("/cwd/x", {"../y", "./z/"}), "/cwd/y/z");
  EXPECT_EQ(path_ops::resolve("/", {"../../a"}), "/a");
}

TEST(PathText, DirnameExtnameBasename) {
  // dirname works on the text without normalizing: a trailing slash and "." names are skipped, but
  // ".." counts as a name and doubled slashes inside are kept, so "a/b/../c" gives "a/b/..".
  const TextCase dirs[] = {{"/a", "/"},  {"a", ""},    {"a/b/", "a"},        {"/a/b/c", "/a/b"},
                           {"./a", "."}, {"//a", "/"}, {"/x//y/z", "/x//y"}, {"/a/./b", "/a"},
                           {"a/./", ""}, {".", ""},    {"a/..", "a"},        {"a/b/../c", "a/b/.."}};
  for (const auto& c : dirs) EXPECT_EQ(path_ops::dirname(c.input).value_or("<fail>"), c.expected) << c.input;
  for (const char* bad : {"/", ""}) EXPECT_EQ(path_ops::dirname(bad).error(), "path does not have a parent");

  // The extension is the text after the last dot of the final name, and it may be empty, as in
  // "a.".
  const TextCase exts[] = {{"a.tar.gz", "gz"}, {"a.", ""}, {"/x/y.txt", "txt"}};
  for (const auto& c : exts) EXPECT_EQ(path_ops::extname(c.input).value_or("<fail>"), c.expected) << c.input;
  // A name whose only dot leads it, a name with no dot, and ".." have no extension.
  for (const char* bad : {".bashrc", "a", "..", "/", ""}) {
    EXPECT_EQ(path_ops::extname(bad).error(), "path does not have an extension") << bad;
  }

  EXPECT_EQ(path_ops::basename("/a/b.txt", std::nullopt).value(), "b.txt");
  // Only a matching suffix is removed; a suffix equal to the whole name leaves an empty string,
  // and one that does not match changes nothing.
  EXPECT_EQ(path_ops::basename("/a/b.txt", ".txt").value(), "b");
  EXPECT_EQ(path_ops::basename("/a/b.txt", "b.txt").value(), "");
  EXPECT_EQ(path_ops::basename("/a/b.txt", ".md").value(), "b.txt");
  // "a/.." ends in ".." and so has no basename, like the root and the empty path.
  for (const char* bad : {"/", "", "a/.."}) {
    EXPECT_EQ(path_ops::basename(bad, std::nullopt).error(), "path does not have a basename") << bad;
  }
}

TEST(PathText, IsAbsolute) {
  // A leading "~" is not expanded, so "~/a" counts as relative.
  for (const char* p : {"", "a/b", "~/a"}) EXPECT_FALSE(path_ops::is_absolute(p)) << p;
  EXPECT_TRUE(path_ops::is_absolute("/"));
}

// HOME points at an empty temporary folder, and the XDG variables and TMPDIR are unset, so each
// result below follows from HOME alone unless a test sets more.
class BaseFolders : public ::testing::Test {
 protected:
  TempDir home;
  EnvVar h{"HOME", home.path().c_str()};
  EnvVar data{"XDG_DATA_HOME", nullptr};
  EnvVar config{"XDG_CONFIG_HOME", nullptr};
  EnvVar cache{"XDG_CACHE_HOME", nullptr};
  EnvVar bin{"XDG_BIN_HOME", nullptr};
  EnvVar runtime{"XDG_RUNTIME_DIR", nullptr};
  EnvVar tmp{"TMPDIR", nullptr};
};

TEST_F(BaseFolders, FromHomeAndEnvironment) {
  const std::string h = home.path();
  // Each code maps to a fixed place under HOME; codes 4 and 5 share one folder, and 12 falls back
  // to /tmp while TMPDIR is unset.
  const std::pair<int, std::string> cases[] = {{2, h + "/.cache"},
                                               {3, h + "/.config"},
                                               {4, h + "/.local/share"},
                                               {5, h + "/.local/share"},
                                               {12, "/tmp"},
                                               {13, h + "/.config/com.orvane.app"},
                                               {14, h + "/.local/share/com.orvane.app"},
                                               {15, h + "/.local/share/com.orvane.app"},
                                               {16, h + "/.cache/com.orvane.app"},
                                               {17, h + "/.local/share/com.orvane.app/logs"},
                                               {19, h + "/.local/bin"},
                                               {20, h + "/.local/share/fonts"},
                                               {21, h}};
  for (const auto& [code, expected] : cases)
    EXPECT_EQ(path_ops::base_folder(code).value_or("<none>"), expected) << code;
  // Code 22 has no answer while XDG_RUNTIME_DIR is unset.
  EXPECT_EQ(path_ops::base_folder(22).error(), "unknown path");
  EXPECT_EQ(path_ops::base_folder(6).error(), "unknown path");  // no user-dirs.dirs

  // An absolute XDG_DATA_HOME replaces HOME/.local/share, so code 14 moves under /xdg/data.
  EnvVar d("XDG_DATA_HOME", "/xdg/data");
  EnvVar relative("XDG_CACHE_HOME", "relative/cache");  // not absolute: ignored
  EnvVar r("XDG_RUNTIME_DIR", "/run/user/1");
  EnvVar t("TMPDIR", "");
  EXPECT_EQ(path_ops::base_folder(14).value(), "/xdg/data/com.orvane.app");
  // The relative XDG_CACHE_HOME was ignored, so code 2 still gives HOME/.cache.
  EXPECT_EQ(path_ops::base_folder(2).value(), h + "/.cache");
  EXPECT_EQ(path_ops::base_folder(22).value(), "/run/user/1");
  // A TMPDIR that is set but empty is returned as it is, rather than falling back to /tmp.
  EXPECT_EQ(path_ops::base_folder(12).value(), "");
}

TEST_F(BaseFolders, UserDirsFile) {
  testing::write_text(home / ".config/user-dirs.dirs",
                      "# comment\n"
                      "XDG_DESKTOP_DIR=\"$HOME/\"\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                      "XDG_MUSIC_DIR=relative\n"
                      " XDG_DOCUMENTS_DIR =\t\"/srv/docs\"\n"
                      "XDG_DOWNLOAD_DIR=\"$HOME/Down\\\"loads\"\n"
                      "XDG_VIDEOS_DIR=\"Videos\"\n"
                      "XDG_PICTURES_DIR=\"$HOME/Pics\"\r\n"        // a CR LF line end
                      "XDG_PUBLICSHARE_DIR=\r\"/srv/public\"\n");  // a CR before the value is no blank
  // The later of two lines for one name wins and $HOME is expanded, so the desktop entry gives
  // HOME/Bureau.
  EXPECT_EQ(path_ops::base_folder(18).value(), (home / "Bureau").string());
  EXPECT_EQ(path_ops::base_folder(6).value(), "/srv/docs");
  // A backslash before a quote keeps the quote in the value.
  EXPECT_EQ(path_ops::base_folder(7).value(), (home / "Down\"loads").string());
  EXPECT_EQ(path_ops::base_folder(1).error(), "unknown path");
  EXPECT_EQ(path_ops::base_folder(10).error(), "unknown path");
  // The CR of a CR LF line end does not end up in the value.
  EXPECT_EQ(path_ops::base_folder(8).value(), (home / "Pics").string());
  EXPECT_EQ(path_ops::base_folder(9).error(), "unknown path");
}

TEST_F(BaseFolders, ResolveDirectoryWithPath) {
  // An absolute path is returned as it is, whatever the base folder.
  EXPECT_EQ(path_ops::resolve_directory(14, "/etc").value(), "/etc");
  EXPECT_EQ(path_ops::resolve_directory(14, "x/y").value(), (home / ".local/share/com.orvane.app/x/y").string());
  EXPECT_EQ(path_ops::resolve_directory(14, "").value(), (home / ".local/share/com.orvane.app/").string());
  auto resource = path_ops::base_folder(11).value();
  EXPECT_TRUE(resource.ends_with("/lib/Orvane")) << resource;
  // Under code 11 the path is kept inside the folder: each ".." becomes "_up_", a leading root
  // becomes "_root_", and "." names are dropped.
  EXPECT_EQ(path_ops::resolve_directory(11, "../x").value(), resource + "/_up_/x");
  EXPECT_EQ(path_ops::resolve_directory(11, "/etc/./passwd").value(), resource + "/_root_/etc/passwd");
}

TEST_F(BaseFolders, PluginAnswersAndRefusals) {
  auto plugin = make_path_plugin();
  auto out = call(plugin, "resolve_directory", json{{"directory", 14}});
  EXPECT_EQ(out.value(), (home / ".local/share/com.orvane.app").string());
  out = call(plugin, "resolve_directory", json{{"directory", 17}, {"path", nullptr}});
  EXPECT_EQ(out.value(), (home / ".local/share/com.orvane.app/logs").string());
  // The codes that argument parsing accepts, as listed in the error text.
  std::string codes = "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23";
  for (int bad : {0, 24}) {
    out = call(plugin, "resolve_directory", json{{"directory", bad}});
    EXPECT_EQ(out.text(), "invalid args `directory` for command `resolve_directory`: invalid value: " +
                              std::to_string(bad) + ", expected one of: " + codes);
  }
  // Code 22 passes argument parsing but has no folder here, so the command itself fails.
  out = call(plugin, "resolve_directory", json{{"directory", 22}});
  EXPECT_EQ(out.text(), "unknown path");

  // A HOME that is not UTF-8 gives a folder that cannot be put into the JSON answer.
  EnvVar bad_home("HOME", "/home/\xff");
  out = call(plugin, "resolve_directory", json{{"directory", 21}});
  EXPECT_EQ(out.text(), "JSON error: path contains invalid UTF-8 characters");
}

TEST(PathPlugin, CommandsAndArguments) {
  auto plugin = make_path_plugin();
  struct Case {
    std::string command;
    json args;
    bool ok;
    std::string text;  // JSON answer or failure text
  };
  const Case cases[] = {
      {"normalize", {{"path", "a/./b/../c"}}, true, "\"a/c\""},
      {"join", {{"paths", {"a", "b"}}}, true, "\"a/b\""},
      {"dirname", {{"path", "/a"}}, true, "\"/\""},
      {"dirname", {{"path", "/"}}, false, "path does not have a parent"},
      {"extname", {{"path", "a.tar.gz"}}, true, "\"gz\""},
      {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, true, "\"b\""},
      {"basename", {{"path", "/a/b.txt"}, {"ext", nullptr}}, true, "\"b.txt\""},
      {"is_absolute", {{"path", "/x"}}, true, "true"},
      {"normalize", {{"path", std::string("a/\0b/", 5)}}, true, "\"a/\\u0000b/\""},
      {"resolve", {{"paths", {"/foo/bar", "/tmp/file", "baz"}}}, true, "\"/tmp/file/baz\""},
      {"normalize", json::object(), false,
       "invalid args `path` for command `normalize`: command normalize missing required key path"},
      {"normalize",
       {{"path", 5}},
       false,
       "invalid args `path` for command `normalize`: invalid type: integer `5`, expected a string"},
      {"join",
       {{"paths", "a"}},
       false,
       "invalid args `paths` for command `join`: invalid type: string \"a\", expected a sequence"},
      {"join",
       {{"paths", {"a", true}}},
       false,
       "invalid args `paths` for command `join`: invalid type: boolean `true`, expected a string"},
      {"resolve_directory", {{"directory", "x"}}, false, ""},
  };
  for (const auto& c : cases) {
    auto out = call(plugin, c.command, c.args);
    // Every listed command must be claimed by the plugin, even when its arguments are refused.
    ASSERT_TRUE(out.handled) << c.command;
    EXPECT_EQ(out.ok(), c.ok) << c.command << " " << c.args.dump();
    if (!c.text.empty()) {
      EXPECT_EQ(out.text(), c.text) << c.command << " " << c.args.dump();
    }
  }
  auto cwd = std::filesystem::current_path().string();
  EXPECT_EQ(call(plugin, "resolve", json{{"paths", json::array()}}).value(), cwd);
  // A bytes payload has no keys, so a command that needs JSON arguments refuses it.
  auto bytes = call(plugin, "normalize", Bytes{1, 2});
  EXPECT_EQ(bytes.text(),
            "invalid args `path` for command `normalize`: command normalize expected a value for key path but the "
            "IPC call used a bytes payload");
  // A command the plugin does not know is left unhandled rather than answered with an error.
  EXPECT_FALSE(call(plugin, "nope", json::object()).handled);
}

}  // namespace
}  // namespace orvane::shell
