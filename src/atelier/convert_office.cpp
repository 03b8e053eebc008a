// The PDF step of the converter: LibreOffice without a window, on a
// private profile that serves one run at a time.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "base.hpp"
#include "confine.hpp"
#include "convert.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProfileName = "orvane-atelier-office";
// How long a conversion waits for another one to let go of the profile.
constexpr auto kProfileWait = std::chrono::minutes(10);

using Fd = base::UniqueFd;

// Opens the profile folder, creating it private to this user; refuses one
// that is a link, belongs to someone else or that others may write into.
std::expected<Fd, std::string> open_profile(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(base::system_error_text(errno));
  Fd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected("office profile folder not private");
    return std::unexpected(base::system_error_text(errno));
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return std::unexpected(base::system_error_text(errno));
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected("office profile folder not private");
  }
  return fd;
}

// One LibreOffice per profile: a second one would hand its work to the
// first and end at once without converting anything.
std::expected<void, std::string> lock_profile(int fd) {
  const auto until = std::chrono::steady_clock::now() + kProfileWait;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(base::system_error_text(errno));
    if (std::chrono::steady_clock::now() >= until) return std::unexpected("timeout");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// A folder that only this conversion writes into, made inside the held
// output folder and removed with its content.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder() {
    if (fd_.get() < 0) return;
    // Its content through the folder's own descriptor, then the folder.
    Fd listing(openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing.get() >= 0) base::remove_contents(listing.get());
    unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
  }
  std::expected<void, std::string> create(int parent, const std::string& parent_text) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      unsigned char random[6];
      if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) continue;
      std::string name = ".orvane-office-";
      for (unsigned char r : random) name += kLetters[r % 36];
      if (mkdirat(parent, name.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        return std::unexpected(base::system_error_text(errno));
      }
      fd_.reset(openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd_.get() < 0) {
        const int err = errno;
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        return std::unexpected(base::system_error_text(err));
      }
      parent_ = parent;
      name_ = name;
      path_ = (fs::path(parent_text) / name).string();
      return {};
    }
    return std::unexpected(base::system_error_text(EEXIST));
  }
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  int parent_ = -1;
  std::string name_;
  std::string path_;
};

// Moves `from` (in the folder `from_dir`) to `to` in the folder `to_dir`
// unless an entry named `to` exists there (a link included).
std::expected<void, std::string> move_without_replacing(int from_dir, const std::string& from, int to_dir,
                                                        const std::string& to) {
  if (renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    if (linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
      unlinkat(from_dir, from.c_str(), 0);
      return {};
    }
    err = errno;
  }
  if (err == EEXIST) return std::unexpected("output exists");
  return std::unexpected(base::system_error_text(err));
}

// Removes `path` when it is a socket of this user's.
void remove_own_socket(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) unlink(path.c_str());
}

}  // namespace

std::string file_url(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  if (path.empty() || path[0] != '/') out.push_back('/');
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string office_profile_path() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
  std::error_code ec;
  if (base.is_relative()) base = fs::absolute(base, ec);
  return (base / kProfileName).string();
}

std::expected<void, std::string> libreoffice_to_pdf(const std::string& program, const std::string& intermediate,
                                                    int output_folder, const std::string& output_name) {
  const std::string profile_path = office_profile_path();
  auto profile = open_profile(profile_path);
  if (!profile) return std::unexpected(profile.error());
  if (auto locked = lock_profile(profile->get()); !locked) return locked;

  const std::string folder_text = fs::path(intermediate).parent_path().string();
  PrivateFolder outdir;
  if (auto made = outdir.create(output_folder, folder_text); !made) return made;
  const std::string profile_url = file_url(profile_path);
  const std::vector<std::string> args = {"-env:UserInstallation=" + profile_url,
                                         "--headless",
                                         "--convert-to",
                                         "pdf",
                                         "--outdir",
                                         outdir.path(),
                                         intermediate};
  base::ConfineRules rules;
  allow_system(rules, program);
  allow_office(rules, profile_path);
  rules.allow(output_folder, folder_text, base::Reach::write);
  // Confined, LibreOffice cannot remove its socket in /tmp when it ends,
  // and a socket left from an earlier run would make it hand its work to
  // an office that is gone. The profile is held (one run at a time).
  const std::string pipe = office_pipe_path(profile_url);
  remove_own_socket(pipe);
  auto ran = run_converter(program, args, rules, environment_with_tmpdir(outdir.path()));
  remove_own_socket(pipe);
  if (!ran) return ran;

  const std::string written = fs::path(intermediate).stem().string() + ".pdf";
  struct stat st {};
  if (fstatat(outdir.fd(), written.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};  // the caller answers so
  return move_without_replacing(outdir.fd(), written, output_folder, output_name);
}

}  // namespace orvane::atelier
