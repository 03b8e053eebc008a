// The write commands' options header, body and file writing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <map>

#include "fs/internal.hpp"
#include "json.hpp"
#include "path/path.hpp"
#include "text.hpp"

namespace orvane::shell::fs {
namespace {

// " at line L column C" for the byte at `offset`, the column counted from 0
// as the write options' messages count it.
std::string line_column(std::string_view text, std::size_t offset) { return base::position_text(text, offset, 0); }

// Iterates over the header text and counts how far the JSON reader got, so
// that messages can name a line and a column.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  // With a non-null `count`, every step forward adds one to it, so once parsing stops `*count` is
  // the number of bytes the reader has stepped past; the end iterator is built with nullptr and
  // counts nothing.
  CountingIterator(const char* p, std::size_t* count) : p_(p), count_(count) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (count_) ++*count_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  // Only the position is compared, not the counter, so the counting iterator still equals the
  // non-counting end iterator once it reaches the end of the text.
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  std::size_t* count_ = nullptr;
};

// Reads one flat JSON object: its members' values, refusing a member
// named twice and nesting deeper than the shared bound.
class MemberReader : public nlohmann::json_sax<json> {
 public:
  // The reader keeps a reference to `text` and a pointer to the counter that the iterator
  // advances, so both must outlive it; `*consumed` is read at each event to record where a value
  // ended.
  explicit MemberReader(const std::string& text, const std::size_t* consumed) : text_(text), consumed_(consumed) {}

  // Keyed by member name, so members come back in name order rather than text order; the number is
  // the byte count consumed when the value, or its opening bracket, was reported.
  std::map<std::string, std::pair<json, std::size_t>> members;  // value and where it ended
  std::string error;
  bool top_is_object = false;
  json top_value;  // the top-level value when it is not an object

  bool null() override { return value(json(nullptr)); }
  bool boolean(bool v) override { return value(json(v)); }
  bool number_integer(number_integer_t v) override { return value(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(json(v)); }
  bool string(string_t& v) override { return value(json(v)); }
  bool binary(binary_t&) override { return value(json(nullptr)); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // Only keys of the top-level object, at depth 1, are checked and remembered; keys inside nested
  // values are ignored. A key seen twice stops the parse with "duplicate field".
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    if (members.contains(k)) return fail("duplicate field `" + k + "`");
    key_ = k;
    return true;
  }
  // The library's message carries its own line and column, so only the text after the ": " that
  // follows "column" is kept and this reader's position is appended; without such a colon the
  // whole message is used.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <description>"
    auto colon = what.find(": ", what.find("column"));
    std::string description = colon == std::string::npos ? what : what.substr(colon + 2);
    error = description + position();
    return false;
  }

  std::string position() const { return line_column(text_, *consumed_); }

  bool fail(const std::string& message) {
    error = message + position();
    return false;
  }

 private:
  // A scalar at depth 0 becomes `top_value`, one at depth 1 is stored under the last key, and
  // deeper values are dropped because only top-level members are used.
  bool value(json v) {
    if (depth_ == 0) {
      top_value = std::move(v);
    } else if (depth_ == 1) {
      members[key_] = {std::move(v), *consumed_};
    }
    return true;
  }
  // A nested object or array at depth 1 is stored as an empty container of its kind, and its
  // contents are never added. Depth is raised before the bound is checked, so the opening that
  // would go past kMaxJsonDepth fails.
  bool open(json kind) {
    if (depth_ == 0) {
      top_is_object = kind.is_object();
      if (!top_is_object) top_value = kind;
    } else if (depth_ == 1) {
      members[key_] = {kind, *consumed_};
    }
    if (++depth_ > base::kMaxJsonDepth) return fail("recursion limit exceeded");
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  const std::string& text_;
  const std::size_t* consumed_;
  int depth_ = 0;
  std::string key_;
};

}  // namespace

// Returns default options for an absent, blank, "null" or "undefined" header. Otherwise the header
// must be one JSON object; known members are applied and unknown members are ignored.
std::expected<WriteOptions, std::string> parse_write_options(const std::optional<std::string>& header) {
  WriteOptions options;
  if (!header) return options;
  // The header goes through base::lossy_utf8 and is trimmed of ASCII white space before any check,
  // so every refusal quotes this cleaned text.
  const std::string text(base::trim(base::lossy_utf8(*header), base::kAsciiWhiteSpace));
  if (text.empty() || text == "null" || text == "undefined") return options;
  auto refuse = [&](const std::string& why) -> std::unexpected<std::string> {
    return std::unexpected("invalid write file options " + text + ": " + why);
  };

  std::size_t consumed = 0;
  MemberReader reader(text, &consumed);
  // Both iterators point into `text`, but only `first` counts, so `consumed` tracks how far the
  // parser has read for the reader's positions.
  CountingIterator first(text.data(), &consumed);
  CountingIterator last(text.data() + text.size(), nullptr);
  bool ok = json::sax_parse(first, last, &reader);
  if (!ok) return refuse(reader.error);
  // The reader stops at a NUL byte between tokens: what follows is trailing.
  if (auto nul = text.find('\0'); nul != std::string::npos)
    return refuse("trailing characters" + line_column(text, nul + 1));
  // A top-level array or scalar is refused with its type, positioned at the end of the text.
  if (!reader.top_is_object)
    return refuse(args::invalid_type(reader.top_value, "a map") + line_column(text, text.size()));

  // Members are visited in name order, so when several are invalid the refusal names the
  // alphabetically first, e.g. "append" before "mode".
  for (const auto& [key, entry] : reader.members) {
    const auto& [value, end] = entry;
    auto where = line_column(text, end);
    // The three flags share one reader; the conditional expression picks which field receives the
    // value.
    if (key == "append" || key == "create" || key == "createNew") {
      auto flag = args::as_bool(value);
      if (!flag) return refuse(flag.error() + where);
      (key == "append" ? options.append : key == "create" ? options.create : options.create_new) = *flag;
    } else if (key == "mode" && !value.is_null()) {
      auto mode = args::as_u32(value);
      if (!mode) return refuse(mode.error() + where);
      options.mode = *mode;
    } else if (key == "baseDir" && !value.is_null()) {
      auto code = path_ops::as_base_code(value);
      if (!code) return refuse(code.error() + where);
      options.base_code = *code;
    }
  }
  return options;
}

// Raw bytes are moved through unchanged. A JSON body must be an array of integers from 0 to 255:
// [104, 105] gives two bytes, while 256, -1, 1.5 or "a" is refused and quoted.
std::expected<Bytes, std::string> write_body(BridgeBody&& body) {
  if (auto* raw = std::get_if<Bytes>(&body)) return std::move(*raw);
  const json& value = std::get<json>(body);
  if (!value.is_array()) return std::unexpected("unexpected invoke body");
  Bytes data;
  data.reserve(value.size());
  for (const auto& e : value) {
    // The two tests cover numbers the library holds as unsigned and as signed; a float fails both
    // even when it is whole.
    bool byte = (e.is_number_unsigned() && e.get<std::uint64_t>() <= 255) ||
                (e.is_number_integer() && e.get<std::int64_t>() >= 0 && e.get<std::int64_t>() <= 255);
    if (!byte) {
      return std::unexpected("invalid byte in the data to write: " +
                             e.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // Reading as int64 is sound here because the value was just checked to be at most 255.
    data.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
  }
  return data;
}

std::expected<void, std::string> write_whole_file(const confine::HeldPath& held, const WriteOptions& options,
                                                  std::span<const std::uint8_t> data) {
  int flags = O_WRONLY;
  // createNew adds O_EXCL, so the open fails if the path exists; it overrides create, and no
  // O_TRUNC is needed for a new file.
  if (options.create_new) {
    flags |= O_CREAT | O_EXCL;
  } else {
    if (options.append)
      flags |= O_APPEND;
    else
      flags |= O_TRUNC;
    if (options.create) flags |= O_CREAT;
  }
  // Restores O_APPEND, which the createNew branch skips: append with createNew gives
  // O_WRONLY|O_CREAT|O_EXCL|O_APPEND.
  if (options.append && options.create_new) flags |= O_APPEND;
  // A created file keeps only its permission bits: never a set-id bit.
  const unsigned mode = options.mode ? (*options.mode & 0777) : 0666;
  auto file = open_held(held, flags, mode, "failed to open file at path:");
  if (!file) return std::unexpected(file.error());
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at `done`; EINTR is retried and a
  // zero-byte write is reported as EIO so the loop cannot spin. With empty data the file is still
  // opened, and so created or truncated, but nothing is written.
  while (done < data.size()) {
    ssize_t n = write(file->get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      return std::unexpected(at_path_error("failed to write bytes to file at path:", held.path, err));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace orvane::shell::fs
