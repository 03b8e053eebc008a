// The "fs" plugin: reads each command's arguments on the main thread, then
// confines its path to the file-system scope and runs it on the blocking
// pool, in the window's queue of file commands.
#include <fcntl.h>

#include <cerrno>
#include <map>
#include <string_view>
#include <variant>

#include "descriptor_limit.hpp"
#include "fs/fs.hpp"
#include "fs/internal.hpp"
#include "path/path.hpp"
#include "text.hpp"
#include "url.hpp"

namespace orvane::shell {
namespace {

using fs::PathArgument;

using Order = fs::CommandQueue::Order;

struct FsState {
  ShellHandle handle;
  fs::HandleTable handles;
  std::shared_ptr<fs::CommandQueue> queue = std::make_shared<fs::CommandQueue>();
};

// What a command makes of its call on the main thread, where no file is
// looked at: an answer known at once (an argument error), or the work that
// answers it on the pool.
using Task = std::variant<BridgeReply, std::function<BridgeReply()>>;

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

// The arguments as the pool's work keeps them: the options point into the
// call's body, which that work never reads.
CommonArgs detached(const CommonArgs& a) {
  CommonArgs c = a;
  c.options = nullptr;
  return c;
}

// write_file and write_text_file: the data is the body, the path and the
// options are headers, all read by the pool's work.
Task handle_write_file(const std::shared_ptr<FsState>& state, Invocation& call) {
  std::optional<std::string> path_header;
  std::optional<std::string> options_header;
  if (auto it = call.headers.find("path"); it != call.headers.end()) path_header = it->second;
  if (auto it = call.headers.find("options"); it != call.headers.end()) options_header = it->second;
  BridgeBody body = std::move(call.body);
  return [state, path_header, options_header, body = std::move(body)]() mutable -> BridgeReply {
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
  };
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

// Opens the file for the page that was shown when the call arrived.
BridgeReply open_handle(FsState& state, const CommonArgs& a, const fs::OpenOptions& o, std::uint64_t page) {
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
  auto id = state.handles.add(file->release(), page);
  if (!id) return BridgeReply::fail_text(fs::at_path_error("failed to open file at path:", held->path, id.error()));
  return BridgeReply::ok_json(*id);
}

// write: bytes to an open file handle, at its position.
Task handle_write(const std::shared_ptr<FsState>& state, Invocation& call) {
  auto rid_value = args::member(call, "rid", true);
  if (!rid_value) return BridgeReply::fail_text(rid_value.error());
  auto rid = args::as_u32(**rid_value);
  if (!rid) return BridgeReply::fail_text(args::arg_error(call, "rid", rid.error()));
  auto data_value = args::member(call, "data", true);
  if (!data_value) return BridgeReply::fail_text(data_value.error());
  const json& list = **data_value;
  if (!list.is_array())
    return BridgeReply::fail_text(args::arg_error(call, "data", args::invalid_type(list, "a sequence")));
  Bytes data;
  data.reserve(list.size());
  for (const auto& e : list) {
    if (!e.is_number_integer())
      return BridgeReply::fail_text(args::arg_error(call, "data", args::invalid_type(e, "u8")));
    if (e.is_number_unsigned() ? e.get<std::uint64_t>() > 255
                               : e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255) {
      return BridgeReply::fail_text(
          args::arg_error(call, "data", "invalid value: integer `" + e.dump() + "`, expected u8"));
    }
    data.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
  }
  return [state, id = *rid, data = std::move(data)]() -> BridgeReply {
    auto n = state->handles.write(id, data);
    if (!n) return BridgeReply::fail_text(n.error());
    return BridgeReply::ok_json(*n);
  };
}

// A command of the JSON argument object with "path" and "options", which
// are read before it runs.
using PathCommand = Task (*)(const std::shared_ptr<FsState>& state, Invocation& call, const CommonArgs& a);

template <PathCommand make>
Task with_common_args(const std::shared_ptr<FsState>& state, Invocation& call) {
  auto a = common_args(call);
  if (!a) return BridgeReply::fail_text(a.error());
  return make(state, call, *a);
}

// The work that resolves the path and runs `work` on it.
Task on_path(const std::shared_ptr<FsState>& state, const CommonArgs& a,
             BridgeReply (*work)(const confine::HeldPath& path), confine::LastLink last = confine::LastLink::follow) {
  return [state, c = detached(a), work, last]() {
    auto path = fs::resolve_command_path(c.path, c.base_code, state->handle.scope(), last);
    return path ? work(*path) : BridgeReply::fail_text(path.error());
  };
}

Task handle_exists(const std::shared_ptr<FsState>& state, Invocation&, const CommonArgs& a) {
  return on_path(state, a, [](const confine::HeldPath& path) {
    // Not an answer of "no" when the entry could not be looked at.
    if (base::out_of_descriptors(path.error))
      return BridgeReply::fail_text(fs::at_path_error("failed to get metadata of path:", path.path, path.error));
    return BridgeReply::ok_json(fs::path_exists(path));
  });
}

Task handle_stat(const std::shared_ptr<FsState>& state, Invocation&, const CommonArgs& a) {
  return on_path(state, a, [](const confine::HeldPath& path) { return reply_of(fs::stat_path(path), ordered_reply); });
}

Task handle_read_dir(const std::shared_ptr<FsState>& state, Invocation&, const CommonArgs& a) {
  return on_path(state, a, [](const confine::HeldPath& path) {
    auto list = fs::list_dir(path);
    return list ? BridgeReply::ok_json_text(std::move(*list)) : BridgeReply::fail_text(list.error());
  });
}

// read_file and read_text_file: the page decodes the text itself.
Task handle_read_file(const std::shared_ptr<FsState>& state, Invocation&, const CommonArgs& a) {
  return on_path(state, a, [](const confine::HeldPath& path) {
    auto data = fs::read_whole_file(path);
    return data ? BridgeReply::ok_raw(std::move(*data)) : BridgeReply::fail_text(data.error());
  });
}

Task handle_mkdir(const std::shared_ptr<FsState>& state, Invocation& call, const CommonArgs& a) {
  auto mode = option(a.options, "mode", args::as_u32);
  if (!mode) return BridgeReply::fail_text(args::arg_error(call, "options", mode.error()));
  auto recursive = option(a.options, "recursive", args::as_bool);
  if (!recursive) return BridgeReply::fail_text(args::arg_error(call, "options", recursive.error()));
  return [state, c = detached(a), mode = mode->value_or(0777), recursive = recursive->value_or(false)] {
    auto path = fs::resolve_command_path(c.path, c.base_code, state->handle.scope(), confine::LastLink::keep);
    if (!path) return BridgeReply::fail_text(path.error());
    auto made = fs::make_dir(*path, mode, recursive);
    return made ? BridgeReply::ok_json(nullptr) : BridgeReply::fail_text(made.error());
  };
}

Task handle_remove(const std::shared_ptr<FsState>& state, Invocation& call, const CommonArgs& a) {
  auto recursive = option(a.options, "recursive", args::as_bool);
  if (!recursive) return BridgeReply::fail_text(args::arg_error(call, "options", recursive.error()));
  return [state, c = detached(a), recursive = recursive->value_or(false)] {
    auto path = fs::resolve_command_path(c.path, c.base_code, state->handle.scope(), confine::LastLink::keep);
    if (!path) return BridgeReply::fail_text(path.error());
    auto removed = fs::remove_path(*path, recursive);
    return removed ? BridgeReply::ok_json(nullptr) : BridgeReply::fail_text(removed.error());
  };
}

Task handle_open(const std::shared_ptr<FsState>& state, Invocation& call, const CommonArgs& a) {
  auto o = open_options(a);
  if (!o) return BridgeReply::fail_text(args::arg_error(call, "options", o.error()));
  return [state, c = detached(a), o = *o, page = state->handles.page()] { return open_handle(*state, c, o, page); };
}

struct Command {
  Task (*make)(const std::shared_ptr<FsState>& state, Invocation& call);
  Order order;
};

// The plugin's commands by name: a new file command is one more entry.
// Those that look at or change what a path names take their turn, one
// after the other, so that each sees what the earlier ones did, as the
// page sent them; reading and writing files follows them, beside each
// other (a write_file into the folder that mkdir made just before it finds
// the folder there).
const std::map<std::string_view, Command> kCommands = {
    {"exists", {with_common_args<handle_exists>, Order::in_turn}},
    {"stat", {with_common_args<handle_stat>, Order::in_turn}},
    {"mkdir", {with_common_args<handle_mkdir>, Order::in_turn}},
    {"remove", {with_common_args<handle_remove>, Order::in_turn}},
    {"open", {with_common_args<handle_open>, Order::in_turn}},
    {"read_dir", {with_common_args<handle_read_dir>, Order::follows}},
    {"read_file", {with_common_args<handle_read_file>, Order::follows}},
    {"read_text_file", {with_common_args<handle_read_file>, Order::follows}},
    {"write_file", {handle_write_file, Order::follows}},
    {"write_text_file", {handle_write_file, Order::follows}},
    {"write", {handle_write, Order::follows}},
};

bool dispatch(const std::shared_ptr<FsState>& state, Invocation& call) {
  auto command = kCommands.find(call.command);
  if (command == kCommands.end()) return false;
  Task task = command->second.make(state, call);
  const Order order = command->second.order;
  if (auto* answer = std::get_if<BridgeReply>(&task))
    state->queue->answer(order, std::move(*answer), std::move(call.reply));
  else
    state->queue->run(order, std::move(std::get<std::function<BridgeReply()>>(task)), std::move(call.reply));
  return true;
}

}  // namespace

PluginHandler make_fs_plugin(ShellHandle handle) {
  auto state = std::make_shared<FsState>();
  state->handle = std::move(handle);
  if (state->handle.services) {
    state->handle.services->pages->listen([weak = std::weak_ptr<FsState>(state)] {
      if (auto alive = weak.lock()) {
        alive->queue->end_page();
        alive->handles.close_all();
      }
    });
  }
  return [state](Invocation& call) { return dispatch(state, call); };
}

}  // namespace orvane::shell
