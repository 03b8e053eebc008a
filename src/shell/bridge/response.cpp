// Responses of the "ipc" scheme and the run's invoke key.
#include <sys/random.h>

#include <cerrno>

#include "bridge/names.hpp"
#include "bridge/scheme.hpp"
#include "bridge/text_codes.hpp"
#include "json.hpp"
#include "text.hpp"

namespace orvane::shell {

namespace {

// Reads the reply's bytes as characters without copying, for a SharedBytes view.
std::string_view view_of(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The headers of a reply of `kind`.
std::vector<std::pair<std::string, std::string>> reply_headers(BridgeReply::Kind kind) {
  // A result of either kind is marked "ok"; a failure falls out of the switch to the JSON "error"
  // headers below.
  switch (kind) {
    case BridgeReply::Kind::json_text:
      return {{"Content-Type", "application/json"}, {std::string(kResponseHeader), "ok"}};
    case BridgeReply::Kind::raw:
      return {{"Content-Type", "application/octet-stream"}, {std::string(kResponseHeader), "ok"}};
    case BridgeReply::Kind::failure:
      break;
  }
  return {{"Content-Type", "application/json"}, {std::string(kResponseHeader), "error"}};
}

}  // namespace

SchemeResponse reply_response(BridgeReply reply) {
  SchemeResponse r;
  r.headers = reply_headers(reply.kind);
  switch (reply.kind) {
    case BridgeReply::Kind::json_text:
      r.body = std::move(reply.text);
      break;
    case BridgeReply::Kind::raw:
      r.body = std::move(reply.raw);
      break;
    case BridgeReply::Kind::failure:
      // The failure's JSON value is written as JSON text, so the body is always JSON for an
      // "error" response.
      r.body = base::json_text(reply.error);
      break;
  }
  return r;
}

// Unlike the overload above, the body is not moved out: several responses may share one reply.
SchemeResponse reply_response(SharedReply reply) {
  SchemeResponse r;
  r.headers = reply_headers(reply->kind);
  switch (reply->kind) {
    case BridgeReply::Kind::json_text:
      // The shared_ptr to the reply becomes the view's owner, so the text it points into outlives
      // the response for as long as the engine holds it.
      r.body = SharedBytes{reply, reply->text};
      break;
    case BridgeReply::Kind::raw:
      r.body = SharedBytes{reply, view_of(reply->raw)};
      break;
    case BridgeReply::Kind::failure:
      r.body = base::json_text(reply->error);
      break;
  }
  return r;
}

// Each four bytes, read big-endian, become five alphabet characters, most significant first.
// Trailing bytes that do not fill a group are skipped, so 16 bytes give 20 characters and 6 bytes
// give only 5.
std::string z85_encode(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Fills the group from its end: a value of 85 gives digits 0,0,0,1,0, and zero gives the first
    // character five times.
    for (int k = 4; k >= 0; --k) {
      group[k] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::expected<std::string, std::string> make_invoke_key() {
  std::uint8_t bytes[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so it is called again for the rest until all 16
  // are filled.
  while (got < sizeof bytes) {
    // getrandom without flags waits until the kernel's pool is ready.
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      // An interrupted call has read nothing and is simply retried; any other error ends key
      // creation with the system's text.
      if (errno == EINTR) continue;
      return std::unexpected(base::system_error_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return z85_encode(bytes, sizeof bytes);
}

}  // namespace orvane::shell
