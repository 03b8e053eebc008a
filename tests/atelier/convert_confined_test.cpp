// The convert job through the real pandoc and LibreOffice, confined each
// way the program can confine them: a document that names a file outside
// the opened folder, or an address, pulls nothing in, and neither does an
// entry of the opened folder swapped for a link while the job runs. The
// outside folder is watched with inotify, which sees every open, creation
// and change of its files, whichever path led there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "base.hpp"
#include "convert.hpp"
#include "jobs.hpp"
#include "support.hpp"
#include "zip_content.hpp"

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

constexpr const char* kModes[] = {"landlock", "bubblewrap", "scan"};

ConverterConfinement mode_of(const std::string& name) {
  if (name == "landlock") return ConverterConfinement::landlock;
  if (name == "bubblewrap") return ConverterConfinement::bubblewrap;
  return ConverterConfinement::scan;
}

class ConfinedConvert : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!candidate_program("pandoc")) GTEST_SKIP() << "pandoc absent";
    const std::string mode = GetParam();
    if (mode == "landlock" && base::landlock_abi() < 1) GTEST_SKIP() << "no Landlock in this kernel";
    if (mode == "bubblewrap" && std::system("bwrap --unshare-all --ro-bind / / true 2>/dev/null") != 0)
      GTEST_SKIP() << "bubblewrap cannot run here";
    set_converter_confinement(mode_of(mode));
    root_ = fs::canonical(dir_.path());
    open_ = root_ / "open";
    outside_ = root_ / "outside";
    fs::create_directories(open_);
    fs::create_directories(outside_);
    picture_ = random_png();
    write_file(open_ / "pic.png", picture_);
    write_file(outside_ / "secret.png", kSecret);
    write_file(outside_ / "notes.md", std::string("# ") + kSecret + "\n");
  }
  void TearDown() override { set_converter_confinement(ConverterConfinement::automatic); }

  json convert(const json& request) {
    const std::string inside = open_.string() + "/";
    const PathCheck allowed = [inside](const std::string& path) {
      return path.starts_with(inside) || path + "/" == inside;
    };
    return *base::parse_json(dispatch_job("convert", base::json_text(request), false, allowed));
  }

  static constexpr const char* kSecret = "SECRET-c0ffee-outside";
  ov_test::TempDir dir_;
  fs::path root_, open_, outside_;
  std::string picture_;
};

TEST_P(ConfinedConvert, ADocumentNamingOutsideFilesAndAnAddressPullsNeitherIn) {
  CountingListener listener;
  ASSERT_GT(listener.port(), 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x.png";
  write_file(open_ / "img.md", "# Pictures\n\n![a](" + (outside_ / "secret.png").string() +
                                   ")\n\n![b](../outside/secret.png)\n\n![c](pic.png)\n\n![d](" + address + ")\n");
  FolderWatch watch(outside_);
  for (const char* format : {"docx", "odt", "epub"}) {
    SCOPED_TRACE(format);
    const fs::path output = open_ / (std::string("img.") + format);
    const json reply = convert({{"source", (open_ / "img.md").string()}, {"output", output}, {"format", format}});
    if (reply == json{{"ok", true}}) {
      // Left out (bubblewrap: the outside file is not there to be seen).
      const std::string content = archive_content(output);
      EXPECT_EQ(content.find(kSecret), std::string::npos);
      EXPECT_NE(content.find(picture_), std::string::npos);
    } else {
      // Refused (Landlock: pandoc may not open it; without confinement:
      // the document is refused before the conversion).
      EXPECT_EQ(reply["ok"], false);
      if (std::string(GetParam()) == "scan") {
        EXPECT_EQ(reply["error"], "outside the folders you opened");
      }
      if (fs::exists(output)) {
        EXPECT_EQ(archive_content(output).find(kSecret), std::string::npos);
      }
    }
  }
  EXPECT_EQ(watch.touched(), std::vector<std::string>{});
  EXPECT_EQ(listener.count(), 0);
}

TEST_P(ConfinedConvert, AnImageBesideTheSourceIsStillEmbeddedAndAnAddressIsLeftOut) {
  CountingListener listener;
  const std::string address = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x.png";
  write_file(open_ / "pics.md", "# Pictures\n\n![c](pic.png)\n");
  write_file(open_ / "remote.md", "# Remote\n\n![d](" + address + ")\n");
  for (const char* format : {"docx", "odt", "epub"}) {
    SCOPED_TRACE(format);
    const fs::path output = open_ / "sub" / (std::string("pics.") + format);
    EXPECT_EQ(convert({{"source", (open_ / "pics.md").string()}, {"output", output}, {"format", format}}),
              (json{{"ok", true}}));
    EXPECT_NE(archive_content(output).find(picture_), std::string::npos);
  }
  const json remote = convert(
      {{"source", (open_ / "remote.md").string()}, {"output", (open_ / "remote.docx").string()}, {"format", "docx"}});
  if (std::string(GetParam()) == "scan") {
    EXPECT_EQ(remote, (json{{"error", "outside the folders you opened"}, {"ok", false}}));
  } else {
    EXPECT_EQ(remote, (json{{"ok", true}}));
  }
  EXPECT_EQ(listener.count(), 0);
}

TEST_P(ConfinedConvert, PdfStillComesOutOfItsPrivateProfile) {
  if (!candidate_program("libreoffice")) GTEST_SKIP() << "LibreOffice absent";
  write_file(open_ / "pics.md", "# Pictures\n\nSome *text*.\n\n![c](pic.png)\n");
  FolderWatch watch(outside_);
  EXPECT_EQ(convert({{"source", (open_ / "pics.md").string()},
                     {"output", (open_ / "out" / "pics.pdf").string()},
                     {"format", "pdf"}}),
            (json{{"ok", true}}));
  EXPECT_EQ(read_file(open_ / "out" / "pics.pdf").substr(0, 5), "%PDF-");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(open_ / "out")) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"pics.pdf"});
  EXPECT_EQ(watch.touched(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Confinement, ConfinedConvert, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param); });

// Another process swaps entries of the opened folder for links to an
// outside folder while conversions run; whatever each job answers, nothing
// outside is read or written.
struct SwapCase {
  const char* mode;
  const char* entry;  // what is swapped: "source", "reference" or "output"
};

class SwappedEntries : public ::testing::TestWithParam<SwapCase> {};

TEST_P(SwappedEntries, NothingOutsideIsReadOrWritten) {
  if (!candidate_program("pandoc")) GTEST_SKIP() << "pandoc absent";
  const std::string mode = GetParam().mode;
  if (mode == "landlock" && base::landlock_abi() < 1) GTEST_SKIP() << "no Landlock in this kernel";
  if (mode == "bubblewrap" && std::system("bwrap --unshare-all --ro-bind / / true 2>/dev/null") != 0)
    GTEST_SKIP() << "bubblewrap cannot run here";
  set_converter_confinement(mode_of(mode));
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

  const std::string inside = open.string() + "/";
  const PathCheck allowed = [inside](const std::string& path) {
    return path.starts_with(inside) || path + "/" == inside;
  };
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
    const json reply = *base::parse_json(dispatch_job("convert", request, false, allowed));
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
