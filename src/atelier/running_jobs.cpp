// The converters and private folders that end with the program.
#include "running_jobs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "atelier.hpp"
#include "folder_entries.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {
namespace {

// How long the end waits for the killed groups to be gone before it
// removes their folders.
constexpr auto kEndWait = std::chrono::milliseconds(800);

struct HeldFolder {
  base::UniqueFd parent;
  std::string name;
  base::UniqueFd fd;
  int key;  // the caller's descriptor, which forget_folder names
};

struct Running {
  std::mutex lock;
  bool ending = false;
  std::vector<pid_t> groups;
  std::vector<HeldFolder> folders;
};

Running& running() {
  static Running* all = new Running;  // never destroyed: jobs may still run as the program exits
  return *all;
}

bool same_entry(int parent, const std::string& name, int fd) {
  struct stat named {
  }, held{};
  return fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
         base::same_entry(named, held);
}

bool group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

}  // namespace

std::expected<pid_t, int> start_held_child(const std::function<std::expected<pid_t, int>()>& start) {
  auto& all = running();
  const std::lock_guard guard(all.lock);
  if (all.ending) return std::unexpected(ECANCELED);
  auto started = start();
  if (started) all.groups.push_back(*started);
  return started;
}

void forget_child(pid_t pid) {
  auto& all = running();
  const std::lock_guard guard(all.lock);
  std::erase(all.groups, pid);
}

std::expected<int, int> make_held_folder(int parent, const std::string& name,
                                         const std::function<std::expected<int, int>()>& make) {
  auto& all = running();
  const std::lock_guard guard(all.lock);
  if (all.ending) return std::unexpected(ECANCELED);
  auto made = make();
  if (!made) return made;
  base::UniqueFd parent_copy(::fcntl(parent, F_DUPFD_CLOEXEC, 3));
  base::UniqueFd folder_copy(::fcntl(*made, F_DUPFD_CLOEXEC, 3));
  if (parent_copy.get() >= 0 && folder_copy.get() >= 0)
    all.folders.push_back({std::move(parent_copy), name, std::move(folder_copy), *made});
  return made;
}

void forget_folder(int folder_fd) {
  auto& all = running();
  const std::lock_guard guard(all.lock);
  std::erase_if(all.folders, [&](const HeldFolder& folder) { return folder.key == folder_fd; });
}

void remove_folder(int parent, const std::string& name, int fd) {
  base::UniqueFd listing(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0) return;
  base::remove_contents(listing.get());
  if (same_entry(parent, name, listing.get())) ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

void end_running_jobs() {
  auto& all = running();
  const std::lock_guard guard(all.lock);
  all.ending = true;
  for (pid_t group : all.groups) {
    ::kill(-group, SIGKILL);
    ::kill(group, SIGKILL);
  }
  // The killed stop writing only once they are gone; the jobs' threads
  // reap them meanwhile.
  const auto until = std::chrono::steady_clock::now() + kEndWait;
  while (!std::ranges::all_of(all.groups, group_gone) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const auto& folder : all.folders) remove_folder(folder.parent.get(), folder.name, folder.fd.get());
  all.folders.clear();
  all.groups.clear();
}

}  // namespace orvane::atelier
