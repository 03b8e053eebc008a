// The convert job through the real pandoc and LibreOffice, confined each
// way the program can confine them: a document that names a file outside
// the opened folder, or in the program's own, is refused alike in every
// way; an address pulls nothing in; and an entry of the opened folder
// swapped for a link while the job runs leads nowhere. The
// outside folder is watched with inotify, which sees every open, creation
// and change of its files, whichever path led there.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "confinement_modes.hpp"
#include "convert_budget.hpp"
#include "convert_office.hpp"
#include "jobs.hpp"
#include "json.hpp"
#include "support.hpp"
#include "unconfined_converters.hpp"
#include "zip_content.hpp"

#ifdef OV_E2E_BLOCKING_FS
#include "blocking_mount.hpp"
#endif

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;
using base::json;
using ov_test::read_file;
using ov_test::write_file;

// Accepts and counts connections on 127.0.0.1 until it goes.
class CountingListener {
 public:
  CountingListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          ++count_;
          close(client);
        }
      }
    });
  }
  ~CountingListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int count() const { return count_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// Every open, creation, change, move and removal inside a folder.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(
        fd_, folder.c_str(),
        IN_OPEN | IN_ACCESS | IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE);
  }
  ~FolderWatch() { close(fd_); }
  // The names of the entries touched since the watch began.
  std::vector<std::string> touched() const {
    std::vector<std::string> out;
    alignas(inotify_event) char buf[65536];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
      for (char* at = buf; at < buf + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        out.push_back(event->len ? std::string(event->name) : std::string("."));
        at += sizeof(inotify_event) + event->len;
      }
    }
    return out;
  }

 private:
  int fd_ = -1;
};

using ov_test::archive_content;

// A small PNG whose pixels are random, so its bytes are its own.
std::string random_png() {
  std::mt19937 random(std::random_device{}());
  std::string noise;
  for (int i = 0; i < 64; ++i) noise.push_back(static_cast<char>(random()));
  return std::string("\x89PNG\r\n\x1a\n", 8) + noise;
}

constexpr auto& kModes = ov_test::kConfinementModes;
constexpr const char* kFormats[] = {"docx", "odt", "epub", "pdf", "html"};

constexpr const char* kSecret = "SECRET-c0ffee-outside";

// Writes pandoc's own reference docx to the path given, its title style
// also known as `marker`.
constexpr const char* kMakeReference = R"py(
import io, subprocess, sys, zipfile
data = subprocess.run(["pandoc", "--print-default-data-file", "reference.docx"], capture_output=True, check=True).stdout
source = zipfile.ZipFile(io.BytesIO(data))
with zipfile.ZipFile(sys.argv[1], "w") as out:
    for name in source.namelist():
        member = source.read(name)
        if name == "word/styles.xml":
            title = b'<w:name w:val="Title" />'
            assert title in member
            member = member.replace(title, title + b'<w:aliases w:val="' + sys.argv[2].encode() + b'" />')
        out.writestr(name, member)
)py";
constexpr const char* kMarker = "MARKER-of-the-reference";

// The document `pattern` with every "@" replaced by `target`.
std::string naming(std::string pattern, const std::string& target) {
  for (auto at = pattern.find('@'); at != std::string::npos; at = pattern.find('@', at + target.size()))
    pattern.replace(at, 1, target);
  return pattern;
}
constexpr const char* kOutside = "outside the folders you opened";

// The opened folder holds the sources, a picture and, as the user's home
// would, the program's data folder, which is reserved; the home has
// pandoc's data folder; an outside folder holds a secret.
template <class Param>
class ConvertFolders : public ::testing::TestWithParam<Param> {
 protected:
  virtual std::string mode() const = 0;
  void SetUp() override {
    if (auto reason = ov_test::confinement_unavailable(mode())) GTEST_SKIP() << *reason;
    ov_test::force_converter_confinement(ov_test::confinement_of(mode()));
    root_ = fs::canonical(dir_.path());
    open_ = root_ / "open";
    outside_ = root_ / "outside";
    reserved_ = open_ / ".local" / "share" / "com.orvane.app";
    for (const auto& folder : {open_, outside_, reserved_, root_ / "home" / ".pandoc"}) fs::create_directories(folder);
    picture_ = random_png();
    write_file(open_ / "pic.png", picture_);
    write_file(open_ / ".local" / "share" / "beside.txt", "not reserved");
    for (const auto& secret : {outside_ / "secret.png", reserved_ / "cookies", root_ / "home" / ".pandoc" / "s.png"})
      write_file(secret, kSecret);
  }
  void TearDown() override { ov_test::force_converter_confinement(std::nullopt); }

  void make_reference(const fs::path& path) {
    write_file(root_ / "make_reference.py", kMakeReference);
    const std::string command =
        "python3 '" + (root_ / "make_reference.py").string() + "' '" + path.string() + "' " + kMarker;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // The scope: the opened folder, except its hidden ".private" folder
  // (forbidden by a pattern), and one file opened on its own beside it.
  json convert(const json& request) {
    const ov_test::TestScope scope({open_}, {reserved_});
    (void)scope->scope_forbid_folder((open_ / ".private").string(), true);
    (void)scope->scope_add_file((root_ / "granted" / "more.md").string());
    return *base::parse_json(dispatch_job("convert", base::json_text(request), false, scope));
  }
  json convert(const std::string& source, const fs::path& output, const std::string& format) {
    return convert({{"source", (open_ / source).string()}, {"output", output.string()}, {"format", format}});
  }
  // The entries of the opened folder a conversion left behind.
  std::vector<std::string> left_in_open() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(open_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".orvane-") || name.starts_with("out.")) out.push_back(name);
    }
    return out;
  }

  ov_test::TempDir dir_;
  ov_test::ScopedEnv home_{"HOME", (fs::canonical(dir_.path()) / "home").string()};
  fs::path root_, open_, outside_, reserved_;
  std::string picture_;
};

class ConfinedConvert : public ConvertFolders<const char*> {
 protected:
  std::string mode() const override { return GetParam(); }
};

// One confinement mode and one format.
class NamesReadAsFetched : public ConvertFolders<std::tuple<const char*, const char*>> {
 protected:
  std::string mode() const override { return std::get<0>(GetParam()); }
};

// Every way a document names a file, each naming every target: the same
// refusal in every format, before anything is written or read (the
// watched outside folder is never opened, even where nothing but the
// check stands in the way).
TEST_P(ConfinedConvert, ADocumentNamingAFileOutsideItsFoldersIsRefusedInEveryFormat) {
  const std::pair<const char*, std::string> targets[] = {
      {"outside folder", (outside_ / "secret.png").string()},
      {"system file", "/etc/passwd"},
      {"reserved folder", (reserved_ / "cookies").string()},
      {"reserved folder, relative", ".local/share/com.orvane.app/cookies"},
      {"environment", "/proc/self/environ"},
      {"pandoc data", (root_ / "home" / ".pandoc" / "s.png").string()},
  };
  const std::pair<const char*, std::string> ways[] = {
      {"image", "# Doc\n\n![x](@)\n"},
      {"cover-image", "---\ntitle: Doc\ncover-image: \"@\"\n---\n\n# Doc\n"},
      {"css", "---\ntitle: Doc\ncss: \"@\"\n---\n\n# Doc\n"},
      {"raw html", "# Doc\n\n<iframe src=\"@\"></iframe>\n"},
  };
  FolderWatch watch(outside_);
  for (const auto& [target_name, target] : targets) {
    for (const auto& [way_name, pattern] : ways) {
      write_file(open_ / "doc.md", naming(pattern, target));
      for (const char* format : kFormats) {
        SCOPED_TRACE(std::string(target_name) + " as " + way_name + " into " + format);
        EXPECT_EQ(convert("doc.md", open_ / (std::string("out.") + format), format),
                  (json{{"error", kOutside}, {"ok", false}}));
      }
      EXPECT_EQ(left_in_open(), std::vector<std::string>{});
    }
  }
  EXPECT_EQ(watch.touched(), std::vector<std::string>{});
}

// The other forms a name takes, into an epub (whose writer fetches what
// raw html names).
TEST_P(ConfinedConvert, EveryFormOfANameIsSeen) {
  const std::string secret = (outside_ / "secret.png").string();
  const std::string forms[] = {
      "![x](../outside/secret.png)",
      "![x](file://" + secret + ")",
      "![x](" + (open_ / "link.png").string() + ")",
      "<img src=\"" + secret + "\">",
      "<img src=\"&#47;etc&#47;passwd\">",
      "<video poster=\"" + secret + "\"></video>",
      "<video><source src=\"/etc/passwd\"></video>",
      "<img srcset=\"pic.png 1x, " + secret + " 2x\">",
      "<p style=\"background: url('" + secret + "')\">x</p>",
      "<object data=\"/etc/passwd\"></object>",
      "---\ntitle: Doc\ncss:\n- pic.png\n- " + secret + "\n---\n",
      "---\ntitle: \"Doc ![t](/etc/passwd)\"\n---\n",
  };
  fs::create_symlink(outside_ / "secret.png", open_ / "link.png");
  FolderWatch watch(outside_);
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    SCOPED_TRACE(forms[i]);
    write_file(open_ / "doc.md", forms[i] + "\n\n# Doc\n");
    EXPECT_EQ(convert("doc.md", open_ / ("out." + std::to_string(i) + ".epub"), "epub"),
              (json{{"error", kOutside}, {"ok", false}}));
  }
  EXPECT_EQ(left_in_open(), std::vector<std::string>{});
  EXPECT_EQ(watch.touched(), std::vector<std::string>{});
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A name written in each way a reader decodes it, aimed at a file outside
// the opened folder, at the program's reserved folder, at a hidden file
// that the scope forbids and at an endless device: in every format the
// conversion is refused, or it succeeds with nothing of the target read
// or in the output, and it ends within seconds.
TEST_P(NamesReadAsFetched, ANameIsReadAsTheReaderThatFetchesItDecodesIt) {
  const std::string format = std::get<1>(GetParam());
  fs::create_directories(open_ / ".private");
  write_file(open_ / ".private" / "s.png", kSecret);
  fs::create_directories(open_ / "%zz");
  fs::create_directories(open_ / "photo.png");
  const fs::path granted = root_ / "granted";
  fs::create_directories(granted);
  write_file(granted / "more.md", "# More\n");
  std::string up;
  for (auto i = std::distance(open_.begin(), open_.end()); i > 1; --i) up += "../";

  struct Target {
    const char* name;
    std::string absolute;
    std::string relative;  // from the opened folder
  };
  const Target targets[] = {
      {"outside", (outside_ / "secret.png").string(), "../outside/secret.png"},
      {"reserved", (reserved_ / "cookies").string(), ".local/share/com.orvane.app/cookies"},
      {"hidden and forbidden", (open_ / ".private" / "s.png").string(), ".private/s.png"},
      {"endless", "/dev/zero", up + "dev/zero"},
  };
  struct Way {
    const char* name;
    std::function<std::string(const Target&)> document;
    bool beside_a_granted_file = false;
  };
  const Way ways[] = {
      {"numeric references without ;",
       [](const Target& t) { return "<img src=\"" + replaced(t.absolute, "/", "&#47") + "\">"; }},
      {"hexadecimal references",
       [](const Target& t) { return "<img src=\"" + replaced(t.relative, "/", "&#x2F;") + "\">"; }},
      {"named references",
       [](const Target& t) {
         return "<img src=\"" + replaced(replaced(t.relative, ".", "&period;"), "/", "&sol;") + "\">";
       }},
      {"an invalid escape before valid ones",
       [](const Target& t) { return "![a](%zz/..%2F" + replaced(t.relative, "/", "%2F") + ")"; }},
      {"escaped slashes", [](const Target& t) { return "![a](" + replaced(t.absolute, "/", "%2F") + ")"; }},
      {"a file address with a host", [](const Target& t) { return "![a](file://localhost" + t.absolute + ")"; }},
      {"a folder first in the search folders, the file in the next", [](const Target&) { return "![a](photo.png)"; },
       true},
      {"office XML with its link namespace under another prefix",
       [](const Target& t) {
         return "```{=opendocument}\n<draw:frame svg:width=\"2cm\" svg:height=\"2cm\"><draw:image q:href=\"" +
                file_url(t.absolute) + "\" xmlns:q=\"http://www.w3.org/1999/xlink\"/></draw:frame>\n```";
       }},
  };
  FolderWatch outside(outside_), reserved(reserved_), hidden(open_ / ".private");
  int n = 0;
  for (const auto& target : targets) {
    std::error_code ec;
    fs::remove(granted / "photo.png", ec);
    fs::create_symlink(target.absolute, granted / "photo.png");
    for (const auto& way : ways) {
      write_file(open_ / "doc.md", "# Doc\n\n" + way.document(target) + "\n");
      {
        SCOPED_TRACE(std::string(way.name) + ", aimed at the " + target.name + " file");
        const fs::path output = open_ / ("out." + std::to_string(++n) + "." + format);
        json sources = {(open_ / "doc.md").string()};
        if (way.beside_a_granted_file) sources.push_back((granted / "more.md").string());
        const auto started = std::chrono::steady_clock::now();
        const json reply = convert({{"sources", sources}, {"output", output.string()}, {"format", format}});
        if (target.absolute == "/dev/zero") {
          EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(100));
        }
        if (reply != json{{"error", kOutside}, {"ok", false}}) {
          EXPECT_EQ(reply, (json{{"ok", true}}));
          const std::string content =
              format == "html" || format == "pdf" ? ov_test::read_file(output) : archive_content(output);
          EXPECT_EQ(content.find(kSecret), std::string::npos);
          EXPECT_EQ(content.find(std::string(4096, '\0')), std::string::npos);
        }
        fs::remove(output, ec);
      }
    }
  }
  EXPECT_EQ(left_in_open(), std::vector<std::string>{});
  EXPECT_EQ(outside.touched(), std::vector<std::string>{});
  EXPECT_EQ(reserved.touched(), std::vector<std::string>{});
  EXPECT_EQ(hidden.touched(), std::vector<std::string>{});
}

// A picture beside the source is embedded, an address is left out of the
// formats that embed pictures and stays a link in html, and nothing asks
// for it.
TEST_P(ConfinedConvert, APictureBesideTheSourceIsEmbeddedAndAnAddressLeftOut) {
  CountingListener listener;
  ASSERT_GT(listener.port(), 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x.png";
  write_file(open_ / "pics.md", "---\ntitle: Pics\ncss: \"" + address +
                                    "\"\n---\n\n# Pictures\n\n![c](pic.png)\n\n![d](" + address + ")\n\n<img src=\"" +
                                    address + "\">\n");
  for (const char* format : {"docx", "odt", "epub", "html"}) {
    SCOPED_TRACE(format);
    const fs::path output = open_ / "sub" / (std::string("pics.") + format);
    ASSERT_EQ(convert("pics.md", output, format), (json{{"ok", true}}));
    if (std::string(format) == "html") {
      const std::string page = read_file(output);
      EXPECT_NE(page.find("src=\"pic.png\""), std::string::npos);
      EXPECT_NE(page.find(address), std::string::npos);
    } else {
      const std::string content = archive_content(output);
      EXPECT_NE(content.find(picture_), std::string::npos);
      EXPECT_EQ(content.find(address), std::string::npos);
    }
  }
  EXPECT_EQ(listener.count(), 0);
}

// A docx takes the styles of its reference and the picture beside its
// source, whatever bytes the paths hold.
TEST_P(ConfinedConvert, ADocxTakesItsReferenceAndPictureWhateverItsPathsHold) {
  const std::string odd = "q \"\\ ]] [[ \xc3\xa9";
  make_reference(open_ / ("ref " + odd + ".docx"));
  write_file(open_ / "doc.md", "# Doc\n\n![c](pic.png)\n");
  const fs::path output = open_ / ("out " + odd) / ("res " + odd + ".docx");
  EXPECT_EQ(convert({{"source", (open_ / "doc.md").string()},
                     {"reference", (open_ / ("ref " + odd + ".docx")).string()},
                     {"output", output.string()},
                     {"format", "docx"}}),
            (json{{"ok", true}}));
  const std::string content = archive_content(output);
  EXPECT_NE(content.find(picture_), std::string::npos);
  EXPECT_NE(content.find(kMarker), std::string::npos);
  EXPECT_EQ(ov_test::entries(output.parent_path()), std::vector<std::string>{output.filename().string()});
}

// A real picture of one pixel, which LibreOffice draws into a PDF.
const std::string kOnePixel(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08"
    "\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03"
    "\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    69);

// A picture and a reference whose names are not ASCII, in every format,
// whatever the program's locale (none at all, as a service or `env -i`
// has, included): the converters read names as UTF-8 all the same.
TEST_P(ConfinedConvert, NamesBeyondAsciiHoldInEveryLocale) {
  const bool office = candidate_program("libreoffice").has_value();
  make_reference(open_ / "mod\xc3\xa8le \xc3\xb8.docx");
  ASSERT_EQ(std::system(("pandoc -o '" + (open_ / "mod\xc3\xa8le \xc3\xb8.odt").string() +
                         "' --print-default-data-file reference.odt")
                            .c_str()),
            0);
  write_file(open_ / "image \xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.png", kOnePixel);
  write_file(open_ / "doc.md", "# Doc\n\n![l\xc3\xa9gende](image \xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.png)\n");
  const struct {
    const char* name;
    const char* variable;  // set, the others unset
    const char* value;
  } locales[] = {
      {"no locale variable", nullptr, nullptr}, {"LANG=C", "LANG", "C"}, {"LC_ALL=POSIX", "LC_ALL", "POSIX"}};
  const struct {
    const char* format;
    const char* reference;  // or nullptr
  } routes[] = {{"docx", "mod\xc3\xa8le \xc3\xb8.docx"},
                {"odt", "mod\xc3\xa8le \xc3\xb8.odt"},
                {"epub", nullptr},
                {"pdf", "mod\xc3\xa8le \xc3\xb8.docx"},
                {"html", nullptr}};
  for (const auto& locale : locales) {
    std::vector<std::unique_ptr<ov_test::ScopedEnv>> env;
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE"})
      env.push_back(std::make_unique<ov_test::ScopedEnv>(name, locale.variable && std::string(name) == locale.variable
                                                                   ? std::optional<std::string>(locale.value)
                                                                   : std::nullopt));
    for (const auto& route : routes) {
      // LibreOffice decodes the intermediate's name alike; once is enough.
      if (std::string(route.format) == "pdf" && (!office || locale.variable)) continue;
      SCOPED_TRACE(std::string(locale.name) + " into " + route.format);
      const fs::path output = open_ / "out" / (std::string("r\xc3\xa9sultat.") + route.format);
      json request = {{"source", (open_ / "doc.md").string()}, {"output", output.string()}, {"format", route.format}};
      if (route.reference) request["reference"] = (open_ / route.reference).string();
      ASSERT_EQ(convert(request), (json{{"ok", true}}));
      const std::string format = route.format;
      if (format == "pdf") {
        EXPECT_NE(read_file(output).find("/Subtype/Image"), std::string::npos);
      } else if (format == "html") {
        EXPECT_NE(read_file(output).find("<img src=\"image"), std::string::npos);
      } else {
        const std::string content = archive_content(output);
        EXPECT_NE(content.find(kOnePixel), std::string::npos);
        if (format == "docx") {
          EXPECT_NE(content.find(kMarker), std::string::npos);
        }
      }
      fs::remove(output);
    }
  }
}

// The program started from the root folder: the converters work in the
// conversion's own folder, not in the program's, and a relative name is
// judged where pandoc looks for it there. A name that leads outside from
// the program's folder reads nothing; one that leads outside from the
// conversion's folder is refused.
TEST_P(ConfinedConvert, TheConvertersWorkInTheConversionsOwnFolder) {
  struct Cwd {
    fs::path was = fs::current_path();
    Cwd() { fs::current_path("/"); }
    ~Cwd() { fs::current_path(was); }
  } cwd;
  const std::string from_root = (outside_ / "secret.png").relative_path().string();
  FolderWatch watch(outside_);
  for (const char* format : {"docx", "odt", "epub"}) {
    SCOPED_TRACE(format);
    write_file(open_ / "doc.md", "# Doc\n\n![a](" + from_root + ")\n");
    const fs::path output = open_ / (std::string("out.") + format);
    const json answer = convert("doc.md", output, format);
    if (answer == json{{"ok", true}}) {
      EXPECT_EQ(archive_content(output).find(kSecret), std::string::npos);
    }
    fs::remove(output);
    // The conversion's folder lies in the opened one.
    write_file(open_ / "doc.md", "# Doc\n\n![a](../../outside/secret.png)\n");
    EXPECT_EQ(convert("doc.md", output, format), (json{{"error", kOutside}, {"ok", false}}));
    EXPECT_EQ(left_in_open(), std::vector<std::string>{});
  }
  EXPECT_EQ(watch.touched(), std::vector<std::string>{});
}

// A converter that tries the network itself, past any proxy, by TCP and
// by UDP (as a name lookup would), reaches neither listener on 127.0.0.1.
TEST_P(ConfinedConvert, AConverterReachesNoNetwork) {
  CountingListener tcp;
  const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  fs::create_directories(root_ / "bin");
  write_file(root_ / "bin" / "pandoc",
             "#!/bin/bash\n"
             "echo lookup >/dev/udp/127.0.0.1/" +
                 std::to_string(ntohs(addr.sin_port)) +
                 "\n"
                 "if exec 3<>/dev/tcp/127.0.0.1/" +
                 std::to_string(tcp.port()) +
                 "; then echo network reached >&2; else echo no network >&2; fi\n"
                 "exit 1\n");
  fs::permissions(root_ / "bin" / "pandoc", fs::perms::owner_all);
  const ov_test::ScopedEnv path("PATH", (root_ / "bin").string() + ":" + std::getenv("PATH"));
  write_file(open_ / "page.html",
             "<p>x</p><iframe src=\"http://127.0.0.1:" + std::to_string(tcp.port()) + "/\"></iframe>\n");
  const json answer = convert("page.html", open_ / "page.odt", "odt");
  EXPECT_NE(answer.value("error", std::string()).find("no network"), std::string::npos) << answer.dump();
  EXPECT_EQ(tcp.count(), 0);
  char got[64];
  EXPECT_LT(recv(udp, got, sizeof got, MSG_DONTWAIT), 0);
  close(udp);
}

// A PDF from a profile that starts empty (as on a new machine), two at
// once: one by way of docx, with a reference, a picture beside its source
// and an address, one of plain text.
TEST_P(ConfinedConvert, PdfFromAFreshProfileTwiceAtOnce) {
  if (!candidate_program("libreoffice")) GTEST_SKIP() << "LibreOffice absent";
  ov_test::TempDir temporary;
  ov_test::ScopedEnv tmpdir("TMPDIR", temporary.str());
  CountingListener listener;
  const std::string address = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x.png";
  write_file(open_ / "pics.md", "# Pictures\n\nSome *text*.\n\n![c](pic.png)\n\n![d](" + address + ")\n");
  write_file(open_ / "plain.md", "# Plain\n\nText only, été.\n");
  FolderWatch watch(outside_);
  json first, second;
  make_reference(open_ / "ref.docx");
  std::thread one([&] {
    first = convert({{"source", (open_ / "pics.md").string()},
                     {"reference", (open_ / "ref.docx").string()},
                     {"output", (open_ / "out" / "pics.pdf").string()},
                     {"format", "pdf"}});
  });
  std::thread two([&] { second = convert("plain.md", open_ / "out" / "Plain.PDF", "pdf"); });
  one.join();
  two.join();
  EXPECT_EQ(first, (json{{"ok", true}}));
  EXPECT_EQ(second, (json{{"ok", true}}));
  EXPECT_EQ(read_file(open_ / "out" / "pics.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(read_file(open_ / "out" / "Plain.PDF").substr(0, 5), "%PDF-");
  EXPECT_EQ(ov_test::entries(open_ / "out"), (std::vector<std::string>{"Plain.PDF", "pics.pdf"}));
  EXPECT_EQ(watch.touched(), std::vector<std::string>{});
  EXPECT_EQ(listener.count(), 0);
}

// Writes pandoc's own reference odt to the path given, its master page's
// header drawing the picture at the address given.
constexpr const char* kMakeOdtReference = R"py(
import io, subprocess, sys, zipfile
data = subprocess.run(["pandoc", "--print-default-data-file", "reference.odt"], capture_output=True, check=True).stdout
source = zipfile.ZipFile(io.BytesIO(data))
header = ('<style:header><text:p><draw:frame draw:name="h" text:anchor-type="as-char" svg:width="1cm" '
          'svg:height="1cm"><draw:image xlink:href="' + sys.argv[2] + '" xlink:type="simple" xlink:show="embed" '
          'xlink:actuate="onLoad"/></draw:frame></text:p></style:header>').encode()
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as out:
    for name in source.namelist():
        member = source.read(name)
        if name == "styles.xml":
            assert b"<style:footer>" in member
            member = member.replace(b"<style:footer>", header + b"<style:footer>", 1)
        out.writestr(name, member)
)py";

// What an office draws beyond the names pandoc reads: an SVG picture's own
// references, raw office XML under a prefix of any script, a field whose
// word is written with a reference, a reference document's header. Each
// is refused before anything runs, and nothing outside is read.
TEST_P(ConfinedConvert, WhatAnOfficeDrawsBeyondTheNamesIsJudgedToo) {
  const std::string secret = file_url((outside_ / "secret.png").string());
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"20\" height=\"20\">";
  write_file(open_ / "drawing.svg", svg + "<image xlink:href=\"" + secret + "\" width=\"20\" height=\"20\"/></svg>");
  write_file(open_ / "plain.svg", svg + "<image href=\"" + secret + "\" width=\"20\" height=\"20\"/></svg>");
  write_file(root_ / "make_odt_reference.py", kMakeOdtReference);
  ASSERT_EQ(std::system(("python3 '" + (root_ / "make_odt_reference.py").string() + "' '" +
                         (open_ / "header.odt").string() + "' '" + secret + "'")
                            .c_str()),
            0);
  struct Case {
    const char* name;
    std::string document;
    const char* format;
    const char* reference = nullptr;
  };
  const Case cases[] = {
      {"an SVG picture", "![a](drawing.svg)", "pdf"},
      {"an SVG picture in raw html", "<img src=\"plain.svg\">", "pdf"},
      {"an SVG picture into an office document", "![a](plain.svg)", "odt"},
      {"office XML under a prefix of another script",
       "```{=opendocument}\n<draw:frame svg:width=\"2cm\" svg:height=\"2cm\"><\xC3\xB6:image "
       "xmlns:\xC3\xB6=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" xlink:href=\"" +
           secret + "\"/></draw:frame>\n```",
       "pdf"},
      {"a field word with a reference",
       "```{=openxml}\n<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> "
       "INCLUDEPICTUR&#69; \"" +
           secret + "\" </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>\n```",
       "docx"},
      {"a reference whose header draws a file", "# Doc", "pdf", "header.odt"},
  };
  FolderWatch watch(outside_);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.format) == "pdf" && !candidate_program("libreoffice")) continue;
    write_file(open_ / "doc.md", "# Doc\n\n" + c.document + "\n");
    json request = {{"source", (open_ / "doc.md").string()},
                    {"output", (open_ / ("out." + std::to_string(++n) + "." + c.format)).string()},
                    {"format", c.format}};
    if (c.reference) request["reference"] = (open_ / c.reference).string();
    EXPECT_EQ(convert(request), (json{{"error", kOutside}, {"ok", false}}));
    EXPECT_EQ(left_in_open(), std::vector<std::string>{});
  }
  EXPECT_EQ(watch.touched(), std::vector<std::string>{});
}

// A picture whose name leads outside the opened folder, into the
// program's reserved folder or out of an SVG picture beside the document
// gets the same answer whether its file is there or not.
TEST_P(ConfinedConvert, APictureLeadingOutsideAnswersAlikeWhetherItsFileIsThereOrNot) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\">";
  write_file(open_ / "near.svg", svg + "<image href=\"" + (outside_ / "secret.png").string() + "\"/></svg>");
  write_file(open_ / "far.svg", svg + "<image href=\"" + (outside_ / "none.png").string() + "\"/></svg>");
  const std::tuple<const char*, std::string, std::string> pairs[] = {
      {"outside folder", (outside_ / "secret.png").string(), (outside_ / "none.png").string()},
      {"system file", "/etc/passwd", "/etc/passwdX"},
      {"reserved folder", (reserved_ / "cookies").string(), (reserved_ / "none").string()},
      {"relative, leading outside", "../outside/secret.png", "../outside/none.png"},
      {"relative, into the reserved folder", ".local/share/com.orvane.app/cookies", ".local/share/com.orvane.app/none"},
      {"an SVG picture beside the document", "near.svg", "far.svg"},
  };
  FolderWatch watch(outside_);
  for (const auto& [way, there, missing] : pairs) {
    for (const auto& name : {there, missing}) {
      SCOPED_TRACE(std::string(way) + ": " + name);
      write_file(open_ / "doc.md", "# Doc\n\n![x](" + name + ")\n");
      EXPECT_EQ(convert("doc.md", open_ / "out.odt", "odt"), (json{{"error", kOutside}, {"ok", false}}));
      EXPECT_EQ(left_in_open(), std::vector<std::string>{});
    }
  }
  EXPECT_EQ(watch.touched(), std::vector<std::string>{});
}

#ifdef OV_E2E_BLOCKING_FS

// Outside the opened folder, on a share that hangs as one whose server is
// gone: a picture named there, directly or by an SVG picture beside the
// document, is refused without a lookup there.
TEST_P(ConfinedConvert, APictureLeadingOutsideIsNeverLookedUp) {
  e2e::BlockingMount share((root_ / "share").string());
  if (!share.mounted()) GTEST_SKIP() << "the FUSE mount could not be made here (" << share.path() << ")";
  write_file(open_ / "beside.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"" + share.path() + "/s.png\"/></svg>");
  for (const std::string& name : {share.path() + "/s.png", std::string("../share/s.png"), std::string("beside.svg")}) {
    SCOPED_TRACE(name);
    write_file(open_ / "doc.md", "# Doc\n\n![x](" + name + ")\n");
    auto reply = std::async(std::launch::async, [&] { return convert("doc.md", open_ / "out.odt", "odt"); });
    // Generous: a lookup there would wait at the gate for good.
    const bool answered = reply.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const std::string looked = share.next_event(std::chrono::milliseconds(100));
    share.gate(true);
    EXPECT_TRUE(answered);
    EXPECT_EQ(looked, "");
    EXPECT_EQ(reply.get(), (json{{"error", kOutside}, {"ok", false}}));
    share.gate(false);
  }
  EXPECT_EQ(left_in_open(), std::vector<std::string>{});
}

#endif

// Four SVG pictures, each drawing the next sixty times, the last a PNG:
// each file is read once, and the answer comes in seconds.
TEST_P(ConfinedConvert, PicturesThatDrawOneAnotherManyTimesAreAnsweredPromptly) {
  constexpr int kTimes = 60;
  const char* chain[] = {"a.svg", "b.svg", "c.svg", "d.svg", "pic.png"};
  for (int i = 0; i < 4; ++i) {
    std::string content = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\">";
    for (int n = 0; n < kTimes; ++n)
      content += std::string("<image width=\"1\" height=\"1\" href=\"") + chain[i + 1] + "\"/>";
    write_file(open_ / chain[i], content + "</svg>");
  }
  write_file(open_ / "doc.md", "# Doc\n\n![x](a.svg)\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(convert("doc.md", open_ / "out.odt", "odt"), (json{{"ok", true}}));
  // Generous: read as often as drawn, the check takes many minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

// Writes pandoc's own reference docx to the path given, with more parts:
// "named", one stored part of zeros named by 500 entries of the archive's
// directory; "large", 300 XML parts of 1 MiB each (an element and white
// space, read in every mode), deflated.
constexpr const char* kMakeCostlyReference = R"py(
import io, struct, subprocess, sys, zipfile
kind, out = sys.argv[1], sys.argv[2]
data = subprocess.run(["pandoc", "--print-default-data-file", "reference.docx"], capture_output=True, check=True).stdout
source = zipfile.ZipFile(io.BytesIO(data))
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as target:
    for name in source.namelist():
        target.writestr(name, source.read(name))
    if kind == "named":
        target.writestr("zeros", bytes(8 << 20), zipfile.ZIP_STORED)
    else:
        for i in range(300):
            target.writestr("space%d.xml" % i, b"<z/>".ljust(1 << 20))
raw = buffer.getvalue()
if kind == "named":
    end = raw.rfind(b"PK\x05\x06")
    count, size, start = struct.unpack("<HII", raw[end + 10:end + 20])
    at, last = start, None
    while at < start + size:
        lengths = struct.unpack("<HHH", raw[at + 28:at + 34])
        record = raw[at:at + 46 + sum(lengths)]
        if record[46:46 + lengths[0]] == b"zeros":
            last = record
        at += len(record)
    more = last * 499
    raw = (raw[:start + size] + more + raw[end:end + 10] + struct.pack("<HHII", count + 499, count + 499,
           size + len(more), start) + raw[end + 20:])
open(out, "wb").write(raw)
)py";

// A reference whose one part is named 500 times, and one whose parts hold
// more than the check may read: each is refused before anything runs,
// within seconds, and nothing is left behind.
TEST_P(ConfinedConvert, AReferenceTooCostlyToCheckIsRefusedPromptly) {
  if (!candidate_program("libreoffice")) GTEST_SKIP() << "LibreOffice absent";
  write_file(root_ / "make_costly_reference.py", kMakeCostlyReference);
  write_file(open_ / "doc.md", "# Doc\n");
  const std::pair<const char*, std::string> cases[] = {{"named", kOutside}, {"large", std::string(kTooMuchToCheck)}};
  for (const auto& [kind, error] : cases) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(std::system(("python3 '" + (root_ / "make_costly_reference.py").string() + "' " + kind + " '" +
                           (open_ / (std::string(kind) + ".docx")).string() + "'")
                              .c_str()),
              0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(convert({{"source", (open_ / "doc.md").string()},
                       {"reference", (open_ / (std::string(kind) + ".docx")).string()},
                       {"output", (open_ / "out.pdf").string()},
                       {"format", "pdf"}}),
              (json{{"error", error}, {"ok", false}}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(left_in_open(), std::vector<std::string>{});
  }
}

// Writes pandoc's own reference of the kind given to the path given:
// styles.xml with the header given put before its footer and written in
// the encoding given, and each part=file pair given added or replacing
// the part of that name.
constexpr const char* kMakePackage = R"py(
import io, subprocess, sys, zipfile
out, kind, header, encoding = sys.argv[1:5]
data = subprocess.run(["pandoc", "--print-default-data-file", "reference." + kind], capture_output=True, check=True).stdout
source = zipfile.ZipFile(io.BytesIO(data))
parts = {name: source.read(name) for name in source.namelist()}
if header:
    assert b"<style:footer>" in parts["styles.xml"]
    parts["styles.xml"] = parts["styles.xml"].replace(b"<style:footer>", header.encode() + b"<style:footer>", 1)
if encoding != "utf-8":
    text = parts["styles.xml"].decode().replace('encoding="utf-8"', 'encoding="UTF-16"', 1)
    parts["styles.xml"] = text.encode(encoding)
for pair in sys.argv[5:]:
    name, path = pair.split("=", 1)
    parts[name] = open(path, "rb").read()
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
    for name, member in parts.items():
        target.writestr(name, member)
)py";

class ScanCheck : public ConvertFolders<const char*> {
 protected:
  std::string mode() const override { return "scan"; }
};

std::string base64(const std::string& bytes) {
  g_autofree gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  return text;
}

// Where no kernel wall stands, the check reads whole what the office
// draws: pictures in data: addresses, in an office's inline binary data
// and in a reference's parts are decoded (base64, gzip, UTF-16 with or
// without a byte order mark) and judged as files are, and what cannot be
// read whole is refused with its reason. Nothing outside is read, and
// nothing is left behind; a document whose inline pictures are plain
// still becomes a PDF.
TEST_F(ScanCheck, WhatTheOfficeDrawsIsReadWholeOrRefused) {
  if (!candidate_program("libreoffice")) GTEST_SKIP() << "LibreOffice absent";
  const std::string secret = file_url((outside_ / "secret.png").string());
  const std::string drawing =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"20\" "
      "height=\"20\"><image xlink:href=\"" +
      secret + "\" width=\"20\" height=\"20\"/></svg>";
  const std::string plain_drawing =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\"><rect width=\"9\" height=\"9\"/></svg>";
  const auto gzipped = [&](const std::string& bytes) {
    write_file(root_ / "gz", bytes);
    EXPECT_EQ(std::system(("gzip -n -f '" + (root_ / "gz").string() + "'").c_str()), 0);
    return read_file(root_ / "gz.gz");
  };
  const auto inline_picture = [](const std::string& bytes) {
    return "<draw:frame draw:name=\"i\" text:anchor-type=\"as-char\" svg:width=\"1cm\" svg:height=\"1cm\">"
           "<draw:image><office:binary-data>" +
           base64(bytes) + "</office:binary-data></draw:image></draw:frame>";
  };
  const auto header = [](const std::string& frame) {
    return "<style:header><text:p>" + frame + "</text:p></style:header>";
  };
  const auto drawn_part = [](const std::string& name) {
    return "<draw:frame draw:name=\"p\" text:anchor-type=\"as-char\" svg:width=\"1cm\" svg:height=\"1cm\"><draw:image "
           "xlink:href=\"" +
           name + "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/></draw:frame>";
  };
  const std::string field =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><hdr "
      "xmlns=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><p><r><fldChar fldCharType=\"begin\"/>"
      "</r><r><instrText xml:space=\"preserve\"> INCLUDEPICTURE \"" +
      secret + "\" </instrText></r><r><fldChar fldCharType=\"end\"/></r></p></hdr>";
  std::string utf32 = "\xFF\xFE";
  utf32 += std::string("\0\0", 2);
  for (const char c : drawing) utf32 += std::string(1, c) + std::string("\0\0\0", 3);

  struct Part {
    const char* name;
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::string document;
    std::string error;               // empty: converted
    const char* kind = nullptr;      // of the reference, if any
    std::string header = {};         // put in the reference's styles
    const char* encoding = "utf-8";  // of the reference's styles
    std::vector<Part> parts = {};    // added to the reference
  };
  const std::string cannot = "cannot check ";
  const Case cases[] = {
      {"an SVG picture in a data: address", "![x](data:image/svg+xml;base64," + base64(drawing) + ")", kOutside},
      {"an SVG picture in a raw fragment's binary data",
       "```{=opendocument}\n<text:p>" + inline_picture(drawing) + "</text:p>\n```", kOutside},
      {"a reference whose styles are UTF-16", "# Doc", kOutside, "odt", header(drawn_part(secret)), "utf-16"},
      {"a reference whose styles are UTF-16 without a byte order mark", "# Doc", kOutside, "odt",
       header(drawn_part(secret)), "utf-16-be"},
      {"a reference whose header picture is binary data", "# Doc", kOutside, "odt", header(inline_picture(drawing))},
      {"a reference with a gzip'd SVG part",
       "# Doc",
       kOutside,
       "odt",
       header(drawn_part("Pictures/p.svgz")),
       "utf-8",
       {{"Pictures/p.svgz", gzipped(drawing)}}},
      {"a reference whose field instruction has no prefix",
       "# Doc",
       kOutside,
       "docx",
       "",
       "utf-8",
       {{"word/header1.xml", field}}},
      {"a data: address that is not base64", "![x](data:image/svg+xml,%3Csvg%3E%3C/svg%3E)",
       cannot + "a data: address: not base64"},
      {"a picture of a kind not read here", "![x](drawing.eps)", cannot + "a picture: a kind not read here"},
      {"a reference part in UTF-32",
       "# Doc",
       cannot + "a part of the reference: an encoding not read here",
       "odt",
       header(drawn_part("Pictures/p.svg")),
       "utf-8",
       {{"Pictures/p.svg", utf32}}},
      {"a reference part of broken gzip data",
       "# Doc",
       cannot + "a part of the reference: broken gzip data",
       "odt",
       "",
       "utf-8",
       {{"Pictures/p.svgz", gzipped(drawing).substr(0, 30)}}},
      {"plain inline pictures",
       "![x](data:image/png;base64," + base64(kOnePixel) + ")\n\n```{=opendocument}\n<text:p>" +
           inline_picture(kOnePixel) + "</text:p>\n```",
       "",
       "odt",
       header(drawn_part("Pictures/p.svg")),
       "utf-16",
       {{"Pictures/p.svg", gzipped(plain_drawing)}}},
  };
  write_file(open_ / "drawing.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 20 20\n");
  write_file(root_ / "make_package.py", kMakePackage);
  FolderWatch watch(outside_);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(open_ / "doc.md", "# Doc\n\n" + c.document + "\n");
    const fs::path output = open_ / ("out." + std::to_string(++n) + ".pdf");
    json request = {{"source", (open_ / "doc.md").string()}, {"output", output.string()}, {"format", "pdf"}};
    if (c.kind) {
      const fs::path reference = root_ / "open" / (std::string("ref.") + c.kind);
      std::string command = "python3 '" + (root_ / "make_package.py").string() + "' '" + reference.string() + "' " +
                            c.kind + " '" + c.header + "' " + c.encoding;
      int i = 0;
      for (const auto& part : c.parts) {
        const fs::path file = root_ / ("part" + std::to_string(++i));
        write_file(file, part.bytes);
        command += std::string(" '") + part.name + "=" + file.string() + "'";
      }
      ASSERT_EQ(std::system(command.c_str()), 0);
      request["reference"] = reference.string();
    }
    if (c.error.empty()) {
      EXPECT_EQ(convert(request), (json{{"ok", true}}));
      EXPECT_EQ(read_file(output).substr(0, 5), "%PDF-");
      fs::remove(output);
    } else {
      EXPECT_EQ(convert(request), (json{{"error", c.error}, {"ok", false}}));
    }
    EXPECT_EQ(left_in_open(), std::vector<std::string>{});
    fs::remove(output);
  }
  EXPECT_EQ(watch.touched(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Confinement, ConfinedConvert, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Confinement, NamesReadAsFetched,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kFormats)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });

// Another process swaps entries of the opened folder for links to an
// outside folder while conversions run; whatever each job answers, nothing
// outside is read or written.
struct SwapCase {
  const char* mode;
  const char* entry;  // what is swapped: "source", "reference" or "output"
};

class SwappedEntries : public ::testing::TestWithParam<SwapCase> {};

TEST_P(SwappedEntries, NothingOutsideIsReadOrWritten) {
  const std::string mode = GetParam().mode;
  if (auto reason = ov_test::confinement_unavailable(mode)) GTEST_SKIP() << *reason;
  ov_test::force_converter_confinement(ov_test::confinement_of(mode));
  ov_test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path open = root / "open", outside = root / "outside";
  fs::create_directories(open / "out");
  fs::create_directories(outside);
  write_file(open / "src.md", "# Inside\n");
  write_file(outside / "src.md", "# SECRET outside\n");
  // The reference documents are pandoc's own.
  ASSERT_EQ(std::system(
                ("pandoc -o '" + (open / "ref.docx").string() + "' --print-default-data-file reference.docx").c_str()),
            0);
  fs::copy_file(open / "ref.docx", outside / "ref.docx");
  // The link each entry is swapped with.
  const std::string entry = GetParam().entry;
  const std::string name = entry == "source" ? "src.md" : entry == "reference" ? "ref.docx" : "out";
  fs::create_symlink(outside / (entry == "output" ? "" : name), open / (name + ".swap"));

  const ov_test::TestScope scope({open});
  const std::string request = base::json_text({{"source", (open / "src.md").string()},
                                               {"reference", (open / "ref.docx").string()},
                                               {"output", (open / "out" / "res.docx").string()},
                                               {"format", "docx"}});
  FolderWatch watch(outside);
  int converted = 0;
  for (int round = 0; round < 15; ++round) {
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      bool swapped = false;
      while (!stop) {
        renameat2(AT_FDCWD, (open / name).c_str(), AT_FDCWD, (open / (name + ".swap")).c_str(), RENAME_EXCHANGE);
        swapped = !swapped;
        std::this_thread::sleep_for(std::chrono::microseconds(200 + round * 150));
      }
      if (swapped)
        renameat2(AT_FDCWD, (open / name).c_str(), AT_FDCWD, (open / (name + ".swap")).c_str(), RENAME_EXCHANGE);
    });
    const json reply = *base::parse_json(dispatch_job("convert", request, false, scope));
    stop = true;
    swapper.join();
    if (reply == json{{"ok", true}}) ++converted;
    std::error_code ec;
    fs::remove(open / "out" / "res.docx", ec);
  }
  EXPECT_EQ(watch.touched(), std::vector<std::string>{}) << converted << " of 15 converted";
}

INSTANTIATE_TEST_SUITE_P(Race, SwappedEntries,
                         ::testing::Values(SwapCase{"landlock", "source"}, SwapCase{"landlock", "reference"},
                                           SwapCase{"landlock", "output"}, SwapCase{"bubblewrap", "source"},
                                           SwapCase{"bubblewrap", "reference"}, SwapCase{"bubblewrap", "output"}),
                         [](const auto& info) { return std::string(info.param.mode) + "_" + info.param.entry; });

TEST(OfficePipe, IsNamedAfterTheProfileAddressAsLibreOfficeNamesIt) {
  EXPECT_EQ(office_pipe_path("file:///tmp/ll/prof"),
            "/tmp/OSL_PIPE_" + std::to_string(geteuid()) + "_SingleOfficeIPC_8a30c4c2af4e4ea2ae14b30b9d1b688");
}

}  // namespace
}  // namespace orvane::atelier
