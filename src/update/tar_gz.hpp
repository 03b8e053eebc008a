// Reads a gzip-compressed tar archive from memory, entry by entry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace orvane::update {

struct TarEntry {
  std::string path;        // GNU long name, else PAX path, else prefix/name
  char type = '0';         // tar type flag
  std::uint64_t size = 0;  // bytes of data
  std::uint32_t mode = 0;
  std::optional<std::int64_t> mtime;  // when the header holds a readable one
  bool regular() const { return type == '0' || type == '\0' || type == '7'; }
};

class TarGzReader {
 public:
  explicit TarGzReader(std::span<const std::uint8_t> gzip_bytes);
  ~TarGzReader();
  TarGzReader(const TarGzReader&) = delete;
  TarGzReader& operator=(const TarGzReader&) = delete;

  // The next file entry; nullopt at the end of the archive or at the first
  // read or decompression error. The previous entry's data is skipped.
  std::optional<TarEntry> next();

  // Streams the current entry's data to `sink` in pieces; false when the
  // data could not be read whole or the sink refused a piece.
  bool read_data(const std::function<bool(std::span<const std::uint8_t>)>& sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::update
