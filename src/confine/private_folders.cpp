// The program's private folders: made with a random name by descriptor,
// told apart by their names, and removed by descriptor.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "confine_paths.hpp"
#include "folder_entries.hpp"

namespace orvane::confine {

std::string random_token(std::size_t length, std::string_view letters) {
  std::string token;
  token.reserve(length);
  // randombytes_uniform draws without the bias of a remainder.
  for (std::size_t i = 0; i < length; ++i)
    token += letters[randombytes_uniform(static_cast<std::uint32_t>(letters.size()))];
  return token;
}

bool is_token_name(std::string_view name, std::string_view prefix, std::size_t length, std::string_view suffix) {
  if (name.size() != prefix.size() + length + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  return name.substr(prefix.size(), length).find_first_not_of(kTokenLetters) == std::string_view::npos;
}

std::expected<MadeFolder, int> make_private_folder(int parent, std::string_view prefix, std::size_t length,
                                                   std::string_view letters) {
  for (int attempt = 0; attempt < 65536; ++attempt) {
    std::string name = std::string(prefix) + random_token(length, letters);
    // Private from the start: nobody else may look into or plant files in it.
    if (mkdirat(parent, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    base::UniqueFd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      const int err = errno;
      unlinkat(parent, name.c_str(), AT_REMOVEDIR);
      return std::unexpected(err);
    }
    return MadeFolder{std::move(fd), std::move(name)};
  }
  return std::unexpected(EEXIST);
}

void remove_private_folder(int parent, const std::string& name, int fd) {
  base::UniqueFd listing(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0) return;
  base::remove_contents(listing.get());
  if (base::names_held_entry(parent, name.c_str(), listing.get())) unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace orvane::confine
