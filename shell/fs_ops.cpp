// The file operations behind exists, stat, read_dir, read_file, mkdir and
// remove.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base.hpp"
#include "fs_internal.hpp"

namespace orvane::shell::fs {
namespace {

// Strips trailing slashes, then cuts at the last slash: "/a/b/" gives "/a", "/a" gives "/", and a
// bare name "a" gives the empty text, which make_dir_all takes as nowhere left to climb.
std::string parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : p.substr(0, slash);
}

bool is_dir(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Tries the folder first and climbs to the parent only on ENOENT, then retries. Any other error
// counts as success when the path already is a folder, so an existing folder is not an error.
// Answers 0 or the errno.
int make_dir_all(const std::string& path, mode_t mode) {
  if (path.empty()) return 0;
  if (mkdir(path.c_str(), mode) == 0) return 0;
  int err = errno;
  if (err != ENOENT) return is_dir(path) ? 0 : err;
  std::string parent = parent_of(path);
  if (parent.empty() || parent == path) return err;
  if (int e = make_dir_all(parent, mode)) return e;
  // Second attempt once the parents exist; an EEXIST here is accepted through the is_dir check.
  if (mkdir(path.c_str(), mode) == 0) return 0;
  err = errno;
  return is_dir(path) ? 0 : err;
}

// Deletes everything below the open folder, never following links.
int remove_contents(int root_fd) {
  struct Level {
    DIR* dir;
    std::string name;  // the folder's name inside its parent
  };
  // An explicit stack of open folders instead of recursion. Each level keeps its own name so its
  // parent can remove it once it is emptied.
  std::vector<Level> stack;
  // Works on a duplicate because closedir also closes the descriptor it wraps, while the caller
  // still closes root_fd itself.
  int fd = dup(root_fd);
  if (fd < 0) return errno;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int err = errno;
    close(fd);
    return err;
  }
  stack.push_back({dir, ""});
  int err = 0;
  while (!stack.empty() && err == 0) {
    DIR* top = stack.back().dir;
    errno = 0;
    dirent* entry = readdir(top);
    // End of this folder: close it, pop it, then remove it from its parent by name. The root level
    // has an empty name and no parent, so it is only closed; remove_tree removes it afterwards.
    if (!entry) {
      if (errno != 0) {
        err = errno;
        break;
      }
      std::string name = stack.back().name;
      closedir(top);
      stack.pop_back();
      if (!stack.empty() && unlinkat(dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR) != 0) err = errno;
      continue;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    // When the type is unknown, it is read without following links, so a link to a folder is
    // unlinked rather than descended into.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st{};
      if (fstatat(dirfd(top), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) folder = S_ISDIR(st.st_mode);
    }
    if (!folder) {
      if (unlinkat(dirfd(top), name.c_str(), 0) != 0) err = errno;
      continue;
    }
    // O_NOFOLLOW makes the descent fail if the entry is a link by the time it is opened.
    int sub = openat(dirfd(top), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      err = errno;
      break;
    }
    DIR* sub_dir = fdopendir(sub);
    if (!sub_dir) {
      err = errno;
      close(sub);
      break;
    }
    stack.push_back({sub_dir, name});
  }
  // A loop stopped by an error leaves levels open; every one still on the stack is closed here.
  for (auto& level : stack) closedir(level.dir);
  return err;
}

int remove_tree(const std::string& path) {
  // O_NOFOLLOW: a link given as the path fails here instead of having its target emptied.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = remove_contents(fd);
  close(fd);
  if (err) return err;
  return rmdir(path.c_str()) == 0 ? 0 : errno;
}

ordered_json millis_or_null(std::int64_t sec, std::uint64_t nsec) {
  auto ms = unix_millis(sec, nsec);
  return ms ? ordered_json(*ms) : ordered_json(nullptr);
}

}  // namespace

// Works in 128 bits so that seconds times 10^9 cannot overflow, and negative totals are negated.
// For seconds -2 and nanoseconds 500000000, the total is -1500000000 ns, which gives 1500 ms.
std::optional<std::uint64_t> unix_millis(std::int64_t seconds, std::uint64_t nanoseconds) {
  if (nanoseconds >= 1'000'000'000ULL) return std::nullopt;
  __int128 total = static_cast<__int128>(seconds) * 1'000'000'000 + static_cast<__int128>(nanoseconds);
  if (total < 0) total = -total;
  return static_cast<std::uint64_t>(total / 1'000'000);
}

bool path_exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

std::expected<ordered_json, std::string> stat_path(const std::string& path) {
  struct statx sx{};
  // With flags 0, statx follows a final link, so the fields describe its target.
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return std::unexpected(at_path_error("failed to get metadata of path:", path, errno));
  }
  const mode_t mode = sx.stx_mode;
  ordered_json r;
  r["isFile"] = S_ISREG(mode);
  r["isDirectory"] = S_ISDIR(mode);
  r["isSymlink"] = S_ISLNK(mode);
  r["size"] = sx.stx_size;
  r["mtime"] = millis_or_null(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  r["atime"] = millis_or_null(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  // The birth time is filled only when the file system reported it in stx_mask; otherwise it is
  // null.
  r["birthtime"] =
      (sx.stx_mask & STATX_BTIME) ? millis_or_null(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : ordered_json(nullptr);
  // readonly means no write bit is set for anyone, whatever the caller's own access is.
  r["readonly"] = (mode & 0222) == 0;
  r["fileAttribues"] = nullptr;
  // statx splits device numbers into major and minor; makedev rejoins them into the single dev_t
  // form that stat gives.
  r["dev"] = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  r["ino"] = sx.stx_ino;
  r["mode"] = static_cast<std::uint32_t>(mode);
  r["nlink"] = sx.stx_nlink;
  r["uid"] = sx.stx_uid;
  r["gid"] = sx.stx_gid;
  r["rdev"] = static_cast<std::uint64_t>(makedev(sx.stx_rdev_major, sx.stx_rdev_minor));
  r["blksize"] = sx.stx_blksize;
  r["blocks"] = sx.stx_blocks;
  return r;
}

std::expected<ordered_json, std::string> list_dir(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    int err = errno;
    if (fd >= 0) close(fd);
    return std::unexpected(at_path_error("failed to read directory at path:", path, err));
  }
  ordered_json list = ordered_json::array();
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Names that are not valid UTF-8 are skipped, so the list can hold fewer entries than the
    // folder.
    if (name == "." || name == ".." || !base::is_valid_utf8(name)) continue;
    bool folder = false, file = false, link = false;
    if (entry->d_type != DT_UNKNOWN) {
      folder = entry->d_type == DT_DIR;
      file = entry->d_type == DT_REG;
      link = entry->d_type == DT_LNK;
    } else if (struct stat st{}; fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      folder = S_ISDIR(st.st_mode);
      file = S_ISREG(st.st_mode);
      link = S_ISLNK(st.st_mode);
    }
    ordered_json e;
    e["name"] = name;
    e["isDirectory"] = folder;
    e["isFile"] = file;
    e["isSymlink"] = link;
    list.push_back(std::move(e));
  }
  closedir(dir);
  return list;
}

std::expected<Bytes, std::string> read_whole_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(at_path_error("failed to open file at path:", path, errno));
  Bytes data;
  struct stat st{};
  // The size only sizes the reservation. The loop reads to end of file, so a file that grows or
  // reports size 0 is still read whole.
  if (fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  while (true) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return std::unexpected(at_path_error("failed to read file as text at path:", path, err));
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  close(fd);
  return data;
}

std::expected<void, std::string> make_dir(const std::string& path, std::uint32_t mode, bool recursive) {
  // Only the permission bits are kept; 040755 becomes 0755, and the process umask still applies
  // inside mkdir.
  const mode_t bits = static_cast<mode_t>(mode & 0777);
  int err = recursive ? make_dir_all(path, bits) : (mkdir(path.c_str(), bits) == 0 ? 0 : errno);
  if (err) return std::unexpected(at_path_error("failed to create directory at path:", path, err));
  return {};
}

std::expected<void, std::string> remove_path(const std::string& path, bool recursive) {
  // lstat is used, so a link to a folder is unlinked itself. A folder that is not empty, when
  // recursive is false, fails with rmdir's error.
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return std::unexpected(at_path_error("failed to get metadata of path:", path, errno));
  int err = 0;
  if (!S_ISDIR(st.st_mode)) {
    err = unlink(path.c_str()) == 0 ? 0 : errno;
  } else if (recursive) {
    err = remove_tree(path);
  } else {
    err = rmdir(path.c_str()) == 0 ? 0 : errno;
  }
  if (err) return std::unexpected(at_path_error("failed to remove path:", path, err));
  return {};
}

}  // namespace orvane::shell::fs
