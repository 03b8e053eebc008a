// The embedded start-page table: stored Brotli streams, decompressed on
// every lookup, and the CSP hashes of its pages.
#include <brotli/decode.h>

#include <algorithm>

#include "config.hpp"
#include "embedded.hpp"

namespace orvane::config {

namespace {

// Limit for one decompressed file; the start page's files are a few KB.
constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

// The whole stream is given as input at once and output is drawn in 16384-byte chunks for as long
// as the decoder asks for more room; a truncated stream ends the loop with a result other than
// success, so it gives nullopt.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  // Without a decoder state there is nothing to decompress with, so the lookup gets nullopt.
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[16384];
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  BrotliDecoderResult result;
  do {
    std::uint8_t* next_out = chunk;
    std::size_t avail_out = sizeof chunk;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // next_out has moved past the last byte written, so exactly this call's output is appended.
    out.insert(out.end(), chunk, next_out);
    // Checked after appending, so the buffer can briefly pass the limit by up to one chunk before
    // the error ends the loop and it is discarded.
    if (out.size() > kMaxFileSize) result = BROTLI_DECODER_RESULT_ERROR;
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the end of the stream count as a broken stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

}  // namespace

StartPageAssets::StartPageAssets(std::vector<File> files, std::vector<CspHash> every_page,
                                 std::map<std::string, std::vector<CspHash>, std::less<>> per_page)
    : files_(std::move(files)), every_page_(std::move(every_page)), per_page_(std::move(per_page)) {
  // Sorted so that lookup can binary-search by key.
  std::sort(files_.begin(), files_.end(), [](const File& a, const File& b) { return a.key < b.key; });
}

// Copies each embedded file's compressed bytes into owned storage, groups the per-page script
// hashes by page, and gives the shared hash to every page.
StartPageAssets StartPageAssets::embedded() {
  std::vector<File> files;
  for (std::size_t i = 0; i < embedded::kStartPageFileCount; ++i) {
    const auto& e = embedded::kStartPageFiles[i];
    files.push_back({e.name, std::vector<std::uint8_t>(e.data, e.data + e.size)});
  }
  std::map<std::string, std::vector<CspHash>, std::less<>> per_page;
  for (std::size_t i = 0; i < embedded::kPageScriptHashCount; ++i) {
    const auto& e = embedded::kPageScriptHashes[i];
    // operator[] makes a page's entry on its first hash; later hashes for the same page are
    // appended.
    per_page[e.page].push_back(CspHash{HashKind::script, e.hash});
  }
  return StartPageAssets(std::move(files), {CspHash{HashKind::script, embedded::kSharedScriptHash}},
                         std::move(per_page));
}

std::optional<std::vector<std::uint8_t>> StartPageAssets::lookup(std::string_view key) const {
  auto it =
      std::lower_bound(files_.begin(), files_.end(), key, [](const File& f, std::string_view k) { return f.key < k; });
  // lower_bound returns the first key not less than `key`, so equality must be checked.
  if (it == files_.end() || it->key != key) return std::nullopt;
  // Nothing is cached: each lookup decompresses the stream in full.
  return decompress(it->brotli);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> StartPageAssets::entries() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  // The views and spans point into files_; they stay valid only while this object lives unchanged.
  for (const auto& f : files_) out.emplace_back(f.key, std::span<const std::uint8_t>(f.brotli));
  return out;
}

std::vector<CspHash> StartPageAssets::page_hashes(std::string_view page_key) const {
  std::vector<CspHash> out = every_page_;
  // An unknown page gets only the shared hashes.
  if (auto it = per_page_.find(page_key); it != per_page_.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

}  // namespace orvane::config
