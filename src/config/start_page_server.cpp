// The app scheme's server: request path to file, content type and, for
// HTML pages, the Content-Security-Policy with the page's hashes added.
#include <sys/random.h>

#include <cstdio>

#include "config.hpp"
#include "content_type.hpp"
#include "text.hpp"
#include "url.hpp"

namespace orvane::config {

namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Directives of a policy text, in order; a later one of the same name
// replaces an earlier one. An empty piece (as after a final ";") is kept
// as a directive with an empty name (which browsers ignore).
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  for (std::string_view piece : base::split(policy, ';')) {
    const auto words = base::split(base::trim(piece, base::kAsciiWhiteSpace), ' ');
    Directive d{std::string(words.front()), std::vector<std::string>(words.begin() + 1, words.end())};
    bool replaced = false;
    // A later directive of the same name overwrites the earlier one in place, keeping its
    // position: "script-src a; img-src b; script-src c" gives script-src c, then img-src b.
    for (auto& existing : out)
      if (existing.name == d.name) {
        existing = d;
        replaced = true;
      }
    if (!replaced) out.push_back(std::move(d));
  }
  return out;
}

// Eight bytes from getrandom, taken as one 64-bit number in decimal (up to 20 digits); short reads
// continue where they stopped and EINTR retries.
std::expected<std::string, std::string> make_nonce() {
  std::uint64_t value = 0;
  std::size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = getrandom(reinterpret_cast<char*>(&value) + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("failed to get random bytes");
    }
    got += static_cast<std::size_t>(n);
  }
  return std::to_string(value);
}

// Replaces each placeholder by a fresh nonce and adds the nonces and
// hashes to the directive.
std::expected<void, std::string> amend(std::vector<Directive>& policy, std::string& page, std::string_view name,
                                       std::string_view placeholder, const std::vector<std::string>& hashes) {
  std::vector<std::string> nonces;
  // The search resumes after the nonce just inserted, never inside it.
  for (std::size_t at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at)) {
    auto nonce = make_nonce();
    if (!nonce) return std::unexpected(nonce.error());
    page.replace(at, placeholder.size(), *nonce);
    at += nonce->size();
    nonces.push_back(std::move(*nonce));
  }
  // Without a nonce or a hash the policy is left alone; no directive is made.
  if (nonces.empty() && hashes.empty()) return {};
  Directive* d = nullptr;
  for (auto& existing : policy)
    if (existing.name == name) d = &existing;
  // A missing directive is appended last, with no sources.
  if (!d) {
    policy.push_back({std::string(name), {}});
    d = &policy.back();
  }
  // 'self' goes in once, ahead of the nonces and hashes: "script-src https:" with one placeholder
  // and one hash becomes "script-src https: 'self' 'nonce-<n>' <hash>".
  bool has_self = false;
  for (const auto& s : d->sources) has_self = has_self || s == "'self'";
  if (!has_self) d->sources.push_back("'self'");
  for (const auto& n : nonces) d->sources.push_back("'nonce-" + n + "'");
  for (const auto& h : hashes) d->sources.push_back(h);
  return {};
}

// Directives are joined by "; "; a directive with no sources still ends in the blank after its
// name.
std::string write_policy(const std::vector<Directive>& policy) {
  std::string out;
  for (const auto& d : policy) {
    if (&d != &policy.front()) out += "; ";
    // The name, one blank, the sources joined by single blanks.
    out += d.name;
    out += ' ';
    for (std::size_t i = 0; i < d.sources.size(); ++i) {
      if (i) out += ' ';
      out += d.sources[i];
    }
  }
  return out;
}

// Rejects CR, LF, NUL, every other control byte except tab, and DEL; bytes from 0x80 up pass.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if (c == '\r' || c == '\n' || c == 0 || (c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// A 500 with the message as plain text and the same Access-Control-Allow-Origin as a success.
AppResponse failure(std::string text) {
  AppResponse r;
  r.status = 500;
  r.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(kAppOrigin)}};
  r.body.assign(text.begin(), text.end());
  return r;
}

// Steps 1-5: the requested path ("index.html", "start.js", "a/b").
std::string requested_path(std::string_view url) {
  // Query and fragment go first; a URL not beginning with the app origin leaves an empty path,
  // which becomes "index.html".
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path = url.starts_with(kAppOrigin) ? url.substr(kAppOrigin.size()) : std::string_view();
  // One trailing "/" is dropped, and after decoding one leading "/": origin + "/docs/" gives
  // "docs".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = base::lossy_utf8(base::percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

AppResponse serve(const StartPageAssets& assets, std::string_view security_policy, std::string_view request_url) {
  std::string path = requested_path(request_url);
  std::string key;
  std::optional<std::vector<std::uint8_t>> bytes;
  // Tried in order. For "about": "/about", "/about.html", "/about/index.html", then "/index.html".
  // The start page is the fallback for every unknown path, so "asset not found" is answered only
  // when "/index.html" itself cannot be found or decompressed.
  for (std::string candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if (!candidate.starts_with('/')) candidate.insert(0, 1, '/');
    bytes = assets.lookup(candidate);
    if (bytes) {
      key = std::move(candidate);
      break;
    }
  }
  if (!bytes) return failure("asset not found: " + path);

  AppResponse r;
  std::optional<std::string> csp;
  // Only HTML pages get placeholders replaced and a Content-Security-Policy; the policy is parsed
  // anew on each request because the nonces are fresh each time.
  if (key.ends_with(".html")) {
    std::string page = base::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    std::vector<std::string> script_hashes, style_hashes;
    for (const auto& h : assets.page_hashes(key))
      (h.kind == HashKind::script ? script_hashes : style_hashes).push_back(h.value);
    auto policy = parse_policy(security_policy);
    // Failing to make a nonce is logged to stderr and answered with a 500.
    if (auto ok = amend(policy, page, "script-src", kScriptNoncePlaceholder, script_hashes); !ok) {
      std::fprintf(stderr, "%s\n", ok.error().c_str());
      return failure(ok.error());
    }
    if (auto ok = amend(policy, page, "style-src", kStyleNoncePlaceholder, style_hashes); !ok) {
      std::fprintf(stderr, "%s\n", ok.error().c_str());
      return failure(ok.error());
    }
    csp = write_policy(policy);
    bytes->assign(page.begin(), page.end());
  }
  r.status = 200;
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  // The type is judged from the requested path, not the resolved key, along with the bytes.
  r.headers.emplace_back("Content-Type", content_type_for(path, *bytes));
  if (csp) r.headers.emplace_back("Content-Security-Policy", std::move(*csp));
  // Each header value is checked, the policy built from the caller's text included; one bad value
  // turns the whole answer into a 500.
  for (const auto& [name, value] : r.headers)
    if (!valid_header_value(value)) return failure("invalid header value for " + name);
  r.body = std::move(*bytes);
  return r;
}

}  // namespace

// The first header whose name matches exactly, case included.
std::string AppResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return {};
}

// Any std::exception thrown by serve becomes a 500 carrying its what() text; exceptions of other
// types are not caught here.
AppResponse serve_app_request(const StartPageAssets& assets, std::string_view security_policy,
                              std::string_view request_url) {
  try {
    return serve(assets, security_policy, request_url);
  } catch (const std::exception& e) {
    // Exhausted memory and the like: the request is still answered.
    return failure(e.what());
  }
}

}  // namespace orvane::config
