// Reading of a request body into one buffer: from memory at once, from a
// pipe that delivers it in pieces, with and without an announced length.
#include "body_reader.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "main_loop.hpp"

namespace orvane::shell::webkit {
namespace {

Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 31 + i / 251) % 256);
  return out;
}

// Runs the default main context until `done` has been called.
std::expected<Bytes, std::string> read_all(GInputStream* stream, std::size_t announced) {
  std::optional<std::expected<Bytes, std::string>> outcome;
  read_body(stream, announced, [&](std::expected<Bytes, std::string> got) { outcome = std::move(got); });
  if (!ov_test::pump_until([&] { return outcome.has_value(); }, std::chrono::seconds(30)))
    return std::unexpected("the read never finished");
  return std::move(*outcome);
}

enum class Source { memory, pipe_in_pieces };

struct Case {
  const char* name;
  Source source;
  std::size_t size;
  std::size_t announced;  // 0: none
};

class BodyReader : public ::testing::TestWithParam<Case> {};

TEST_P(BodyReader, TheWholeBodyArrivesInOrder) {
  const Case& c = GetParam();
  const Bytes data = pattern(c.size);
  GInputStream* stream = nullptr;
  std::thread writer;
  if (c.source == Source::memory) {
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  } else {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    stream = g_unix_input_stream_new(fds[0], TRUE);
    // Pieces of uneven size with pauses, as a body sent without a length
    // arrives chunk by chunk.
    writer = std::thread([fd = fds[1], &data] {
      std::size_t done = 0, piece = 1;
      while (done < data.size()) {
        std::size_t n = std::min(piece, data.size() - done);
        ssize_t w = write(fd, data.data() + done, n);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
        piece = piece * 7 % 200003 + 1;
        if (done % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      close(fd);
    });
  }
  auto got = read_all(stream, c.announced);
  if (writer.joinable()) writer.join();
  g_object_unref(stream);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), data.size());
  EXPECT_TRUE(*got == data) << "the bytes differ";
  // An honest announced length sets the buffer aside once: no growth.
  if (c.announced == c.size && c.size > 0) {
    EXPECT_LE(got->capacity(), c.size + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyReader,
    ::testing::Values(
        Case{"EmptyFromMemory", Source::memory, 0, 0}, Case{"OneByteAnnounced", Source::memory, 1, 1},
        Case{"LargeFromMemoryAnnounced", Source::memory, (std::size_t{9} << 20) + 7, (std::size_t{9} << 20) + 7},
        Case{"LargeFromMemoryUnannounced", Source::memory, (std::size_t{9} << 20) + 7, 0},
        Case{"OneMiBUnannounced", Source::memory, std::size_t{1} << 20, 0},
        Case{"OneMiBAndOneByteUnannounced", Source::memory, (std::size_t{1} << 20) + 1, 0},
        Case{"OneMiBAndTwoBytesUnannounced", Source::memory, (std::size_t{1} << 20) + 2, 0},
        Case{"AnnouncedTooLarge", Source::memory, 1000, std::size_t{1} << 20},
        Case{"AnnouncedTooSmall", Source::memory, (std::size_t{3} << 20) + 1, 10},
        Case{"EmptyFromPipe", Source::pipe_in_pieces, 0, 0},
        Case{"PiecesUnannounced", Source::pipe_in_pieces, (std::size_t{3} << 20) + 5, 0},
        Case{"PiecesAnnounced", Source::pipe_in_pieces, (std::size_t{3} << 20) + 5, (std::size_t{3} << 20) + 5}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Most calls carry a few bytes of JSON and the engine announces no length:
// such a body must not cost a large zero-filled buffer.
TEST(BodyReaderCost, ASmallBodyWithoutALengthSetsAsideLittleMoreThanItsSize) {
  const std::string json = R"({"path":"/a"})";
  GBytes* bytes = g_bytes_new(json.data(), json.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  auto got = read_all(stream, 0);
  g_object_unref(stream);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(std::string(got->begin(), got->end()), json);
  EXPECT_LE(got->capacity(), 4096u);
}

TEST(BodyReaderErrors, AFailingStreamIsReportedNotHandedOnAsABody) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  // Reading the write end fails.
  GInputStream* stream = g_unix_input_stream_new(fds[1], TRUE);
  auto got = read_all(stream, 0);
  g_object_unref(stream);
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().empty());
  EXPECT_NE(got.error(), "the read never finished");
}

TEST(BodyReaderErrors, AnnouncedLengthIsAHintOnlyWhenItIsADecimalNumber) {
  EXPECT_EQ(announced_length("12345"), 12345u);
  EXPECT_EQ(announced_length("0"), 0u);
  for (const char* bad : {"", "-1", "+5", " 5", "5 ", "1x", "0x10", "99999999999999999999", "4294967297"})
    EXPECT_EQ(announced_length(bad), 0u) << bad;
  EXPECT_EQ(announced_length(nullptr), 0u);
}

}  // namespace
}  // namespace orvane::shell::webkit
