#include "body_reader.hpp"

#include <algorithm>
#include <memory>

#include "gobject_ptr.hpp"

namespace orvane::shell::webkit {
namespace {

// The most read in one step; room for it is opened at the end of the
// buffer just before, so the fresh memory is still in cache when filled.
constexpr std::size_t kReadStep = std::size_t{1} << 20;
// The first step of a body read in pieces whose length is not announced.
constexpr std::size_t kFirstStep = std::size_t{64} << 10;
// A body whose length is not announced (the engine announces none) is read
// first into this much room that each reading thread keeps: most calls
// carry a few bytes of JSON, and a fresh zero-filled buffer of a full step
// for each would cost more than the call. What fits is copied out once, at
// its size. One byte more than a step, so a body of exactly a step's size
// is found to end there.
constexpr std::size_t kScratch = kReadStep + 1;

struct BodyRead {
  base::GObjectPtr<GInputStream> stream;
  Bytes body;
  std::size_t filled = 0;
  BodyDone done;
};

// Answers the room left at the end of the buffer for the next read, making
// some once the buffer is full: room set aside is used first; beyond it the
// steps grow with what has been read, up to kReadStep. Room is made (and
// zero-filled) once, however many reads it takes to fill it.
std::size_t open_room(BodyRead& read) {
  Bytes& body = read.body;
  if (read.filled == body.size()) {
    std::size_t room =
        body.capacity() > read.filled ? body.capacity() - read.filled : std::max(kFirstStep, read.filled);
    body.resize(read.filled + std::min(room, kReadStep));
  }
  return body.size() - read.filled;
}

// The body read so far, at its size.
Bytes taken(BodyRead& read) {
  read.body.resize(read.filled);
  return std::move(read.body);
}

void finish(BodyRead* read, std::expected<Bytes, std::string> outcome) {
  BodyDone done = std::move(read->done);
  delete read;
  done(std::move(outcome));
}

// Keeps what a read brought; answers false once the stream has ended.
bool took(BodyRead& read, gssize n) {
  read.filled += static_cast<std::size_t>(std::max<gssize>(n, 0));
  return n > 0;
}

void read_next(BodyRead* read);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  g_autoptr(GError) error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0) {
    std::string text = error ? error->message : "could not read the request body";
    finish(read, std::unexpected(std::move(text)));
    return;
  }
  if (took(*read, n)) {
    read_next(read);
    return;
  }
  finish(read, taken(*read));
}

void read_next(BodyRead* read) {
  std::size_t room = open_room(*read);
  g_input_stream_read_async(read->stream.get(), read->body.data() + read->filled, room, G_PRIORITY_DEFAULT, nullptr,
                            on_read, read);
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

namespace {

enum class FirstRead { finished, go_on };

// Reads a body of unknown length from a pollable stream into the thread's
// scratch room for as long as it gives without blocking. A body that ends
// within it is handed on (finished); otherwise what was read is moved to
// the body's own buffer (go_on).
FirstRead read_into_scratch(BodyRead* read, GPollableInputStream* stream) {
  thread_local const std::unique_ptr<std::uint8_t[]> scratch = std::make_unique_for_overwrite<std::uint8_t[]>(kScratch);
  std::size_t have = 0;
  while (have < kScratch) {
    g_autoptr(GError) error = nullptr;
    gssize n = g_pollable_input_stream_read_nonblocking(stream, scratch.get() + have, kScratch - have, nullptr, &error);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      finish(read, Bytes(scratch.get(), scratch.get() + have));
      return FirstRead::finished;
    }
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      finish(read, std::unexpected(std::string(error->message)));
      return FirstRead::finished;
    }
    break;
  }
  // A body that goes on past the scratch room goes on growing, from twice
  // its size.
  if (have == kScratch) read->body.reserve(2 * kScratch);
  read->body.assign(scratch.get(), scratch.get() + have);
  read->filled = have;
  return FirstRead::go_on;
}

}  // namespace

void read_body(GInputStream* stream, std::size_t expected, BodyDone done) {
  auto* read =
      new BodyRead{base::GObjectPtr<GInputStream>(G_INPUT_STREAM(g_object_ref(stream))), {}, 0, std::move(done)};
  // One byte more than announced, so that reading the end of the stream
  // finds room without growing (and copying) the full buffer.
  if (expected > 0) read->body.reserve(expected + 1);
  if (G_IS_POLLABLE_INPUT_STREAM(stream) && g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream))) {
    if (expected == 0 && read_into_scratch(read, G_POLLABLE_INPUT_STREAM(stream)) == FirstRead::finished) return;
    for (;;) {
      std::size_t room = open_room(*read);
      g_autoptr(GError) error = nullptr;
      gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(stream),
                                                          read->body.data() + read->filled, room, nullptr, &error);
      if (took(*read, n)) continue;
      if (n == 0) {
        finish(read, taken(*read));
        return;
      }
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        finish(read, std::unexpected(std::string(error->message)));
        return;
      }
      break;
    }
  }
  read_next(read);
}

}  // namespace orvane::shell::webkit
