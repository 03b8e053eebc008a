#include "body_reader.hpp"

#include <algorithm>

namespace orvane::shell::webkit {
namespace {

// The most read in one step; room for it is opened at the end of the
// buffer just before, so the fresh memory is still in cache when filled.
constexpr std::size_t kReadStep = std::size_t{1} << 20;
// The first step when the body's length is not announced. Opening room
// zero-fills it, and most calls carry a few bytes of JSON: a full step
// would cost more than the call itself.
constexpr std::size_t kFirstStep = std::size_t{1} << 10;

struct BodyRead {
  GInputStream* stream;
  Bytes body;
  std::size_t filled = 0;
  BodyDone done;

  ~BodyRead() { g_object_unref(stream); }
};

// Makes room for the next read at the end of the buffer; answers its size.
// Room set aside is used first; beyond it the steps grow with what has
// been read, up to kReadStep.
std::size_t open_room(BodyRead& read) {
  Bytes& body = read.body;
  std::size_t room = body.capacity() > read.filled ? body.capacity() - read.filled : std::max(kFirstStep, read.filled);
  room = std::min(room, kReadStep);
  body.resize(read.filled + room);
  return room;
}

void finish(BodyRead* read, std::expected<Bytes, std::string> outcome) {
  BodyDone done = std::move(read->done);
  delete read;
  done(std::move(outcome));
}

// Keeps what a read brought; answers false once the stream has ended.
bool took(BodyRead& read, gssize n) {
  read.filled += static_cast<std::size_t>(std::max<gssize>(n, 0));
  read.body.resize(read.filled);
  return n > 0;
}

void read_next(BodyRead* read);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0) {
    std::string text = error ? error->message : "could not read the request body";
    if (error) g_error_free(error);
    finish(read, std::unexpected(std::move(text)));
    return;
  }
  if (took(*read, n)) {
    read_next(read);
    return;
  }
  finish(read, std::move(read->body));
}

void read_next(BodyRead* read) {
  std::size_t room = open_room(*read);
  g_input_stream_read_async(read->stream, read->body.data() + read->filled, room, G_PRIORITY_DEFAULT, nullptr, on_read,
                            read);
}

}  // namespace

std::size_t announced_length(const char* value) {
  constexpr guint64 kMostSetAside = guint64{1} << 32;
  if (!value || !g_ascii_isdigit(*value)) return 0;
  char* end = nullptr;
  guint64 n = g_ascii_strtoull(value, &end, 10);
  if (*end != '\0' || n > kMostSetAside) return 0;
  return static_cast<std::size_t>(n);
}

void read_body(GInputStream* stream, std::size_t expected, BodyDone done) {
  auto* read = new BodyRead{G_INPUT_STREAM(g_object_ref(stream)), {}, 0, std::move(done)};
  // One byte more than announced, so that reading the end of the stream
  // finds room without growing (and copying) the full buffer.
  if (expected > 0) read->body.reserve(expected + 1);
  if (G_IS_POLLABLE_INPUT_STREAM(stream) && g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream))) {
    for (;;) {
      std::size_t room = open_room(*read);
      GError* error = nullptr;
      gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(stream),
                                                          read->body.data() + read->filled, room, nullptr, &error);
      if (took(*read, n)) continue;
      if (n == 0) {
        finish(read, std::move(read->body));
        return;
      }
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        std::string text = error->message;
        g_error_free(error);
        finish(read, std::unexpected(std::move(text)));
        return;
      }
      g_error_free(error);
      break;
    }
  }
  read_next(read);
}

}  // namespace orvane::shell::webkit
