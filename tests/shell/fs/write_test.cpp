// The write commands (body, "path" and "options" headers) and the file
// handles opened with "open" and written with "write".
#include <sys/stat.h>

#include "fs/fs.hpp"
#include "fs/internal.hpp"
#include "fs/test_support.hpp"

namespace orvane::shell {
namespace {

using testing::call;
using testing::os_error;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

using FsWrite = testing::FsOpenFolderTest;

TEST_F(FsWrite, CreatesTruncatesAndAppends) {
  const std::string f = dir + "/f.txt";
  EXPECT_EQ(write(f, Bytes{'a', 'b', 'c'}).text(), "null");
  EXPECT_EQ(read_text(f), "abc");
  // An options header of "undefined" counts as no options, and write_text_file still truncates:
  // "abc" becomes "d".
  EXPECT_EQ(write(f, Bytes{'d'}, "undefined", "write_text_file").text(), "null");
  EXPECT_EQ(read_text(f), "d");
  // With append set the byte goes after the old ones, so "d" plus "e" reads "de".
  EXPECT_EQ(write(f, Bytes{'e'}, R"({"append":true})").text(), "null");
  EXPECT_EQ(read_text(f), "de");
  // A JSON array of numbers is written as bytes, and null wrapped in blanks counts as no options,
  // so the file is truncated to "hi".
  EXPECT_EQ(write(f, json{104, 105}, "  null \t").text(), "null");
  EXPECT_EQ(read_text(f), "hi");
  EXPECT_EQ(write(f, Bytes{}, "").text(), "null");
  EXPECT_EQ(std::filesystem::file_size(f), 0u);
  // The path header is percent-encoded; "+" stays.
  EXPECT_EQ(write("file%3A%2F%2Fhost" + dir + "%2Fx", Bytes{'z'}).text(), "URL is not a valid path");
  // After decoding, a file URL with a host before the folder is refused and one without a host is
  // used as the path, with %20 becoming a blank.
  EXPECT_EQ(write("file%3A%2F%2F" + dir + "%2Fa%20b+c", Bytes{'z'}).text(), "null");
  EXPECT_EQ(read_text(dir + "/a b+c"), "z");
}

TEST_F(FsWrite, OpenOptionsOfTheWriteCommands) {
  const std::string f = dir + "/f.txt";
  write_text(f, "old");
  // createNew refuses an existing file and reports the path and the OS text for EEXIST.
  EXPECT_EQ(write(f, Bytes{'x'}, R"({"createNew":true})").text(),
            "failed to open file at path: " + f + " with error: " + os_error(EEXIST));
  // With create false a missing file is not made, so opening fails with ENOENT.
  EXPECT_EQ(write(dir + "/missing", Bytes{'x'}, R"({"create":false})").text(),
            "failed to open file at path: " + dir + "/missing with error: " + os_error(ENOENT));
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
  // The umask is fixed around this one write so the mode depends only on "mode": 384 is octal
  // 0600, which umask 022 leaves whole.
  mode_t old = umask(022);
  EXPECT_EQ(write(dir + "/m", Bytes{'x'}, R"({"mode":384,"createNew":true,"baseDir":null})").text(), "null");
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((dir + "/m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_text(f), "old");
}

TEST_F(FsWrite, RefusalsLeaveTheTargetAsItWas) {
  const std::string f = dir + "/f.txt";
  write_text(f, "keep");
  struct Case {
    std::map<std::string, std::string> headers;
    BridgeBody body;
    std::string text;  // exact, or prefix when it ends in "…"
  };
  // Every options error starts with this text and then the options header exactly as sent.
  const std::string opts = "invalid write file options ";
  // The last two cases differ only in folder: under sub the path is refused first, while in dir
  // the path passes and byte 256 is refused before the file is created.
  const Case cases[] = {
      {{}, Bytes{'x'}, "missing file path"},
      {{{"path", "%FF"}}, Bytes{'x'}, "path is not a valid UTF-8"},
      {{{"path", dir + "/../open/f.txt"}},
       Bytes{'x'},
       "unsafe path: cannot traverse directory, rewrite the path without the use of `../`"},
      {{{"path", f}, {"options", "[1]"}}, Bytes{'x'}, opts + "[1]: invalid type: sequence, expected a map…"},
      {{{"path", f}, {"options", R"({"append":true,"append":false})"}},
       Bytes{'x'},
       opts + R"({"append":true,"append":false}: duplicate field `append` at line 1 column …)"},
      {{{"path", f}, {"options", "{nope"}}, Bytes{'x'}, opts + "{nope: …"},
      {{{"path", f}, {"options", std::string("{}\0x", 4)}},
       Bytes{'x'},
       opts + std::string("{}\0x", 4) + ": trailing characters at line 1 column 3"},
      {{{"path", f}, {"options", R"({"append":"yes"})"}},
       Bytes{'x'},
       opts + R"({"append":"yes"}: invalid type: string "yes", expected a boolean at line 1 column …)"},
      {{{"path", f}, {"options", R"({"baseDir":0})"}}, Bytes{'x'}, opts + R"({"baseDir":0}: invalid value: 0, …)"},
      {{{"path", f}}, json{{"a", 1}}, "unexpected invoke body"},
      {{{"path", f}}, json{104, 256}, "invalid byte in the data to write: 256"},
      {{{"path", f}}, json{104, -1}, "invalid byte in the data to write: -1"},
      {{{"path", f}}, json{104, "x"}, "invalid byte in the data to write: \"x\""},
      {{{"path", dir + "/sub/new.txt"}}, json{256}, "forbidden path: " + dir + "/sub/new.txt"},
      {{{"path", dir + "/new.txt"}}, json{256}, "invalid byte in the data to write: 256"},
  };
  for (const auto& c : cases) {
    auto out = call(plugin, "write_file", c.body, c.headers);
    if (c.text.ends_with("…")) {
      // "…" is three bytes in UTF-8, so its byte length is cut off to get the prefix.
      std::string prefix = c.text.substr(0, c.text.size() - std::string("…").size());
      EXPECT_TRUE(out.text().starts_with(prefix)) << out.text() << "\n  expected: " << c.text;
    } else {
      EXPECT_EQ(out.text(), c.text);
    }
  }
  // No refusal touched f or created new.txt, not even the one whose only fault was a byte out of
  // range.
  EXPECT_EQ(read_text(f), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir + "/new.txt"));
}

TEST_F(FsWrite, HandlesWriteInSequence) {
  const std::string f = dir + "/h.txt";
  auto opened = open(f, json{{"write", true}, {"create", true}});
  ASSERT_TRUE(opened.ok()) << opened.text();
  json rid = opened.value();
  ASSERT_TRUE(rid.is_number_unsigned());
  // Each write answers with its byte count, and writes on one handle follow each other: 2 bytes
  // then 3 give "hello".
  EXPECT_EQ(write_handle(rid, json{104, 101}).text(), "2");
  EXPECT_EQ(write_handle(rid, json{108, 108, 111}).text(), "3");
  EXPECT_EQ(read_text(f), "hello");

  // A second handle opened for append writes after the end of the file.
  auto append = open(f, json{{"append", true}, {"read", false}});
  EXPECT_EQ(write_handle(append.value(), json{33}).text(), "1");
  EXPECT_EQ(read_text(f), "hello!");

  // With no options the handle is read-only, so writing through it fails with EBADF.
  auto read_only = open(f);
  ASSERT_TRUE(read_only.ok());
  EXPECT_EQ(write_handle(read_only.value(), json{1}).text(),
            "failed to write bytes to file with error: " + os_error(EBADF));
}

TEST_F(FsWrite, HandleRefusals) {
  write_text(dir + "/exists", "x");
  EXPECT_EQ(open(dir + "/exists", json{{"write", true}, {"createNew", true}}).text(),
            "failed to open file at path: " + dir + "/exists with error: " + os_error(EEXIST));
  // A path outside the fixture's folder is refused, and no file is created there.
  EXPECT_EQ(open(tmp / "outside.txt", json{{"write", true}, {"create", true}}).text(),
            "forbidden path: " + (tmp / "outside.txt").string());
  EXPECT_FALSE(std::filesystem::exists(tmp / "outside.txt"));
  // create without write or append access gives EINVAL, as in the open_flags rules below.
  EXPECT_EQ(open(dir + "/exists", json{{"create", true}}).text(),
            "failed to open file at path: " + dir + "/exists with error: " + os_error(EINVAL));
  EXPECT_EQ(write_handle(12345, json{1}).text(), "The resource id 12345 is invalid.");
  EXPECT_EQ(write_handle("x", json{1}).text(),
            "invalid args `rid` for command `write`: invalid type: string \"x\", expected u32");
  EXPECT_EQ(write_handle(1, json{1, 300}).text(),
            "invalid args `data` for command `write`: invalid value: integer `300`, expected u8");
  // write takes JSON arguments, so a raw bytes payload leaves no rid to read.
  EXPECT_EQ(call(plugin, "write", Bytes{1}).text(),
            "invalid args `rid` for command `write`: command write expected a value for key rid but the IPC call "
            "used a bytes payload");
  EXPECT_EQ(open(dir + "/exists", json{{"truncate", "no"}}).text(),
            "invalid args `options` for command `open`: invalid type: string \"no\", expected a boolean");
}

TEST(FsOpenFlags, SystemRules) {
  struct Case {
    fs::OpenOptions o;
    int flags;  // -1: EINVAL
  };
  // Arguments in order: read, write, append, truncate, create, create_new.
  auto opts = [](bool r, bool w, bool a, bool t, bool c, bool n) {
    fs::OpenOptions o;
    o.read = r, o.write = w, o.append = a, o.truncate = t, o.create = c, o.create_new = n;
    return o;
  };
  // Append alone gives write access; truncate or create need write or append; append with truncate
  // is refused unless create_new is set, which yields O_CREAT|O_EXCL and no O_TRUNC.
  const Case cases[] = {
      {opts(true, false, false, false, false, false), O_RDONLY},
      {opts(false, true, false, false, false, false), O_WRONLY},
      {opts(true, true, false, true, true, false), O_RDWR | O_TRUNC | O_CREAT},
      {opts(false, false, true, false, false, false), O_WRONLY | O_APPEND},
      {opts(false, true, false, false, true, true), O_WRONLY | O_CREAT | O_EXCL},
      {opts(false, false, false, false, false, false), -1},
      {opts(true, false, false, true, false, false), -1},
      {opts(true, false, false, false, true, false), -1},
      {opts(false, false, true, true, false, false), -1},
      {opts(false, false, true, true, false, true), O_WRONLY | O_APPEND | O_CREAT | O_EXCL},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto flags = fs::open_flags(cases[i].o);
    if (cases[i].flags < 0) {
      ASSERT_FALSE(flags) << i;
      EXPECT_EQ(flags.error(), EINVAL) << i;
    } else {
      ASSERT_TRUE(flags) << i;
      // Every accepted set carries O_CLOEXEC, so it is masked off before comparing.
      EXPECT_EQ(*flags & ~O_CLOEXEC, cases[i].flags) << i;
      EXPECT_TRUE(*flags & O_CLOEXEC);
    }
  }
}

TEST(FsTimes, Milliseconds) {
  // Nanoseconds are cut, not rounded: 1 s plus 999999999 ns is 1999 ms.
  EXPECT_EQ(fs::unix_millis(1, 999'999'999), 1999u);
  // Times before the epoch give their distance from it: -2 s plus 0.5 s is -1.5 s, so 1500.
  EXPECT_EQ(fs::unix_millis(-1, 0), 1000u);
  EXPECT_EQ(fs::unix_millis(-2, 500'000'000), 1500u);
  // A nanosecond part of a whole second or more is refused.
  EXPECT_EQ(fs::unix_millis(0, 1'000'000'000), std::nullopt);
}

}  // namespace
}  // namespace orvane::shell
