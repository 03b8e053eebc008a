// What a document names, listed inside the conversion's own pandoc run: a
// Lua filter hands every picture, raw fragment and file-naming metadata
// value to the program through a pipe and waits for its verdict on
// another, before pandoc reads any of them. A local file outside the
// readable folders refuses the whole document; an address is left out of
// the formats that embed what they name.
#include "convert_listing.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "convert_content.hpp"
#include "convert_raw.hpp"
#include "convert_request.hpp"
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

bool readable(const std::string& path, const std::vector<std::string>& bases, const ListingContext& context,
              Reading& found, int depth = 0);

// The most an SVG picture may hold to be read here, and how deep pictures
// may draw one another.
constexpr std::size_t kMostPicture = 64u << 20;
constexpr int kDeepestPicture = 4;

// The content of the file held as `object`; empty for what is no regular
// file or starts as a picture of another kind; nullopt when it cannot be
// read whole.
std::optional<std::string> picture_text(int object) {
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
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > kMostPicture) return std::nullopt;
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

// Whether what the SVG picture held as `object`, at `real`, loads as it
// is drawn may be read too (decoded first, see svg_text): its own parts
// and a web address (noted in `found`) pass, inline data judged in turn;
// a file only inside the readable folders, from the picture's own folder
// and never above it, and itself judged as a picture. Anything else, or a
// picture not read here, refuses.
bool picture_is_plain(int object, const std::string& real, const ListingContext& context, Reading& found, int depth) {
  auto bytes = picture_text(object);
  if (!bytes) return false;
  const bool whole = context.whole && (found.drawn || depth > 0);
  const auto text = svg_text(std::move(*bytes), "a picture", whole);
  if (!text) found.why = text.error();
  if (!text) return false;
  if (!*text) return true;
  if (depth >= kDeepestPicture) return false;
  const auto references = picture_references(**text);
  if (!references) return false;
  const std::vector<std::string> here = {std::filesystem::path(real).parent_path().string()};
  for (const auto& reference : *references) {
    const std::string value = trimmed_html(reference);
    if (value.empty() || value.starts_with('#')) continue;
    const std::string scheme = scheme_of(value);
    if (scheme == "data") {
      const auto drawn = data_picture(value, whole, depth + 1);
      if (!drawn) found.why = drawn.error();
      if (!drawn) return false;
      found.remote = found.remote || *drawn;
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
      if (!readable(path, here, context, found, depth + 1)) return false;
    }
  }
  return true;
}

// Whether every file that `path` may name, in `bases` in order, may be
// read: it lies inside a readable folder, outside every reserved one, and
// the scope allows it, and, an SVG picture, what it loads may be read
// too. Every candidate that exists is judged, not only the first: pandoc
// passes over those it cannot read (a folder, say) and takes the next.
bool readable(const std::string& path, const std::vector<std::string>& bases, const ListingContext& context,
              Reading& found, int depth) {
  if (path.empty()) return true;
  // A NUL would end the name where the system reads it.
  if (path.find('\0') != std::string::npos) return false;
  std::vector<std::filesystem::path> candidates;
  if (path.starts_with("/")) {
    candidates.emplace_back(path);
  } else {
    for (const auto& base : bases) candidates.push_back(std::filesystem::path(base) / path);
  }
  // Held as a page's path is: the scope answers for where it leads. A
  // file that is not there, or whose name is too long for the system to
  // open, is not read, wherever it would be; one that is there but not to
  // be looked at refuses. Without a scope every file is refused.
  if (!context.scope) return candidates.empty();
  const auto absent = [](int err) { return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG; };
  for (const auto& candidate : candidates) {
    const auto held =
        confine::hold_path(*context.scope, candidate.string(), confine::LastLink::follow, confine::Refusing::told);
    if (!held) {
      if (held.error().kind == confine::Refusal::Kind::missing && absent(held.error().error)) continue;
      return false;
    }
    if (held->object.get() < 0) {
      if (absent(held->error)) continue;
      return false;
    }
    if (!beneath(held->real, context.folders) || beneath(held->real, context.reserved)) return false;
    if (!picture_is_plain(held->object.get(), held->real, context, found, depth)) return false;
  }
  return true;
}

Verdict judge_reading(const Reading& reading, const std::vector<std::string>& bases, const ListingContext& context,
                      std::string& why) {
  Reading found;
  found.drawn = reading.drawn;
  for (const auto& path : reading.paths) {
    if (!readable(path, bases, context, found)) {
      why = found.why;
      return Verdict::refuse;
    }
  }
  for (const auto& address : reading.inline_data) {
    const auto drawn = data_picture(address, context.whole && reading.drawn);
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

Verdict judge_reference(Listed kind, const std::string& text, const ListingContext& context, std::string* why) {
  std::string unused;
  std::string& reason = why ? *why : unused;
  if (kind == Listed::picture) {
    Reading reading;
    reading.drawn = true;
    add_fetched(reading, text);
    return judge_reading(reading, context.search, context, reason);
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
    return judge_reading(reading, bases, context, reason);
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
      if (scheme_of(trimmed_html(reference)) == "data" && !drawn(data_picture(reference, context.whole)))
        return Verdict::refuse;
    }
    if (!drawn(binary_data_pictures(raw, context.whole))) return Verdict::refuse;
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
  return judge_reading(reading, context.search, context, reason);
}

std::expected<std::unique_ptr<DocumentListing>, std::string> DocumentListing::start(ListingContext context) {
  auto listing = std::unique_ptr<DocumentListing>(new DocumentListing());
  listing->context_ = std::move(context);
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

bool DocumentListing::finish() {
  // The run is over: with our end of the pipe closed too, the reader sees
  // the end of what was listed.
  asked_.write.reset();
  if (thread_.joinable()) thread_.join();
  return refused_;
}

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
      if (!oversized && kind) verdict = judge_reference(*kind, record.substr(1), context_, &why);
      if (verdict == Verdict::refuse && !refused_) refusal_ = why.empty() ? std::string(kOutsideFolders) : why;
      if (verdict == Verdict::refuse) refused_ = true;
      const char answer = static_cast<char>(verdict);
      while (::write(answers_.write.get(), &answer, 1) < 0 && errno == EINTR) {
      }
      record.clear();
      oversized = false;
    }
  }
}

}  // namespace orvane::atelier
