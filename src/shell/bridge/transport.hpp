// The bridge's transport, the second public header of bridge/: the calls
// the page sends as POSTs on the "ipc" scheme or as messages, and what is
// written back; their routing to the plugins and to the application's
// handler; and the record that runs a resent call at most once. For the
// side that carries the calls (webkit/ and the program's wiring); a plugin
// needs bridge/bridge.hpp alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/bridge.hpp"
#include "identity.hpp"

namespace orvane::shell {

// ---- Calls on the "ipc" scheme ---------------------------------------------

// The names the page scripts share with the shell, the decoding of a call
// sent as a POST on the "ipc" scheme, the response written for its reply,
// and the invoke key.

// Names the page scripts use; the site's scripts use the same ones.
inline constexpr std::string_view kInternalsName = "__OV_INTERNALS__";
inline constexpr std::string_view kShellMarker = "__OV_SHELL_MARK__";
using config::kChannelFetchCommand;
inline constexpr std::string_view kLibraryGlobal = "__OV__";
inline constexpr std::string_view kHeaderPrefix = "Ov";
inline constexpr std::string_view kInvokeKeyHeader = "Ov-Invoke-Key";
inline constexpr std::string_view kCallbackHeader = "Ov-Callback";
inline constexpr std::string_view kErrorHeader = "Ov-Error";
inline constexpr std::string_view kResponseHeader = "Ov-Response";
inline constexpr std::string_view kChannelIdHeader = "Ov-Channel-Id";
inline constexpr std::string_view kInvokeKeyField = "__OV_INVOKE_KEY__";
using config::kAppScheme;
using config::kBridgeScheme;

// One decoded call, from either transport.
struct BridgeCall {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string caller_url;  // absolute URL as the URL module writes it
  BridgeBody body;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string invoke_key;
  std::uint64_t page = 0;  // the page load the call came from (0: none)
};

// A request on the "ipc" scheme as the engine hands it over.
struct SchemeRequest {
  std::string method;
  std::string path;                                          // the URI's path, still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  Bytes body;
};

// A reply that several holders read and none changes: the engine's
// response and the call record share it.
using SharedReply = std::shared_ptr<const BridgeReply>;
using SharedReplyFn = std::function<void(SharedReply)>;

// Bytes kept alive by their owner (a shared reply's text or bytes).
struct SharedBytes {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
};

// A response for the "ipc" scheme; headers in the order they are sent.
// The body is text or bytes, whichever the reply already holds, or a view
// into a shared reply, so that it reaches the engine without being copied.
struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::variant<std::string, Bytes, SharedBytes> body;

  std::string_view body_view() const;
};

// A request that is answered before any routing: OPTIONS, a refused
// method, or a request that cannot be decoded.
using EarlyAnswer = SchemeResponse;

// Decodes a POST; any other outcome is the response to send at once. A
// raw body is moved into the call.
std::expected<BridgeCall, EarlyAnswer> decode_scheme_request(SchemeRequest request);

// The 200 response for a routed call's reply; its body is moved over.
SchemeResponse reply_response(BridgeReply reply);
// The same for a shared reply; the body is a view that keeps it alive.
SchemeResponse reply_response(SharedReply reply);

// A plain-text response with the given status and text.
SchemeResponse text_response(int status, std::string text);

// True when every byte is visible ASCII or a tab.
bool visible_ascii(std::string_view text);

// A fresh 20-character key from the system's random source.
std::expected<std::string, std::string> make_invoke_key();

// ---- Routing ---------------------------------------------------------------

// Routing of bridge calls: the invoke-key check, the permission check,
// then a plugin command to its plugin or an application command to the
// application's handler. Runs on the main thread.

// The permission check as routing uses it: nullopt allows the call,
// otherwise the refusal text ("Command {} not allowed by ACL").
using PermissionCheck =
    std::function<std::optional<std::string>(const std::string& command, const std::string& window_label,
                                             const std::string& webview_label, const std::string& caller_url)>;

// The one handler of application commands (names without "plugin:").
// Returns false for names it does not serve.
using AppCommandHandler = std::function<bool(Invocation& call)>;

// Splits "plugin:<name>|<command>[|...]"; nullopt for other texts.
struct PluginCommand {
  std::string plugin;
  std::string command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view text);

// Writes the invoke-key mismatch line. The line names the mismatch but
// never either key: the run's key is a secret of the running process.
using MismatchReport = std::function<void(const std::string& line)>;

class Router {
 public:
  Router(std::string invoke_key, ShellHandle handle);

  const std::string& invoke_key() const { return invoke_key_; }
  const ShellHandle& handle() const { return handle_; }
  // The key of the page now shown (main thread): each page load has its
  // own, so a key seen by one page is worthless on the next. Empty: no
  // page may call.
  void set_invoke_key(std::string key) { invoke_key_ = std::move(key); }

  void set_permission_check(PermissionCheck check);
  void set_app_handler(AppCommandHandler handler);
  // Replaces the standard-error writer (tests).
  void set_mismatch_report(MismatchReport report);

  // Adds a plugin; false when a plugin of that name exists already.
  bool register_plugin(const std::string& name, PluginHandler handler);

  // Routes one call. `reply` is called exactly once, from any thread, or
  // never when the call's invoke key is not the current page's key.
  void route(BridgeCall call, ReplyFn reply);

 private:
  std::string invoke_key_;
  ShellHandle handle_;
  PermissionCheck check_;
  AppCommandHandler app_handler_;
  MismatchReport mismatch_report_;
  mutable std::mutex plugins_lock_;
  std::map<std::string, std::shared_ptr<const PluginHandler>> plugins_;
};

// ---- Fallback channel ------------------------------------------------------

// The fallback message transport: decoding of a message posted to the
// "ipc" script message handler, the reply scripts evaluated in the page,
// and the queue of parked large replies that the page collects with the
// channel fetch command.

// Replies parked for collection by one page. Every entry belongs to the
// page (document) it was parked for and to the caller whose call made it;
// when that page goes away its entries are dropped, so replies that nobody
// collects cannot pile up. Ids are drawn from the system's random source,
// so no page can guess another call's id.
class ParkedReplies {
 public:
  using Body = std::variant<std::string, Bytes>;  // JSON text or raw bytes

  // The page now shown; entries of every other page are dropped. 0 means
  // no page (the view is gone).
  void set_current_page(std::uint64_t page);

  // Parks a body for the call of `page` made from `caller_url`; answers the
  // id to collect it by, or nullopt (nothing kept) when `page` is no longer
  // the current page or no id could be drawn.
  std::optional<std::string> park(std::uint64_t page, std::string caller_url, Body body);

  // Removes and answers the entry with that id when it was parked for that
  // page and a caller of the same origin; an entry asked for by anyone
  // else stays.
  std::optional<Body> take(std::string_view id, std::uint64_t page, std::string_view caller_url);

  std::size_t size() const;

 private:
  struct Entry {
    std::uint64_t page;
    std::string caller;  // the origin of the caller
    Body body;
  };
  mutable std::mutex lock_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::uint64_t current_page_ = 0;
};

// The channel plugin's handler: serves "fetch" by the channel-id header,
// to the page and the caller whose call parked the reply.
PluginHandler make_channel_plugin(std::shared_ptr<ParkedReplies> parked);

// A posted message, decoded.
struct FallbackMessage {
  BridgeCall call;
  bool custom_protocol_blocked = false;
};

// Reads the message text; `page_url` is the view's current address. The
// error is written to the page's console by the caller.
std::expected<FallbackMessage, std::string> decode_fallback_message(std::string_view text, std::string_view page_url);

// "window.__OV_INTERNALS__.runCallback(<id>, <expression>)"
std::string run_callback_script(std::uint32_t id, std::string_view expression);

// "console.error(<text as a JSON string>)"
std::string console_error_script(std::string_view text);

// The script expression for a JSON text, or the JSON reader's message when
// the text is not JSON.
std::expected<std::string, std::string> value_expression(std::string_view json_text);

// The script that answers one message's reply. `call.page` is the page the
// message came from; large replies are parked for it and its caller.
std::string fallback_reply_script(const BridgeReply& reply, const BridgeCall& call, bool custom_protocol_blocked,
                                  ParkedReplies& parked);

// `script`, run only in the page load that `page_token` names: a reply
// evaluated after its page has gone does nothing in the next one.
std::string page_script(std::string_view page_token, std::string_view script);

// ---- Call record -----------------------------------------------------------

// Calls that reached the program on the primary transport, kept so that a
// call runs at most once. When a page's fetch fails after its request had
// already reached the program (the page was navigating away, the response
// was lost), the page sends the same call again as a message, with the
// same callback ids. Such a resend is not run again: it receives the first
// run's reply, at once when the call has finished, or when it finishes.

class CallLedger {
 public:
  // Only calls that carry the current page's key are recorded: a call with
  // another key is never answered, so it has no reply to wait for.
  explicit CallLedger(std::string invoke_key) : invoke_key_(std::move(invoke_key)) {}
  // The key of the page now shown (main thread, as the calls arrive).
  void set_invoke_key(std::string invoke_key) { invoke_key_ = std::move(invoke_key); }

  // Replies at most this large are kept after their call has finished, for
  // a resend that comes late, up to kKeptBytes in all; the oldest go first.
  static constexpr std::size_t kKeptReplyBytes = 1 << 20;
  static constexpr std::size_t kKeptBytes = 16 << 20;
  // Calls remembered at most; the oldest go first (a forgotten call's
  // resend would run again).
  static constexpr std::size_t kRemembered = 4096;

  // Records a call that arrived on the primary transport from `page` and
  // answers the reply function to route it with: it keeps the reply (one
  // shared copy, which `reply` receives too), hands it to resends that
  // wait for it, then calls `reply`. The ledger must outlive the functions
  // it answers.
  ReplyFn primary(std::uint64_t page, const BridgeCall& call, SharedReplyFn reply);

  // A call that arrived by message. When it is a resend of a recorded call
  // (same callback ids, command and key), `reply` receives the first run's
  // reply and the answer is true: the caller must not route it. When that
  // reply was not kept, `reply` receives a failure that says so. False: a
  // new call, to be routed as usual.
  bool resent(const BridgeCall& call, ReplyFn reply);

  // The page now shown. Calls of the page shown before it are kept (a
  // resend from a page being replaced may arrive late); older ones go.
  void set_current_page(std::uint64_t page);

  std::size_t size() const;

 private:
  struct Entry {
    std::uint64_t serial = 0;  // tells calls with the same ids apart
    std::uint64_t page = 0;
    std::string command;
    bool finished = false;
    SharedReply reply;  // kept reply of a finished call
    std::size_t kept_bytes = 0;
    std::vector<ReplyFn> waiting;  // resends that wait for the reply
  };
  using Ids = std::pair<std::uint32_t, std::uint32_t>;

  void finish(Ids ids, std::uint64_t serial, const SharedReply& reply);
  Entry* find(const std::pair<Ids, std::uint64_t>& item);
  void drop_reply(Entry& entry);
  void trim();

  std::string invoke_key_;
  mutable std::mutex lock_;
  std::map<Ids, Entry> entries_;
  std::deque<std::pair<Ids, std::uint64_t>> arrivals_;  // ids and serial, oldest first
  std::uint64_t next_serial_ = 1;
  std::uint64_t current_page_ = 0;
  std::uint64_t previous_page_ = 0;
  std::size_t kept_total_ = 0;
};

}  // namespace orvane::shell
