// What a document names, listed inside the conversion's own pandoc run: a
// Lua filter hands every picture, raw fragment and file-naming metadata
// value to the program through a pipe and waits for its verdict on
// another, before pandoc reads any of them. A local file outside the
// readable folders refuses the whole document; an address is left out of
// the formats that embed what they name.
#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base.hpp"
#include "convert.hpp"

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;

// A record is a kind letter, the text ("R": the raw format, a newline,
// the raw text) and a NUL byte; the answer is one byte: 'k' keep it,
// 'd' leave it out, anything else (or none) refuses the document.
constexpr std::string_view kFilter = R"lua(
local asked = assert(io.open("/dev/fd/4", "wb"))
local answers = assert(io.open("/dev/fd/5", "rb"))
local function ask(kind, text)
  asked:write(kind, text, "\0")
  asked:flush()
  local verdict = answers:read(1)
  if verdict ~= "k" and verdict ~= "d" then error("orvane: outside the folders you opened", 0) end
  return verdict == "k"
end
function Image(el)
  if ask("I", el.src) then return nil end
  return el.caption
end
local function raw(el)
  if ask("R", el.format .. "\n" .. el.text) then return nil end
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
        if not ask("M", text) then
          meta[key] = nil
          break
        end
      end
    end
  end
  return meta
end
)lua";

// The most a single listed item may hold; a longer one is refused.
constexpr std::size_t kMostRecord = 16u << 20;

bool has_scheme(std::string_view target) {
  const auto colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = target[i];
    const bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n\f");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n\f");
  return std::string(text.substr(begin, end - begin + 1));
}

bool beneath(const std::string& path, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (path == folder || path.starts_with(folder == "/" ? folder : folder + "/")) return true;
  }
  return false;
}

std::string unescaped(const std::string& text) {
  g_autofree char* out = g_uri_unescape_string(text.c_str(), nullptr);
  return out ? std::string(out) : text;
}

// The forms under which pandoc may look for a local target: as written,
// without a query or fragment, and with percent escapes undone.
std::vector<std::string> local_forms(const std::string& target) {
  std::vector<std::string> forms = {target};
  if (const auto cut = target.find_first_of("?#"); cut != std::string::npos) forms.push_back(target.substr(0, cut));
  const std::size_t plain = forms.size();
  for (std::size_t i = 0; i < plain; ++i) forms.push_back(unescaped(forms[i]));
  std::erase_if(forms, [](const std::string& form) { return form.empty(); });
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// Whether the file a local target names, looked for in `bases` in order,
// may be read: it lies inside a readable folder, outside every reserved
// one, and the scope allows it. With `first_only` only the first that
// exists counts (the one pandoc reads), else every one that exists.
bool readable(const std::string& form, const std::vector<std::string>& bases, const ListingContext& context,
              bool first_only) {
  std::vector<fs::path> candidates;
  if (form.starts_with("/")) {
    candidates.emplace_back(form);
  } else {
    for (const auto& base : bases) candidates.push_back(fs::path(base) / form);
  }
  for (const auto& candidate : candidates) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return false;  // there, but not to be looked at
    }
    std::error_code ec;
    const std::string real = fs::canonical(candidate, ec).string();
    if (ec || !beneath(real, context.folders) || beneath(real, context.reserved)) return false;
    if (context.allowed) {
      const auto allowed = context.allowed(real);
      if (!allowed || !*allowed) return false;
    }
    if (first_only) return true;
  }
  return true;
}

enum class Kind { nothing, local, remote };

// What a target names, and the local path when it names a file.
std::pair<Kind, std::string> classify(const std::string& raw_target) {
  const std::string target = trimmed(raw_target);
  if (target.empty()) return {Kind::nothing, {}};
  if (!has_scheme(target)) return {Kind::local, target};
  const std::string scheme = lower(target.substr(0, target.find(':')));
  if (scheme == "data") return {Kind::nothing, {}};
  if (scheme != "file") return {Kind::remote, {}};
  std::string rest = target.substr(5);
  if (rest.starts_with("//")) {
    const auto slash = rest.find('/', 2);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  }
  return {Kind::local, rest.empty() ? std::string("/") : rest};
}

// Decodes the character references a tag's parser decodes; nullopt when a
// named one other than the XML five is left (it could stand for anything),
// unless `lenient`, which keeps it as it is.
std::optional<std::string> decode_references(const std::string& value, bool lenient = false) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '&') {
      out.push_back(value[i]);
      continue;
    }
    const auto end = value.find(';', i);
    if (end == std::string::npos) {
      out.push_back('&');
      continue;
    }
    const std::string name = value.substr(i + 1, end - i - 1);
    static const std::pair<const char*, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool done = false;
    for (const auto& [word, c] : kNamed) {
      if (name == word) {
        out.push_back(c);
        done = true;
      }
    }
    if (!done && name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      char* stop = nullptr;
      const unsigned long code = std::strtoul(name.c_str() + (hex ? 2 : 1), &stop, hex ? 16 : 10);
      if (!stop || *stop != '\0' || code == 0 || code > 0x10FFFF) return std::nullopt;
      char utf8[8];
      out.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(code), utf8)));
      done = true;
    }
    if (!done && !lenient) return std::nullopt;
    if (!done) {
      out.push_back('&');
      continue;
    }
    i = end;
  }
  return out;
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '-' || c == '_' || c == '.';
}

// The addresses and paths a raw fragment names for a reader to fetch:
// attributes that load something, srcset entries, CSS url() and @import.
// nullopt when the fragment hides one in a way not read here.
std::optional<std::vector<std::string>> raw_references(const std::string& text) {
  static constexpr const char* kLoading[] = {
      "src",      "href",     "poster",  "data",   "background", "xlink:href", "lowsrc", "dynsrc",
      "longdesc", "codebase", "archive", "action", "formaction", "manifest",   "icon",   "cite"};
  static constexpr const char* kLinks[] = {"a", "area", "text:a", "draw:a"};
  std::vector<std::string> out;
  for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    std::size_t i = at + 1;
    std::size_t start = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    const std::string tag = lower(std::string_view(text).substr(start, i - start));
    if (tag.empty()) continue;
    const bool link = std::any_of(std::begin(kLinks), std::end(kLinks), [&](const char* t) { return tag == t; });
    while (i < text.size() && text[i] != '>') {
      if (!is_name_char(text[i])) {
        ++i;
        continue;
      }
      start = i;
      while (i < text.size() && is_name_char(text[i])) ++i;
      const std::string name = lower(std::string_view(text).substr(start, i - start));
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      if (i >= text.size() || text[i] != '=') continue;
      ++i;
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      std::string value;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        const auto close = text.find(text[i], i + 1);
        value = text.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        i = close == std::string::npos ? text.size() : close + 1;
      } else {
        start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '>') ++i;
        value = text.substr(start, i - start);
      }
      const bool loads =
          std::any_of(std::begin(kLoading), std::end(kLoading), [&](const char* n) { return name == n; });
      const bool hyperlink = link && (name == "href" || name == "xlink:href");
      if ((!loads || hyperlink) && name != "srcset") continue;
      auto decoded = decode_references(value);
      if (!decoded) return std::nullopt;
      if (name == "srcset") {
        for (std::size_t from = 0; from <= decoded->size();) {
          const auto comma = decoded->find(',', from);
          const std::string entry =
              trimmed(decoded->substr(from, comma == std::string::npos ? std::string::npos : comma - from));
          out.push_back(entry.substr(0, entry.find_first_of(" \t\r\n")));
          if (comma == std::string::npos) break;
          from = comma + 1;
        }
      } else {
        out.push_back(*decoded);
      }
    }
  }
  // Style sheets, in a style element or attribute alike, their quotes
  // perhaps written as references.
  const auto decoded_text = decode_references(text, true);
  if (!decoded_text) return std::nullopt;
  const std::string& css = *decoded_text;
  const std::string low = lower(css);
  for (std::size_t at = low.find("url("); at != std::string::npos; at = low.find("url(", at + 4)) {
    const auto close = css.find(')', at + 4);
    std::string value = trimmed(css.substr(at + 4, close == std::string::npos ? std::string::npos : close - at - 4));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
    out.push_back(value);
  }
  for (std::size_t at = low.find("@import"); at != std::string::npos; at = low.find("@import", at + 7)) {
    std::size_t i = at + 7;
    while (i < css.size() && std::isspace(static_cast<unsigned char>(css[i]))) ++i;
    if (i < css.size() && (css[i] == '"' || css[i] == '\'')) {
      const auto close = css.find(css[i], i + 1);
      out.push_back(css.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1));
    }
  }
  for (const auto& value : out) {
    if (value.find('\\') != std::string::npos) return std::nullopt;  // a CSS escape
  }
  return out;
}

// Word-processor fields that pull a file in when the document is opened.
bool includes_by_field(const std::string& text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* word : {"INCLUDEPICTURE", "INCLUDETEXT", "INCLUDE", "LINK", "DDE", "DDEAUTO", "IMPORT"}) {
    const std::size_t length = std::strlen(word);
    for (std::size_t at = upper.find(word); at != std::string::npos; at = upper.find(word, at + 1)) {
      const bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(upper[at - 1]));
      const bool ends = at + length >= upper.size() || !std::isalnum(static_cast<unsigned char>(upper[at + length]));
      if (starts && ends) return true;
    }
  }
  return false;
}

Verdict judge_target(const std::string& target, const std::vector<std::string>& bases, const ListingContext& context,
                     bool first_only = true) {
  const auto [kind, path] = classify(target);
  if (kind == Kind::nothing) return Verdict::keep;
  if (kind == Kind::remote) return context.format == "html" ? Verdict::keep : Verdict::leave_out;
  for (const auto& form : local_forms(path)) {
    if (!readable(form, bases, context, first_only)) return Verdict::refuse;
  }
  return Verdict::keep;
}

}  // namespace

Verdict judge_reference(char kind, const std::string& text, const ListingContext& context) {
  if (kind == 'I') return judge_target(text, context.search, context);
  if (kind == 'M') {
    // pandoc reads these from its current folder; wherever the text might
    // lead, it must stay inside.
    std::vector<std::string> bases = context.search;
    bases.push_back(context.cwd);
    return judge_target(text, bases, context, false);
  }
  if (kind != 'R') return Verdict::refuse;
  const auto newline = text.find('\n');
  const std::string format = lower(text.substr(0, newline));
  const std::string raw = newline == std::string::npos ? std::string() : text.substr(newline + 1);
  if (format == "openxml" && includes_by_field(raw)) return Verdict::refuse;
  const auto references = raw_references(raw);
  if (!references) return Verdict::refuse;
  Verdict verdict = Verdict::keep;
  for (const auto& reference : *references) {
    const Verdict one = judge_target(reference, context.search, context);
    if (one == Verdict::refuse) return one;
    if (one == Verdict::leave_out) verdict = one;
  }
  return verdict;
}

std::expected<std::unique_ptr<DocumentListing>, std::string> DocumentListing::start(ListingContext context) {
  auto listing = std::unique_ptr<DocumentListing>(new DocumentListing());
  listing->context_ = std::move(context);
  listing->filter_.reset(memfd_create("orvane-listing.lua", MFD_CLOEXEC));
  if (listing->filter_.get() < 0) return std::unexpected(base::system_error_text(errno));
  if (write(listing->filter_.get(), kFilter.data(), kFilter.size()) != static_cast<ssize_t>(kFilter.size()))
    return std::unexpected(base::system_error_text(errno));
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
      if (!oversized && !record.empty()) verdict = judge_reference(record[0], record.substr(1), context_);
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
