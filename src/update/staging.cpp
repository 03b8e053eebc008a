/*
 * Chooses where a staging folder may go, then makes and removes one. Candidates are resolved to
 * absolute paths and any that fails to resolve is dropped; a folder is made inside one candidate
 * through that candidate's opened descriptor. Removal works from the parent descriptor, entry name
 * and folder descriptor kept in StagingFolder, so that struct has to stay alive until the folder
 * is removed.
 */
#include "staging.hpp"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>

#include "confine_paths.hpp"
#include "text.hpp"

namespace orvane::update {
namespace {

// The 62 ASCII letters and digits a staging folder's name is made of.
constexpr std::string_view kNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::vector<std::string> staging_candidates(const std::string& app_path) {
  std::vector<std::optional<std::string>> raw;
  raw.push_back(confine::temp_folder());
  raw.push_back(confine::user_cache_folder());
  const std::filesystem::path app(app_path);
  // A path with a parent uses that folder; a bare name such as "app" has none, so an empty path is
  // queued for absolute_path to resolve.
  if (app.has_parent_path() && app.parent_path() != app)
    raw.push_back(app.parent_path().string());
  else if (!app_path.empty() && app_path.find('/') == std::string::npos)
    raw.push_back(std::string());
  std::vector<std::string> out;
  for (const auto& candidate : raw)
    if (candidate)
      if (auto abs = confine::absolute_path(*candidate)) out.push_back(*abs);
  return out;
}

std::expected<StagingFolder, int> create_staging_folder(const std::string& parent, std::string_view prefix) {
  base::UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd.get() < 0) return std::unexpected(errno);
  auto made = confine::make_private_folder(parent_fd.get(), prefix, 6, kNameLetters);
  if (!made) return std::unexpected(made.error());
  std::string path = confine::join_path(parent, made->name);
  return StagingFolder{std::move(parent_fd), std::move(made->name), std::move(made->fd), std::move(path)};
}

void remove_staging_folder(const StagingFolder& folder) {
  confine::remove_private_folder(folder.parent.get(), folder.name, folder.fd.get());
}

std::string os_error_text(int err) { return base::system_error_text(err); }

}  // namespace orvane::update
