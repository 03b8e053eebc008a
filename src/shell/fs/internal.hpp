// Shared pieces of the file commands: the path argument, the confinement
// of a path to the file-system scope, and the option readers.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "confine_paths.hpp"
#include "unique_fd.hpp"

namespace orvane::shell::fs {

// "unsafe path: cannot traverse directory, rewrite the path without the use of `../`"
extern const char* const kUnsafePathText;

// A path argument as the page gave it: a URL or a path text.
struct PathArgument {
  bool is_url = false;
  std::string text;          // the URL's path part (not yet decoded) or the path text
  bool url_has_path = true;  // false for a URL whose host is not "localhost"
};

// Reads a text as a path argument; the error is the unsafe-path text for a
// path text with a ".." component.
std::expected<PathArgument, std::string> parse_path_argument(const std::string& text);

// The path a URL stands for; "URL is not a valid path" when it has none.
std::expected<std::string, std::string> path_of(const PathArgument& arg);

// Reads the member "path" of a call's argument object.
std::expected<PathArgument, std::string> path_member(const Invocation& call);

// Turns the path argument into the held path (confine::hold_path): joins
// the base folder, resolves the path once and refuses it with "forbidden
// path: {}" unless the scope allows what was resolved. A path longer than the system takes
// is not resolved: it is held with error ENAMETOOLONG.
std::expected<confine::HeldPath, std::string> resolve_command_path(const PathArgument& arg,
                                                                   std::optional<int> base_code, const FileScope* scope,
                                                                   confine::LastLink last = confine::LastLink::follow);

// A new descriptor for what `fd` (O_PATH) holds, opened with `flags`.
int reopen(int fd, int flags);

// "a FIFO", "a socket" or "a device" for a special file; nullptr otherwise.
const char* special_kind(unsigned mode);

// Opens the held entry with open(2) flags (O_CREAT creates it below its
// held folder, never through a link); a FIFO, socket or device is refused
// without being opened. The error is the full "<prefix> <path> with
// error: <text>" message.
std::expected<base::UniqueFd, std::string> open_held(const confine::HeldPath& held, int flags, unsigned mode,
                                                     const std::string& prefix);

// "<prefix> <path> with error: <system text>", e.g. the prefix
// "failed to open file at path:".
std::string at_path_error(const std::string& prefix, const std::string& path, int err);
std::string at_path_text(const std::string& prefix, const std::string& path, const std::string& text);

}  // namespace orvane::shell::fs

namespace orvane::shell::fs {

using ordered_json = nlohmann::ordered_json;

// The operations behind the commands, on a path already confined.
bool path_exists(const confine::HeldPath& held);
std::expected<ordered_json, std::string> stat_path(const confine::HeldPath& held);
// The listing as the reply's JSON text: an array of {name, isDirectory,
// isFile, isSymlink}.
std::expected<std::string, std::string> list_dir(const confine::HeldPath& held);
std::expected<Bytes, std::string> read_whole_file(const confine::HeldPath& held);
std::expected<void, std::string> make_dir(const confine::HeldPath& held, std::uint32_t mode, bool recursive);
std::expected<void, std::string> remove_path(const confine::HeldPath& held, bool recursive);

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

std::expected<void, std::string> write_whole_file(const confine::HeldPath& held, const WriteOptions& options,
                                                  std::span<const std::uint8_t> data);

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
  // Open handles a window may hold at most, whatever the limit.
  static constexpr std::size_t kMaxHandles = 1024;
  // Descriptors kept for the program's own use under its limit.
  static constexpr std::size_t kReservedDescriptors = 512;

  // The cap under a soft limit on open descriptors: the lower of
  // kMaxHandles and the limit less kReservedDescriptors (none at all
  // under a limit of 512 or less).
  static std::size_t cap_for(std::uint64_t descriptor_limit);
  // The cap under the program's limit, read once.
  static std::size_t cap();

  HandleTable();
  ~HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Takes ownership of the descriptor, opened for the page that page()
  // answered then, and answers its fresh id; EMFILE (the descriptor
  // closed) when the table holds cap() already, ECANCELED (the descriptor
  // closed) once that page has been replaced.
  std::expected<std::uint32_t, int> add(int fd, std::uint64_t page);
  bool full() const;
  // The page the table now holds handles for: it changes with close_all.
  std::uint64_t page() const;
  // Drops every entry; the files are closed on the blocking pool, each
  // once a write running on it ends.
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

namespace orvane::shell::fs {

// The window's file commands in the order they arrive, run on the blocking
// pool so that no file-system work holds the main thread. A command that
// takes its turn starts once every earlier one that took its turn has
// ended, and holds the later ones until it ends; one that follows starts
// once those earlier ones have ended and holds nothing. A command stuck in
// a hung mount thus holds the queue, never the window.
//
// Every reply, an answer known at arrival included, is handed over from
// the pool once the command's place has come, so that the replies reach
// the page in the order of the turns.
//
// The queue belongs to the page shown: end_page drops the commands that
// have not started (they never run and never answer) and gives the next
// page a queue of its own, which never waits behind the old page's
// commands. One that is running goes on to its end and its reply goes out
// as usual, to a page that is no longer there.
class CommandQueue : public std::enable_shared_from_this<CommandQueue> {
 public:
  enum class Order {
    in_turn,  // one at a time, in order of arrival
    follows,  // after the earlier ones in turn, beside the others
  };

  // Commands one page may have queued and not yet answered. A page that
  // asks for more has each further command refused at once with
  // full_text() until some have answered. Half the calls the window's
  // record of calls remembers (CallLedger::kRemembered, over the page shown
  // and the one before it): when a page goes, it sends again the calls
  // still waiting here, and the record must know each of them, so that
  // none runs a second time for the next page. Each waiting call costs the
  // program some 15 KiB, mostly the web view's pending request: 30 MiB at
  // most.
  static constexpr std::size_t kMostQueued = 2048;
  // The system's text for a queue that is full and does not wait.
  static const std::string& full_text();

  // Runs `work` on the blocking pool when its place in the queue comes and
  // hands what it answers (or the pool's error) to `reply`.
  void run(Order order, std::function<BridgeReply()> work, ReplyFn reply);
  // Hands `answer` to `reply` when its place in the queue comes, from the
  // pool as any other reply: an answer known at arrival still comes after
  // the replies of the commands before it.
  void answer(Order order, BridgeReply answer, ReplyFn reply);

  // The page was replaced or has gone (main thread).
  void end_page();

  // Commands of the page shown queued and not yet answered.
  std::size_t queued() const;

 private:
  struct Entry {
    Order order;
    std::function<BridgeReply()> work;
    ReplyFn reply;
  };

  void add(Entry entry);
  void start_ready();
  void start(Entry entry, std::uint64_t page);
  bool shows(std::uint64_t page) const;
  void ended(std::uint64_t page, bool in_turn);

  mutable std::mutex lock_;
  std::uint64_t page_ = 0;  // counts the pages ended
  std::deque<Entry> waiting_;
  std::size_t queued_ = 0;   // the page's commands not yet answered
  bool turn_taken_ = false;  // a command in turn of the page is running
  bool starting_ = false;    // a thread is starting the ready ones
};

}  // namespace orvane::shell::fs
