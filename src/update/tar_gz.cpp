/*
 * Inflates a gzip stream held in memory and walks the tar headers inside it. next skips what is
 * left of the previous entry, reads 512-byte header blocks, and folds GNU long-name and PAX path
 * records into the entry that follows them; read_data then streams that entry's data. The two
 * share the pending and data_left counts in Impl, and a failed inflate turns ok off for good, so
 * every later call fails.
 */
#include "tar_gz.hpp"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace orvane::update {

struct TarGzReader::Impl {
  z_stream zs{};
  bool ok = false;
  bool finished = false;
  std::uint64_t pending = 0;  // data bytes (padded) of the current entry not yet consumed
  // Unpadded data bytes still to hand to read_data; pending holds the same bytes plus the padding
  // up to the next 512-byte block.
  std::uint64_t data_left = 0;

  // Reads exactly `n` bytes of the decompressed stream.
  bool read(std::uint8_t* out, std::size_t n) {
    if (!ok) return false;
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(n);
    while (zs.avail_out > 0) {
      if (finished) return false;
      // Any result but Z_OK or Z_STREAM_END, including Z_BUF_ERROR when the input runs out early,
      // turns ok off; after the stream's end, a request still short of bytes fails.
      const int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        finished = true;
        continue;
      }
      if (rc != Z_OK) {
        ok = false;
        return false;
      }
    }
    return true;
  }

  bool skip(std::uint64_t n) {
    std::uint8_t buffer[8192];
    while (n > 0) {
      const std::size_t step = n < sizeof buffer ? static_cast<std::size_t>(n) : sizeof buffer;
      if (!read(buffer, step)) return false;
      n -= step;
    }
    return true;
  }
};

namespace {

// Rounds up to whole 512-byte blocks: 700 gives 1024, 512 stays 512, 0 stays 0.
constexpr std::uint64_t padded(std::uint64_t n) { return (n + 511) / 512 * 512; }

// An octal field (or GNU base-256 for large values).
std::optional<std::uint64_t> number_field(const std::uint8_t* p, std::size_t len) {
  // A set top bit marks base-256: the other seven bits and each later byte are shifted in, and a
  // value that would pass 64 bits is refused.
  if (len > 0 && (p[0] & 0x80) != 0) {
    std::uint64_t v = p[0] & 0x7F;
    for (std::size_t i = 1; i < len; ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | p[i];
    }
    return v;
  }
  // Octal text may have leading and trailing spaces or NULs but nothing else; "0000644\0" gives
  // 420, and an all-blank field gives nullopt.
  std::size_t i = 0;
  while (i < len && (p[i] == ' ' || p[i] == '\0')) ++i;
  if (i == len) return std::nullopt;
  std::uint64_t v = 0;
  for (; i < len && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + (p[i] - '0');
  }
  for (; i < len; ++i)
    if (p[i] != ' ' && p[i] != '\0') return std::nullopt;
  return v;
}

std::string text_field(const std::uint8_t* p, std::size_t len) {
  std::size_t n = 0;
  while (n < len && p[n] != '\0') ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

bool checksum_ok(const std::uint8_t* h) {
  const auto stored = number_field(h + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  // The checksum field itself counts as eight spaces.
  for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum == *stored;
}

// The "path" record of PAX extended header data, if any.
std::optional<std::string> pax_path(const std::string& data) {
  std::optional<std::string> path;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t space = data.find(' ', pos);
    if (space == std::string::npos) break;
    std::size_t length = 0;
    for (std::size_t i = pos; i < space; ++i) {
      if (data[i] < '0' || data[i] > '9') return path;
      length = length * 10 + static_cast<std::size_t>(data[i] - '0');
    }
    // Each record is "<length> key=value\n", the length covering the whole record: for "15
    // path=a/b/cd\n" at pos 0, space is 2, so the record starts at 3 with length 11.
    if (length == 0 || pos + length > data.size()) break;
    const std::string record = data.substr(space + 1, pos + length - space - 2);  // without the final "\n"
    if (record.starts_with("path=")) path = record.substr(5);
    pos += length;
  }
  return path;
}

}  // namespace

TarGzReader::TarGzReader(std::span<const std::uint8_t> gzip_bytes) : impl_(std::make_unique<Impl>()) {
  impl_->zs.next_in = const_cast<Bytef*>(gzip_bytes.data());
  impl_->zs.avail_in = static_cast<uInt>(gzip_bytes.size());
  // Window bits 15 + 16 make zlib accept only a gzip wrapper; input over UINT32_MAX cannot fit
  // avail_in, so the reader starts failed.
  impl_->ok = gzip_bytes.size() <= UINT32_MAX && inflateInit2(&impl_->zs, 15 + 16) == Z_OK;
}

TarGzReader::~TarGzReader() { inflateEnd(&impl_->zs); }

std::optional<TarEntry> TarGzReader::next() {
  Impl& s = *impl_;
  if (!s.skip(s.pending)) return std::nullopt;
  s.pending = 0;
  s.data_left = 0;
  std::optional<std::string> long_name, pax;
  for (;;) {
    std::uint8_t h[512];
    if (!s.read(h, sizeof h)) return std::nullopt;
    bool zero = true;
    for (std::uint8_t b : h) zero = zero && b == 0;
    // An all-zero block or a bad checksum ends the archive.
    if (zero || !checksum_ok(h)) return std::nullopt;
    const auto size = number_field(h + 124, 12);
    if (!size) return std::nullopt;
    const char type = static_cast<char>(h[156]);
    if (type == 'L' || type == 'x' || type == 'g') {
      if (*size > (std::uint64_t{1} << 20)) return std::nullopt;
      std::string data(static_cast<std::size_t>(*size), '\0');
      if (!s.read(reinterpret_cast<std::uint8_t*>(data.data()), data.size()) || !s.skip(padded(*size) - *size))
        return std::nullopt;
      // Metadata entries affect only the next real entry; 'g' records are read and dropped.
      if (type == 'L')
        long_name = data.substr(0, data.find('\0'));
      else if (type == 'x') {
        if (auto p = pax_path(data)) pax = std::move(p);
      }
      continue;
    }
    TarEntry entry;
    entry.type = type;
    entry.size = *size;
    entry.mode = static_cast<std::uint32_t>(number_field(h + 100, 8).value_or(0));
    if (auto mtime = number_field(h + 136, 12)) entry.mtime = static_cast<std::int64_t>(*mtime);
    if (long_name) {
      entry.path = *long_name;
    } else if (pax) {
      entry.path = *pax;
    } else {
      entry.path = text_field(h, 100);
      // Only a POSIX ustar header has a name prefix; the old GNU header
      // ("ustar " magic) keeps other fields in that place.
      if (std::memcmp(h + 257, "ustar\0", 6) == 0) {
        const std::string prefix = text_field(h + 345, 155);
        if (!prefix.empty()) entry.path = prefix + "/" + entry.path;
      }
    }
    s.pending = padded(*size);
    s.data_left = *size;
    return entry;
  }
}

bool TarGzReader::read_data(const std::function<bool(std::span<const std::uint8_t>)>& sink) {
  Impl& s = *impl_;
  std::vector<std::uint8_t> buffer(64 * 1024);
  while (s.data_left > 0) {
    const std::size_t step = s.data_left < buffer.size() ? static_cast<std::size_t>(s.data_left) : buffer.size();
    if (!s.read(buffer.data(), step)) return false;
    s.data_left -= step;
    // Both counts drop together, so next skips only the unread rest and the padding, also after a
    // sink refuses a piece.
    s.pending -= step;
    if (!sink(std::span<const std::uint8_t>(buffer.data(), step))) return false;
  }
  return true;
}

}  // namespace orvane::update
