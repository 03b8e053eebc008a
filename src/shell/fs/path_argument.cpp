// A file command's path argument: a URL of a local path, or a path text.
#include <cctype>

#include "fs/internal.hpp"
#include "scope/scope.hpp"
#include "url.hpp"

namespace orvane::shell::fs {

const char* const kUnsafePathText = "unsafe path: cannot traverse directory, rewrite the path without the use of `../`";

namespace {

// The URL reading of the text: an absolute URL whose scheme has more than
// one character and whose written-out form has "/" right after the
// scheme's colon. nullopt when the text is a path text.
std::optional<PathArgument> parse_url(const std::string& text) {
  auto url = base::Url::parse(text);
  if (!url || url->scheme().size() < 2) return std::nullopt;
  const std::string& href = url->str();
  if (href.size() <= url->scheme().size() + 1 || href[url->scheme().size() + 1] != '/') return std::nullopt;
  PathArgument arg;
  arg.is_url = true;
  arg.url_has_path = url->host().empty() || url->host() == "localhost";
  arg.text = url->path();
  return arg;
}

}  // namespace

std::expected<PathArgument, std::string> parse_path_argument(const std::string& text) {
  if (auto url = parse_url(text)) return *url;
  if (path_form::has_dot_dot(text)) return std::unexpected(kUnsafePathText);
  return PathArgument{false, text, true};
}

std::expected<std::string, std::string> path_of(const PathArgument& arg) {
  if (!arg.is_url) return arg.text;
  if (!arg.url_has_path) return std::unexpected("URL is not a valid path");
  std::string out = base::percent_decode(arg.text);
  if (out.size() >= 3) {
    char letter = out[out.size() - 2];
    char mark = out.back();
    if ((mark == ':' || mark == '|') && std::isalpha(static_cast<unsigned char>(letter)) &&
        static_cast<unsigned char>(letter) < 0x80) {
      out += "/";
    }
  }
  return out;
}

std::expected<PathArgument, std::string> path_member(const Invocation& call) {
  auto v = args::member(call, "path", true);
  if (!v) return std::unexpected(v.error());
  const json& value = **v;
  if (!value.is_string()) {
    return std::unexpected(
        args::arg_error(call, "path", args::invalid_type(value, "a string representing an file URL or a path")));
  }
  const std::string text = value.get<std::string>();
  auto parsed = parse_path_argument(text);
  if (!parsed) {
    return std::unexpected(args::arg_error(call, "path",
                                           "invalid value: string " +
                                               json(text).dump(-1, ' ', false, json::error_handler_t::replace) +
                                               ", expected " + parsed.error()));
  }
  return parsed;
}

}  // namespace orvane::shell::fs
