// What the converters may reach, and the environment they run in. The
// system's part was found by running pandoc and LibreOffice and watching
// what they open: their programs, the libraries, the loader's cache, the
// locales, pandoc's data, LibreOffice's program, data and configuration
// folders and the fonts; nothing else of /etc, /opt, /var or the home.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "confine_paths.hpp"
#include "convert_request.hpp"
#include "converter_process.hpp"
#include "text.hpp"

extern char** environ;

namespace orvane::atelier {

std::string real_path(const std::string& path) {
  std::error_code ec;
  const auto real = std::filesystem::canonical(path, ec);
  return ec ? path : real.string();
}

namespace {

using base::Reach;

// How many entries the rules may name one by one to leave a reserved
// folder out of a readable one.
constexpr std::size_t kMostCarvedEntries = 1024;

// The home folder the converters see: HOME as they inherit it, when it
// is absolute.
std::string home() {
  const auto home = confine::home_variable();
  return home && home->starts_with('/') ? *home : "/nonexistent";
}

// A user folder the converters' font library reads, when it is absolute;
// else its place below home().
std::string user_folder(const std::optional<std::string>& folder, const char* below_home) {
  return folder && folder->starts_with('/') ? *folder : home() + below_home;
}

// The folder the C library was loaded from: the system's libraries and
// its program loader.
std::string library_folder() {
  static const std::string folder = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&::getpid), &info) == 0 || !info.dli_fname) return std::string();
    return std::filesystem::path(real_path(info.dli_fname)).parent_path().string();
  }();
  return folder;
}

// The prefix a program is installed under, given its real path: /usr for
// /usr/bin/pandoc, /usr/lib/libreoffice for
// /usr/lib/libreoffice/program/soffice.
std::string install_prefix(const std::string& real) {
  return std::filesystem::path(real).parent_path().parent_path().string();
}

// Keeps each symbolic link met on the way along `path` (absolute), so that
// a bubblewrap view, which shows files at the paths their links lead to,
// resolves `path` as the system does.
void keep_links_on_the_way(base::ConfineRules& rules, const std::string& path) {
  std::filesystem::path rest = std::filesystem::path(path).lexically_normal();
  for (int hops = 0; hops < 40; ++hops) {
    std::filesystem::path walked = "/";
    bool followed = false;
    for (auto part = std::next(rest.begin()); part != rest.end(); ++part) {
      const std::filesystem::path here = walked / *part;
      std::error_code ec;
      if (!std::filesystem::is_symlink(here, ec)) {
        walked = here;
        continue;
      }
      rules.keep_link(here.string());
      const std::filesystem::path target = std::filesystem::read_symlink(here, ec);
      if (ec) return;
      std::filesystem::path next = target.is_absolute() ? target : walked / target;
      for (auto after = std::next(part); after != rest.end(); ++after) next /= *after;
      rest = next.lexically_normal();
      followed = true;
      break;
    }
    if (!followed) return;
  }
}

// The interpreter a script names on its first line ("#!/bin/sh"); empty
// for any other file.
std::string interpreter_of(const std::string& program) {
  const base::UniqueFd file(::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  char head[256];
  const ssize_t n = file.get() < 0 ? -1 : ::read(file.get(), head, sizeof head);
  if (n < 3 || head[0] != '#' || head[1] != '!') return {};
  const std::string_view line(head + 2, static_cast<std::size_t>(n) - 2);
  const std::string_view named = base::trim_start(line, " \t");
  if (!named.starts_with('/')) return {};
  const auto end = named.find_first_of(" \t\r\n");
  if (end == std::string_view::npos) return {};  // longer than the head read
  return std::string(named.substr(0, end));
}

// The program as it is run by the path it was found at: the file its links
// lead to, the links on the way, and the same for the interpreter of a
// script. Answers the program's real path.
std::string allow_program(base::ConfineRules& rules, const std::string& program) {
  std::string program_real;
  std::string next = program;
  for (int depth = 0; depth < 4 && !next.empty(); ++depth) {
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(next, ec).string();
    keep_links_on_the_way(rules, absolute);
    const std::string real = real_path(absolute);
    if (depth == 0) program_real = real;
    rules.allow_path(real, Reach::run);
    next = interpreter_of(real);
  }
  return program_real;
}

// Every converter: its program, the libraries and their loader, the
// locales and the character-set modules, the null and random devices and
// the processor count. Neither converter reads /dev/zero, which a document
// naming it would read without end. Answers the program's real path.
std::string allow_runtime(base::ConfineRules& rules, const std::string& program) {
  std::string real = allow_program(rules, program);
  if (const auto libraries = library_folder(); !libraries.empty()) rules.allow_path(libraries, Reach::run);
  for (const char* link : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) rules.keep_link(link);
  rules.allow_path("/usr/lib64", Reach::run);
  rules.allow_path("/etc/ld.so.cache", Reach::read);
  rules.allow_path("/usr/lib/locale", Reach::read);
  rules.allow_path("/usr/share/locale", Reach::read);
  rules.allow_path("/etc/locale.alias", Reach::read);
  rules.allow_path("/dev/null", Reach::write);
  for (const char* device : {"/dev/random", "/dev/urandom"}) rules.allow_path(device, Reach::read);
  rules.allow_path("/sys/devices/system/cpu", Reach::read);
  return real;
}

bool is_reserved_or_above(const std::string& path, const std::vector<std::string>& reserved) {
  return std::ranges::any_of(reserved, [&](const std::string& folder) { return at_or_below(folder, path); });
}

using Grants = std::vector<std::pair<std::string, base::UniqueFd>>;

void grant(Grants& grants, int fd, const std::string& path) {
  base::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (own.get() >= 0) grants.emplace_back(path, std::move(own));
}

// Grants `folder` (held as `fd`), or, when a reserved folder
// lies below it, its entries one by one, going down only along the way to
// the reserved folder. False when that would take more than `budget`
// entries.
bool allow_without(Grants& grants, int fd, const std::string& folder, const std::vector<std::string>& reserved,
                   std::size_t& budget) {
  if (!is_reserved_or_above(folder, reserved)) {
    grant(grants, fd, folder);
    return true;
  }
  for (const auto& entry : reserved)
    if (entry == folder) return true;  // left out whole
  base::UniqueFd listing(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0) return false;
  DIR* dir = ::fdopendir(listing.get());
  if (!dir) return false;
  listing.release();
  bool fine = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (budget == 0) {
      fine = false;
      break;
    }
    --budget;
    base::UniqueFd child(::openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // A link is not granted: what it leads to is checked where it is.
    if (child.get() < 0 || ::fstat(child.get(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      if (!allow_without(grants, child.get(), path, reserved, budget)) {
        fine = false;
        break;
      }
    } else if (!is_reserved_or_above(path, reserved)) {
      grant(grants, child.get(), path);
    }
  }
  ::closedir(dir);
  return fine;
}

}  // namespace

void allow_pandoc(base::ConfineRules& rules, const std::string& pandoc) {
  const std::string real = allow_runtime(rules, pandoc);
  rules.allow_path(install_prefix(real) + "/share/pandoc", Reach::read);
}

void allow_office(base::ConfineRules& rules, const std::string& office, const std::string& profile) {
  const std::string real = allow_runtime(rules, office);
  // Its program folder, and the tools its starting script runs.
  rules.allow_path(install_prefix(real), Reach::run);
  rules.allow_path("/usr/bin", Reach::run);
  // The user database: LibreOffice names its single-instance socket after
  // the user, and cannot find the one it left without it.
  for (const char* file : {"/etc/passwd", "/etc/group", "/etc/nsswitch.conf"}) rules.allow_path(file, Reach::read);
  for (const char* folder :
       {"/usr/share/libreoffice", "/etc/libreoffice", "/var/lib/libreoffice", "/var/spool/libreoffice",
        "/usr/share/hunspell", "/usr/share/hyphen", "/usr/share/mythes", "/usr/share/zoneinfo", "/etc/localtime"})
    rules.allow_path(folder, Reach::read);
  for (const char* fonts :
       {"/usr/share/fonts", "/usr/local/share/fonts", "/usr/share/fontconfig", "/etc/fonts", "/var/cache/fontconfig"})
    rules.allow_path(fonts, Reach::read);
  rules.allow_path(home() + "/.fonts", Reach::read);
  rules.allow_path(user_folder(confine::user_data_folder(), "/.local/share") + "/fonts", Reach::read);
  rules.allow_path(user_folder(confine::user_cache_folder(), "/.cache") + "/fontconfig", Reach::read);
  rules.allow_path(user_folder(confine::user_config_folder(), "/.config") + "/fontconfig", Reach::read);
  rules.allow_path(profile, Reach::write);
  // LibreOffice always makes its single-instance socket in /tmp.
  rules.allow_path("/tmp", Reach::make_socket);
}

void carve_resource_folders(HeldRequest& held, const std::vector<std::string>& reserved) {
  std::size_t budget = kMostCarvedEntries;
  for (auto it = held.resource_folders.begin(); it != held.resource_folders.end();) {
    const std::size_t before = held.readable.size();
    const bool inside_reserved = std::ranges::any_of(
        reserved, [&](const std::string& folder) { return it->first != folder && at_or_below(it->first, folder); });
    if (!inside_reserved && allow_without(held.readable, it->second.get(), it->first, reserved, budget)) {
      ++it;
    } else {
      held.readable.erase(held.readable.begin() + static_cast<std::ptrdiff_t>(before), held.readable.end());
      it = held.resource_folders.erase(it);
    }
  }
}

namespace {

// Whether the locale `name` is there on this system with UTF-8 as its
// character set.
bool utf8_locale(const std::string& name) {
  const locale_t locale = ::newlocale(LC_CTYPE_MASK, name.c_str(), locale_t{});
  if (!locale) return false;
  const bool utf8 = std::string_view(::nl_langinfo_l(CODESET, locale)) == "UTF-8";
  ::freelocale(locale);
  return utf8;
}

// The value of the variable `name` in `env`, empty when it is unset.
std::string value_of(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& entry : env)
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  return {};
}

// The locale variables with a UTF-8 character type: pandoc and LibreOffice
// decode file names with it, and in any other one lose or refuse a name
// outside ASCII. The other categories, the user's language among them,
// stay as they were.
void with_utf8_characters(std::vector<std::string>& env) {
  std::string all = value_of(env, "LC_ALL");
  std::string characters = all;
  if (characters.empty()) characters = value_of(env, "LC_CTYPE");
  if (characters.empty()) characters = value_of(env, "LANG");
  if (utf8_locale(characters.empty() ? "C" : characters)) return;
  // LC_ALL would hide the character type: it goes, and its value stands
  // for every category through LANG, which the others it hid fall back to.
  if (!all.empty()) {
    std::erase_if(env, [](const std::string& entry) { return entry.starts_with("LC_") || entry.starts_with("LANG="); });
    env.push_back("LANG=" + all);
  }
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with("LC_CTYPE="); });
  env.emplace_back("LC_CTYPE=C.UTF-8");
}

}  // namespace

std::vector<std::string> converter_environment(const std::string& private_folder, bool own_home) {
  std::vector<std::string> env;
  bool has_path = false;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool xdg = name == "XDG_DATA_HOME" || name == "XDG_CONFIG_HOME" || name == "XDG_CACHE_HOME" ||
                     name == "XDG_RUNTIME_DIR" || name == "XDG_DATA_DIRS" || name == "XDG_CONFIG_DIRS";
    const bool keep = name == "PATH" || name == "LANG" || name.starts_with("LC_") || (xdg && !own_home) ||
                      (name == "HOME" && !own_home);
    if (!keep) continue;
    has_path = has_path || name == "PATH";
    env.emplace_back(text);
  }
  if (!has_path) env.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
  with_utf8_characters(env);
  env.push_back("TMPDIR=" + private_folder);
  if (own_home) {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      env.push_back(std::string(name) + "=" + private_folder);
  }
  return env;
}

}  // namespace orvane::atelier
