/*
 * Turns an update service response into a ReleaseManifest and picks this build's package from it.
 * parse_manifest_body screens the raw text before JSON parsing: it must have no byte-order mark
 * and nesting of at most kMaxDepth. read_release_manifest takes either an object or a six-element
 * array, sends each member through read_member into a Members record, and then applies the checks
 * that span several members. platform_keys lists the keys to look for, most specific first, and
 * choose_package looks them up in the platform table, or returns the single url and signature
 * package when there is no table.
 */
#include "manifest.hpp"

#include "concat.hpp"
#include "json.hpp"
#include "text.hpp"
#include "url_text.hpp"

namespace orvane::update {
namespace {

using json = nlohmann::json;
using Failure = std::unexpected<std::string>;

// Deepest bracket nesting that nesting_within lets through to the JSON reader.
constexpr int kMaxDepth = 127;
constexpr const char* kManifestRecord = "a release manifest";
constexpr const char* kEntryRecord = "a platform entry";

Failure invalid_type(const json& v, std::string_view expected) {
  return std::unexpected(base::invalid_type_text(v, expected));
}

Failure missing_field(std::string_view name) { return std::unexpected(concat("missing field `", name, "`")); }

// The text in double quotes with quotes, backslashes and control
// characters escaped.
std::string escaped_quoted(std::string_view text) {
  // Example: say "hi" followed by a line feed becomes "say \"hi\"\n", with the outer quotes added;
  // optional_url uses this form to show the rejected text.
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\')
      out += concat('\\', c);
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\0')
      out += "\\0";
    else if (u < 0x20 || u == 0x7F) {
      // Hex digits without leading zeros: \u{1b}, \u{7}.
      out += "\\u{";
      if (u >> 4) out += base::hex_digit(u >> 4);
      out += concat(base::hex_digit(u), "}");
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// null reads as an absent value, not an error; any other non-string is an invalid-type failure.
std::expected<std::optional<std::string>, std::string> optional_string(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return invalid_type(v, "a string");
  return std::optional<std::string>(v.get<std::string>());
}

// Like optional_string, but the text must parse as an absolute URL, and what is stored is
// parsed->text, which may differ from the input; a parse failure appends the quoted input to its
// message.
std::expected<std::optional<std::string>, std::string> optional_url(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return invalid_type(v, "a string representing an URL");
  const std::string text = v.get<std::string>();
  auto parsed = parse_absolute_url(text);
  if (!parsed) return std::unexpected(concat(parsed.error(), ": ", escaped_quoted(text)));
  return std::optional<std::string>(parsed->text);
}

// The leading run of v is removed first, so "v1.4.2" and "1.4.2" read alike; parse_version's
// message is passed through unchanged.
std::expected<Version, std::string> version_value(const json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return parse_version(strip_v_prefix(v.get_ref<const std::string&>()));
}

// An entry is either a [url, signature] array or an object with those keys; a null URL is refused
// in both forms, and object keys other than url and signature are ignored.
std::expected<PlatformEntry, std::string> read_entry(const json& v) {
  std::optional<std::string> url, signature;
  if (v.is_array()) {
    if (v.size() != 2)
      return std::unexpected(concat("invalid length ", v.size(), ", expected ", kEntryRecord, " with 2 elements"));
    auto u = optional_url(v[0]);
    if (!u) return std::unexpected(u.error());
    if (!*u) return invalid_type(v[0], "a string representing an URL");
    if (!v[1].is_string()) return invalid_type(v[1], "a string");
    return PlatformEntry{**u, v[1].get<std::string>()};
  }
  if (!v.is_object()) return invalid_type(v, kEntryRecord);
  for (const auto& [key, member] : v.items()) {
    if (key == "url") {
      if (member.is_null()) return invalid_type(member, "a string representing an URL");
      auto u = optional_url(member);
      if (!u) return std::unexpected(u.error());
      url = **u;
    } else if (key == "signature") {
      if (!member.is_string()) return invalid_type(member, "a string");
      signature = member.get<std::string>();
    }
  }
  // url is checked first, so an object lacking both fields reports url.
  if (!url) return missing_field("url");
  if (!signature) return missing_field("signature");
  return PlatformEntry{*url, *signature};
}

std::expected<std::map<std::string, PlatformEntry>, std::string> read_platforms(const json& v) {
  // An array fails here too; the first bad entry aborts the whole table.
  if (!v.is_object()) return invalid_type(v, "a map");
  std::map<std::string, PlatformEntry> table;
  for (const auto& [key, member] : v.items()) {
    auto entry = read_entry(member);
    if (!entry) return std::unexpected(entry.error());
    table.emplace(key, std::move(*entry));
  }
  return table;
}

// The members as read, before the checks that span several of them.
struct Members {
  // Filled from either "version" or "name"; a second one of these is a duplicate error.
  std::optional<Version> version;
  std::optional<std::string> notes, pub_date, url, signature;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
};

// Unknown keys are ignored. For notes, pub_date, signature and url, a later key overwrites an
// earlier one, and null stores an empty value.
std::expected<void, std::string> read_member(Members& m, std::string_view key, const json& value) {
  if (key == "version" || key == "name") {
    auto v = version_value(value);
    if (!v) return std::unexpected(v.error());
    if (m.version) return std::unexpected(std::string("duplicate field `version`"));
    m.version = std::move(*v);
  } else if (key == "notes" || key == "pub_date" || key == "signature") {
    auto s = optional_string(value);
    if (!s) return std::unexpected(s.error());
    (key == "notes" ? m.notes : key == "pub_date" ? m.pub_date : m.signature) = std::move(*s);
  } else if (key == "url") {
    auto u = optional_url(value);
    if (!u) return std::unexpected(u.error());
    m.url = std::move(*u);
  } else if (key == "platforms") {
    // A null table counts as absent, so the manifest falls back to url and signature.
    if (!value.is_null()) {
      auto p = read_platforms(value);
      if (!p) return std::unexpected(p.error());
      m.platforms = std::move(*p);
    }
  }
  return {};
}

// Counts [ and { outside string literals, following backslash escapes so that quoted brackets and
// \" never count; with bound 127, the 128th unclosed opener returns false. Closers are not matched
// to openers, which is left to the JSON reader.
bool nesting_within(std::string_view text, int bound) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if ((c == '[' || c == '{') && ++depth > bound)
      return false;
    else if (c == ']' || c == '}')
      --depth;
  }
  return true;
}

}  // namespace

std::optional<json> parse_manifest_body(std::string_view body) {
  // Only white space may stand around the value; the JSON reader would
  // pass over a leading byte-order mark.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The depth check runs on the raw text, so overly deep input never reaches the JSON reader.
  if (!nesting_within(body, kMaxDepth)) return std::nullopt;
  return base::parse_json(body);
}

std::expected<ReleaseManifest, std::string> read_release_manifest(const json& value) {
  Members m;
  // In array form the six positions follow kOrder, so position 0 must be a version string while
  // the other positions may be null.
  if (value.is_array()) {
    if (value.size() != 6)
      return std::unexpected(
          concat("invalid length ", value.size(), ", expected ", kManifestRecord, " with 6 elements"));
    static constexpr std::string_view kOrder[] = {"version", "notes", "pub_date", "platforms", "url", "signature"};
    for (std::size_t i = 0; i < 6; ++i)
      if (auto r = read_member(m, kOrder[i], value[i]); !r) return std::unexpected(r.error());
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items())
      if (auto r = read_member(m, key, member); !r) return std::unexpected(r.error());
  } else {
    return invalid_type(value, kManifestRecord);
  }
  if (!m.version) return missing_field("version");

  ReleaseManifest manifest;
  manifest.version = std::move(*m.version);
  manifest.notes = std::move(m.notes);
  // pub_date is parsed as RFC 3339 only after all members are read, and its error gets the field
  // name in front.
  if (m.pub_date) {
    auto date = parse_rfc3339(*m.pub_date);
    if (!date) return std::unexpected(concat("invalid value for `pub_date`: ", date.error()));
    manifest.pub_date = *date;
  }
  // A platform table wins, and url and signature are then ignored; without a table both are
  // required, with url reported first.
  if (m.platforms) {
    manifest.platforms = std::move(m.platforms);
  } else if (!m.url) {
    return std::unexpected(std::string("the `url` field was not set on the updater response"));
  } else if (!m.signature) {
    return std::unexpected(std::string("the `signature` field was not set on the updater response"));
  } else {
    manifest.package = PlatformEntry{*m.url, *m.signature};
  }
  return manifest;
}

// Example: target "linux", arch "x86_64" and a deb build give "linux-x86_64-deb" then
// "linux-x86_64"; kind other gives only the second key.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch, InstallKind kind) {
  std::vector<std::string> keys;
  if (const auto word = install_kind_word(kind)) keys.push_back(concat(target, "-", arch, "-", *word));
  keys.push_back(concat(target, "-", arch));
  return keys;
}

std::expected<PlatformEntry, std::string> choose_package(const ReleaseManifest& manifest,
                                                         const std::vector<std::string>& keys) {
  // read_release_manifest sets package whenever platforms is absent, so this dereference holds for
  // manifests it built.
  if (!manifest.platforms) return *manifest.package;
  // Keys are tried in order, so a kind-specific key beats the plain target-arch key.
  for (const auto& key : keys)
    if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) list += concat(i ? ", " : "", "\"", keys[i], "\"");
  list += "]";
  return std::unexpected(
      concat("None of the fallback platforms `", list, "` were found in the response `platforms` object"));
}

}  // namespace orvane::update
