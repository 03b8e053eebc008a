// Remembering the file-system scope across runs.
#include "scope/persisted_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "text.hpp"
#include "unique_fd.hpp"

namespace orvane::shell::persisted_scope {
namespace {

// Room reserved in advance for the entries of one list, whatever the
// stored count says.
constexpr std::uint64_t kReserveLimit = 43'690;

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool get_u64(const std::vector<std::uint8_t>& data, std::size_t& at, std::uint64_t& v) {
  if (data.size() - at < 8) return false;
  v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(data[at + i]) << (8 * i);
  at += 8;
  return true;
}

bool get_list(const std::vector<std::uint8_t>& data, std::size_t& at, std::vector<std::string>& list) {
  std::uint64_t count = 0;
  if (!get_u64(data, at, count)) return false;
  list.reserve(static_cast<std::size_t>(std::min(count, kReserveLimit)));
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t length = 0;
    if (!get_u64(data, at, length) || length > data.size() - at) return false;
    std::string text(reinterpret_cast<const char*>(data.data() + at), static_cast<std::size_t>(length));
    if (!base::is_valid_utf8(text)) return false;
    at += static_cast<std::size_t>(length);
    list.push_back(std::move(text));
  }
  return true;
}

// The system's text for a failed write: a write that takes nothing
// counts as a full disk.
std::expected<void, std::string> write_all(int fd, const std::vector<std::uint8_t>& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(base::system_error_text(n < 0 ? errno : ENOSPC));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Clears the way for the pending file: whatever is there and is not a
// regular file (a folder with its contents, a link, a FIFO) is removed,
// so that the write neither follows it nor waits on it.
std::expected<void, std::string> clear_pending(const std::string& pending) {
  struct stat st {};
  if (lstat(pending.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(base::system_error_text(errno));
  }
  if (S_ISREG(st.st_mode)) return {};
  std::error_code ec;
  std::filesystem::remove_all(pending, ec);  // does not follow links
  if (ec) return std::unexpected(base::system_error_text(ec.value()));
  return {};
}

std::expected<void, std::string> write_state(const std::vector<std::uint8_t>& data, const std::string& data_folder,
                                             const std::string& state_file) {
  if (auto made = make_folders(data_folder); !made) return made;
  const std::string pending = join_path(data_folder, kPendingFileName);
  if (auto cleared = clear_pending(pending); !cleared) return cleared;
  int fd = open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(base::system_error_text(errno));
  struct stat st {};
  std::expected<void, std::string> written;
  if (fstat(fd, &st) != 0) {
    written = std::unexpected(base::system_error_text(errno));
  } else if (!S_ISREG(st.st_mode)) {
    written = std::unexpected(base::system_error_text(EINVAL));
  } else {
    written = write_all(fd, data);
    if (written && fsync(fd) != 0) written = std::unexpected(base::system_error_text(errno));
  }
  if (close(fd) != 0 && written) written = std::unexpected(base::system_error_text(errno));
  if (written && rename(pending.c_str(), state_file.c_str()) != 0)
    written = std::unexpected(base::system_error_text(errno));
  if (!written) unlink(pending.c_str());
  return written;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_state_file(const std::string& path) {
  // Not following a link and not waiting on a FIFO or a device.
  base::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(base::system_error_text(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return std::unexpected(base::system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxStateFileSize) return std::unexpected("too large");
  // Read straight into the buffer, one byte larger than the file so its end
  // is found without growing.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == data.size()) {
      // The file grew while it was read.
      if (data.size() > kMaxStateFileSize) return std::unexpected("too large");
      data.resize(std::min<std::size_t>(data.size() * 2, kMaxStateFileSize + 1));
    }
    ssize_t n = read(fd.get(), data.data() + filled, data.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(base::system_error_text(errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  data.resize(filled);
  return data;
}

std::optional<std::string> folder_pattern_of(const std::string& pattern) {
  std::string folder = pattern;
  if (folder.ends_with("/**")) {
    folder.resize(folder.size() - 2);
  } else if (folder.ends_with("/*")) {
    folder.resize(folder.size() - 1);
  } else {
    return std::nullopt;
  }
  if (folder.size() > 1) folder.pop_back();  // the "/" before the stars, except for the root
  return folder;
}

void restore_pattern(FileScope& scope, const std::string& pattern, bool allowed) {
  auto add = [&](const std::string& p) {
    (void)(allowed ? scope.add_allowed_pattern(p) : scope.add_forbidden_pattern(p));
  };
  add(pattern);
  if (auto folder = folder_pattern_of(pattern)) add(*folder);
}

std::vector<std::uint8_t> encode(const std::set<std::string>& allowed, const std::set<std::string>& forbidden) {
  std::vector<std::uint8_t> out;
  for (const auto* list : {&allowed, &forbidden}) {
    put_u64(out, list->size());
    for (const auto& text : *list) {
      put_u64(out, text.size());
      out.insert(out.end(), text.begin(), text.end());
    }
  }
  return out;
}

std::optional<Lists> decode(const std::vector<std::uint8_t>& data) {
  Lists lists;
  std::size_t at = 0;
  if (!get_list(data, at, lists.allowed) || !get_list(data, at, lists.forbidden)) return std::nullopt;
  return lists;
}

void save_scope(const FileScope& scope, const std::string& data_folder, const std::string& state_file) {
  auto allowed = scope.allowed_patterns();
  auto forbidden = scope.forbidden_patterns();
  if (auto saved = write_state(encode(allowed, forbidden), data_folder, state_file); !saved) {
    std::fprintf(stderr, "failed to save the file-system scope to %s: %s\n", state_file.c_str(), saved.error().c_str());
    std::fflush(stderr);
  }
}

}  // namespace orvane::shell::persisted_scope

namespace orvane::shell {

std::shared_ptr<FileScope> create_file_scope(bool require_literal_leading_dot) {
  return std::make_shared<FileScope>(require_literal_leading_dot);
}

void restore_persisted_scope(const std::shared_ptr<FileScope>& scope, const std::optional<std::string>& data_folder) {
  if (!scope || !data_folder) return;
  const std::string folder = *data_folder;
  const std::string state_file = join_path(folder, persisted_scope::kStateFileName);
  (void)scope->scope_forbid_file(state_file);
  (void)scope->scope_forbid_file(join_path(folder, persisted_scope::kPendingFileName));
  // The data folder holds the state files and the web engine's data and
  // cache (cookies, storage): none of it is the page's, whatever is opened.
  scope->reserve_folder(folder);

  struct stat st {};
  if (stat(state_file.c_str(), &st) == 0) {
    persisted_scope::Lists lists;
    if (auto data = persisted_scope::read_state_file(state_file)) {
      if (auto decoded = persisted_scope::decode(*data)) lists = std::move(*decoded);
    }
    for (const auto& pattern : lists.allowed) persisted_scope::restore_pattern(*scope, pattern, true);
    for (const auto& pattern : lists.forbidden) persisted_scope::restore_pattern(*scope, pattern, false);
    persisted_scope::save_scope(*scope, folder, state_file);
  }

  // The scope owns the listener, so a plain pointer to it stays valid.
  FileScope* owner = scope.get();
  scope->listen([owner, folder, state_file](const ScopeChange& change) {
    if (change.kind == ScopeChange::Kind::allowed) persisted_scope::save_scope(*owner, folder, state_file);
  });
}

}  // namespace orvane::shell
