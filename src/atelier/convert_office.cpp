// The PDF step of the converter: LibreOffice without a window, on a
// private profile that serves one run at a time.
#include "convert_office.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "confine_paths.hpp"
#include "converter_process.hpp"
#include "reach_rules.hpp"
#include "text.hpp"
#include "unique_fd.hpp"
#include "url.hpp"

namespace orvane::atelier {
namespace {

constexpr std::string_view kProfileName = "orvane-atelier-office";
// How long a conversion waits for another one to let go of the profile.
constexpr auto kProfileWait = std::chrono::minutes(10);

using Fd = base::UniqueFd;

constexpr std::string_view kNotPrivate = "office profile folder not private";

// Opens the profile folder, creating it private to this user; refuses one
// that is a link, belongs to someone else or that others may write into.
std::expected<Fd, std::string> open_profile(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(base::system_error_text(errno));
  Fd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR || errno == EACCES) return std::unexpected(std::string(kNotPrivate));
    return std::unexpected(base::system_error_text(errno));
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return std::unexpected(base::system_error_text(errno));
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(std::string(kNotPrivate));
  }
  return fd;
}

struct Profile {
  std::string path;
  Fd fd;
};

// The profile in the temporary folder, or, when that one is not this
// user's, the one in the user's runtime folder (said once per conversion
// on standard error).
std::expected<Profile, std::string> choose_profile() {
  const std::string path = office_profile_path();
  auto opened = open_profile(path);
  if (opened) return Profile{path, std::move(*opened)};
  if (opened.error() != kNotPrivate) return std::unexpected(opened.error());
  const auto runtime = confine::runtime_folder();
  if (!runtime) return std::unexpected(opened.error());
  const std::string fallback = (std::filesystem::path(*runtime) / kProfileName).string();
  auto other = open_profile(fallback);
  if (!other) return std::unexpected(other.error());
  std::fprintf(stderr, "The office profile folder %s is not this user's own: using %s\n", path.c_str(),
               fallback.c_str());
  return Profile{fallback, std::move(*other)};
}

// Whether LibreOffice has made its user folder in the profile yet.
bool profile_is_new(int profile) {
  struct stat st {};
  return fstatat(profile, "user", &st, AT_SYMLINK_NOFOLLOW) != 0;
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

// Removes `path` when it is a socket of this user's.
void remove_own_socket(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) unlink(path.c_str());
}

}  // namespace

std::string office_pipe_path(const std::string& profile_url) {
  // LibreOffice names it after the MD5 of the profile address in UTF-16,
  // each byte in hexadecimal without a leading zero.
  g_autofree gunichar2* wide = g_utf8_to_utf16(profile_url.c_str(), -1, nullptr, nullptr, nullptr);
  std::string hex;
  if (wide) {
    std::string bytes;
    for (const gunichar2* c = wide; *c; ++c) {
      bytes.push_back(static_cast<char>(*c & 0xff));
      bytes.push_back(static_cast<char>(*c >> 8));
    }
    g_autoptr(GChecksum) md5 = g_checksum_new(G_CHECKSUM_MD5);
    g_checksum_update(md5, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    guint8 digest[16];
    gsize length = sizeof digest;
    g_checksum_get_digest(md5, digest, &length);
    char part[4];
    for (gsize i = 0; i < length; ++i) {
      std::snprintf(part, sizeof part, "%x", digest[i]);
      hex += part;
    }
  }
  return "/tmp/OSL_PIPE_" + std::to_string(geteuid()) + "_SingleOfficeIPC_" + hex;
}

std::string file_url(const std::string& path) {
  const bool rooted = !path.empty() && path[0] == '/';
  return (rooted ? "file://" : "file:///") + base::percent_encode_where(path, [](unsigned char c) {
           const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                              c == '.' || c == '_' || c == '~' || c == '/';
           return !plain;
         });
}

std::string office_profile_path() {
  const std::string temp = confine::temp_folder();
  // A relative temporary folder is taken from the working folder; one
  // that cannot be is left as it is.
  return (std::filesystem::path(confine::absolute_path(temp).value_or(temp)) / kProfileName).string();
}

std::expected<void, std::string> libreoffice_to_pdf(const std::string& program, const std::string& intermediate,
                                                    const PrivateFolder& folder) {
  auto profile = choose_profile();
  if (!profile) return std::unexpected(profile.error());
  if (auto locked = lock_profile(profile->fd.get()); !locked) return locked;

  const std::string profile_url = file_url(profile->path);
  const std::vector<std::string> args = {"-env:UserInstallation=" + profile_url,
                                         "--headless",
                                         "--convert-to",
                                         "pdf",
                                         "--outdir",
                                         folder.path(),
                                         intermediate};
  base::ConfineRules rules;
  allow_office(rules, program, profile->path);
  rules.allow(folder.fd(), folder.path(), base::Reach::write);
  // Confined, LibreOffice cannot remove its socket in /tmp when it ends,
  // and a socket left from an earlier run would make it hand its work to
  // an office that is gone. The profile is held (one run at a time).
  const std::string pipe = office_pipe_path(profile_url);
  // On a new profile LibreOffice starts itself again once it has made it,
  // and the second start trips over the first one's socket; a second run,
  // on the profile made now, goes through. Elsewhere the office removes
  // its socket itself.
  const bool fresh = converter_confinement() == ConverterConfinement::landlock && profile_is_new(profile->fd.get());
  std::expected<void, std::string> ran;
  for (int attempt = 0; attempt < (fresh ? 2 : 1); ++attempt) {
    remove_own_socket(pipe);
    ran = run_converter(program, args, rules, converter_environment(folder.path(), false), folder.working());
    remove_own_socket(pipe);
    if (ran || ran.error() == "timeout") break;
  }
  return ran;
}

}  // namespace orvane::atelier
