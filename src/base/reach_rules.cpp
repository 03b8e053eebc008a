// Landlock rulesets and bubblewrap views from descriptor rules.
#include "reach_rules.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "text.hpp"

namespace orvane::base {
namespace {

// The kernel's structures, spelt out so that older headers do not limit
// what a newer kernel is asked for.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

struct __attribute__((packed)) PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};

constexpr unsigned kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kRemoveDir = 1ULL << 4;
constexpr std::uint64_t kRemoveFile = 1ULL << 5;
constexpr std::uint64_t kMakeDir = 1ULL << 7;
constexpr std::uint64_t kMakeReg = 1ULL << 8;
constexpr std::uint64_t kMakeSock = 1ULL << 9;
constexpr std::uint64_t kMakeSym = 1ULL << 12;
constexpr std::uint64_t kRefer = 1ULL << 13;             // version 2
constexpr std::uint64_t kTruncate = 1ULL << 14;          // version 3
constexpr std::uint64_t kIoctlDev = 1ULL << 15;          // version 5
constexpr std::uint64_t kBindTcp = 1ULL << 0;            // version 4
constexpr std::uint64_t kConnectTcp = 1ULL << 1;         // version 4
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0;  // version 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;        // version 6

// The rights that may be granted on a file (the others only make sense
// for a folder).
constexpr std::uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;

long landlock_create_ruleset(const RulesetAttr* attr, std::size_t size, unsigned flags) {
  return ::syscall(__NR_landlock_create_ruleset, attr, size, flags);
}

// Every file access the kernel's version of Landlock knows.
std::uint64_t handled_fs(int abi) {
  std::uint64_t all = (1ULL << 13) - 1;  // version 1: execute to make-symlink
  if (abi >= 2) all |= kRefer;
  if (abi >= 3) all |= kTruncate;
  if (abi >= 5) all |= kIoctlDev;
  return all;
}

std::uint64_t rights_of(Reach reach) {
  switch (reach) {
    case Reach::read:
      return kReadFile | kReadDir;
    case Reach::run:
      return kReadFile | kReadDir | kExecute;
    case Reach::write:
      return kReadFile | kReadDir | kWriteFile | kTruncate | kRemoveDir | kRemoveFile | kMakeDir | kMakeReg | kMakeSym |
             kRefer;
    case Reach::make_socket:
      return kMakeSock;
  }
  return 0;
}

// The number of names in an absolute path: "/" 0, "/a" 1, "/a/b" 2.
std::size_t depth(const std::string& path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) - (path == "/" ? 1 : 0);
}

int strength(Reach reach) {
  switch (reach) {
    case Reach::make_socket:
      return 0;
    case Reach::read:
      return 1;
    case Reach::run:
      return 2;
    case Reach::write:
      return 3;
  }
  return 0;
}

}  // namespace

int landlock_abi() {
  static const int abi = [] {
    const long version = landlock_create_ruleset(nullptr, 0, kCreateRulesetVersion);
    return version < 0 ? 0 : static_cast<int>(version);
  }();
  return abi;
}

void ConfineRules::allow(int fd, const std::string& path, Reach reach) {
  if (fd < 0) return;
  add(UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3)), path, reach);
}

void ConfineRules::allow_path(const std::string& path, Reach reach) {
  add(UniqueFd(::open(path.c_str(), O_PATH | O_CLOEXEC)), path, reach);
}

void ConfineRules::keep_link(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return;
  if (std::any_of(links_.begin(), links_.end(), [&](const auto& link) { return link.first == path; })) return;
  links_.emplace_back(path, std::string(target, static_cast<std::size_t>(n)));
}

void ConfineRules::add(UniqueFd own, const std::string& path, Reach reach) {
  struct stat st {};
  if (own.get() < 0 || ::fstat(own.get(), &st) != 0) return;
  rules_.push_back(Rule{std::move(own), path, reach, S_ISDIR(st.st_mode)});
}

std::expected<UniqueFd, std::string> ConfineRules::landlock_ruleset() const {
  const int abi = landlock_abi();
  if (abi < 1) return std::unexpected(system_error_text(EOPNOTSUPP));
  RulesetAttr attr{};
  attr.handled_access_fs = handled_fs(abi);
  std::size_t size = sizeof attr.handled_access_fs;
  if (abi >= 4) {
    attr.handled_access_net = kBindTcp | kConnectTcp;
    size = offsetof(RulesetAttr, scoped);
  }
  if (abi >= 6) {
    attr.scoped = kScopeAbstractUnix | kScopeSignal;
    size = sizeof attr;
  }
  UniqueFd ruleset(static_cast<int>(landlock_create_ruleset(&attr, size, 0)));
  if (ruleset.get() < 0) return std::unexpected(system_error_text(errno));
  for (const auto& rule : rules_) {
    std::uint64_t rights = rights_of(rule.reach) & attr.handled_access_fs;
    if (!rule.folder) rights &= kFileRights;
    if (rights == 0) continue;
    PathBeneathAttr beneath{rights, rule.fd.get()};
    if (::syscall(__NR_landlock_add_rule, ruleset.get(), kRulePathBeneath, &beneath, 0) != 0)
      return std::unexpected(system_error_text(errno));
  }
  return ruleset;
}

std::vector<std::string> ConfineRules::bubblewrap_args(int first_fd, std::vector<int>& fds) const {
  std::vector<std::string> args = {"--unshare-all", "--die-with-parent", "--dev", "/dev", "--proc",
                                   "/proc",         "--tmpfs",           "/tmp"};
  // Folders before what lies below them, so that no mount hides another;
  // one mount per path, the strongest reach asked for it.
  std::vector<const Rule*> order;
  for (const auto& rule : rules_) {
    if (rule.reach == Reach::make_socket) continue;                       // /tmp is private in the view
    if (rule.path == "/dev" || rule.path.starts_with("/dev/")) continue;  // given by --dev
    auto same = std::find_if(order.begin(), order.end(), [&](const Rule* r) { return r->path == rule.path; });
    if (same == order.end()) {
      order.push_back(&rule);
    } else if (strength(rule.reach) > strength((*same)->reach)) {
      *same = &rule;
    }
  }
  // What a folder's mount already shows as strongly is not mounted again
  // (a program named by a link inside /usr, for instance).
  std::erase_if(order, [&](const Rule* rule) {
    return std::any_of(order.begin(), order.end(), [&](const Rule* above) {
      return above != rule && above->folder && rule->path.starts_with(above->path + "/") &&
             strength(above->reach) >= strength(rule->reach);
    });
  });
  std::stable_sort(order.begin(), order.end(),
                   [](const Rule* a, const Rule* b) { return depth(a->path) < depth(b->path); });
  for (const Rule* rule : order) {
    args.push_back(rule->reach == Reach::write ? "--bind-fd" : "--ro-bind-fd");
    args.push_back(std::to_string(first_fd + static_cast<int>(fds.size())));
    args.push_back(rule->path);
    fds.push_back(rule->fd.get());
  }
  for (const auto& [path, target] : links_) {
    // A link that a mount already shows, or shows the folder it lies in,
    // is there as it is.
    if (std::any_of(order.begin(), order.end(), [&](const Rule* rule) {
          return rule->path == path || (rule->folder && path.starts_with(rule->path + "/"));
        }))
      continue;
    args.insert(args.end(), {"--symlink", target, path});
  }
  return args;
}

}  // namespace orvane::base
