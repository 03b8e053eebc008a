// The converters and private folders that end with the program.
#include "running_jobs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "atelier.hpp"
#include "confine_paths.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {
namespace {

// How long the end waits for the killed groups to be gone before it
// removes their folders.
constexpr auto kEndWait = std::chrono::milliseconds(800);
// How long the end waits for the private folders to be removed.
constexpr auto kRemovalWait = std::chrono::seconds(1);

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

std::expected<int, int> make_held_folder(int parent, const std::function<std::expected<HeldFolderName, int>()>& make) {
  auto& all = running();
  const std::lock_guard guard(all.lock);
  if (all.ending) return std::unexpected(ECANCELED);
  auto made = make();
  if (!made) return std::unexpected(made.error());
  base::UniqueFd parent_copy(::fcntl(parent, F_DUPFD_CLOEXEC, 3));
  base::UniqueFd folder_copy(::fcntl(made->fd, F_DUPFD_CLOEXEC, 3));
  if (parent_copy.get() >= 0 && folder_copy.get() >= 0)
    all.folders.push_back({std::move(parent_copy), std::move(made->name), std::move(folder_copy), made->fd});
  return made->fd;
}

void forget_folder(int folder_fd) {
  auto& all = running();
  const std::lock_guard guard(all.lock);
  std::erase_if(all.folders, [&](const HeldFolder& folder) { return folder.key == folder_fd; });
}

void end_running_jobs() {
  auto& all = running();
  std::vector<pid_t> groups;
  {
    const std::lock_guard guard(all.lock);
    all.ending = true;
    for (pid_t group : all.groups) {
      ::kill(-group, SIGKILL);
      ::kill(group, SIGKILL);
    }
    groups = std::move(all.groups);
    all.groups.clear();
  }
  // The killed stop writing only once they are gone. The jobs' threads
  // reap them meanwhile, which they can only do with the lock free: a
  // group whose leader is not reaped yet still answers the test below.
  const auto until = std::chrono::steady_clock::now() + kEndWait;
  while (!std::ranges::all_of(groups, group_gone) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<HeldFolder> folders;
  {
    const std::lock_guard guard(all.lock);
    folders = std::move(all.folders);
    all.folders.clear();
  }
  if (folders.empty()) return;
  // A folder on a file system that hangs would hang the end with it: the
  // removal runs on a thread of its own, waited for a while only. The
  // process exits anyway; what is left then stays for the next conversion
  // into that folder to remove.
  auto done = std::make_shared<std::promise<void>>();
  auto removed = done->get_future();
  try {
    std::thread([folders = std::move(folders), done] {
      for (const auto& folder : folders)
        confine::remove_private_folder(folder.parent.get(), folder.name, folder.fd.get());
      done->set_value();
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread to remove them on: they stay for the next conversion
  }
  removed.wait_for(kRemovalWait);
}

}  // namespace orvane::atelier
