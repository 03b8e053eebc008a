// The "path" plugin: the path helpers the site calls.
#include <unistd.h>

#include <cerrno>

#include "path/path.hpp"
#include "text.hpp"

namespace orvane::shell {

namespace {

// "one of: 1, 2, ..., 23", the codes a refusal lists; written once.
const std::string& base_codes_text() {
  // Built on the first call; the language makes this static initialisation happen once, even
  // across threads.
  static const std::string text = [] {
    std::string out = "one of: ";
    using path_ops::kFirstBaseCode, path_ops::kLastBaseCode;
    for (int c = kFirstBaseCode; c <= kLastBaseCode; ++c) out += (c > kFirstBaseCode ? ", " : "") + std::to_string(c);
    return out;
  }();
  return text;
}

}  // namespace

std::expected<int, std::string> path_ops::as_base_code(const json& v) {
  const std::string& one_of = base_codes_text();
  if (v.is_number_integer()) {  // unsigned numbers count as integers too
    // Unsigned values are compared as uint64, so a huge value is never narrowed before the test;
    // once in range it fits int64.
    if (v.is_number_unsigned() ? v.get<std::uint64_t>() <= kLastBaseCode && v.get<std::uint64_t>() >= kFirstBaseCode
                               : v.get<std::int64_t>() >= kFirstBaseCode && v.get<std::int64_t>() <= kLastBaseCode) {
      return static_cast<int>(v.get<std::int64_t>());
    }
    // For example, 0 or 24 gives "invalid value: 24, expected one of: 1, 2, ..., 23". Floats,
    // texts and other values get args::invalid_type wording instead.
    return std::unexpected("invalid value: " + v.dump() + ", expected " + one_of);
  }
  return std::unexpected(args::invalid_type(v, "a base directory code, " + one_of));
}

namespace {

// UTF-8 text; unlike base::is_valid_utf8, a NUL character counts as text
// (the helpers compute with any text the page sends).
bool is_utf8_text(std::string_view text) {
  // The text is split at each NUL and every piece is checked: "a\0b" checks "a" and then "b". When
  // no NUL remains, substr with npos takes the rest.
  for (std::size_t from = 0;;) {
    auto nul = text.find('\0', from);
    if (!base::is_valid_utf8(text.substr(from, nul == std::string_view::npos ? nul : nul - from))) return false;
    if (nul == std::string_view::npos) return true;
    from = nul + 1;
  }
}

BridgeReply path_reply(const std::expected<std::string, std::string>& path) {
  // An error result is sent as plain text, and a path that is not UTF-8 apart from NULs is refused
  // with the JSON-error wording instead of being sent.
  if (!path) return BridgeReply::fail_text(path.error());
  if (!is_utf8_text(*path)) return BridgeReply::fail_text("JSON error: path contains invalid UTF-8 characters");
  return BridgeReply::ok_json(*path);
}

std::expected<std::string, std::string> current_folder() {
  std::string buffer(4096, '\0');
  // Starts at 4096 bytes and doubles on ERANGE; 1 MiB still passes the check, so 2 MiB is the
  // largest buffer tried before the error. Any other errno fails at once.
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) {
      return std::unexpected("failed to read current dir: " + base::system_error_text(errno));
    }
    buffer.resize(buffer.size() * 2);
  }
  // getcwd writes a NUL-terminated path, so the buffer is cut at the first NUL.
  buffer.resize(buffer.find('\0'));
  return buffer;
}

// An optional text member (null counts as absent).
std::expected<std::optional<std::string>, std::string> optional_text(const Invocation& call, const std::string& key) {
  // Absent or null gives nullopt; a present value that is not text is refused with args::arg_error
  // naming the key.
  auto v = args::member(call, key, false);
  if (!v) return std::unexpected(v.error());
  if (!*v || (*v)->is_null()) return std::nullopt;
  auto t = args::as_text(**v);
  if (!t) return std::unexpected(args::arg_error(call, key, t.error()));
  return *t;
}

std::expected<std::vector<std::string>, std::string> paths_member(const Invocation& call) {
  // "paths" is required, and every entry must be text.
  auto v = args::member(call, "paths", true);
  if (!v) return std::unexpected(v.error());
  auto list = args::as_text_list(**v);
  if (!list) return std::unexpected(args::arg_error(call, "paths", list.error()));
  return list;
}

// Returns false only for a command it does not know; after any reply, success or failure, it
// returns true.
bool dispatch(Invocation& call) {
  const std::string& cmd = call.command;
  auto fail = [&](const std::string& text) {
    call.reply(BridgeReply::fail_text(text));
    return true;
  };
  if (cmd == "resolve_directory") {
    auto v = args::member(call, "directory", true);
    if (!v) return fail(v.error());
    auto code = path_ops::as_base_code(**v);
    if (!code) return fail(args::arg_error(call, "directory", code.error()));
    auto path = optional_text(call, "path");
    if (!path) return fail(path.error());
    // resolve_directory and resolve hand their work to reply_blocking, and the lambdas capture
    // copies of the arguments rather than refer to dispatch's locals; the other commands reply at
    // once.
    reply_blocking(call.reply,
                   [code = *code, path = *path] { return path_reply(path_ops::resolve_directory(code, path)); });
  } else if (cmd == "resolve") {
    auto paths = paths_member(call);
    if (!paths) return fail(paths.error());
    reply_blocking(call.reply, [paths = *paths]() -> BridgeReply {
      auto cwd = current_folder();
      if (!cwd) return BridgeReply::fail_text(cwd.error());
      return path_reply(path_ops::resolve(*cwd, paths));
    });
  } else if (cmd == "join") {
    auto paths = paths_member(call);
    if (!paths) return fail(paths.error());
    call.reply(path_reply(path_ops::join(*paths)));
  } else if (cmd == "normalize" || cmd == "dirname" || cmd == "extname" || cmd == "is_absolute") {
    auto path = text_argument(call, "path");
    if (!path) return fail(path.error());
    if (cmd == "normalize") call.reply(path_reply(path_ops::normalize(*path)));
    if (cmd == "dirname") call.reply(path_reply(path_ops::dirname(*path)));
    if (cmd == "extname") call.reply(path_reply(path_ops::extname(*path)));
    if (cmd == "is_absolute") call.reply(BridgeReply::ok_json(path_ops::is_absolute(*path)));
  } else if (cmd == "basename") {
    auto path = text_argument(call, "path");
    if (!path) return fail(path.error());
    auto ext = optional_text(call, "ext");
    if (!ext) return fail(ext.error());
    call.reply(path_reply(path_ops::basename(*path, *ext)));
  } else {
    return false;
  }
  return true;
}

}  // namespace

PluginHandler make_path_plugin() {
  // The handler keeps no state; every call goes straight to dispatch.
  return [](Invocation& call) { return dispatch(call); };
}

}  // namespace orvane::shell
