// The application file is moved aside into a staging folder on the same
// file system, the new version written in its place, and the old one
// deleted with the staging folder once that has worked; any failure moves
// the old file back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "concat.hpp"
#include "install.hpp"
#include "staging.hpp"
#include "tar_gz.hpp"
#include "text.hpp"

namespace orvane::update {
namespace {

constexpr std::string_view kStagingPrefix = "orvane-update-";
constexpr std::string_view kBackupName = "current_app.AppImage";

std::unexpected<std::string> os_failure(int err) { return std::unexpected(os_error_text(err)); }

bool payload_ok(std::span<const std::uint8_t> p) {
  if (!p.empty() && p[0] == 0x1F) return p.size() >= 3 && p[1] == 0x8B && p[2] == 0x08;
  return p.size() >= 53 && p[0] == 0x7F && p[1] == 'E' && p[2] == 'L' && p[3] == 'F';
}

bool has_appimage_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "AppImage";
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A new file at the application path; never follows a link planted there.
int create_new_file(const std::string& path, mode_t mode) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

std::string octal(std::uint32_t bits) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", bits);
  return text;
}

std::expected<void, std::string> write_executable(std::span<const std::uint8_t> package, const std::string& app_path,
                                                  mode_t noted_bits) {
  const int fd = create_new_file(app_path, 0666);
  if (fd < 0) return os_failure(errno);
  const bool written = write_all(fd, package.data(), package.size());
  const int write_err = errno;
  if (!written) {
    ::close(fd);
    return os_failure(write_err);
  }
  if (::fchmod(fd, noted_bits) != 0) {
    const int err = errno;
    ::close(fd);
    return os_failure(err);
  }
  if (::close(fd) != 0 && errno != EINTR) return os_failure(errno);
  return {};
}

// Unpacks the first regular "*.AppImage" entry; nullopt when there is none.
std::optional<std::expected<void, std::string>> unpack_archive(std::span<const std::uint8_t> package,
                                                               const std::string& app_path) {
  TarGzReader reader(package);
  while (auto entry = reader.next()) {
    // Only a plain file may become the application file: a link or a
    // device entry named like one is passed over.
    if (!entry->regular() || !has_appimage_extension(entry->path)) continue;
    const std::string unpack_error =
        concat("failed to unpack `", base::lossy_utf8(entry->path), "` into `", app_path, "`");
    const int fd = create_new_file(app_path, 0600);
    if (fd < 0) return std::unexpected(unpack_error);
    const bool complete = reader.read_data(
        [fd](std::span<const std::uint8_t> piece) { return write_all(fd, piece.data(), piece.size()); });
    if (!complete) {
      ::close(fd);
      return std::unexpected(unpack_error);
    }
    if (entry->mtime) {
      const timespec times[2] = {{static_cast<time_t>(*entry->mtime), 0}, {static_cast<time_t>(*entry->mtime), 0}};
      if (::futimens(fd, times) != 0) {
        ::close(fd);
        return std::unexpected(concat("failed to set mtime for `", app_path, "`"));
      }
    }
    const std::uint32_t bits = entry->mode & 0777;
    if (::fchmod(fd, bits) != 0) {
      ::close(fd);
      return std::unexpected(concat("failed to set permissions to ", octal(bits), " for `", app_path, "`"));
    }
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(unpack_error);
    return std::expected<void, std::string>{};
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> install_appimage(std::span<const std::uint8_t> package, const std::string& app_path) {
  struct stat app {};
  if (::stat(app_path.c_str(), &app) != 0) return os_failure(errno);
  if (!payload_ok(package)) return std::unexpected(std::string("invalid updater binary format"));

  for (const std::string& candidate : staging_candidates(app_path)) {
    const auto staging = create_staging_folder(candidate, kStagingPrefix);
    if (!staging) continue;
    struct stat folder {};
    if (::fstat(staging->fd.get(), &folder) != 0 || folder.st_dev != app.st_dev) {
      remove_staging_folder(*staging);
      continue;
    }
    // From here on the staging folder goes away on every path but one: a
    // backup that could not be moved back stays where it is.
    bool keep_staging = false;
    const auto result = [&]() -> std::expected<void, std::string> {
      if (::fchmod(staging->fd.get(), 0700) != 0) return os_failure(errno);
      struct stat current {};
      if (::stat(app_path.c_str(), &current) != 0) return os_failure(errno);
      const std::string backup = concat(staging->path, "/", kBackupName);
      const std::string backup_name(kBackupName);
      if (::renameat(AT_FDCWD, app_path.c_str(), staging->fd.get(), backup_name.c_str()) != 0) {
        if (errno == EXDEV) return std::unexpected(std::string());  // try the next candidate
        return os_failure(errno);
      }
      std::expected<void, std::string> placed;
      if (package[0] == 0x1F) {
        auto unpacked = unpack_archive(package, app_path);
        placed = unpacked ? *unpacked
                          : std::unexpected(std::string("binary for the current target not found in the archive"));
      } else {
        placed = write_executable(package, app_path, current.st_mode & 0777);
      }
      if (!placed && ::renameat(staging->fd.get(), backup_name.c_str(), AT_FDCWD, app_path.c_str()) != 0) {
        keep_staging = true;
        return std::unexpected(
            concat("failed to install the update and to restore the previous app, which was left at ", backup));
      }
      return placed;
    }();
    if (!keep_staging) remove_staging_folder(*staging);
    if (!result && result.error().empty()) continue;
    return result;
  }
  return std::unexpected(std::string("temp directory is not on the same mount point as the app"));
}

}  // namespace orvane::update
