// The child is made with clone(CLONE_VM | CLONE_VFORK) on a small stack of
// its own: it shares the caller's memory, and the calling thread waits
// until the child has replaced itself with the program or has ended, as
// posix_spawn does. Everything the child needs (the argument and
// environment arrays, the paths a PATH search tries, the limit to set) is
// made by the caller beforehand. The child itself makes raw system calls
// only, without the C library: it must not take a lock, allocate, touch
// errno, bind a symbol lazily or run a sanitizer's interceptor in memory
// it shares with a caller that is stopped at any point. A failed step, or
// a failed exec, stores its errno in the plan the two share and ends the
// child; the caller, resumed once the child has exec'd or ended, reads it
// (still 0 when the exec succeeded) and reaps a failed child by its pid.
//
// All signals are blocked in the calling thread around the clone, so that
// no handler of the caller's runs in the child before the child has set
// every disposition back to the default. Cancellation of the calling
// thread is held off for the whole start, reaping a failed child included,
// so that a cancelled caller leaves neither a child unreaped nor a
// descriptor open.
#include "start.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "descriptor_limit.hpp"
#include "raw_syscall.hpp"
#include "text.hpp"
#include "unique_fd.hpp"

extern char** environ;

#ifndef SYS_close_range
#define SYS_close_range 436
#endif
#ifndef SYS_landlock_restrict_self
#define SYS_landlock_restrict_self 446
#endif

namespace orvane::base {
namespace {

// The kernel's signal set is 64 bits here; its sigaction with the default
// disposition, no flags and an empty mask is all zero bytes, whatever the
// order of its members on this architecture.
constexpr unsigned long kKernelSigsetBytes = _NSIG / 8;
const std::uint64_t kNoSignals = 0;
const std::uint64_t kAllSignals = ~std::uint64_t{0};
const unsigned long kDefaultAction[8] = {};

constexpr std::size_t kChildStackBytes = 64 * 1024;

// prlimit64's limit, two 64-bit numbers on every architecture.
struct KernelLimit {
  std::uint64_t soft;
  std::uint64_t hard;
};

// What the child does, all prepared by the caller.
struct ChildPlan {
  const int* fds = nullptr;  // the descriptor map
  int* moved = nullptr;      // scratch beside it, one entry per map entry
  int map_size = 0;
  int ruleset_fd = -1;   // the Landlock ruleset or -1, >= map_size, close-on-exec
  int guard_fd = -1;     // the guard's socket or -1, >= map_size, close-on-exec
  unsigned last_fd = 0;  // the highest descriptor number there can be, for closing without close_range
  bool set_limit = false;
  KernelLimit limit{};
  bool set_address_limit = false;
  KernelLimit address_limit{};
  int death_signal = 0;
  long parent = 0;  // the caller's process
  bool new_group = false;
  int working_folder = -1;
  bool own_network = false;
  // What the child writes into its user namespace's id maps: its own ids,
  // each mapped to itself.
  const char* uid_map = nullptr;
  long uid_map_size = 0;
  const char* gid_map = nullptr;
  long gid_map_size = 0;
  bool search = false;  // candidates are PATH entries: a missing one is passed over
  const char* const* candidates = nullptr;
  int candidate_count = 0;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // Written by the child only: the errno of the step that failed. The
  // caller reads it once the clone has returned, when the child has exec'd
  // (it is still 0) or ended.
  volatile int err = 0;
};

// No sanitizer instruments the child's code or the guard's: both run on
// the calling thread's thread-local block (the guard beside that thread),
// where a sanitizer keeps the calling thread's own state.
#define OV_CHILD_CODE __attribute__((no_sanitize("address", "undefined", "thread"), noinline))
// The guard shares the program's memory but not the calling thread's
// life: that thread may end, with its thread-local block, while the guard
// runs, so the guard's code reads nothing thread-local (no stack canary
// either). What it needs lies at the bottom of its own stack's mapping,
// which stays mapped until it has been reaped.
#define OV_GUARD_CODE __attribute__((no_sanitize("address", "undefined", "thread"), noinline, no_stack_protector))

// Closes every open descriptor from `from` to `to`, both included; without
// close_range one by one, up to `last_fd`, the highest number there can
// be. Run by the child and by the guard alike.
OV_GUARD_CODE void close_span(unsigned from, unsigned to, unsigned last_fd) {
  if (from > to) return;
  if (raw_syscall(SYS_close_range, from, to, 0) == 0) return;
  for (unsigned fd = from; fd <= to && fd <= last_fd; ++fd) raw_syscall(SYS_close, fd);
}

// Sends `size` bytes to a socket; false when they did not all go.
OV_CHILD_CODE bool send_all(int fd, const void* data, long size) {
  return raw_syscall(SYS_sendto, fd, reinterpret_cast<long>(data), size, MSG_NOSIGNAL, 0) == size;
}

// One byte after the pid (or none) tells a guard that the group it may
// have been given needs no guarding.
constexpr char kStandDown = 1;

[[noreturn]] OV_CHILD_CODE void fail(ChildPlan& plan, int err) {
  plan.err = err;
  // A failed exec, after the pid was sent, leaves no group to guard; the
  // caller reaps the child before it can tell the guard so.
  if (plan.guard_fd >= 0) send_all(plan.guard_fd, &kStandDown, 1);
  for (;;) raw_syscall(SYS_exit, 127);
}

// The call's result; a failed call fails the start with its errno.
OV_CHILD_CODE long check(ChildPlan& plan, long result) {
  if (const int err = raw_error(result)) fail(plan, err);
  return result;
}

// Writes `size` bytes into the file at `path` (absolute); false when they
// did not all go.
OV_CHILD_CODE bool write_whole(const char* path, const char* data, long size) {
  const long fd = raw_syscall(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), O_WRONLY | O_CLOEXEC);
  if (raw_error(fd)) return false;
  const bool whole = raw_syscall(SYS_write, fd, reinterpret_cast<long>(data), size) == size;
  raw_syscall(SYS_close, fd);
  return whole;
}

// A user namespace of the child's own holding a network namespace with
// nothing but a loopback that is down. Where the kernel makes no user
// namespace (not built in, turned off, or too many), the child keeps the
// caller's network. Inside, the child keeps its ids: files stay its own,
// and what a program names after its user id (LibreOffice's socket) is
// named alike.
OV_CHILD_CODE void leave_network(ChildPlan& plan) {
  if (raw_error(raw_syscall(SYS_unshare, CLONE_NEWUSER | CLONE_NEWNET))) return;
  static const char kDeny[] = "deny";
  if (!write_whole("/proc/self/setgroups", kDeny, sizeof kDeny - 1) ||
      !write_whole("/proc/self/uid_map", plan.uid_map, plan.uid_map_size) ||
      !write_whole("/proc/self/gid_map", plan.gid_map, plan.gid_map_size))
    fail(plan, EPERM);
}

OV_CHILD_CODE void set_up_descriptors(ChildPlan& plan) {
  const int count = plan.map_size;
  // A source whose number is another entry's target is moved above every
  // target first, so that no dup into place overwrites a source still
  // needed. A source already at its own number stays where it is.
  for (int i = 0; i < count; ++i) {
    const int source = plan.fds[i];
    plan.moved[i] = source;
    if (source >= 0 && source < count && source != i)
      plan.moved[i] = static_cast<int>(check(plan, raw_syscall(SYS_fcntl, source, F_DUPFD_CLOEXEC, count)));
  }
  for (int i = 0; i < count; ++i) {
    const int source = plan.moved[i];
    if (source < 0) continue;
    // The target must survive the exec: a dup carries no close-on-exec
    // flag, and a descriptor kept at its own number has it cleared.
    check(plan, source == i ? raw_syscall(SYS_fcntl, i, F_SETFD, 0) : raw_syscall(SYS_dup3, source, i, 0));
  }
  for (int i = 0; i < count; ++i)
    if (plan.moved[i] < 0) raw_syscall(SYS_close, i);
  // Everything above the map goes, except the ruleset and the guard's
  // socket, still needed here; they are close-on-exec, so the exec closes
  // them.
  int low = plan.ruleset_fd, high = plan.guard_fd;
  if (low > high) {
    const int t = low;
    low = high;
    high = t;
  }
  unsigned from = static_cast<unsigned>(count);
  for (const int kept : {low, high}) {
    if (kept < 0) continue;
    if (static_cast<unsigned>(kept) > from) close_span(from, static_cast<unsigned>(kept) - 1, plan.last_fd);
    from = static_cast<unsigned>(kept) + 1;
  }
  close_span(from, ~0U, plan.last_fd);
}

OV_CHILD_CODE void set_up_signals() {
  for (int sig = 1; sig < _NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    raw_syscall(SYS_rt_sigaction, sig, reinterpret_cast<long>(kDefaultAction), 0, kKernelSigsetBytes);
  }
  raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&kNoSignals), 0, kKernelSigsetBytes);
}

OV_CHILD_CODE int child_main(void* data) {
  ChildPlan& plan = *static_cast<ChildPlan*>(data);
  // While the caller's descriptors are all still there.
  if (plan.working_folder >= 0) check(plan, raw_syscall(SYS_fchdir, plan.working_folder));
  set_up_descriptors(plan);
  set_up_signals();
  if (plan.set_limit) check(plan, raw_syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, reinterpret_cast<long>(&plan.limit), 0));
  if (plan.set_address_limit)
    check(plan, raw_syscall(SYS_prlimit64, 0, RLIMIT_AS, reinterpret_cast<long>(&plan.address_limit), 0));
  // Before the Landlock ruleset, which would refuse the id maps.
  if (plan.own_network) leave_network(plan);
  if (plan.death_signal > 0) {
    check(plan, raw_syscall(SYS_prctl, PR_SET_PDEATHSIG, plan.death_signal, 0, 0));
    // Set too late when the caller's process was already killed: the
    // child now belongs to another process.
    if (raw_syscall(SYS_getppid) != plan.parent) fail(plan, ESRCH);
  }
  if (plan.ruleset_fd >= 0) {
    check(plan, raw_syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0));
    check(plan, raw_syscall(SYS_landlock_restrict_self, plan.ruleset_fd, 0));
  }
  if (plan.new_group) check(plan, raw_syscall(SYS_setpgid, 0, 0));
  if (plan.guard_fd >= 0) {
    const int me = static_cast<int>(raw_syscall(SYS_getpid));
    if (!send_all(plan.guard_fd, &me, sizeof me)) fail(plan, EPIPE);
  }

  // The PATH search goes on past a folder where the program is missing or
  // may not be run, as posix_spawnp's does; EACCES wins over a later
  // ENOENT. Any other error ends the search.
  int err = ENOENT;
  bool denied = false;
  for (int i = 0; i < plan.candidate_count; ++i) {
    // execve returns only when it failed.
    err = raw_error(raw_syscall(SYS_execve, reinterpret_cast<long>(plan.candidates[i]),
                                reinterpret_cast<long>(plan.argv), reinterpret_cast<long>(plan.envp)));
    if (!plan.search) break;
    if (err == EACCES) {
      denied = true;
    } else if (err != ENOENT && err != ESTALE && err != ENOTDIR && err != ENODEV && err != ETIMEDOUT) {
      fail(plan, err);
    }
  }
  fail(plan, denied ? EACCES : err);
}

// The paths a PATH search tries, in order: the name in each folder of the
// caller's PATH (an empty entry is the current folder), or of the system's
// default path when PATH is unset.
std::vector<std::string> path_candidates(const std::string& name) {
  const char* path_env = std::getenv("PATH");
  const std::string path = path_env ? path_env : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (const std::string_view folder : split(path, ':'))
    out.push_back(folder.empty() ? name : std::string(folder) + "/" + name);
  return out;
}

// What the child's execve calls take, made from the spec's strings before
// the clone: the paths to try, and the argument and environment arrays,
// each ended by a null pointer. The arrays point into `spec`, which must
// outlive them.
struct ExecArrays {
  explicit ExecArrays(const StartSpec& spec) {
    const std::string& name = spec.program.empty() ? spec.argv[0] : spec.program;
    search = spec.search_path && !name.empty() && name.find('/') == std::string::npos;
    candidates = search ? path_candidates(name) : std::vector<std::string>{name};
    for (const auto& c : candidates) candidate_ptrs.push_back(c.c_str());
    argv = null_ended(spec.argv);
    if (spec.env) envp = null_ended(*spec.env);
  }
  ExecArrays(const ExecArrays&) = delete;
  ExecArrays& operator=(const ExecArrays&) = delete;

  bool search = false;  // the candidates are the folders of PATH
  std::vector<std::string> candidates;
  std::vector<const char*> candidate_ptrs;
  std::vector<char*> argv;
  std::vector<char*> envp;  // empty when the child keeps the caller's environment

 private:
  static std::vector<char*> null_ended(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const auto& text : strings) out.push_back(const_cast<char*>(text.c_str()));
    out.push_back(nullptr);
    return out;
  }
};

// A close-on-exec copy of `fd` numbered `at_least` or higher.
std::expected<UniqueFd, int> copy_above(int fd, int at_least) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, at_least);
  if (copy < 0) return std::unexpected(errno);
  return UniqueFd(copy);
}

// Holds off the calling thread's cancellation while it lives.
class CancellationHeld {
 public:
  CancellationHeld() { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
  CancellationHeld(const CancellationHeld&) = delete;
  CancellationHeld& operator=(const CancellationHeld&) = delete;
  ~CancellationHeld() { ::pthread_setcancelstate(old_, nullptr); }

 private:
  int old_ = PTHREAD_CANCEL_ENABLE;
};

// The child's stack, mapped for one start.
class ChildStack {
 public:
  ChildStack() {
    void* at =
        ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    base_ = at == MAP_FAILED ? nullptr : at;
  }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  ~ChildStack() {
    if (base_) ::munmap(base_, kChildStackBytes);
  }
  bool ok() const { return base_ != nullptr; }
  // The stack grows down from its top.
  void* top() const { return static_cast<char*>(base_) + kChildStackBytes; }

 private:
  void* base_ = nullptr;
};

struct GuardPlan {
  int fd;            // the guard's end of the socket pair
  unsigned last_fd;  // the highest descriptor number there can be
};

constexpr std::size_t kGuardStackBytes = 16 * 1024;

OV_GUARD_CODE int guard_main(void* data) {
  const GuardPlan& plan = *static_cast<const GuardPlan*>(data);
  const int fd = plan.fd;
  // Nothing of the program's stays open here: no lock, no pipe end.
  if (fd > 0) close_span(0, static_cast<unsigned>(fd) - 1, plan.last_fd);
  close_span(static_cast<unsigned>(fd) + 1, ~0U, plan.last_fd);
  set_up_signals();
  raw_syscall(SYS_setpgid, 0, 0);
  raw_syscall(SYS_chdir, reinterpret_cast<long>("/"));
  raw_syscall(SYS_prctl, PR_SET_NAME, reinterpret_cast<long>("orvane-guard"), 0, 0);
  // The group's number (4 bytes), then the word to stand down; or the end
  // of the socket, the program gone.
  unsigned char got[sizeof(int) + 1];
  long have = 0;
  while (have < static_cast<long>(sizeof got)) {
    const long n = raw_syscall(SYS_read, fd, reinterpret_cast<long>(got + have), static_cast<long>(sizeof got) - have);
    if (n == -EINTR) continue;
    if (n <= 0) break;
    have += n;
  }
  if (have >= static_cast<long>(sizeof(int)) && have < static_cast<long>(sizeof got)) {
    int group = 0;
    __builtin_memcpy(&group, got, sizeof group);
    if (group > 0) {
      raw_syscall(SYS_kill, -group, SIGKILL);
      raw_syscall(SYS_kill, group, SIGKILL);  // should the leader have left its group
    }
  }
  for (;;) raw_syscall(SYS_exit, 0);
}

}  // namespace

std::expected<pid_t, int> start_program(const StartSpec& spec) {
  if (spec.argv.empty()) return std::unexpected(EINVAL);
  const CancellationHeld no_cancel;
  const int map_size = static_cast<int>(spec.fds.size());

  const ExecArrays exec(spec);
  std::vector<int> moved(spec.fds.size());

  // The ruleset, which the child keeps until its exec, sits above the map,
  // where no entry of the map can land on it.
  UniqueFd ruleset;
  if (spec.landlock_ruleset >= 0) {
    auto copy = copy_above(spec.landlock_ruleset, map_size);
    if (!copy) return std::unexpected(copy.error());
    ruleset = std::move(*copy);
  }
  UniqueFd guard;
  if (spec.guard_fd >= 0) {
    auto copy = copy_above(spec.guard_fd, map_size);
    if (!copy) return std::unexpected(copy.error());
    guard = std::move(*copy);
  }

  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return std::unexpected(errno);
  const rlim_t original = original_descriptor_limit();

  ChildPlan plan;
  plan.fds = spec.fds.data();
  plan.moved = moved.data();
  plan.map_size = map_size;
  plan.ruleset_fd = ruleset.get();
  plan.guard_fd = guard.get();
  plan.last_fd = now.rlim_cur > INT32_MAX ? INT32_MAX : static_cast<unsigned>(now.rlim_cur);
  plan.set_limit = original != now.rlim_cur;
  plan.limit = {original, now.rlim_max};
  plan.set_address_limit = spec.address_space_limit.has_value();
  plan.address_limit = {spec.address_space_limit.value_or(0), spec.address_space_limit.value_or(0)};
  plan.death_signal = spec.parent_death_signal;
  plan.parent = ::getpid();
  plan.new_group = spec.new_process_group;
  plan.working_folder = spec.working_folder;
  plan.own_network = spec.own_network;
  std::string uid_map;
  std::string gid_map;
  if (spec.own_network) {
    uid_map = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1\n";
    gid_map = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1\n";
    plan.uid_map = uid_map.c_str();
    plan.uid_map_size = static_cast<long>(uid_map.size());
    plan.gid_map = gid_map.c_str();
    plan.gid_map_size = static_cast<long>(gid_map.size());
  }
  plan.search = exec.search;
  plan.candidates = exec.candidate_ptrs.data();
  plan.candidate_count = static_cast<int>(exec.candidate_ptrs.size());
  plan.argv = exec.argv.data();
  plan.envp = spec.env ? exec.envp.data() : environ;

  ChildStack stack;
  if (!stack.ok()) return std::unexpected(errno);

  std::uint64_t old_mask = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &kAllSignals, &old_mask, kKernelSigsetBytes);
  const pid_t pid = ::clone(child_main, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_error = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old_mask, nullptr, kKernelSigsetBytes);
  if (pid < 0) return std::unexpected(clone_error);

  const int err = plan.err;
  if (err == 0) return pid;  // the child has exec'd: the program runs
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(err);
}

std::vector<int> inherited_standard_streams() {
  std::vector<int> map;
  for (int fd : {0, 1, 2}) map.push_back(::fcntl(fd, F_GETFD) >= 0 ? fd : -1);
  return map;
}

}  // namespace orvane::base

namespace orvane::base {

std::expected<GroupGuard, int> GroupGuard::start() {
  const CancellationHeld no_cancel;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(errno);
  UniqueFd ours(ends[0]), theirs(ends[1]);
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return std::unexpected(errno);
  void* stack =
      ::mmap(nullptr, kGuardStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(errno);
  auto* plan =
      new (stack) GuardPlan{theirs.get(), now.rlim_cur > INT32_MAX ? INT32_MAX : static_cast<unsigned>(now.rlim_cur)};
  // No handler of the program's runs in the guard: every signal is held
  // until it has set them back to the default.
  std::uint64_t old_mask = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &kAllSignals, &old_mask, kKernelSigsetBytes);
  const pid_t pid = ::clone(guard_main, static_cast<char*>(stack) + kGuardStackBytes, CLONE_VM | SIGCHLD, plan);
  const int clone_error = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old_mask, nullptr, kKernelSigsetBytes);
  if (pid < 0) {
    ::munmap(stack, kGuardStackBytes);
    return std::unexpected(clone_error);
  }
  return GroupGuard(pid, ours.release(), stack);
}

GroupGuard::GroupGuard(GroupGuard&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      stack_(std::exchange(other.stack_, nullptr)) {}

GroupGuard::~GroupGuard() { stand_down(); }

void GroupGuard::stand_down() {
  if (pid_ < 0) return;
  const CancellationHeld no_cancel;
  // Fails harmlessly when the guard has already stood down (a failed
  // start told it) or is gone.
  ::send(fd_, &kStandDown, 1, MSG_NOSIGNAL);
  ::close(fd_);
  pid_t reaped;
  while ((reaped = ::waitpid(pid_, nullptr, 0)) < 0 && errno == EINTR) {
  }
  // A guard not reaped may still run on its stack, which then stays.
  if (reaped == pid_) ::munmap(stack_, kGuardStackBytes);
  pid_ = -1;
  fd_ = -1;
  stack_ = nullptr;
}

}  // namespace orvane::base
