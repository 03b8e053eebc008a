// Shared pieces of the file commands: the path argument, the confinement
// of a path to the file-system scope, and the option readers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "file_scope.hpp"
#include "shell.hpp"

namespace orvane::shell::fs {

// "unsafe path: cannot traverse directory, rewrite the path without the use of `../`"
extern const char* const kUnsafePathText;

// A path argument as the page gave it: a URL or a path text.
struct PathArgument {
  bool is_url = false;
  std::string text;  // the URL's path part (not yet decoded) or the path text
  bool url_has_path = true;  // false for a URL whose host is not "localhost"
};

// Reads a text as a path argument; the error is the unsafe-path text for a
// path text with a ".." component.
std::expected<PathArgument, std::string> parse_path_argument(const std::string& text);

// The path a URL stands for; "URL is not a valid path" when it has none.
std::expected<std::string, std::string> path_of(const PathArgument& arg);

// Reads the member "path" of a call's argument object.
std::expected<PathArgument, std::string> path_member(const Invocation& call);

// The canonical target of a path (links followed, missing names kept).
std::optional<std::string> canonical_target(const std::string& path);

// True when a pattern of the scope's forbidden form matches the path text.
// ASCII letters compare regardless of case.
bool pattern_matches(const std::string& pattern, const std::string& path, bool literal_leading_dot);

// Turns the path argument into the path to work on: joins the base folder,
// then refuses it with "forbidden path: {}" unless the scope allows it.
std::expected<std::string, std::string> resolve_command_path(const PathArgument& arg, std::optional<int> base_code,
                                                             const FileScope* scope, bool literal_leading_dot);

// "<prefix> <path> with error: <system text>", e.g. the prefix
// "failed to open file at path:".
std::string at_path_error(const std::string& prefix, const std::string& path, int err);

}  // namespace orvane::shell::fs

namespace orvane::shell::fs {

using ordered_json = nlohmann::ordered_json;

// The operations behind the commands, on a path already confined.
bool path_exists(const std::string& path);
std::expected<ordered_json, std::string> stat_path(const std::string& path);
std::expected<ordered_json, std::string> list_dir(const std::string& path);
std::expected<Bytes, std::string> read_whole_file(const std::string& path);
std::expected<void, std::string> make_dir(const std::string& path, std::uint32_t mode, bool recursive);
std::expected<void, std::string> remove_path(const std::string& path, bool recursive);

// Milliseconds since 1970 of a time (distance without sign before 1970);
// nullopt for a nanosecond part of a second or more.
std::optional<std::uint64_t> unix_millis(std::int64_t seconds, std::uint64_t nanoseconds);

struct WriteOptions {
  bool append = false;
  bool create = true;
  bool create_new = false;
  std::optional<std::uint32_t> mode;
  std::optional<int> base_code;
};

// The "options" header of the write commands (absent: nullopt). The error
// is the full "invalid write file options {}: {}" text.
std::expected<WriteOptions, std::string> parse_write_options(const std::optional<std::string>& header);

// The data of a write command's body; "unexpected invoke body" or
// "invalid byte in the data to write: {}" otherwise. Raw bytes are moved
// out of the body, not copied.
std::expected<Bytes, std::string> write_body(BridgeBody&& body);

std::expected<void, std::string> write_whole_file(const std::string& path, const WriteOptions& options,
                                                  const Bytes& data);

}  // namespace orvane::shell::fs

namespace orvane::shell::fs {

struct OpenOptions {
  bool read = true;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;
  std::optional<std::uint32_t> mode;
  std::optional<int> base_code;
};

// open(2) flags for the options; EINVAL for combinations the system's
// open rules refuse.
std::expected<int, int> open_flags(const OpenOptions& options);

// The window's table of open files, by resource id. The handles belong to
// the page that opened them: the table is emptied when that page is
// replaced or the window goes.
class HandleTable {
 public:
  // Open handles one window may hold.
  static constexpr std::size_t kMaxHandles = 1024;

  HandleTable();
  ~HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Takes ownership of the descriptor and answers its fresh id; EMFILE
  // (the descriptor closed) when the table holds kMaxHandles already.
  std::expected<std::uint32_t, int> add(int fd);
  bool full() const;
  // Drops every entry; a file is closed once a write running on it ends.
  void close_all();
  // One write at the file's position: the count the system took; the
  // errors are "The resource id {} is invalid." and "failed to write bytes
  // to file with error: {}".
  std::expected<std::size_t, std::string> write(std::uint32_t rid, const Bytes& data);
  std::size_t size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::shell::fs
