// The file commands under attack: links swapped while they run, paths too
// long to walk, files too large to hold, special files that would wait,
// the program's own data under an opened folder and set-id modes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "fs/fs.hpp"
#include "fs/internal.hpp"
#include "fs/test_support.hpp"

namespace orvane::shell {
namespace {

using testing::call;
using testing::os_error;
using testing::read_text;
using testing::write_text;

using FsSafety = testing::FsTwoFoldersTest;

// Points `link` at `target` in one step (a new link renamed over it).
void point(const std::string& link, const std::string& target) {
  // The new link gets a fixed ".new" name, so any leftover from an earlier call is removed first;
  // otherwise symlink would fail with EEXIST. The rename over `link` replaces it in one step, so
  // `link` always exists and names one of the two targets. If symlink fails, `link` is left as it
  // was.
  const std::string fresh = link + ".new";
  unlink(fresh.c_str());
  if (symlink(target.c_str(), fresh.c_str()) == 0) rename(fresh.c_str(), link.c_str());
}

// Swaps `link` between two targets until stopped.
class Swapper {
 public:
  Swapper(std::string link, std::string inside, std::string outside)
      : thread_([this, link, inside, outside] {
          // Passes alternate: the inside target on the first pass, then the outside one, and so
          // on. `stop_` is checked before each pass.
          for (bool in = true; !stop_; in = !in) point(link, in ? inside : outside);
        }) {}
  ~Swapper() {
    // The flag is set before the join, so the thread ends its current pass and exits; the join
    // keeps it from outliving `this`. Leaving the block therefore stops all swapping before the
    // checks that follow it.
    stop_ = true;
    thread_.join();
  }

 private:
  // This is declared before `thread_`, so it is initialized before the thread that reads it
  // starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Number of command rounds in each swap test.
constexpr int kTries = 2000;

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  // Only the names are kept, in directory order; the one use compares against a single name, so
  // order does not matter there.
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  return names;
}

TEST_F(FsSafety, SwappedFileLinkNeverReachesOutside) {
  open_folder(open_dir, true);
  write_text(open_dir + "/inside.txt", "inside");
  write_text(outside + "/secret.txt", "SECRET");
  struct stat secret {};
  // The outside file's inode is noted so a stat that reached it can be recognized, since stat
  // returns no contents.
  ASSERT_EQ(stat((outside + "/secret.txt").c_str(), &secret), 0);
  const std::string x = open_dir + "/x";
  // `x` points inside before the swapping starts.
  point(x, open_dir + "/inside.txt");
  int served = 0;
  int refused = 0;
  {
    Swapper swapper(x, open_dir + "/inside.txt", outside + "/secret.txt");
    for (int i = 0; i < kTries; ++i) {
      // A read may serve the inside text, be refused or fail otherwise; only the outside text
      // fails the test.
      auto read = run("read_file", x);
      ASSERT_NE(read.text(), "SECRET") << "read the outside file at try " << i;
      served += read.ok();
      refused += read.text() == "forbidden path: " + x;
      auto st = run("stat", x);
      if (st.ok()) {
        ASSERT_NE(st.value()["ino"], secret.st_ino) << "stat of the outside file at try " << i;
      }
      // The write's answer is ignored; whether it reached outside is checked through the secret's
      // contents at the end of the round.
      write(x, Bytes{'w'});
      // Handles stay open for the window's life: a few hundred suffice.
      if (i < 300) run("open", x, json{{"write", true}, {"truncate", true}});
      ASSERT_EQ(read_text(outside + "/secret.txt"), "SECRET") << "wrote the outside file at try " << i;
    }
  }
  // The race did run both ways.
  EXPECT_GT(served, 0);
  // A zero here would mean the commands never met the link pointing outside, so the rounds above
  // would prove nothing.
  EXPECT_GT(refused, 0);
}

TEST_F(FsSafety, SwappedFolderLinkNeverReachesOutside) {
  open_folder(open_dir, true);
  std::filesystem::create_directories(open_dir + "/real");
  std::filesystem::create_directories(outside + "/dir");
  const std::string d = open_dir + "/d";
  point(d, open_dir + "/real");
  {
    Swapper swapper(d, open_dir + "/real", outside + "/dir");
    for (int i = 0; i < kTries; ++i) {
      // The outside file is written again each round, so a removal through the link shows up in
      // this round's check.
      write_text(outside + "/dir/inner.txt", "keep");
      write_text(open_dir + "/real/inner.txt", "x");
      run("remove", d + "/inner.txt");
      run("remove", d + "/tree", json{{"recursive", true}});
      run("mkdir", d + "/made");
      run("mkdir", d + "/tree/a/b", json{{"recursive", true}});
      write(d + "/new.txt", Bytes{'n'});
      ASSERT_EQ(read_text(outside + "/dir/inner.txt"), "keep") << "removed outside at try " << i;
      // Anything else here, such as "made", "tree" or "new.txt", was created through the link
      // while it pointed outside.
      ASSERT_EQ(entries(outside + "/dir"), std::vector<std::string>{"inner.txt"}) << "created outside at try " << i;
      std::error_code ec;
      // The inside results are cleared for the next round; the error_code overloads keep missing
      // entries from throwing.
      std::filesystem::remove_all(open_dir + "/real/made", ec);
      std::filesystem::remove(open_dir + "/real/new.txt", ec);
    }
  }
}

TEST_F(FsSafety, PathsTooLongAnswerTheSystemsError) {
  open_folder(open_dir, true);
  std::string deep = open_dir;
  // 100,000 "/a" components give over 200,000 characters, far beyond what the system resolves.
  for (int i = 0; i < 100'000; ++i) deep += "/a";
  const std::string too_long = os_error(ENAMETOOLONG);
  EXPECT_EQ(run("exists", deep).text(), "false");
  EXPECT_EQ(run("stat", deep).text(), "failed to get metadata of path: " + deep + " with error: " + too_long);
  EXPECT_EQ(run("read_file", deep).text(), "failed to open file at path: " + deep + " with error: " + too_long);
  EXPECT_EQ(run("mkdir", deep, json{{"recursive", true}}).text(),
            "failed to create directory at path: " + deep + " with error: " + too_long);
  EXPECT_EQ(write(deep, Bytes{'x'}).text(), "failed to open file at path: " + deep + " with error: " + too_long);
  // The resolver holds nothing of it: only the system's error.
  const auto held = confine::hold_path(*handle.scope(), deep);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->error, ENAMETOOLONG);
  EXPECT_LT(held->folder.get(), 0);
  EXPECT_LT(held->object.get(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(open_dir));

  // As deep as the system takes: walked without recursion, and answered.
  std::string missing = open_dir;
  while (missing.size() < 4000) missing += "/a";
  EXPECT_EQ(run("exists", missing).text(), "false");
  EXPECT_EQ(run("stat", missing).text(),
            "failed to get metadata of path: " + missing + " with error: " + os_error(ENOENT));
  // A recursive mkdir creates every one of the nearly 2000 levels.
  EXPECT_TRUE(run("mkdir", missing, json{{"recursive", true}}).ok());
  EXPECT_TRUE(std::filesystem::is_directory(missing));
}

// Runs `body` in a child process whose address space is limited to what it
// uses now plus `extra` bytes; the child's exit status is body's answer.
int in_limited_child(std::size_t extra, const std::function<bool()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    rlimit limit{};
    std::ifstream status("/proc/self/status");
    std::size_t used_kib = 0;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) used_kib = std::stoul(line.substr(7));
    limit.rlim_cur = limit.rlim_max = used_kib * 1024 + extra;
    // Exit code 2 means the limit could not be set, kept apart from a body that answered false
    // (1).
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal reports 100 plus its number; for example, SIGKILL (9) gives 109.
  // Any nonzero value fails the caller's expectation of 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(FsSafety, HugeFilesAndDevicesUnderAnAddressSpaceLimit) {
  open_folder(open_dir, true);
  // /dev is opened, but not recursively, so /dev/zero is in scope and must be refused for its
  // type, not its place.
  open_folder("/dev", false);
  // Through the command on the pool: an answer, no endless read.
  EXPECT_EQ(run("read_file", "/dev/zero").text(),
            "failed to open file at path: /dev/zero with error: a device is not a regular file");
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than a lowered limit leaves";
#endif
  const std::string sparse = open_dir + "/sparse";
  {
    base::UniqueFd fd(open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(fd.get(), 0);
    // 64LL << 30 is 68,719,476,736 bytes; truncating extends the file without writing data blocks.
    if (ftruncate(fd.get(), 64LL << 30) != 0) GTEST_SKIP() << "no sparse 64 GiB file here";
  }
  const FileScope* scope = handle.scope();
  auto read = [scope](const std::string& path) {
    // The resolver and reader are called directly in the child, not through the command pool.
    auto held = fs::resolve_command_path(fs::PathArgument{false, path, true}, std::nullopt, scope);
    if (!held) return held.error();
    auto data = fs::read_whole_file(*held);
    return data ? std::string("read ") + std::to_string(data->size()) : data.error();
  };
  // 512u << 20 leaves 536,870,912 bytes of headroom, far below the file's size, so holding it
  // whole must fail with ENOMEM instead of exhausting memory.
  EXPECT_EQ(in_limited_child(512u << 20,
                             [&] {
                               return read(sparse) == "failed to read file as text at path: " + sparse +
                                                          " with error: " + os_error(ENOMEM);
                             }),
            0);
  EXPECT_EQ(
      in_limited_child(512u << 20,
                       [&] {
                         return read("/dev/zero") ==
                                "failed to open file at path: /dev/zero with error: a device is not a regular file";
                       }),
      0);
}

TEST_F(FsSafety, FifosAreRefusedAtOnce) {
  open_folder(open_dir, false);
  const std::string fifo = open_dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string refused = " with error: a FIFO is not a regular file";
  struct Case {
    const char* what;
    std::function<testing::Outcome()> run;
    std::string answer;
  };
  const Case cases[] = {
      {"read_file", [&] { return run("read_file", fifo); }, "failed to open file at path: " + fifo + refused},
      {"write_file", [&] { return write(fifo, Bytes{'x'}); }, "failed to open file at path: " + fifo + refused},
      {"open",
       [&] {
         return run("open", fifo, json{{"write", true}});
       },
       "failed to open file at path: " + fifo + refused},
      {"open read", [&] { return run("open", fifo); }, "failed to open file at path: " + fifo + refused},
  };
  for (const auto& c : cases) {
    // Each command runs on its own thread, so a call blocked opening the FIFO can be noticed and
    // freed.
    auto answer = std::async(std::launch::async, c.run);
    if (!testing::ended_without_stalling(answer, fifo, std::chrono::seconds(10)))
      ADD_FAILURE() << c.what << " waits on the FIFO";
    EXPECT_EQ(answer.get().text(), c.answer) << c.what;
  }
  // These commands do not open the FIFO, so they answer normally.
  EXPECT_EQ(run("exists", fifo).text(), "true");
  EXPECT_EQ(run("stat", fifo).value()["isFile"], false);
  EXPECT_EQ(run("remove", fifo).text(), "null");
}

TEST_F(FsSafety, TheProgramsOwnDataIsOutOfBoundsUnderAnOpenedHome) {
  const std::string home = tmp / "home";
  // HOME points into the temporary folder and XDG_DATA_HOME is unset; the test expects the
  // program's data under `data` below.
  testing::EnvVar home_var("HOME", home.c_str());
  testing::EnvVar data_var("XDG_DATA_HOME", nullptr);
  const std::string data = home + "/.local/share/com.orvane.app";
  write_text(data + "/cookies", "session=1");
  write_text(data + "/storage/x.sqlite", "s");
  write_text(home + "/notes.txt", "n");
  // A link inside the opened home that leads into the data folder.
  std::filesystem::create_symlink(data + "/cookies", home + "/cookies-link");
  restore_persisted_scope(handle.services->scope, app_data_folder());
  open_folder(home, true);

  const std::string cookies = data + "/cookies";
  for (const std::string& path : {cookies, data + "/storage/x.sqlite", data, data + "/new", home + "/cookies-link",
                                  home + "/.LOCAL/share/com.orvane.app/cookies"}) {
    for (const char* command : {"exists", "stat", "read_file", "read_dir", "remove", "mkdir"}) {
      EXPECT_EQ(run(command, path).text(), "forbidden path: " + path) << command << " " << path;
    }
    EXPECT_EQ(write(path, Bytes{'x'}).text(), "forbidden path: " + path) << path;
    // For these paths the resolver holds nothing at all, not even an error.
    EXPECT_FALSE(confine::hold_path(*handle.scope(), path).has_value()) << path;
  }
  EXPECT_EQ(read_text(cookies), "session=1");
  EXPECT_EQ(run("read_file", home + "/notes.txt").text(), "n");
  // The listing of the folder above still names it.
  EXPECT_NE(run("read_dir", home + "/.local/share").text().find("com.orvane.app"), std::string::npos);
}

TEST_F(FsSafety, CreatedFilesNeverGetSetIdBits) {
  open_folder(open_dir, false);
  // A fixed umask makes the expected mode predictable; it is restored after both files are made.
  mode_t old = umask(022);
  EXPECT_EQ(write(open_dir + "/w", Bytes{'x'}, R"({"mode":2541})").text(),
            "null");  // 0o4755
  // 06755 is a C++ octal literal: setuid and setgid on top of 0755.
  EXPECT_TRUE(run("open", open_dir + "/o", json{{"write", true}, {"create", true}, {"mode", 06755}}).ok());
  umask(old);
  for (const char* name : {"/w", "/o"}) {
    struct stat st {};
    ASSERT_EQ(stat((open_dir + name).c_str(), &st), 0);
    // Both files end at 0755, with the set-id bits gone; umask 022 removes nothing from 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << name;
  }
}

}  // namespace
}  // namespace orvane::shell
