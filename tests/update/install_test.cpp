// Installation: the application file replaced in place, and the Debian and
// RPM route with fake installer programs on a temporary PATH.
#include "install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support.hpp"
#include "tar_gz.hpp"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::read_file;
using test::ScopedEnv;
using test::tar_gz;
using test::TarItem;
using test::TempDir;

// Four magic bytes plus 49 filler bytes make 53; the refusal test expects its 52-byte cut to be
// rejected as a bad format.
const std::string kElf =
    "\x7f"
    "ELF" +
    std::string(49, 'n');  // 53 bytes

// lstat reads a link itself rather than its target, and the 07777 mask drops the file-type bits,
// so a regular file at 0751 reads back as 0751, not 0100751.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Each test starts from "old version" at the uncommon mode 0751, so a kept mode can be told from a
// default one. TMPDIR and XDG_CACHE_HOME point at the same folder, so a leftover staging folder
// would show in dir.entries(). Members initialise in declaration order, so dir exists before the
// members that use it.
class AppImageInstall : public ::testing::Test {
 protected:
  void SetUp() override { test::write_file(app, "old version", 0751); }
  TempDir dir;
  std::string app = dir / "Orvane.AppImage";
  ScopedEnv tmp{"TMPDIR", dir.str()};
  ScopedEnv cache{"XDG_CACHE_HOME", dir.str()};
};

TEST_F(AppImageInstall, WritesAnExecutableWithTheOldPermissions) {
  const auto r = install_appimage(bytes_of(kElf), app);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_file(app), kElf);
  EXPECT_EQ(mode_of(app), 0751u);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"Orvane.AppImage"});  // no staging folder, no backup
}

// Only dir/new.AppImage qualifies: the earlier entries have a lower-case extension, no extension,
// nothing before the dot, or are a type '2' link, and the later second.AppImage must not replace
// it. Its mtime of 1234567890 is carried onto the installed file.
TEST_F(AppImageInstall, UnpacksTheFirstAppImageOfAnArchive) {
  const std::string archive = tar_gz({
      {"app.appimage", "lower case"},
      {"AppImage", "no dot"},
      {".AppImage", "dot first"},
      {"link.AppImage", "", 0777, 0, '2'},
      {"dir/new.AppImage", "new version", 06755, 1'234'567'890},
      {"second.AppImage", "second"},
  });
  const auto r = install_appimage(bytes_of(archive), app);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_file(app), "new version");
  EXPECT_EQ(mode_of(app), 0755u);  // set-id bits dropped
  struct stat st {};
  ::stat(app.c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'234'567'890);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"Orvane.AppImage"});

  // The first name is 7 + 120 + 9 = 136 characters, past the 100-byte name field of a tar header,
  // and the second sets TarItem's next flag instead; each must still be found and installed.
  for (const TarItem& item : {TarItem{"a/long/" + std::string(120, 'x') + ".AppImage", "long", 0700, 5, '0', true},
                              TarItem{"pax.AppImage", "pax", 0700, 5, '0', false, true}}) {
    ASSERT_TRUE(install_appimage(bytes_of(tar_gz({item})), app).has_value());
    EXPECT_EQ(read_file(app), item.data);
  }
}

// The "dir/sub" prefix is joined to its name with a slash, while the second entry, whose trailing
// flag is set, keeps its bare name: only POSIX headers add a prefix.
TEST(TarGzReader, EntryPathsUseThePrefixOfPosixHeadersOnly) {
  const std::string archive = tar_gz({{"a.AppImage", "1", 0755, 5, '0', false, false, "dir/sub"},
                                      {"b.AppImage", "2", 0755, 5, '0', false, false, "gnu-fields", true},
                                      {"c.AppImage", "3"}});
  const auto bytes = bytes_of(archive);
  TarGzReader reader(bytes);
  std::vector<std::string> paths;
  while (auto entry = reader.next()) paths.push_back(entry->path);
  EXPECT_EQ(paths, (std::vector<std::string>{"dir/sub/a.AppImage", "b.AppImage", "c.AppImage"}));
}

TEST_F(AppImageInstall, RefusalsLeaveTheApplicationFileInPlace) {
  // Halving the archive truncates the gzip stream; the expected message shows that a broken
  // archive counts as not found, not as a bad format.
  std::string corrupt = tar_gz({{"readme.txt", std::string(4096, 'r')}, {"b.AppImage", "late"}});
  corrupt.resize(corrupt.size() / 2);
  // The first three fail the format check: a gzip magic with a compression-method byte other than
  // 8, an ELF payload one byte short, and a two-byte payload. The other three pass it but yield no
  // usable entry.
  const std::pair<std::string, std::string> cases[] = {
      {"\x1f\x8b\x07 not gzip", "invalid updater binary format"},
      {kElf.substr(0, 52), "invalid updater binary format"},
      {"MZ", "invalid updater binary format"},
      {"\x1f\x8b\x08", "binary for the current target not found in the archive"},
      {tar_gz({{"app.appimage", "x"}, {"AppImage", "x"}, {".AppImage", "x"}}),
       "binary for the current target not found in the archive"},
      {corrupt, "binary for the current target not found in the archive"},
  };
  for (const auto& [package, message] : cases) {
    const auto r = install_appimage(bytes_of(package), app);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), message);
    EXPECT_EQ(read_file(app), "old version");
    EXPECT_EQ(mode_of(app), 0751u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Orvane.AppImage"});
  }
}

// After the install the path is a regular file with the new content and the old target is
// untouched, so the link entry itself is replaced, not written through.
TEST_F(AppImageInstall, ReplacesALinkAndLeavesItsTarget) {
  const std::string target = dir / "real.AppImage";
  fs::rename(app, target);
  fs::create_symlink(target, app);
  ASSERT_TRUE(install_appimage(bytes_of(kElf), app).has_value());
  EXPECT_FALSE(fs::is_symlink(app));
  EXPECT_EQ(read_file(app), kElf);
  EXPECT_EQ(read_file(target), "old version");
}

// Staging must be renamed onto the application file, which needs one file system, so the test only
// runs when /dev/shm has a different device number from the test folder.
TEST_F(AppImageInstall, StagingFolderFallsBackToACandidateOnTheSameFileSystem) {
  // /dev/shm is a different file system from the test folder on this machine.
  if (!fs::exists("/dev/shm")) GTEST_SKIP();
  struct stat shm {
  }, here{};
  ::stat("/dev/shm", &shm);
  ::stat(dir.str().c_str(), &here);
  if (shm.st_dev == here.st_dev) GTEST_SKIP();
  const std::string shm_dir = "/dev/shm/ov-update-test-" + std::to_string(::getpid());
  fs::create_directory(shm_dir);
  {
    ScopedEnv tmp_elsewhere("TMPDIR", shm_dir);
    ScopedEnv cache_elsewhere("XDG_CACHE_HOME", shm_dir);
    // With both variables on the other device the install still succeeds and leaves nothing in
    // shm_dir, so the staging went beside the application file.
    ASSERT_TRUE(install_appimage(bytes_of(kElf), app).has_value());
    EXPECT_TRUE(fs::is_empty(shm_dir));  // no empty staging folder left behind
    EXPECT_EQ(read_file(app), kElf);

    // With the application file's folder unusable too, nothing is left to try.
    ::chmod(dir.str().c_str(), 0555);
    // Root ignores the 0555 bits, so the refusal is only checked for other users; 0755 is restored
    // afterwards so the folder can be removed.
    if (::geteuid() != 0) {
      const auto r = install_appimage(bytes_of(kElf), app);
      EXPECT_EQ(r.error(), "temp directory is not on the same mount point as the app");
    }
    ::chmod(dir.str().c_str(), 0755);
  }
  fs::remove_all(shm_dir);
}

TEST_F(AppImageInstall, MissingApplicationFileIsAnOsError) {
  const auto r = install_appimage(bytes_of(kElf), dir / "missing.AppImage");
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

// --- Debian and RPM packages ---

const std::string kDeb = "!<arch>\ndebian-binary   rest of the package";
// Four magic bytes and 93 filler bytes make 97, and the 96-byte cut below is refused; kDeb opens
// with the ar header and first member name of a Debian package, and its 20-byte cut is refused
// too.
const std::string kRpm = "\xed\xab\xee\xdb" + std::string(93, 'r');

// PATH holds only the fakes, so each test picks which installers and password helpers exist; the
// log lives in its own folder so that tmp, the TMPDIR, shows only the installer's staging folder.
class PackageInstall : public ::testing::Test {
 protected:
  // A program on the fake PATH that logs its arguments (and, with `stdin`,
  // the line it reads) and exits with `status` after printing `output`.
  void fake(const std::string& name, int status, const std::string& output = "", bool read_stdin = false) {
    std::string script = "#!/bin/sh\n";
    // Reading before logging puts a password sent to sudo -S on the same log line, as <line>.
    if (read_stdin) script += "IFS= read -r line\n";
    script += "printf '%s' \"" + name + "\" >> " + log + "\n";
    script += "for a in \"$@\"; do printf ' %s' \"$a\" >> " + log + "; done\n";
    if (read_stdin) script += "printf ' <%s>' \"$line\" >> " + log + "\n";
    // The " (file)" mark is logged only if the package exists while the program runs, proving it
    // was staged before the call.
    script += "for a in \"$@\"; do case \"$a\" in */package.*) [ -f \"$a\" ] && printf ' (file)' >> " + log +
              ";; esac; done\n";
    script += "echo >> " + log + "\n";
    if (!output.empty()) script += "printf '%s' '" + output + "'\n";
    script += "exit " + std::to_string(status) + "\n";
    test::write_file(bin / name, script, 0755);
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  TempDir bin, tmp, logs;
  std::string log = logs / "calls.log";
  ScopedEnv path{"PATH", bin.str()};
  ScopedEnv tmpdir{"TMPDIR", tmp.str()};
};

TEST_F(PackageInstall, PkexecFirst) {
  fake("pkexec", 0);
  const auto r = install_system_package(bytes_of(kDeb), InstallKind::deb, tmp / "app");
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("pkexec dpkg -i " + tmp.str() + "/orvane-update-deb-")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("/package.deb (file)")) << lines[0];
  EXPECT_TRUE(tmp.entries().empty());
}

// pkexec exits 126 and zenity 1, so kdialog is asked; its answer, trimmed of surrounding white
// space and the newline but keeping the inner space, reaches sudo -S on standard input.
TEST_F(PackageInstall, PasswordDialogThenSudo) {
  fake("pkexec", 126);
  fake("zenity", 1);
  fake("kdialog", 0, "  \xc2\xa0secret word \xe3\x80\x80\n");  // Unicode white space goes too
  fake("sudo", 0, "", true);
  const auto r = install_system_package(bytes_of(kRpm), InstallKind::rpm, tmp / "app");
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].starts_with("pkexec rpm -U "));
  EXPECT_EQ(lines[1],
            "zenity --password --title=Authentication Required --text=Enter your password to install the update:");
  EXPECT_EQ(lines[2], "kdialog --password Enter your password to install the update:");
  EXPECT_TRUE(lines[3].starts_with("sudo -S rpm -U ")) << lines[3];
  EXPECT_TRUE(lines[3].ends_with("/package.rpm <secret word> (file)")) << lines[3];
  EXPECT_TRUE(tmp.entries().empty());
}

// Without pkexec, a failed sudo -S is followed by plain sudo, and only when that fails too is the
// install reported as failed.
TEST_F(PackageInstall, FallsBackToPlainSudo) {
  fake("zenity", 0, "pw");
  fake("sudo", 1, "", true);  // refuses the password, then refuses again
  auto r = install_system_package(bytes_of(kDeb), InstallKind::deb, tmp / "app");
  EXPECT_EQ(r.error(), "Failed to install package");
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("sudo -S dpkg -i "));
  EXPECT_TRUE(lines[2].starts_with("sudo dpkg -i ")) << lines[2];
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(PackageInstall, OnlySudoOnThePath) {
  fake("sudo", 0);
  ASSERT_TRUE(install_system_package(bytes_of(kDeb), InstallKind::deb, tmp / "app").has_value());
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("sudo dpkg -i ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("/package.deb (file)"));
}

TEST_F(PackageInstall, NothingOnThePathIsAnOsError) {
  EXPECT_EQ(install_system_package(bytes_of(kDeb), InstallKind::deb, tmp / "app").error(),
            "No such file or directory (os error 2)");
  EXPECT_TRUE(tmp.entries().empty());
}

// Each payload is of the other kind or too short, and is refused before a staging folder is made
// or any program runs, as the absent log shows.
TEST_F(PackageInstall, RefusesTheWrongPayloadBeforeAnyFolder) {
  fake("pkexec", 0);
  const std::pair<std::string, InstallKind> cases[] = {{kRpm, InstallKind::deb},
                                                       {kDeb, InstallKind::rpm},
                                                       {kRpm.substr(0, 96), InstallKind::rpm},
                                                       {kDeb.substr(0, 20), InstallKind::deb}};
  for (const auto& [package, kind] : cases) {
    EXPECT_EQ(install_system_package(bytes_of(package), kind, tmp / "app").error(), "invalid updater binary format");
    EXPECT_TRUE(tmp.entries().empty());
  }
  EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace orvane::update
