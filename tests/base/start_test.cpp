// The one starter, with real program files: a failed start reports the
// errno posix_spawn reports, and a started program gets its arguments and
// environment as given, exactly its descriptor map, default signals, the
// open-file limit the program was started with, its own process group,
// the address space limit and the parent-death signal asked for.
// Threads starting at once each get their own answer, and a cancelled
// caller is cancelled only once its start is over.
#include "start.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "descriptor_limit.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "unique_fd.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvane::base::StartSpec;
using orvane::base::UniqueFd;
using ov_test::TempDir;
using ov_test::write_file;

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// True when the test process has no child left, reaped or not.
bool no_children() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// Starts the spec with standard input on the null device and standard
// output and error into a pipe; what it wrote, once it has ended.
std::expected<std::string, int> run(StartSpec spec) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd out_read(ends[0]), out_write(ends[1]);
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  spec.fds = {null_in.get(), out_write.get(), out_write.get()};
  auto pid = orvane::base::start_program(spec);
  if (!pid) return std::unexpected(pid.error());
  out_write.reset();
  std::string out = read_all(out_read.get());
  wait_status(*pid);
  return out;
}

// What posix_spawn (posix_spawnp with a PATH search) answers for the same
// program, arguments and environment; the child is reaped.
int posix_spawn_answer(const StartSpec& spec) {
  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string& program = spec.program.empty() ? spec.argv[0] : spec.program;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = spec.search_path ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                                  : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) wait_status(pid);
  return rc;
}

// One program made by the test, and what starting it gives.
struct StartCase {
  const char* name;
  // Makes the program's files in the folder; may hold descriptors open
  // until the start is over.
  std::function<StartSpec(const TempDir& dir, std::vector<UniqueFd>& held)> make;
  std::vector<std::string> path;  // PATH during the start: folders of the test's folder
  int err;                        // the errno of the failed start; 0 when the program runs
  std::string out;                // what the program writes when it runs
};

void PrintTo(const StartCase& row, std::ostream* out) { *out << row.name; }

const std::string kScript = "#!/bin/sh\necho ran\n";

// A spec that runs `program` (argv[0] when empty) with the arguments.
StartSpec spec_for(std::vector<std::string> argv, std::string program = {}) {
  StartSpec spec;
  spec.argv = std::move(argv);
  spec.program = std::move(program);
  return spec;
}

StartSpec program_at(const fs::path& path) { return spec_for({path.string()}); }

StartSpec searched(const std::string& name) {
  StartSpec spec = spec_for({name});
  spec.search_path = true;
  return spec;
}

const StartCase kStartCases[] = {
    {"ScriptWithoutInterpreterLine",
     [](const TempDir& dir, auto&) {
       write_file(dir / "plain", "echo ran\n", 0755);
       return program_at(dir / "plain");
     },
     {},
     ENOEXEC,
     ""},
    {"TruncatedElf",
     [](const TempDir& dir, auto&) {
       std::ifstream whole("/bin/true", std::ios::binary);
       std::string head(32, '\0');
       whole.read(head.data(), static_cast<std::streamsize>(head.size()));
       write_file(dir / "cut", head, 0755);
       return program_at(dir / "cut");
     },
     {},
     ENOEXEC,
     ""},
    {"MissingInterpreter",
     [](const TempDir& dir, auto&) {
       write_file(dir / "orphan", "#!/nonexistent/ov-shell\necho ran\n", 0755);
       return program_at(dir / "orphan");
     },
     {},
     ENOENT,
     ""},
    {"FileStillOpenForWriting",
     [](const TempDir& dir, std::vector<UniqueFd>& held) {
       const fs::path path = dir / "busy";
       UniqueFd writer(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755));
       EXPECT_EQ(::write(writer.get(), kScript.data(), kScript.size()), static_cast<ssize_t>(kScript.size()));
       held.push_back(std::move(writer));
       return program_at(path);
     },
     {},
     ETXTBSY,
     ""},
    {"MissingProgram", [](const TempDir& dir, auto&) { return program_at(dir / "absent"); }, {}, ENOENT, ""},
    {"NotExecutable",
     [](const TempDir& dir, auto&) {
       write_file(dir / "data", kScript, 0644);
       return program_at(dir / "data");
     },
     {},
     EACCES,
     ""},
    {"EnvironmentNamesKeptAsGiven",
     [](const TempDir&, auto&) {
       StartSpec spec = spec_for({"env"}, "/usr/bin/env");
       spec.env = {"a-b=1", "x.y=2"};
       return spec;
     },
     {},
     0,
     "a-b=1\nx.y=2\n"},
    {"ArgvZeroKept",
     [](const TempDir&, auto&) {
       return spec_for({"ov-own-name", "-c", "printf '%s\\n' \"$0\""}, "/bin/sh");
     },
     {},
     0,
     "ov-own-name\n"},
    {"FoundOnPathPastANonExecutableOne",
     [](const TempDir& dir, auto&) {
       write_file(dir / "a" / "ov-tool", kScript, 0644);
       write_file(dir / "b" / "ov-tool", "#!/bin/sh\necho found in b\n", 0755);
       return searched("ov-tool");
     },
     {"a", "b"},
     0,
     "found in b\n"},
    {"OnPathButNotExecutable",
     [](const TempDir& dir, auto&) {
       write_file(dir / "a" / "ov-tool", kScript, 0644);
       return searched("ov-tool");
     },
     {"a", "b"},
     EACCES,
     ""},
    {"NotOnPath", [](const TempDir&, auto&) { return searched("ov-tool"); }, {"a", "b"}, ENOENT, ""},
};

class StartCases : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartCases, StartAsPosixSpawnWould) {
  const StartCase& row = GetParam();
  TempDir dir;
  std::vector<UniqueFd> held;
  const StartSpec spec = row.make(dir, held);
  std::string path;
  for (const auto& folder : row.path) path += (path.empty() ? "" : ":") + (dir / folder).string();
  ov_test::ScopedEnv scoped("PATH", row.path.empty() ? "/usr/bin:/bin" : path);

  if (row.err != 0) {
    const int reference = posix_spawn_answer(spec);
    if (row.err == ETXTBSY && reference == 0) GTEST_SKIP() << "this kernel runs a file open for writing";
    ASSERT_EQ(reference, row.err) << "posix_spawn: " << std::strerror(reference);
  }
  auto out = run(spec);
  if (row.err != 0) {
    ASSERT_FALSE(out.has_value()) << "started, wrote: " << *out;
    EXPECT_EQ(out.error(), row.err) << std::strerror(out.error());
    EXPECT_TRUE(no_children()) << "the failed child was not reaped";
  } else {
    ASSERT_TRUE(out.has_value()) << std::strerror(out.error());
    EXPECT_EQ(*out, row.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, StartCases, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The value of a "Name:\t..." line of /proc/<pid>/status text.
std::string status_field(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(name + ":\t")) return line.substr(name.size() + 2);
  return "absent";
}

TEST(StartProgram, ChildHasDefaultSignalsAndAnEmptyMask) {
  // The program ignores SIGPIPE, and this thread blocks SIGUSR1.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

  auto status = run(spec_for({"/bin/cat", "/proc/self/status"}));

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(status.has_value()) << std::strerror(status.error());
  EXPECT_EQ(status_field(*status, "SigIgn"), "0000000000000000");
  EXPECT_EQ(status_field(*status, "SigBlk"), "0000000000000000");
}

TEST(StartProgram, NewProcessGroupIsTheChildsOwn) {
  const std::string report = "echo $$; cut -d' ' -f5 /proc/$$/stat";
  StartSpec own_group = spec_for({"/bin/sh", "-c", report});
  own_group.new_process_group = true;
  auto own = run(own_group);
  ASSERT_TRUE(own.has_value()) << std::strerror(own.error());
  const std::string pid = own->substr(0, own->find('\n') + 1);
  EXPECT_EQ(*own, pid + pid);

  auto shared = run(spec_for({"/bin/sh", "-c", report}));
  ASSERT_TRUE(shared.has_value()) << std::strerror(shared.error());
  EXPECT_EQ(shared->substr(shared->find('\n') + 1), std::to_string(::getpgrp()) + "\n");
}

TEST(StartProgram, TheChildHasTheAddressSpaceLimitAsked) {
  StartSpec limited = spec_for({"/bin/sh", "-c", "ulimit -S -v; ulimit -H -v"});
  limited.address_space_limit = std::uint64_t{3} << 30;
  auto out = run(limited);
  ASSERT_TRUE(out.has_value()) << std::strerror(out.error());
  EXPECT_EQ(*out, "3145728\n3145728\n");  // in KiB
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &own), 0);
  auto unchanged = run(spec_for({"/bin/sh", "-c", "ulimit -S -v"}));
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(*unchanged, own.rlim_cur == RLIM_INFINITY ? "unlimited\n" : std::to_string(own.rlim_cur / 1024) + "\n");
}

// The working folder is the one given; a network of its own holds only
// a loopback, the child keeping its ids (where user namespaces can be
// made at all; elsewhere it keeps the program's network).
TEST(StartProgram, TheChildHasItsWorkingFolderAndNetworkAsked) {
  TempDir dir;
  const UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::string report =
      "pwd -P; readlink /proc/self/ns/net; id -u; id -g; tail -n +3 /proc/self/net/dev | cut -d: -f1 | tr -d ' '";
  StartSpec own = spec_for({"/bin/sh", "-c", report});
  own.working_folder = folder.get();
  own.own_network = true;
  auto out = run(own);
  ASSERT_TRUE(out.has_value()) << std::strerror(out.error());
  std::vector<std::string> lines;
  for (std::istringstream in(*out); std::getline(in, lines.emplace_back());) {
  }
  lines.pop_back();
  const std::string ours = fs::read_symlink("/proc/self/ns/net").string();
  ASSERT_GE(lines.size(), 5u) << *out;
  EXPECT_EQ(lines[0], fs::canonical(dir.path()).string());
  EXPECT_EQ(lines[2], std::to_string(::geteuid()));
  EXPECT_EQ(lines[3], std::to_string(::getegid()));
  if (std::system("unshare --user --net true 2>/dev/null") == 0) {
    EXPECT_NE(lines[1], ours);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), std::vector<std::string>{"lo"});
  } else {
    EXPECT_EQ(lines[1], ours);
  }
  auto shared = run(spec_for({"/bin/sh", "-c", "readlink /proc/self/ns/net"}));
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(*shared, ours + "\n");
}

// The parent-death signal comes when the thread that started the child
// ends, though the program goes on.
TEST(StartProgram, AChildWithAParentDeathSignalEndsWithItsStartingThread) {
  for (const int signal : {0, SIGKILL}) {
    SCOPED_TRACE(signal);
    StartSpec spec = spec_for({"/bin/sleep", "30"});
    spec.fds = {-1, -1, -1};
    spec.parent_death_signal = signal;
    std::expected<pid_t, int> started;
    std::thread([&] { started = orvane::base::start_program(spec); }).join();
    ASSERT_TRUE(started.has_value()) << std::strerror(started.error());
    if (signal == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      int status = 0;
      EXPECT_EQ(::waitpid(*started, &status, WNOHANG), 0) << "ended without the signal";
      ::kill(*started, SIGKILL);
    }
    const int status = wait_status(*started);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
}

// What a descriptor is: "pipe:[inode]" and the like.
std::string what_is(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? "unreadable: " + ec.message() : target.string();
}

struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read.reset(ends[0]);
      write.reset(ends[1]);
    }
  }
};

// Moves the descriptor to a close-on-exec number of 100 or more.
void move_high(UniqueFd& fd) {
  UniqueFd low(fd.release());
  fd.reset(::fcntl(low.get(), F_DUPFD_CLOEXEC, 100));
}

TEST(StartProgram, ChildHoldsExactlyItsDescriptorMap) {
  Pipe input, output, a, b, c, d;
  move_high(a.write);
  move_high(b.write);
  move_high(d.write);
  const int ia = a.write.get(), ib = b.write.get(), id = d.write.get();
  ASSERT_GE(std::min({ia, ib, id}), 100);

  // Two sources that swap numbers, one kept at its own number, one moved
  // to 5, and closed numbers in between (2 among them).
  std::vector<int> map(static_cast<std::size_t>(std::max({ia, ib, id})) + 1, -1);
  map[0] = input.read.get();
  map[1] = output.write.get();
  map[5] = c.write.get();
  map[ia] = ib;
  map[ib] = ia;
  map[id] = id;
  StartSpec cat = spec_for({"/bin/cat"});
  cat.fds = map;
  std::map<int, std::string> expected;
  for (int target : {0, 1, 5, ia, ib, id}) expected[target] = what_is("/proc/self/fd/" + std::to_string(map[target]));
  auto pid = orvane::base::start_program(cat);
  ASSERT_TRUE(pid.has_value()) << std::strerror(pid.error());
  output.write.reset();

  // Once cat echoes a line it has done all its setting up.
  ASSERT_EQ(::write(input.write.get(), "x\n", 2), 2);
  char echoed[2] = {};
  EXPECT_EQ(::read(output.read.get(), echoed, 2), 2);

  const std::string proc = "/proc/" + std::to_string(*pid) + "/fd/";
  std::map<int, std::string> held;
  for (const auto& entry : fs::directory_iterator(proc))
    held[std::stoi(entry.path().filename().string())] = what_is(entry.path());
  EXPECT_EQ(held, expected);
  // The caller's own descriptors are as they were.
  EXPECT_EQ(::fcntl(id, F_GETFD), FD_CLOEXEC);

  input.write.reset();
  EXPECT_EQ(wait_status(*pid), 0);
}

TEST(StartProgram, UnopenedDescriptorInTheMapFailsTheStart) {
  const int unopened = 4000;
  ASSERT_LT(::fcntl(unopened, F_GETFD), 0);
  StartSpec spec = spec_for({"/bin/true"});
  spec.fds = {-1, -1, unopened};
  auto pid = orvane::base::start_program(spec);
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error(), EBADF);
  EXPECT_TRUE(no_children());
}

TEST(StartProgram, EmptyArgumentsAreRefused) {
  auto pid = orvane::base::start_program(spec_for({}, "/bin/true"));
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error(), EINVAL);
}

// Eight threads start at once, failing and running starts mixed: each
// gets its own child's answer, and every child is reaped.
TEST(StartProgram, ThreadsStartingAtOnceEachGetTheirOwnAnswer) {
  constexpr int kThreads = 8, kStarts = 40;
  TempDir dir;
  const StartSpec runs = spec_for({"/bin/true"});
  const StartSpec missing = program_at(dir / "absent");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kStarts; ++i) {
        const bool fails = (i + t) % 2 == 0;
        auto pid = orvane::base::start_program(fails ? missing : runs);
        if (fails) {
          if (pid || pid.error() != ENOENT) ++wrong;
          if (pid) wait_status(*pid);
        } else if (!pid || wait_status(*pid) != 0) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(no_children());
}

struct CancelledStart {
  StartSpec spec;
  bool returned = false;
  int err = 0;
};

// Asks for its own cancellation, then starts: the cancellation waits
// until the start is over.
void* start_with_cancellation_pending(void* data) {
  auto& start = *static_cast<CancelledStart*>(data);
  ::pthread_cancel(::pthread_self());
  auto pid = orvane::base::start_program(start.spec);
  start.returned = true;
  start.err = pid ? 0 : pid.error();
  ::pthread_testcancel();
  return nullptr;
}

TEST(StartProgram, CancellationWaitsUntilTheFailedChildIsReaped) {
  TempDir dir;
  CancelledStart start{program_at(dir / "absent")};
  pthread_t thread;
  ASSERT_EQ(::pthread_create(&thread, nullptr, start_with_cancellation_pending, &start), 0);
  void* result = nullptr;
  ASSERT_EQ(::pthread_join(thread, &result), 0);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  EXPECT_TRUE(start.returned) << "cancelled inside the start";
  EXPECT_EQ(start.err, ENOENT) << std::strerror(start.err);
  EXPECT_TRUE(no_children()) << "the failed child was not reaped";
}

// Raising the limit lasts for the whole process, so it is done in a
// process of its own.
TEST(StartProgramDeathTest, ChildGetsTheLimitTheProgramWasStartedWith) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to raise";
  EXPECT_EXIT(
      {
        limit.rlim_cur = 256;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
        orvane::base::raise_descriptor_limit();
        if (orvane::base::descriptor_limit() <= 256) std::_Exit(3);
        auto limits = run(spec_for({"/bin/cat", "/proc/self/limits"}));
        if (!limits) std::_Exit(4);
        std::fprintf(stderr, "%s", limits->c_str());
        std::_Exit(orvane::base::descriptor_limit() > 256 ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "Max open files +256 +[0-9]+");
}

}  // namespace
