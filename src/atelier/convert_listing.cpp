// What a document names, listed inside the conversion's own pandoc run: a
// Lua filter hands every picture, raw fragment and file-naming metadata
// value to the program through a pipe and waits for its verdict on
// another, before pandoc reads any of them. A local file outside the
// readable folders refuses the whole document; an address is left out of
// the formats that embed what they name.
#include "convert_listing.hpp"

#include <fcntl.h>
#include <glib.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

#include "convert_budget.hpp"
#include "convert_content.hpp"
#include "convert_raw.hpp"
#include "convert_request.hpp"
#include "open_at.hpp"
#include "text.hpp"

namespace orvane::atelier {
namespace {

// The filter's body; filter_text() puts the protocol's bytes (Listed,
// Verdict) before it as PICTURE, RAW, METADATA, KEEP and LEAVE_OUT.
constexpr std::string_view kFilterBody = R"lua(
local asked = assert(io.open("/dev/fd/4", "wb"))
local answers = assert(io.open("/dev/fd/5", "rb"))
local function ask(kind, text)
  if text:find("\0", 1, true) then error("orvane: outside the folders you opened", 0) end
  asked:write(kind, text, "\0")
  asked:flush()
  local verdict = answers:read(1)
  if verdict ~= KEEP and verdict ~= LEAVE_OUT then error("orvane: outside the folders you opened", 0) end
  return verdict == KEEP
end
function Image(el)
  if ask(PICTURE, el.src) then return nil end
  return el.caption
end
local function raw(el)
  if ask(RAW, el.format .. "\n" .. el.text) then return nil end
  return {}
end
RawInline = raw
RawBlock = raw
-- A value is a text, inlines or blocks (elements that have a tag), or a
-- list of values.
local function values(value, out)
  if type(value) ~= "table" or value.t ~= nil or #value == 0 or type(value[1]) ~= "table" or value[1].t ~= nil then
    out[#out + 1] = pandoc.utils.stringify(value)
  else
    for _, item in ipairs(value) do values(item, out) end
  end
  return out
end
function Meta(meta)
  for _, key in ipairs({"cover-image", "epub-cover-image", "css", "stylesheet", "epub-embed-font"}) do
    if meta[key] ~= nil then
      for _, text in ipairs(values(meta[key], {})) do
        if not ask(METADATA, text) then
          meta[key] = nil
          break
        end
      end
    end
  end
  return meta
end
)lua";

std::string lua_text(char byte) { return lua_string(std::string_view(&byte, 1)); }

std::string filter_text() {
  return "local PICTURE, RAW, METADATA = " + lua_text(static_cast<char>(Listed::picture)) + ", " +
         lua_text(static_cast<char>(Listed::raw)) + ", " + lua_text(static_cast<char>(Listed::metadata)) +
         "\nlocal KEEP, LEAVE_OUT = " + lua_text(static_cast<char>(Verdict::keep)) + ", " +
         lua_text(static_cast<char>(Verdict::leave_out)) + "\n" + std::string(kFilterBody);
}

// The most a single listed item may hold; a longer one is refused.
constexpr std::size_t kMostRecord = 16u << 20;

// The scheme of an address: letters, digits, "+", "-" and "." after a
// first letter, up to the first ":"; empty when there is none.
std::string scheme_of(std::string_view target) {
  const auto colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = target[i];
    const bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  return base::ascii_lower(target.substr(0, colon));
}

bool beneath(const std::string& path, const std::vector<std::string>& folders) {
  return std::ranges::any_of(folders, [&](const std::string& folder) { return at_or_below(path, folder); });
}

// The text with each valid "%XX" decoded and every other "%" left as it
// is, as pandoc unescapes a name. Decoded bytes that are not UTF-8 may
// reach the file system as they are or as the Latin-1 characters they
// spell: both are given then.
std::vector<std::string> unescaped(std::string_view text) {
  std::string bytes, latin1;
  bool high = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int hi = text[i] == '%' && i + 2 < text.size() ? base::hex_value(text[i + 1]) : -1;
    const int lo = hi >= 0 ? base::hex_value(text[i + 2]) : -1;
    if (lo < 0) {
      bytes.push_back(text[i]);
      latin1.push_back(text[i]);
      continue;
    }
    const auto byte = static_cast<unsigned char>(hi * 16 + lo);
    bytes.push_back(static_cast<char>(byte));
    if (byte < 0x80) {
      latin1.push_back(static_cast<char>(byte));
    } else {
      high = true;
      latin1.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      latin1.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
    i += 2;
  }
  if (!high || g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return {bytes};
  return {bytes, latin1};
}

// What a reader may open for one name: local paths (a relative one looked
// for in every search folder) and whether it may fetch an address.
struct Reading {
  std::vector<std::string> paths;
  bool remote = false;
  std::vector<std::string> inline_data;  // data: addresses, judged as pictures
  bool drawn = false;                    // what it names is drawn as a picture
  std::string why;                       // the answer to a refusal, when not "outside"
};

// How pandoc fetches a picture's source (and what an epub's raw html
// loads): "file:" names the path of its address, its host ignored, with
// or without its escapes decoded; an address with a scheme of three
// characters or more is fetched, unless it does not parse as one, when it
// is read as a local name like any other: without its query and fragment,
// its escapes decoded, backslashes kept.
void add_fetched(Reading& reading, std::string_view target) {
  if (target.empty()) return;
  const std::string local(target.substr(0, target.find_first_of("?#")));
  for (auto& path : unescaped(local)) reading.paths.push_back(std::move(path));
  std::string slashed(target);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const std::string scheme = scheme_of(slashed);
  if (scheme == "file") {
    std::string rest = slashed.substr(5);
    if (rest.starts_with("//")) {
      const auto slash = rest.find('/', 2);
      rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    reading.paths.push_back(rest);
    for (auto& path : unescaped(rest)) reading.paths.push_back(std::move(path));
  } else if (scheme == "data") {
    reading.inline_data.emplace_back(target);
  } else if (scheme.size() > 2) {
    reading.remote = true;
  }
}

// The content of the file held as `object`; empty for what is no regular
// file or starts as a picture of another kind; nullopt when it cannot be
// read whole, or when reading it would take more than the budget has
// left.
std::optional<std::string> picture_text(int object, CheckBudget& budget) {
  char link[40];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", object);
  const base::UniqueFd file(::open(link, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return std::string();
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // The pictures that are not text say so in their first bytes.
    if (content.empty() && names_nothing(std::string_view(buffer, static_cast<std::size_t>(n)))) return std::string();
    if (!budget.spend_bytes(static_cast<std::size_t>(n))) return std::nullopt;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > kMostContent) return std::nullopt;
  }
  return content;
}

// Whether a relative name, in any form it may be read in, climbs out of
// its folder.
bool climbs(const std::string& name) {
  for (const auto& form : unescaped(name)) {
    std::string slashed = form;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    for (std::size_t from = 0; from <= slashed.size();) {
      const auto slash = slashed.find('/', from);
      if (slashed.substr(from, slash == std::string::npos ? std::string::npos : slash - from) == "..") return true;
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
  }
  return false;
}

// The absolute path `path` names with "." and ".." taken by their text and
// no "/" at its end; empty for a relative one.
std::string lexical_target(const std::string& path) {
  if (!path.starts_with('/')) return {};
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out;
}

// What became of one place a name may be read from.
enum class Seen {
  passed,   // nothing there that a reader takes (missing, a folder): it looks further
  taken,    // a file there, which may be read: the reader looks no further
  refused,  // the document is refused
};
struct Outcome {
  Seen seen = Seen::refused;
  bool remote = false;   // a picture there loads an address
  std::string why = {};  // the answer to a refusal, when not "outside"
};

// A picture file as it was read and decoded, once per conversion.
struct PictureRead {
  bool whole = false;                   // its bytes read whole
  std::string error;                    // why they cannot be decoded
  Content content;                      // decoded, without its text
  bool parsed = false;                  // an SVG picture whose references were read
  std::vector<std::string> references;  // what it loads
};

constexpr std::string_view kPicture = "a picture";

// The judging of one listing: what it has found so far, so that each file
// is read and each place looked up once, and the budget it spends.
class Judging {
 public:
  Judging(const ListingContext& context, CheckBudget& budget) : context_(context), budget_(budget) {}

  // Whether every file that `path` may name, in `bases` in order, may be
  // read; with `first_found`, as a reader that takes the first file it
  // finds sees it, else every file there is judged. A refusal's answer,
  // when not "outside", goes to `found.why`.
  bool readable(const std::string& path, const std::vector<std::string>& bases, bool first_found, Reading& found,
                int depth = 0);

  CheckBudget& budget() { return budget_; }

 private:
  Outcome look(const std::string& candidate, int depth, bool whole);
  Outcome look_uncached(const std::string& candidate, int depth, bool whole);
  Outcome in_working_folder(const std::string& target);
  bool picture_is_plain(int object, const std::string& real, bool whole, Outcome& outcome, int depth);
  const PictureRead& picture(int object);

  const ListingContext& context_;
  CheckBudget& budget_;
  std::map<std::tuple<std::string, int, bool>, Outcome> looked_;
  std::map<std::pair<dev_t, ino_t>, PictureRead> pictures_;
};

bool Judging::readable(const std::string& path, const std::vector<std::string>& bases, bool first_found, Reading& found,
                       int depth) {
  if (path.empty()) return true;
  // A NUL would end the name where the system reads it.
  if (path.find('\0') != std::string::npos) return false;
  std::vector<std::string> candidates;
  if (path.starts_with("/")) {
    candidates.push_back(path);
  } else {
    for (const auto& base : bases) candidates.push_back((std::filesystem::path(base) / path).string());
  }
  // What is drawn is read whole in the scan mode (see svg_text), and so
  // is what a picture draws.
  const bool whole = context_.whole && (found.drawn || depth > 0);
  for (const auto& candidate : candidates) {
    const Outcome outcome = look(candidate, depth, whole);
    if (outcome.seen == Seen::refused) {
      found.why = outcome.why;
      return false;
    }
    found.remote = found.remote || outcome.remote;
    if (outcome.seen == Seen::taken && first_found) break;
  }
  return true;
}

Outcome Judging::look(const std::string& candidate, int depth, bool whole) {
  auto key = std::make_tuple(candidate, depth, whole);
  if (const auto known = looked_.find(key); known != looked_.end()) return known->second;
  Outcome outcome = look_uncached(candidate, depth, whole);
  // Past the budget nothing is kept: every later look is refused anyway.
  if (budget_.left()) looked_.emplace(std::move(key), outcome);
  return outcome;
}

// A name is first judged by its text, "." and ".." taken as written: one
// that leads outside the readable folders, into a reserved one or where
// the scope does not reach is refused as it stands, whether anything is
// there or not, and the disk is not asked. Inside, it is held as a page's
// path is: a file that is not there is passed over; one reached through a
// link that leads out is refused as any other.
Outcome Judging::look_uncached(const std::string& candidate, int depth, bool whole) {
  const std::string target = lexical_target(candidate);
  if (target.empty() || !context_.scope) return {};
  if (beneath(target, context_.reserved)) return {};
  if (!beneath(target, context_.folders) || !context_.scope->unforbidden(target)) {
    // The working folder may lie in an opened folder, under a name the
    // scope's patterns leave out (it starts with a dot).
    if (!context_.cwd.empty() && at_or_below(target, context_.cwd)) return in_working_folder(target);
    return {};
  }
  if (!budget_.spend_lookup()) return {};
  // Inside an opened folder, an entry below it that the scope leaves out
  // (a folder opened without its subfolders) is passed over when it is
  // not there, as pandoc passes over it.
  const auto held = confine::hold_path(*context_.scope, candidate, confine::LastLink::follow, confine::Refusing::told);
  const auto absent = [](int err) { return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG; };
  if (!held) {
    const bool missing = held.error().kind == confine::Refusal::Kind::missing && absent(held.error().error);
    return {missing ? Seen::passed : Seen::refused};
  }
  if (!beneath(held->real, context_.folders) || beneath(held->real, context_.reserved)) return {};
  if (held->object.get() < 0) return {absent(held->error) ? Seen::passed : Seen::refused};
  Outcome outcome{Seen::taken};
  if (!picture_is_plain(held->object.get(), held->real, whole, outcome, depth)) {
    outcome.seen = Seen::refused;
    return outcome;
  }
  // A reader passes over a folder and looks further.
  struct stat st {};
  if (::fstat(held->object.get(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) outcome.seen = Seen::passed;
  return outcome;
}

// The converters' working folder is the conversion's own, made for it:
// nothing is read from it, and a name that is not there is passed over
// (a look there tells nothing of any other place).
Outcome Judging::in_working_folder(const std::string& target) {
  if (target == context_.cwd) return {Seen::passed};
  if (!budget_.spend_lookup()) return {};
  const base::UniqueFd folder(::open(context_.cwd.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return {};
  const std::string below = target.substr(context_.cwd.size() + (context_.cwd.ends_with('/') ? 0 : 1));
  const base::UniqueFd there(base::open_resolved(folder.get(), below.c_str(), O_PATH,
                                                 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
  if (there.get() >= 0) return {};
  return {errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? Seen::passed : Seen::refused};
}

const PictureRead& Judging::picture(int object) {
  struct stat st {};
  if (::fstat(object, &st) != 0) {
    static const PictureRead unread;
    return unread;
  }
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  if (const auto known = pictures_.find(key); known != pictures_.end()) return known->second;
  PictureRead read;
  if (auto bytes = picture_text(object, budget_)) {
    read.whole = true;
    if (auto content = decoded_content(std::move(*bytes), budget_); !content) {
      read.error = content.error();
    } else {
      if (content->svg) {
        auto references = picture_references(content->text);
        read.parsed = references.has_value();
        if (references) read.references = std::move(*references);
      }
      content->text.clear();
      read.content = std::move(*content);
    }
  }
  return pictures_.emplace(key, std::move(read)).first->second;
}

// Whether what the SVG picture held as `object`, at `real`, loads as it
// is drawn may be read too (decoded first, see svg_text, read whole
// when `whole`): its own parts and a web address (noted in
// `outcome.remote`) pass, inline data judged in turn; a file only inside
// the readable folders, from the picture's own folder and never above
// it, and itself judged as a picture. Anything else, or a picture not
// read here, refuses, the answer in `outcome.why` when not "outside".
bool Judging::picture_is_plain(int object, const std::string& real, bool whole, Outcome& outcome, int depth) {
  const PictureRead& read = picture(object);
  if (!read.whole) return false;
  if (!read.error.empty()) {
    outcome.why = cannot_check(kPicture, read.error);
    return false;
  }
  const auto drawn = drawn_as_svg(read.content, kPicture, whole);
  if (!drawn) outcome.why = drawn.error();
  if (!drawn) return false;
  if (!*drawn) return true;
  if (depth >= kDeepestPicture || !read.parsed) return false;
  const std::vector<std::string> here = {std::filesystem::path(real).parent_path().string()};
  Reading found;
  found.drawn = true;
  for (const auto& reference : read.references) {
    const std::string value = trimmed_html(reference);
    if (value.empty() || value.starts_with('#')) continue;
    const std::string scheme = scheme_of(value);
    if (scheme == "data") {
      const auto inner = data_picture(value, whole, budget_, depth + 1);
      if (!inner) outcome.why = inner.error();
      if (!inner) return false;
      found.remote = found.remote || *inner;
      continue;
    }
    if (scheme == "http" || scheme == "https" || scheme == "ftp") {
      found.remote = true;
      continue;
    }
    if (!scheme.empty() && scheme != "file") return false;
    Reading reading;
    add_fetched(reading, value);
    for (const auto& path : reading.paths) {
      if (!path.starts_with('/') && climbs(path)) return false;
      if (!readable(path, here, true, found, depth + 1)) {
        outcome.why = found.why;
        return false;
      }
    }
  }
  outcome.remote = outcome.remote || found.remote;
  return true;
}

Verdict judge_reading(Judging& judging, const Reading& reading, const std::vector<std::string>& bases, bool first_found,
                      const ListingContext& context, std::string& why) {
  Reading found;
  found.drawn = reading.drawn;
  for (const auto& path : reading.paths) {
    if (!judging.readable(path, bases, first_found, found)) {
      why = found.why;
      return Verdict::refuse;
    }
  }
  for (const auto& address : reading.inline_data) {
    const auto drawn = data_picture(address, context.whole && reading.drawn, judging.budget());
    if (!drawn) {
      why = drawn.error();
      return Verdict::refuse;
    }
    found.remote = found.remote || *drawn;
  }
  if ((reading.remote || found.remote) && context.format != "html") return Verdict::leave_out;
  return Verdict::keep;
}

bool office_format(const std::string& format) {
  return format == "opendocument" || format == "openxml" || format == "odt" || format == "docx" || format == "fodt";
}

}  // namespace

std::string lua_string(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(c));
    out += escape;
  }
  return out + "\"";
}

std::expected<base::UniqueFd, std::string> lua_filter_file(const char* name, std::string_view text) {
  base::UniqueFd file(memfd_create(name, MFD_CLOEXEC));
  if (file.get() < 0) return std::unexpected(base::system_error_text(errno));
  if (write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return std::unexpected(base::system_error_text(errno));
  return file;
}

Verdict judge_office_target(const std::string& target) {
  const std::string value = trimmed_html(target);
  if (value.empty()) return Verdict::keep;
  const std::string scheme = scheme_of(value);
  if (scheme == "data") return Verdict::keep;
  if (scheme == "http" || scheme == "https" || scheme == "ftp") return Verdict::leave_out;
  return Verdict::refuse;
}

std::optional<Listed> listed_kind(char byte) {
  for (const Listed kind : {Listed::picture, Listed::raw, Listed::metadata})
    if (byte == static_cast<char>(kind)) return kind;
  return std::nullopt;
}

namespace {

Verdict judge_item(Judging& judging, Listed kind, const std::string& text, const ListingContext& context,
                   std::string& reason) {
  if (kind == Listed::picture) {
    Reading reading;
    reading.drawn = true;
    add_fetched(reading, text);
    return judge_reading(judging, reading, context.search, true, context, reason);
  }
  if (kind == Listed::metadata) {
    // pandoc reads these as they are written, from its current folder;
    // wherever the text might lead, in any of its forms, it must stay
    // inside.
    Reading reading;
    reading.paths.push_back(text);
    const std::string trimmed = trimmed_html(text);
    if (trimmed != text) reading.paths.push_back(trimmed);
    add_fetched(reading, trimmed);
    std::vector<std::string> bases = context.search;
    bases.push_back(context.cwd);
    return judge_reading(judging, reading, bases, false, context, reason);
  }
  const auto newline = text.find('\n');
  const std::string format = base::ascii_lower(text.substr(0, newline));
  const std::string raw = newline == std::string::npos ? std::string() : text.substr(newline + 1);
  if (office_format(format)) {
    if (includes_by_field(raw)) return Verdict::refuse;
    const auto references = raw_references(raw, RawReader::office);
    if (!references) return Verdict::refuse;
    Verdict verdict = Verdict::keep;
    // The office draws inline data too, as a picture without a folder.
    const auto drawn = [&](const std::expected<bool, std::string>& web) {
      if (!web) reason = web.error();
      if (web && *web) verdict = Verdict::leave_out;
      return web.has_value();
    };
    for (const auto& reference : *references) {
      const Verdict one = judge_office_target(reference);
      if (one == Verdict::refuse) return one;
      if (one == Verdict::leave_out) verdict = one;
      if (scheme_of(trimmed_html(reference)) == "data" &&
          !drawn(data_picture(reference, context.whole, judging.budget())))
        return Verdict::refuse;
    }
    if (!drawn(binary_data_pictures(raw, context.whole, judging.budget()))) return Verdict::refuse;
    return verdict;
  }
  const auto references = raw_references(raw, RawReader::html);
  if (!references) return Verdict::refuse;
  // The value as the tag parser gives it, and as a browser or an office
  // would read it: without white space around it or tabs and line breaks
  // inside.
  Reading reading;
  for (const auto& reference : *references) {
    add_fetched(reading, reference);
    const std::string trimmed = trimmed_html(reference);
    std::string stripped = trimmed;
    std::erase_if(stripped, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    if (trimmed != reference) add_fetched(reading, trimmed);
    if (stripped != trimmed) add_fetched(reading, stripped);
  }
  return judge_reading(judging, reading, context.search, true, context, reason);
}

}  // namespace

Verdict judge_reference(Listed kind, const std::string& text, const ListingContext& context, std::string* why) {
  CheckBudget own;
  Judging judging(context, context.budget ? *context.budget : own);
  std::string unused;
  return judge_item(judging, kind, text, context, why ? *why : unused);
}

// What the listing's thread keeps from one item to the next.
struct ListingState {
  explicit ListingState(const ListingContext& context) : judging(context, context.budget ? *context.budget : own) {}
  CheckBudget own;
  Judging judging;
};

std::expected<std::unique_ptr<DocumentListing>, std::string> DocumentListing::start(ListingContext context) {
  auto listing = std::unique_ptr<DocumentListing>(new DocumentListing());
  listing->context_ = std::move(context);
  listing->state_ = std::make_unique<ListingState>(listing->context_);
  auto filter = lua_filter_file("orvane-listing.lua", filter_text());
  if (!filter) return std::unexpected(filter.error());
  listing->filter_ = std::move(*filter);
  auto asked = base::open_pipe();
  if (!asked) return std::unexpected(base::system_error_text(asked.error()));
  auto answers = base::open_pipe();
  if (!answers) return std::unexpected(base::system_error_text(answers.error()));
  listing->asked_ = std::move(*asked);
  listing->answers_ = std::move(*answers);
  DocumentListing* self = listing.get();
  listing->thread_ = std::thread([self] { self->serve(); });
  return listing;
}

DocumentListing::~DocumentListing() { finish(); }

std::vector<int> DocumentListing::child_fds() const { return {filter_.get(), asked_.write.get(), answers_.read.get()}; }

std::string DocumentListing::filter_argument() { return "--lua-filter=/dev/fd/3"; }

std::expected<void, std::string> DocumentListing::finish() {
  // The run is over: with our end of the pipe closed too, the reader sees
  // the end of what was listed, and what it still judges is given up.
  asked_.write.reset();
  if (state_) budget().call_off();
  if (thread_.joinable()) thread_.join();
  if (over_budget_) return std::unexpected(std::string(kTooMuchToCheck));
  if (refused_) return std::unexpected(refusal_);
  return {};
}

CheckBudget& DocumentListing::budget() { return context_.budget ? *context_.budget : state_->own; }

void DocumentListing::serve() {
  std::string record;
  bool oversized = false;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(asked_.read.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\0') {
        if (record.size() < kMostRecord) {
          record.push_back(buffer[i]);
        } else {
          oversized = true;
        }
        continue;
      }
      Verdict verdict = Verdict::refuse;
      const auto kind = record.empty() ? std::nullopt : listed_kind(record[0]);
      std::string why;
      if (!oversized && kind && budget().left())
        verdict = judge_item(state_->judging, *kind, record.substr(1), context_, why);
      if (verdict == Verdict::refuse) {
        // The first refusal answers for the document; a check called off
        // once pandoc has ended, or one that ran out, never says why.
        if (!refused_) refusal_ = why.empty() || why == kTooMuchToCheck ? std::string(kOutsideFolders) : why;
        refused_ = true;
        if (budget().spent()) over_budget_ = true;
      }
      const char answer = static_cast<char>(verdict);
      while (::write(answers_.write.get(), &answer, 1) < 0 && errno == EINTR) {
      }
      record.clear();
      oversized = false;
    }
  }
}

}  // namespace orvane::atelier
