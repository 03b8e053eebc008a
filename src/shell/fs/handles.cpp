// The file handles the site opens with "open" and writes with "write".
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "descriptor_limit.hpp"
#include "fs/internal.hpp"
#include "text.hpp"
#include "threads.hpp"

namespace orvane::shell::fs {

std::expected<int, int> open_flags(const OpenOptions& o) {
  int flags = O_CLOEXEC;
  if (o.append) {
    flags |= (o.read ? O_RDWR : O_WRONLY) | O_APPEND;
  } else if (o.write) {
    flags |= o.read ? O_RDWR : O_WRONLY;
  } else if (o.read) {
    flags |= O_RDONLY;
  } else {
    return std::unexpected(EINVAL);
  }
  if (!o.write && !o.append) {
    if (o.truncate || o.create || o.create_new) return std::unexpected(EINVAL);
  } else if (o.append && o.truncate && !o.create_new) {
    return std::unexpected(EINVAL);
  }
  if (o.create_new) {
    flags |= O_CREAT | O_EXCL;
  } else {
    if (o.create) flags |= O_CREAT;
    if (o.truncate) flags |= O_TRUNC;
  }
  return flags;
}

namespace {

struct OpenFile {
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() { close(fd); }
  std::mutex lock;
  int fd;
};

std::uint32_t random_id() {
  std::uint32_t id = 0;
  while (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
  }
  return id;
}

}  // namespace

struct HandleTable::Impl {
  mutable std::mutex lock;
  std::unordered_map<std::uint32_t, std::shared_ptr<OpenFile>> entries;
  std::uint64_t page = 0;
};

// The page's handles must never use up the descriptors the program needs
// for its own work: the window, the display and the web view's channels,
// the site's connections, a download's socket and files, a conversion's
// pipes and files, the update check, a dialog. The program rests at about
// 25 descriptors with its page loaded (measured; the web view's processes
// hold their own), and every job and command in flight takes a handful
// more. Keeping 512 back leaves at least 256 free for that work on top of
// a resting footprint of up to 256, ten times what is measured. Under a
// raised limit (a hard limit of 1,536 or more) the page still gets all
// 1,024 handles; under a limit of 1,024 it gets 512, and its refusal is
// the system's "Too many open files" as at the process limit.
std::size_t HandleTable::cap_for(std::uint64_t descriptor_limit) {
  if (descriptor_limit <= kReservedDescriptors) return 0;
  const std::uint64_t room = descriptor_limit - kReservedDescriptors;
  return room < kMaxHandles ? static_cast<std::size_t>(room) : kMaxHandles;
}

std::size_t HandleTable::cap() {
  static const std::size_t figure = cap_for(base::descriptor_limit());
  return figure;
}

HandleTable::HandleTable() : impl_(std::make_unique<Impl>()) {}
HandleTable::~HandleTable() = default;

std::expected<std::uint32_t, int> HandleTable::add(int fd, std::uint64_t page) {
  auto file = std::make_shared<OpenFile>(fd);
  std::lock_guard guard(impl_->lock);
  if (page != impl_->page) return std::unexpected(ECANCELED);
  if (impl_->entries.size() >= cap()) return std::unexpected(EMFILE);
  std::uint32_t id = random_id();
  while (impl_->entries.contains(id)) id = random_id();
  impl_->entries.emplace(id, std::move(file));
  return id;
}

std::size_t HandleTable::size() const {
  std::lock_guard guard(impl_->lock);
  return impl_->entries.size();
}

bool HandleTable::full() const { return size() >= cap(); }

std::uint64_t HandleTable::page() const {
  std::lock_guard guard(impl_->lock);
  return impl_->page;
}

// The page goes on the main thread, where closing a file of a network or
// FUSE mount could wait for as long as its server does not answer (close()
// flushes it): the page's files are closed on the blocking pool, each once
// a write still using it ends. Should no thread start for it, they close
// where the work is let go.
void HandleTable::close_all() {
  std::unordered_map<std::uint32_t, std::shared_ptr<OpenFile>> dropped;
  {
    std::lock_guard guard(impl_->lock);
    dropped.swap(impl_->entries);
    ++impl_->page;
  }
  if (dropped.empty()) return;
  base::run_blocking([dropped = std::move(dropped)]() mutable { dropped.clear(); }, [](std::optional<std::string>) {});
}

std::expected<std::size_t, std::string> HandleTable::write(std::uint32_t rid, const Bytes& data) {
  std::shared_ptr<OpenFile> file;
  {
    std::lock_guard guard(impl_->lock);
    auto it = impl_->entries.find(rid);
    if (it != impl_->entries.end()) file = it->second;
  }
  if (!file) return std::unexpected("The resource id " + std::to_string(rid) + " is invalid.");
  std::lock_guard guard(file->lock);
  while (true) {
    ssize_t n = ::write(file->fd, data.data(), data.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return std::unexpected("failed to write bytes to file with error: " + base::system_error_text(errno));
  }
}

}  // namespace orvane::shell::fs
