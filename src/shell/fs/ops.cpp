// The file operations behind exists, stat, read_dir, read_file, mkdir and
// remove, on a path already resolved and confined (confine::HeldPath).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <vector>

#include "folder_entries.hpp"
#include "fs/internal.hpp"
#include "text.hpp"
#include "unique_fd.hpp"

namespace orvane::shell::fs {
namespace {

// Creates the missing folders `names` below the held folder, one by one,
// never through a link; an existing folder on the way counts as made.
int make_dir_chain(int folder, const std::vector<std::string>& names, mode_t mode) {
  base::UniqueFd current;
  int at = folder;
  for (const auto& name : names) {
    if (::mkdirat(at, name.c_str(), mode) != 0) {
      int err = errno;
      struct stat st {};
      if (err != EEXIST || ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return err;
    }
    base::UniqueFd next(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return errno;
    current = std::move(next);
    at = current.get();
  }
  return 0;
}

ordered_json millis_or_null(std::int64_t sec, std::uint64_t nsec) {
  auto ms = unix_millis(sec, nsec);
  return ms ? ordered_json(*ms) : ordered_json(nullptr);
}

}  // namespace

std::optional<std::uint64_t> unix_millis(std::int64_t seconds, std::uint64_t nanoseconds) {
  if (nanoseconds >= 1'000'000'000ULL) return std::nullopt;
  __int128 total = static_cast<__int128>(seconds) * 1'000'000'000 + static_cast<__int128>(nanoseconds);
  if (total < 0) total = -total;
  return static_cast<std::uint64_t>(total / 1'000'000);
}

bool path_exists(const confine::HeldPath& held) { return held.object.get() >= 0; }

std::expected<ordered_json, std::string> stat_path(const confine::HeldPath& held) {
  struct statx sx {};
  if (held.object.get() < 0)
    return std::unexpected(at_path_error("failed to get metadata of path:", held.path, held.error));
  if (statx(held.object.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return std::unexpected(at_path_error("failed to get metadata of path:", held.path, errno));
  }
  const mode_t mode = sx.stx_mode;
  ordered_json r;
  r["isFile"] = S_ISREG(mode);
  r["isDirectory"] = S_ISDIR(mode);
  r["isSymlink"] = S_ISLNK(mode);
  r["size"] = sx.stx_size;
  r["mtime"] = millis_or_null(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  r["atime"] = millis_or_null(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  r["birthtime"] =
      (sx.stx_mask & STATX_BTIME) ? millis_or_null(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : ordered_json(nullptr);
  r["readonly"] = (mode & 0222) == 0;
  r["fileAttribues"] = nullptr;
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

namespace {

// Appends `text` (valid UTF-8) as a JSON string, escaped exactly as the
// JSON writer escapes it.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += base::hex_digit(c >> 4);
        out += base::hex_digit(c);
    }
  }
  out.append(text, plain, text.size() - plain);
  out += '"';
}

}  // namespace

std::expected<std::string, std::string> list_dir(const confine::HeldPath& held) {
  int fd = held.object.get() < 0 ? -1 : openat(held.object.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int err = held.object.get() < 0 ? held.error : errno;
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    if (fd >= 0) {
      err = errno;
      close(fd);
    }
    return std::unexpected(at_path_error("failed to read directory at path:", held.path, err));
  }
  // The reply's JSON text is written directly: a listing can hold a great
  // many entries.
  std::string list = "[";
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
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
    if (list.size() > 1) list += ',';
    list += "{\"name\":";
    append_json_string(list, name);
    list += folder ? ",\"isDirectory\":true" : ",\"isDirectory\":false";
    list += file ? ",\"isFile\":true" : ",\"isFile\":false";
    list += link ? ",\"isSymlink\":true}" : ",\"isSymlink\":false}";
  }
  closedir(dir);
  list += ']';
  return list;
}

std::expected<Bytes, std::string> read_whole_file(const confine::HeldPath& held) {
  auto file = open_held(held, O_RDONLY, 0, "failed to open file at path:");
  if (!file) return std::unexpected(file.error());
  auto failed = [&](int err) {
    return std::unexpected(at_path_error("failed to read file as text at path:", held.path, err));
  };
  Bytes data;
  // The memory a file needs is not the page's to decide: when it cannot be
  // had, the read fails and the program goes on.
  try {
    // Read straight into the reply's buffer: its size from the file's, one
    // byte more so the end is found without growing, and room made in
    // growing steps for a file that is longer than it said (or says 0, as
    // files under /proc do).
    struct stat st {};
    std::size_t announced = 0;
    if (fstat(file->get(), &st) == 0 && st.st_size > 0) announced = static_cast<std::size_t>(st.st_size);
    data.resize(announced + 1);
    std::size_t filled = 0;
    while (true) {
      if (filled == data.size()) data.resize(filled + std::max<std::size_t>(filled, 65536));
      ssize_t n = read(file->get(), data.data() + filled, data.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(errno);
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    data.resize(filled);
  } catch (const std::bad_alloc&) {
    return failed(ENOMEM);
  } catch (const std::length_error&) {
    return failed(ENOMEM);
  }
  return data;
}

std::expected<void, std::string> make_dir(const confine::HeldPath& held, std::uint32_t mode, bool recursive) {
  const mode_t bits = static_cast<mode_t>(mode & 0777);
  int err = 0;
  const std::string* leaf = held.leaf();
  if (held.object.get() >= 0) {
    struct stat st {};
    // With `recursive`, an existing folder (or a link to one) is success.
    // (Without a leaf the entry is the root.)
    bool folder =
        recursive && (!leaf || (fstatat(held.folder.get(), leaf->c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)));
    err = folder ? 0 : EEXIST;
  } else if (held.error != ENOENT || held.folder.get() < 0) {
    err = held.error ? held.error : ENOENT;
  } else if (recursive) {
    err = make_dir_chain(held.folder.get(), held.names, bits);
  } else if (leaf) {
    err = mkdirat(held.folder.get(), leaf->c_str(), bits) == 0 ? 0 : errno;
  } else {
    err = ENOENT;
  }
  if (err) return std::unexpected(at_path_error("failed to create directory at path:", held.path, err));
  return {};
}

std::expected<void, std::string> remove_path(const confine::HeldPath& held, bool recursive) {
  struct stat st {};
  if (held.object.get() < 0)
    return std::unexpected(at_path_error("failed to get metadata of path:", held.path, held.error));
  if (fstat(held.object.get(), &st) != 0) {
    return std::unexpected(at_path_error("failed to get metadata of path:", held.path, errno));
  }
  const std::string* leaf = held.leaf();
  int err = 0;
  if (!leaf) {
    err = EBUSY;  // the root
  } else if (!S_ISDIR(st.st_mode)) {
    err = unlinkat(held.folder.get(), leaf->c_str(), 0) == 0 ? 0 : errno;
  } else {
    if (recursive) {
      base::UniqueFd contents(openat(held.object.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      err = contents.get() < 0 ? errno : base::remove_contents(contents.get());
    }
    if (!err) err = unlinkat(held.folder.get(), leaf->c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
  }
  if (err) return std::unexpected(at_path_error("failed to remove path:", held.path, err));
  return {};
}

}  // namespace orvane::shell::fs
