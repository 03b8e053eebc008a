// The state file ".persisted-scope": two lists of scope patterns, each a
// little-endian u64 count followed by entries of a u64 length and the
// pattern's UTF-8 bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scope/scope.hpp"

namespace orvane::shell::persisted_scope {

struct Lists {
  std::vector<std::string> allowed;
  std::vector<std::string> forbidden;
};

std::vector<std::uint8_t> encode(const std::set<std::string>& allowed, const std::set<std::string>& forbidden);

// nullopt when a count or length runs past the end or a text is not UTF-8;
// bytes after the forbidden list are ignored.
std::optional<Lists> decode(const std::vector<std::uint8_t>& data);

// The exact pattern of the folder of a flat ("<E>/*") or tree ("<E>/**")
// pattern; nullopt for an exact pattern.
std::optional<std::string> folder_pattern_of(const std::string& pattern);

// Puts a stored pattern back into the scope as it was stored (no escaping
// again), with the folder's own exact pattern for a flat or tree pattern,
// as an addition of the folder makes them. Failures are ignored.
void restore_pattern(FileScope& scope, const std::string& pattern, bool allowed);

// Name of the state file in the application's data folder.
inline constexpr const char* kStateFileName = ".persisted-scope";

// Name of the file the state is written to before it replaces the state
// file, in the same folder.
inline constexpr const char* kPendingFileName = ".persisted-scope.pending";

// Largest state file that is read; a larger one counts as damaged.
inline constexpr std::uint64_t kMaxStateFileSize = 64ull << 20;

// The state file's bytes when it is a regular file (a link is not
// followed, a FIFO or device not waited on) of at most kMaxStateFileSize
// bytes; otherwise the reason.
std::expected<std::vector<std::uint8_t>, std::string> read_state_file(const std::string& path);

// Writes both lists of the scope to `state_file`, creating `data_folder`
// when needed; the file is replaced whole, through the pending file (a
// folder or link in its place is removed first). A failure writes one line
// to standard error and is otherwise ignored.
void save_scope(const FileScope& scope, const std::string& data_folder, const std::string& state_file);

}  // namespace orvane::shell::persisted_scope
