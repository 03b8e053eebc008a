// Debian and RPM builds hand the package to the system's installer, with
// administrator rights from pkexec, or from a password dialog and sudo.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "concat.hpp"
#include "install.hpp"
#include "spawn.hpp"
#include "staging.hpp"
#include "text.hpp"

namespace orvane::update {
namespace {

// Which program installs the package and with which option: dpkg with -i, or rpm with -U. The
// extension also names the staging folder prefix and the package file.
struct Installer {
  const char* program;
  const char* option;
  const char* extension;
};

// Shared by the zenity and kdialog password dialogs.
constexpr const char* kPrompt = "Enter your password to install the update:";

// A deb must start with the 21-byte text in kMagic; any other kind, which from
// install_system_package is only rpm, needs at least 97 bytes and these four leading bytes.
bool payload_ok(std::span<const std::uint8_t> p, InstallKind kind) {
  if (kind == InstallKind::deb) {
    static constexpr char kMagic[] = "!<arch>\ndebian-binary";
    return p.size() >= 21 && std::memcmp(p.data(), kMagic, 21) == 0;
  }
  return p.size() >= 97 && p[0] == 0xED && p[1] == 0xAB && p[2] == 0xEE && p[3] == 0xDB;
}

bool write_file(int folder, const std::string& name, std::span<const std::uint8_t> bytes) {
  // O_EXCL and O_NOFOLLOW make the open fail when the name already exists or is a symbolic link,
  // so only a new file is written; mode 0600 leaves it readable by its owner alone.
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  // write may take fewer bytes than asked, so the loop advances by each count and retries a write
  // that a signal interrupted.
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 || errno == EINTR;
}

// The text a password dialog printed, when it ended with status 0.
std::optional<std::string> ask_password(const std::vector<std::string>& argv) {
  // A dialog that cannot start, or that exits with nonzero status, gives nullopt so the caller
  // moves on; the raw output and the decoded copy are wiped once the trimmed password is taken.
  auto result = run_captured(argv);
  if (!result || !result->success) return std::nullopt;
  std::string decoded = base::lossy_utf8(result->output);
  sodium_memzero(result->output.data(), result->output.size());
  std::string password(base::trim_white_space(decoded));
  sodium_memzero(decoded.data(), decoded.size());
  return password;
}

std::expected<void, std::string> run_installer(const Installer& installer, const std::string& package_path) {
  // pkexec is tried first; if it fails to start or to succeed, nothing is reported and the
  // password route follows.
  auto elevated = run_inherited({"pkexec", installer.program, installer.option, package_path});
  if (elevated && elevated->success) return {};

  std::optional<std::string> password =
      ask_password({"zenity", "--password", "--title=Authentication Required", concat("--text=", kPrompt)});
  if (!password) password = ask_password({"kdialog", "--password", kPrompt});
  if (password) {
    // sudo -S reads the password from standard input, which needs the trailing newline; both
    // copies are wiped right after use.
    std::string input = *password + "\n";
    sodium_memzero(password->data(), password->size());
    auto with_password = run_with_input({"sudo", "-S", installer.program, installer.option, package_path}, input);
    sodium_memzero(input.data(), input.size());
    // Only a failure to start sudo ends here; a refused password falls through to plain sudo.
    if (!with_password) return std::unexpected(os_error_text(with_password.error()));
    if (with_password->success) return {};
  }
  auto plain = run_inherited({"sudo", installer.program, installer.option, package_path});
  if (!plain) return std::unexpected(os_error_text(plain.error()));
  if (plain->success) return {};
  return std::unexpected(std::string("Failed to install package"));
}

}  // namespace

std::expected<void, std::string> install_system_package(std::span<const std::uint8_t> package, InstallKind kind,
                                                        const std::string& app_path) {
  // Any kind other than deb gets the rpm installer; install_package sends only deb and rpm here.
  const Installer installer = kind == InstallKind::deb ? Installer{"dpkg", "-i", "deb"} : Installer{"rpm", "-U", "rpm"};
  if (!payload_ok(package, kind)) return std::unexpected(std::string("invalid updater binary format"));

  const std::string prefix = concat("orvane-update-", installer.extension, "-");
  std::optional<StagingFolder> staging;
  std::string package_path;
  // Each candidate is tried in turn; a folder whose package file cannot be written is removed
  // before the next candidate.
  for (const std::string& candidate : staging_candidates(app_path)) {
    auto folder = create_staging_folder(candidate, prefix);
    if (!folder) continue;
    const std::string name = concat("package.", installer.extension);
    if (!write_file(folder->fd.get(), name, package)) {
      remove_staging_folder(*folder);
      continue;
    }
    staging = std::move(*folder);
    package_path = concat(staging->path, "/", name);
    break;
  }
  if (!staging) return std::unexpected(std::string("failed to create temporary directory"));
  auto result = run_installer(installer, package_path);
  // The staging folder is removed whether the installer succeeded or not.
  remove_staging_folder(*staging);
  return result;
}

std::expected<void, std::string> install_package(std::span<const std::uint8_t> package, InstallKind kind,
                                                 const std::string& app_path) {
  // Every other kind, other included, is handed to install_appimage.
  if (kind == InstallKind::deb || kind == InstallKind::rpm) return install_system_package(package, kind, app_path);
  return install_appimage(package, app_path);
}

}  // namespace orvane::update
