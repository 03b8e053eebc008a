// The "fs" plugin: reads each command's arguments, confines its path to
// the file-system scope and runs it on the main thread or the blocking pool.
#include <fcntl.h>

#include <cerrno>
#include <set>

#include "base.hpp"
#include "descriptor_limit.hpp"
#include "fs/fs.hpp"
#include "fs/internal.hpp"
#include "path/path.hpp"

namespace orvane::shell {
namespace {

using fs::PathArgument;

struct FsState {
  ShellHandle handle;
  fs::HandleTable handles;
};

BridgeReply ordered_reply(const fs::ordered_json& value) {
  BridgeReply r;
  r.kind = BridgeReply::Kind::json_text;
  r.text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

template <typename T>
BridgeReply reply_of(const std::expected<T, std::string>& result, auto&& to_reply) {
  if (!result) return BridgeReply::fail_text(result.error());
  return to_reply(*result);
}

// Reads an optional member of the options object with `read`; null counts
// as absent.
template <typename Read>
auto option(const json* options, const char* key, Read read)
    -> std::expected<std::optional<typename std::invoke_result_t<Read, const json&>::value_type>, std::string> {
  if (!options) return std::nullopt;
  auto it = options->find(key);
  if (it == options->end() || it->is_null()) return std::nullopt;
  auto value = read(*it);
  if (!value) return std::unexpected(value.error());
  return *value;
}

// The arguments shared by the commands with a JSON argument object.
struct CommonArgs {
  PathArgument path;
  const json* options = nullptr;
  std::optional<int> base_code;
};

std::expected<CommonArgs, std::string> common_args(const Invocation& call) {
  CommonArgs out;
  auto path = fs::path_member(call);
  if (!path) return std::unexpected(path.error());
  out.path = std::move(*path);
  auto raw = args::member(call, "options", false);
  if (!raw) return std::unexpected(raw.error());
  auto options = args::as_optional_object(*raw);
  if (!options) return std::unexpected(args::arg_error(call, "options", options.error()));
  out.options = *options;
  auto code = option(out.options, "baseDir", path_ops::as_base_code);
  if (!code) return std::unexpected(args::arg_error(call, "options", code.error()));
  out.base_code = *code;
  return out;
}

// Runs `work` on the blocking pool; its reply is delivered from there.
bool handle_write_file(const std::shared_ptr<FsState>& state, Invocation& call) {
  std::optional<std::string> path_header;
  std::optional<std::string> options_header;
  if (auto it = call.headers.find("path"); it != call.headers.end()) path_header = it->second;
  if (auto it = call.headers.find("options"); it != call.headers.end()) options_header = it->second;
  BridgeBody body = std::move(call.body);
  reply_blocking(call, [state, path_header, options_header, body = std::move(body)]() mutable -> BridgeReply {
    if (!path_header) return BridgeReply::fail_text("missing file path");
    std::string decoded = base::percent_decode(*path_header);
    if (!base::is_valid_utf8(decoded)) return BridgeReply::fail_text("path is not a valid UTF-8");
    auto path_arg = fs::parse_path_argument(decoded);
    if (!path_arg) return BridgeReply::fail_text(path_arg.error());
    auto options = fs::parse_write_options(options_header);
    if (!options) return BridgeReply::fail_text(options.error());
    auto held = fs::resolve_command_path(*path_arg, options->base_code, state->handle.scope());
    if (!held) return BridgeReply::fail_text(held.error());
    auto data = fs::write_body(std::move(body));
    if (!data) return BridgeReply::fail_text(data.error());
    auto written = fs::write_whole_file(*held, *options, *data);
    if (!written) return BridgeReply::fail_text(written.error());
    return BridgeReply::ok_json(nullptr);
  });
  return true;
}

std::expected<fs::OpenOptions, std::string> open_options(const CommonArgs& a) {
  fs::OpenOptions o;
  o.base_code = a.base_code;
  struct Flag {
    const char* key;
    bool* target;
  };
  for (auto [key, target] :
       {Flag{"read", &o.read}, Flag{"write", &o.write}, Flag{"append", &o.append}, Flag{"truncate", &o.truncate},
        Flag{"create", &o.create}, Flag{"createNew", &o.create_new}}) {
    auto v = option(a.options, key, args::as_bool);
    if (!v) return std::unexpected(v.error());
    if (*v) *target = **v;
  }
  auto mode = option(a.options, "mode", args::as_u32);
  if (!mode) return std::unexpected(mode.error());
  o.mode = *mode;
  return o;
}

BridgeReply open_handle(FsState& state, const CommonArgs& a, const fs::OpenOptions& o) {
  auto held = fs::resolve_command_path(a.path, o.base_code, state.handle.scope());
  if (!held) return BridgeReply::fail_text(held.error());
  auto flags = fs::open_flags(o);
  if (!flags)
    return BridgeReply::fail_text(fs::at_path_error("failed to open file at path:", held->path, flags.error()));
  // Checked first, so that no file is created for nothing.
  if (state.handles.full())
    return BridgeReply::fail_text(fs::at_path_error("failed to open file at path:", held->path, EMFILE));
  // A created file keeps only its permission bits: never a set-id bit.
  auto file =
      fs::open_held(*held, *flags & ~O_CLOEXEC, o.mode ? (*o.mode & 0777) : 0666, "failed to open file at path:");
  if (!file) return BridgeReply::fail_text(file.error());
  auto id = state.handles.add(file->release());
  if (!id) return BridgeReply::fail_text(fs::at_path_error("failed to open file at path:", held->path, id.error()));
  return BridgeReply::ok_json(*id);
}

bool handle_write(const std::shared_ptr<FsState>& state, Invocation& call) {
  auto rid_value = args::member(call, "rid", true);
  if (!rid_value) return call.reply(BridgeReply::fail_text(rid_value.error())), true;
  auto rid = args::as_u32(**rid_value);
  if (!rid) return call.reply(BridgeReply::fail_text(args::arg_error(call, "rid", rid.error()))), true;
  auto data_value = args::member(call, "data", true);
  if (!data_value) return call.reply(BridgeReply::fail_text(data_value.error())), true;
  const json& list = **data_value;
  if (!list.is_array()) {
    return call.reply(BridgeReply::fail_text(args::arg_error(call, "data", args::invalid_type(list, "a sequence")))),
           true;
  }
  Bytes data;
  data.reserve(list.size());
  for (const auto& e : list) {
    if (!e.is_number_integer()) {
      return call.reply(BridgeReply::fail_text(args::arg_error(call, "data", args::invalid_type(e, "u8")))), true;
    }
    if (e.is_number_unsigned() ? e.get<std::uint64_t>() > 255
                               : e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255) {
      return call.reply(BridgeReply::fail_text(
                 args::arg_error(call, "data", "invalid value: integer `" + e.dump() + "`, expected u8"))),
             true;
    }
    data.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
  }
  reply_blocking(call, [state, id = *rid, data = std::move(data)]() -> BridgeReply {
    auto n = state->handles.write(id, data);
    if (!n) return BridgeReply::fail_text(n.error());
    return BridgeReply::ok_json(*n);
  });
  return true;
}

bool dispatch(const std::shared_ptr<FsState>& state, Invocation& call) {
  const std::string& cmd = call.command;
  static const std::set<std::string> kJsonCommands = {"exists",         "stat",  "read_dir", "read_file",
                                                      "read_text_file", "mkdir", "remove",   "open"};
  if (cmd == "write_file" || cmd == "write_text_file") return handle_write_file(state, call);
  if (cmd == "write") return handle_write(state, call);
  if (!kJsonCommands.contains(cmd)) return false;

  auto a = common_args(call);
  if (!a) return call.reply(BridgeReply::fail_text(a.error())), true;
  // The options point into the call's body; the pool's work never reads them.
  CommonArgs for_pool = *a;
  for_pool.options = nullptr;
  auto resolve = [state](const CommonArgs& c, fs::LastLink last = fs::LastLink::follow) {
    return fs::resolve_command_path(c.path, c.base_code, state->handle.scope(), last);
  };

  if (cmd == "exists") {
    auto path = resolve(*a);
    if (path && base::out_of_descriptors(path->error)) {
      // Not an answer of "no": the entry could not be looked at.
      call.reply(BridgeReply::fail_text(fs::at_path_error("failed to get metadata of path:", path->path, path->error)));
    } else {
      call.reply(path ? BridgeReply::ok_json(fs::path_exists(*path)) : BridgeReply::fail_text(path.error()));
    }
  } else if (cmd == "stat") {
    auto path = resolve(*a);
    call.reply(path ? reply_of(fs::stat_path(*path), ordered_reply) : BridgeReply::fail_text(path.error()));
  } else if (cmd == "mkdir") {
    auto mode = option(a->options, "mode", args::as_u32);
    if (!mode) return call.reply(BridgeReply::fail_text(args::arg_error(call, "options", mode.error()))), true;
    auto recursive = option(a->options, "recursive", args::as_bool);
    if (!recursive)
      return call.reply(BridgeReply::fail_text(args::arg_error(call, "options", recursive.error()))), true;
    auto path = resolve(*a, fs::LastLink::keep);
    if (!path) return call.reply(BridgeReply::fail_text(path.error())), true;
    auto made = fs::make_dir(*path, mode->value_or(0777), recursive->value_or(false));
    call.reply(made ? BridgeReply::ok_json(nullptr) : BridgeReply::fail_text(made.error()));
  } else if (cmd == "remove") {
    auto recursive = option(a->options, "recursive", args::as_bool);
    if (!recursive)
      return call.reply(BridgeReply::fail_text(args::arg_error(call, "options", recursive.error()))), true;
    auto path = resolve(*a, fs::LastLink::keep);
    if (!path) return call.reply(BridgeReply::fail_text(path.error())), true;
    auto removed = fs::remove_path(*path, recursive->value_or(false));
    call.reply(removed ? BridgeReply::ok_json(nullptr) : BridgeReply::fail_text(removed.error()));
  } else if (cmd == "open") {
    auto o = open_options(*a);
    if (!o) return call.reply(BridgeReply::fail_text(args::arg_error(call, "options", o.error()))), true;
    call.reply(open_handle(*state, *a, *o));
  } else if (cmd == "read_dir") {
    reply_blocking(call, [resolve, c = for_pool]() {
      auto path = resolve(c);
      if (!path) return BridgeReply::fail_text(path.error());
      auto list = fs::list_dir(*path);
      return list ? BridgeReply::ok_json_text(std::move(*list)) : BridgeReply::fail_text(list.error());
    });
  } else {  // read_file, read_text_file
    reply_blocking(call, [resolve, c = for_pool]() {
      auto path = resolve(c);
      if (!path) return BridgeReply::fail_text(path.error());
      auto data = fs::read_whole_file(*path);
      return data ? BridgeReply::ok_raw(std::move(*data)) : BridgeReply::fail_text(data.error());
    });
  }
  return true;
}

}  // namespace

PluginHandler make_fs_plugin(ShellHandle handle) {
  auto state = std::make_shared<FsState>();
  state->handle = std::move(handle);
  if (state->handle.services) {
    state->handle.services->pages->listen([weak = std::weak_ptr<FsState>(state)] {
      if (auto alive = weak.lock()) alive->handles.close_all();
    });
  }
  return [state](Invocation& call) { return dispatch(state, call); };
}

}  // namespace orvane::shell
