// Remembering the file-system scope across runs.
#include "persisted_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "base.hpp"
#include "plugins.hpp"

namespace orvane::shell::persisted_scope {
namespace {

// Room reserved in advance for the entries of one list, whatever the
// stored count says.
constexpr std::uint64_t kReserveLimit = 43'690;

// Little-endian: 258 is written as the bytes 02 01 followed by six zeros.
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool get_u64(const std::vector<std::uint8_t>& data, std::size_t& at, std::uint64_t& v) {
  // Compared as the count remaining after at, so the bound check cannot wrap; at moves only on
  // success.
  if (data.size() - at < 8) return false;
  v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(data[at + i]) << (8 * i);
  at += 8;
  return true;
}

// Reads a count, then that many length-prefixed texts. It fails on a short buffer, on a length
// beyond the data left, or on text that is not UTF-8. The reservation is capped, so a large stored
// count cannot force a huge allocation before the data runs out.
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

int make_folder_all(const std::string& path) {
  if (path.empty()) return 0;
  if (mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  struct stat st{};
  if (err != ENOENT) return (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : err;
  // Cuts at the last slash that is not trailing, so "/a/b/" climbs to "/a". A top-level name, or
  // one without a slash, ends the climb with the original error.
  auto slash = path.find_last_of('/', path.find_last_not_of('/'));
  if (slash == std::string::npos || slash == 0) return err;
  if (int e = make_folder_all(path.substr(0, slash))) return e;
  if (mkdir(path.c_str(), 0777) == 0) return 0;
  err = errno;
  return (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : err;
}

// Loops because write may take fewer bytes than asked. EINTR retries, and a zero-byte write counts
// as failure rather than looping again.
bool write_all(int fd, const std::vector<std::uint8_t>& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace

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

// A folder pattern is restored together with the folder itself, so the folder and its contents are
// both covered. Each result is discarded, so one rejected pattern does not stop the rest.
void restore_pattern(FileScope& scope, const std::string& pattern, bool allowed) {
  auto add = [&](const std::string& p) {
    (void)(allowed ? scope.add_allowed_pattern(p) : scope.add_forbidden_pattern(p));
  };
  add(pattern);
  if (auto folder = folder_pattern_of(pattern)) add(*folder);
}

// Layout: the allowed count, then each text as a length and its bytes, then the same for
// forbidden; decode reads them back in that order. Sets give a sorted order with no duplicates.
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
  // Bytes left after the two lists are ignored.
  if (!get_list(data, at, lists.allowed) || !get_list(data, at, lists.forbidden)) return std::nullopt;
  return lists;
}

// Writes to the pending file, syncs it, then renames it over the state file, so the state file is
// either the old one or the complete new one. On any failure the pending file is removed and the
// old state stays; nothing is reported.
void save_scope(const FileScope& scope, const std::string& data_folder, const std::string& state_file) {
  auto allowed = scope.allowed_patterns();
  auto forbidden = scope.forbidden_patterns();
  if (make_folder_all(data_folder) != 0) return;
  const std::string pending = join_path(data_folder, kPendingFileName);
  // O_NOFOLLOW keeps a link placed at the pending name from redirecting the write.
  int fd = open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  bool ok = write_all(fd, encode(allowed, forbidden)) && fsync(fd) == 0;
  // close runs even after a failed write, and a failing close also abandons the save.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(pending.c_str(), state_file.c_str()) != 0) unlink(pending.c_str());
}

}  // namespace orvane::shell::persisted_scope

namespace orvane::shell {

std::shared_ptr<FileScope> create_file_scope(bool require_literal_leading_dot) {
  return std::make_shared<FileScope>(require_literal_leading_dot);
}

void restore_persisted_scope(const std::shared_ptr<FileScope>& scope, const std::optional<std::string>& data_folder) {
  if (!scope || !data_folder) return;
  const std::string folder = *data_folder;
  const std::string state_file = join_path(folder, kPersistedScopeFileName);
  (void)scope->scope_forbid_file(state_file);
  (void)scope->scope_forbid_file(join_path(folder, persisted_scope::kPendingFileName));

  struct stat st{};
  // A missing file starts fresh. A file that fails to read or decode restores nothing, yet is
  // still rewritten below from the current scope.
  if (stat(state_file.c_str(), &st) == 0) {
    persisted_scope::Lists lists;
    if (auto data = persisted_scope::read_file(state_file)) {
      if (auto decoded = persisted_scope::decode(*data)) lists = std::move(*decoded);
    }
    for (const auto& pattern : lists.allowed) persisted_scope::restore_pattern(*scope, pattern, true);
    for (const auto& pattern : lists.forbidden) persisted_scope::restore_pattern(*scope, pattern, false);
    // Rewriting after the restore also stores the folder patterns that restore_pattern added.
    persisted_scope::save_scope(*scope, folder, state_file);
  }

  // The scope owns the listener, so a plain pointer to it stays valid.
  FileScope* owner = scope.get();
  // Only additions to the allowed side trigger a save; a forbidden addition reaches the file only
  // with the next allowed change.
  scope->listen([owner, folder, state_file](const ScopeChange& change) {
    if (change.kind == ScopeChange::Kind::allowed) persisted_scope::save_scope(*owner, folder, state_file);
  });
}

}  // namespace orvane::shell
