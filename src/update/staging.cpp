#include "staging.hpp"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base.hpp"

namespace orvane::update {
namespace {

// A fast per-thread generator; reseeded from the system's random source
// when names keep colliding.
struct NameRandom {
  std::uint64_t state =
      0x9E3779B97F4A7C15ULL ^ reinterpret_cast<std::uintptr_t>(this) ^ static_cast<std::uint64_t>(::getpid()) << 32;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  void reseed() {
    std::uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed) && seed != 0) state = seed;
  }
};

thread_local NameRandom t_random;

std::optional<std::string> absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return path.empty() ? cwd.string() : (cwd / path).string();
}

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_dir != nullptr)
    return std::string(found->pw_dir);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> staging_candidates(const std::string& app_path) {
  std::vector<std::optional<std::string>> raw;
  const char* tmp = std::getenv("TMPDIR");
  raw.push_back(tmp != nullptr ? std::string(tmp) : std::string("/tmp"));
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/')
    raw.push_back(std::string(cache));
  else if (auto home = home_folder())
    raw.push_back(*home + "/.cache");
  const std::filesystem::path app(app_path);
  if (app.has_parent_path() && app.parent_path() != app)
    raw.push_back(app.parent_path().string());
  else if (!app_path.empty() && app_path.find('/') == std::string::npos)
    raw.push_back(std::string());
  std::vector<std::string> out;
  for (const auto& candidate : raw)
    if (candidate)
      if (auto abs = absolute(*candidate)) out.push_back(*abs);
  return out;
}

std::expected<std::string, int> create_staging_folder(const std::string& parent, std::string_view prefix) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  int err = EEXIST;
  for (int attempt = 0; attempt < 65536; ++attempt) {
    if (attempt == 3) t_random.reseed();
    std::string path = parent;
    if (path.empty() || path.back() != '/') path += '/';
    path += prefix;
    for (int i = 0; i < 6; ++i) path += kAlphabet[t_random.next() % 62];
    // Private from the start: nobody else may look into or plant files in it.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    err = errno;
    if (err != EEXIST) return std::unexpected(err);
  }
  return std::unexpected(err);
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string os_error_text(int err) { return base::system_error_text(err); }

}  // namespace orvane::update
