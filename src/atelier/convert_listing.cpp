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

bool beneath(const std::string& path, const std::vector<std::string>& folders) {
  return std::ranges::any_of(folders, [&](const std::string& folder) { return at_or_below(path, folder); });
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
    // Held as a page's path is: the scope answers for where it leads.
    const auto held = context.hold ? context.hold(candidate.string(), base::LastLink::follow) : std::nullopt;
    if (!held || held->object.get() < 0) {
      // A file that is not there is not read, wherever it would be; one
      // that is there but not to be looked at refuses.
      struct stat st {};
      const int err = held ? held->error : (::stat(candidate.c_str(), &st) != 0 ? errno : 0);
      if (err == ENOENT || err == ENOTDIR) continue;
      return false;
    }
    if (!beneath(held->real, context.folders) || beneath(held->real, context.reserved)) return false;
    if (first_only) return true;
  }
  return true;
}

enum class Kind { nothing, local, remote };

// What a target names, and the local path when it names a file.
std::pair<Kind, std::string> classify(const std::string& raw_target) {
  const std::string target = trimmed_html(raw_target);
  if (target.empty()) return {Kind::nothing, {}};
  if (!has_scheme(target)) return {Kind::local, target};
  const std::string scheme = base::ascii_lower(target.substr(0, target.find(':')));
  if (scheme == "data") return {Kind::nothing, {}};
  if (scheme != "file") return {Kind::remote, {}};
  std::string rest = target.substr(5);
  if (rest.starts_with("//")) {
    const auto slash = rest.find('/', 2);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  }
  return {Kind::local, rest.empty() ? std::string("/") : rest};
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
  const std::string format = base::ascii_lower(text.substr(0, newline));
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
