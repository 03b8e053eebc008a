/*
 * Checks that the start page's files are stored compressed and unpack to their sources, that every
 * served page carries a Content-Security-Policy admitting exactly the hashes of the scripts it
 * loads, and how request URLs map to bodies, content types and headers. The helpers read the
 * sources (expanding the shared head), hash them the way a policy names them, split a policy into
 * a set of directives and compress text with Brotli for hand-built tables. Most tests go through
 * the embedded assets of one shared context; the others build a StartPageAssets themselves and
 * call serve_app_request with policy text of their own.
 */
#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "config.hpp"

using namespace orvane::config;

namespace {

// Built on the first call from the embedded assets and the update key, then shared by every test
// that serves through it.
const AppContext& ctx() {
  static const AppContext c = *build_app_context(StartPageAssets::embedded(), OV_UPDATE_PUBKEY, {});
  return c;
}

// Copies the bytes one for one, with no check of their encoding.
std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Reads from the source tree under OV_SOURCE_DIR. A missing file fails the test and yields an
// empty string, because contents is then null and len is 0.
std::string read_source(const std::string& name) {
  std::string path = std::string(OV_SOURCE_DIR) + "/src/config/pages/" + name;
  g_autofree gchar* contents = nullptr;
  gsize len = 0;
  EXPECT_TRUE(g_file_get_contents(path.c_str(), &contents, &len, nullptr)) << path;
  return std::string(contents ? contents : "", len);
}

// A file of the pages as it is served: an HTML page's first line
// "<!--#include head.html-->" stands for the shared head.
std::string source_file(const std::string& name) {
  std::string raw = read_source(name);
  // The marker must be the file's exact opening bytes, newline included; otherwise the file is
  // returned unchanged. For example, "<!--#include head.html-->\n<body>" becomes head.html's text
  // followed by "<body>".
  constexpr std::string_view kInclude = "<!--#include head.html-->\n";
  if (raw.starts_with(kInclude)) return read_source("head.html") + raw.substr(kInclude.size());
  return raw;
}

// Produces a policy source of the form 'sha256-<base64>'. The 32-byte digest encodes to 44 base64
// characters, and the quotes and prefix add 9 more, for 53 in all, which the table test checks.
std::string csp_hash(const std::string& bytes) {
  g_autoptr(GChecksum) sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_autofree gchar* b64 = g_base64_encode(digest, len);
  return std::string("'sha256-") + b64 + "'";
}

// The policy as a set of directives, each "name source source...".
std::set<std::string> directives(const std::string& policy) {
  // Splits only at "; ", so the set ignores order and merges duplicates. For example, "a b; c"
  // gives {"a b", "c"}; text with no "; " gives a single entry, and a trailing "; " gives an empty
  // one.
  std::set<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t semi = policy.find("; ", start);
    out.insert(policy.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) return out;
    start = semi + 2;
  }
}

// The buffer is the encoder's worst case plus slack. size goes in as the room available and comes
// back as the bytes written, and the vector is cut to that. Quality is 5.
std::vector<std::uint8_t> brotli(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data());
  out.resize(size);
  return out;
}

// The scripts a page's HTML loads, in its order, by file name.
std::vector<std::string> loaded_scripts(const std::string& html) {
  // Same scan as page_script_urls in script_page.hpp, but it keeps bare file names. Each search
  // restarts one past the last match; if a closing quote is missing, substr takes the rest of the
  // text.
  const std::string tag = "<script src=\"";
  std::vector<std::string> out;
  for (std::size_t at = html.find(tag); at != std::string::npos; at = html.find(tag, at + 1)) {
    const std::size_t from = at + tag.size();
    out.push_back(html.substr(from, html.find('"', from) - from));
  }
  return out;
}

// asset_setup runs before entries() is read. Each key carries a leading "/", which substr(1)
// strips to get the source file name.
TEST(StartPage, TableOperations) {
  const StartPageAssets& a = ctx().start_page;
  a.asset_setup();
  auto entries = a.entries();
  ASSERT_EQ(entries.size(), 9u);
  std::set<std::string> keys;
  for (const auto& [key, stored] : entries) {
    keys.insert(std::string(key));
    std::string raw = source_file(std::string(key.substr(1)));
    // A stored size smaller than the source shows the entry is held compressed, not raw.
    EXPECT_LT(stored.size(), raw.size()) << key;  // stored compressed
    EXPECT_EQ(text(*a.lookup(key)), raw) << key;  // and decompresses to the file
  }
  EXPECT_EQ(keys, (std::set<std::string>{"/index.html", "/own_page.js", "/start.css", "/start.js", "/stopped.html",
                                         "/stopped.js", "/symbol.svg", "/unreachable.html", "/unreachable.js"}));
  // Keys match exactly: the leading slash is required and case counts.
  EXPECT_FALSE(a.lookup("index.html").has_value());
  EXPECT_FALSE(a.lookup("/INDEX.html").has_value());
  EXPECT_FALSE(a.lookup("/missing").has_value());

  // The script every page shares goes to every page, even one without a
  // script of its own.
  const CspHash shared{HashKind::script, csp_hash(source_file("own_page.js"))};
  // 53 is the length worked out at csp_hash, so this guards the format of the hash text.
  EXPECT_EQ(shared.value.size(), 53u);
  // A page absent from the per-page table still gets the shared hash, and only that.
  EXPECT_EQ(a.page_hashes("/other.html"), std::vector<CspHash>{shared});

  // Each of the program's pages adds its own script, and only its own.
  for (const auto& [page, script] :
       {std::pair{"/index.html", "start.js"}, std::pair{"/unreachable.html", "unreachable.js"},
        std::pair{"/stopped.html", "stopped.js"}}) {
    // Order matters: the shared hash comes first, then the page's own.
    EXPECT_EQ(a.page_hashes(page), (std::vector<CspHash>{shared, {HashKind::script, csp_hash(source_file(script))}}))
        << page;
  }
}

// Each page's policy admits exactly the scripts the page loads, as served,
// in the page's order: the shared one first, then its own.
TEST(StartPage, EachPagesPolicyAdmitsExactlyItsScripts) {
  // urls lists the forms that reach each page: bare root, query strings and names without ".html".
  struct Case {
    const char* page;
    std::vector<std::string> scripts;
    std::vector<std::string> urls;
  } cases[] = {
      {"index.html", {"own_page.js", "start.js"}, {"orvane://localhost/", "orvane://localhost/index.html"}},
      {"unreachable.html",
       {"own_page.js", "unreachable.js"},
       {"orvane://localhost/unreachable.html?url=http%3A%2F%2Fsite.example%2Fchat", "orvane://localhost/unreachable"}},
      {"stopped.html",
       {"own_page.js", "stopped.js"},
       {"orvane://localhost/stopped.html?url=http%3A%2F%2Fsite.example%2Fchat", "orvane://localhost/stopped"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loaded_scripts(source_file(c.page)), c.scripts) << c.page;
    // Builds the expected script-src from the bytes actually served, in the page's loading order.
    // It is compared as one string, so the order of the hashes counts.
    std::string script_src = "script-src 'self'";
    for (const std::string& script : c.scripts) {
      AppResponse js = ctx().serve("orvane://localhost/" + script);
      EXPECT_EQ(text(js.body), source_file(script));
      EXPECT_EQ(js.header("Content-Type"), "text/javascript");
      // Script responses carry no policy of their own; only HTML pages get one.
      EXPECT_EQ(js.header("Content-Security-Policy"), "");
      script_src += " " + csp_hash(text(js.body));
    }
    for (const std::string& url : c.urls) {
      AppResponse r = ctx().serve(url);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(text(r.body), source_file(c.page)) << url;
      EXPECT_EQ(r.header("Content-Type"), "text/html") << url;
      EXPECT_EQ(directives(r.header("Content-Security-Policy")),
                (std::set<std::string>{"default-src 'self'", script_src, "style-src 'self'", "img-src 'self' data:",
                                       "connect-src 'none'", "object-src 'none'", "base-uri 'none'"}))
          << url;
    }
  }
}

// policy marks the rows whose response must carry a Content-Security-Policy header.
struct Row {
  const char* url;
  const char* served;  // file of src/config/pages/
  const char* type;
  bool policy;
};

TEST(StartPage, ServerPathTable) {
  // These rows show the fallback. Unknown paths, other hosts and the empty URL all get index.html;
  // "%73" decodes to "s"; a trailing slash, query and fragment are dropped. For missing.svg the
  // body is index.html but the type follows the requested extension.
  const Row rows[] = {
      {"orvane://localhost", "index.html", "text/html", true},
      {"orvane://localhost/", "index.html", "text/html", true},
      {"orvane://localhost/index.html", "index.html", "text/html", true},
      {"orvane://localhost/index", "index.html", "text/html", true},
      {"orvane://localhost/start.js", "start.js", "text/javascript", false},
      {"orvane://localhost/start.js?v=2#x", "start.js", "text/javascript", false},
      {"orvane://localhost/start.css/", "start.css", "text/css", false},
      {"orvane://localhost/%73tart.css", "start.css", "text/css", false},
      {"orvane://localhost/symbol.svg", "symbol.svg", "image/svg+xml", false},
      {"orvane://localhost/about", "index.html", "text/html", true},
      {"orvane://localhost/missing.js", "index.html", "text/html", true},
      {"orvane://localhost/missing.svg", "index.html", "image/svg+xml", true},
      {"orvane://localhost/a/b/c?x#y", "index.html", "text/html", true},
      {"orvane://localhost/%ff%fe", "index.html", "text/html", true},
      {"https://elsewhere.example/start.js", "index.html", "text/html", true},
      {"", "index.html", "text/html", true},
  };
  // Every row with a policy serves index.html, so the expected hashes are always own_page.js then
  // start.js.
  std::string expected_hashes = csp_hash(source_file("own_page.js")) + " " + csp_hash(source_file("start.js"));
  for (const auto& row : rows) {
    AppResponse r = ctx().serve(row.url);
    EXPECT_EQ(r.status, 200) << row.url;
    EXPECT_EQ(text(r.body), source_file(row.served)) << row.url;
    std::vector<std::string> names;
    // Header names are compared as an ordered list, so extra headers or a change of order fail the
    // test.
    for (const auto& [name, value] : r.headers) names.push_back(name);
    std::vector<std::string> expected_names = {"Access-Control-Allow-Origin", "Content-Type"};
    if (row.policy) expected_names.push_back("Content-Security-Policy");
    EXPECT_EQ(names, expected_names) << row.url;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "orvane://localhost");
    EXPECT_EQ(r.header("Content-Type"), row.type) << row.url;
    if (row.policy) {
      EXPECT_EQ(
          directives(r.header("Content-Security-Policy")),
          (std::set<std::string>{"default-src 'self'", "script-src 'self' " + expected_hashes, "style-src 'self'",
                                 "img-src 'self' data:", "connect-src 'none'", "object-src 'none'", "base-uri 'none'"}))
          << row.url;
    }
  }
}

// The checks are on literal source fragments, so a change of whitespace or attribute order in
// index.html breaks them.
TEST(StartPage, PageContent) {
  std::string html = source_file("index.html");
  for (const char* needle :
       {"<html lang=\"fr\">", "<meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">", "<title>Orvane</title>",
        "<link rel=\"stylesheet\" href=\"start.css\">",
        "<script src=\"own_page.js\" defer></script>\n<script src=\"start.js\" defer></script>",
        "<main class=\"start\" data-state=\"opening\" aria-busy=\"true\">",
        "<p class=\"start-opening\" data-text=\"opening\">Ouverture\u2026</p>",
        "<img class=\"start-symbol\" src=\"symbol.svg\" alt=\"\" width=\"96\" height=\"96\">",
        "data-text=\"offline\">Pas de connexion \u00e0 Internet. L'application s'ouvrira d\u00e8s qu'elle revient.</p>",
        "<button type=\"button\" class=\"start-retry\" data-text=\"retry\">R\u00e9essayer</button>"})
    EXPECT_NE(html.find(needle), std::string::npos) << needle;
  // The policy admits no inline style and no inline script without a hash or nonce. These checks
  // keep the page free of both.
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_EQ(html.find("style="), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  std::string svg = source_file("symbol.svg");
  EXPECT_NE(svg.find("viewBox=\"154 52 380 380\""), std::string::npos);
  std::size_t paths = 0;
  // Counts each "<path" occurrence, stepping one past the last match.
  for (std::size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) ++paths;
  EXPECT_EQ(paths, 22u);
}

// In a hand-built table, each placeholder is replaced by a fresh nonce, and the page's per-page
// style hash is added.
TEST(StartPage, NoncesAndHashesInCustomTable) {
  std::string page =
      "<!doctype html><script nonce=\"__OV_SCRIPT_NONCE__\"></script>"
      "<style nonce=\"__OV_STYLE_NONCE__\"></style><script nonce=\"__OV_SCRIPT_NONCE__\"></script>";
  std::map<std::string, std::vector<CspHash>, std::less<>> per_page;
  per_page["/index.html"] = {CspHash{HashKind::style, "'sha256-style'"}};
  // Constructor arguments, in order: stored entries, the hashes every page shares, and the hashes
  // for each page.
  StartPageAssets assets({{"/index.html", brotli(page)}}, {CspHash{HashKind::script, "'sha256-js'"}}, per_page);
  // The given policy has no default-src, so the result has only the three directive names shown.
  AppResponse r =
      serve_app_request(assets, "script-src 'none'; style-src 'self' x; img-src a; img-src b", "orvane://localhost/");
  ASSERT_EQ(r.status, 200);
  std::string body = text(r.body);
  EXPECT_EQ(body.find("__OV_"), std::string::npos);
  auto d = directives(r.header("Content-Security-Policy"));
  ASSERT_EQ(d.size(), 3u);  // the later img-src replaced the earlier one
  EXPECT_TRUE(d.contains("img-src b"));
  std::string script, style;
  for (const auto& x : d) {
    if (x.starts_with("script-src")) script = x;
    if (x.starts_with("style-src")) style = x;
  }
  // Two script nonces (one per placeholder), in the order made, then the hash.
  ASSERT_TRUE(script.starts_with("script-src 'none' 'self' 'nonce-")) << script;
  EXPECT_TRUE(script.ends_with(" 'sha256-js'")) << script;
  // 7 is the length of nonce=" . The first nonce in the body belongs to the first script
  // placeholder.
  std::size_t first = body.find("nonce=\"") + 7;
  std::string n1 = body.substr(first, body.find('"', first) - first);
  EXPECT_NE(script.find("'nonce-" + n1 + "'"), std::string::npos);
  std::size_t nonces = 0;
  // Two script placeholders produce two distinct nonces, so the count is 2, not 1.
  for (std::size_t at = script.find("'nonce-"); at != std::string::npos; at = script.find("'nonce-", at + 1)) ++nonces;
  EXPECT_EQ(nonces, 2u);
  // 'self' is already present in style-src, so the served value is not expected to add it again.
  EXPECT_TRUE(style.starts_with("style-src 'self' x 'nonce-")) << style;
  EXPECT_TRUE(style.ends_with(" 'sha256-style'")) << style;
}

// Policy text is cut at ";", each piece is trimmed of blanks, tabs and newlines, and the pieces
// are joined again with "; ". When script-src is missing, it is added with 'self' and the shared
// hash.
TEST(StartPage, PolicyTextParsing) {
  // No per-page hashes, so script-src gains only 'sha256-js'.
  StartPageAssets assets({{"/index.html", brotli("<!doctype html>")}}, {CspHash{HashKind::script, "'sha256-js'"}}, {});
  struct Case {
    const char* policy;
    std::set<std::string> directives;
  } cases[] = {
      // Pieces are trimmed; words are split at single blanks, empty words kept.
      {" default-src  'self'\t;\nimg-src a ", {"default-src  'self'", "img-src a", "script-src 'self' 'sha256-js'"}},
      // An empty piece counts as a directive (empty name, no sources).
      {"default-src 'self';", {"default-src 'self'", " ", "script-src 'self' 'sha256-js'"}},
      // A directive without sources keeps its one blank; "'self'" is not added twice.
      {"upgrade-insecure-requests; script-src 'self' x",
       {"upgrade-insecure-requests ", "script-src 'self' x 'sha256-js'"}},
  };
  for (const auto& c : cases) {
    AppResponse r = serve_app_request(assets, c.policy, "orvane://localhost/");
    ASSERT_EQ(r.status, 200) << c.policy;
    EXPECT_EQ(directives(r.header("Content-Security-Policy")), c.directives) << c.policy;
  }
}

TEST(StartPage, FailuresAreAnswered) {
  // A table whose index.html does not decompress: every request is a 500.
  StartPageAssets broken({{"/index.html", {1, 2, 3, 4}}, {"/a.css", brotli("a{}")}}, {}, {});
  struct Case {
    const char* url;
    int status;
    const char* body;
  } cases[] = {
      {"orvane://localhost/", 500, "asset not found: index.html"},
      {"orvane://localhost/x/y", 500, "asset not found: x/y"},
      {"orvane://localhost/a.css", 200, "a{}"},
  };
  for (const auto& c : cases) {
    AppResponse r = serve_app_request(broken, kSecurityPolicy, c.url);
    EXPECT_EQ(r.status, c.status) << c.url;
    EXPECT_EQ(text(r.body), c.body) << c.url;
    if (c.status == 500) {
      // On a 500 the headers come as Content-Type then Access-Control-Allow-Origin, the reverse of
      // the order on a 200.
      ASSERT_EQ(r.headers.size(), 2u);
      EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/plain"}));
      EXPECT_EQ(r.headers[1],
                (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "orvane://localhost"}));
    }
  }
  // A stream with bytes after its end counts as broken.
  auto stream = brotli("<!doctype html>");
  // One zero byte after a complete stream is enough to make lookup answer nothing.
  stream.push_back(0);
  StartPageAssets trailing({{"/index.html", stream}}, {}, {});
  EXPECT_FALSE(trailing.lookup("/index.html").has_value());
  // A policy that would put a line break into a header is refused, not sent.
  StartPageAssets ok({{"/index.html", brotli("<!doctype html>")}}, {}, {});
  // CR LF inside the policy would start a new header line, so the response is a 500 with a plain
  // message.
  AppResponse bad = serve_app_request(ok, "default-src 'self'\r\nX-Injected: 1", "orvane://localhost/");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(text(bad.body), "invalid header value for Content-Security-Policy");
}

// Cases as observed: magic bytes win over the extension (PNG, GIF, PDF, XML and a shebang); an
// HTML start, even after blanks or in capitals, wins over .txt; otherwise the extension decides.
// Unknown or missing extensions give text/html, and .svg wins over an HTML doctype.
TEST(StartPage, ContentTypes) {
  struct Case {
    const char* path;
    std::string body;
    const char* type;
  } cases[] = {
      {"/x.png", std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"},
      {"/x", "GIF89a....", "image/gif"},
      {"/x.js", "%PDF-1.7", "application/pdf"},
      {"/x.txt", "  <!DOCTYPE html>\n<html>", "text/html"},
      {"/x.txt", "<HTML lang=en>", "text/html"},
      {"/x.txt", "plain words", "text/plain"},
      {"/x.css", "body{}", "text/css"},
      {"/x.less", "a{}", "text/css"},
      {"/x.mjs", "export {}", "text/javascript"},
      {"/x.json", "{}", "application/json"},
      {"/x.jsonld", "{}", "application/ld+json"},
      {"/x.csv", "a,b", "text/csv"},
      {"/x.ico", "....", "image/vnd.microsoft.icon"},
      {"/x.bin", "....", "application/octet-stream"},
      {"/x.rtf", "{\\rtf1", "application/rtf"},
      {"/x.unknown", "....", "text/html"},
      {"/noext", "....", "text/html"},
      {"/x.js", "<?xml version=\"1.0\"?>", "text/xml"},
      {"/x.sh", "#!/bin/sh\necho", "text/x-shellscript"},
      {"/x.svg", "<!DOCTYPE html>", "image/svg+xml"},
      {"/x.html", "", "text/html"},
  };
  for (const auto& c : cases) {
    std::string page = c.body;
    // index.html is in every table, so a path that does not match still has a page to fall back
    // on.
    StartPageAssets assets({{std::string(c.path), brotli(page)}, {"/index.html", brotli("<!doctype html>")}}, {}, {});
    AppResponse r = serve_app_request(assets, kSecurityPolicy, std::string("orvane://localhost") + c.path);
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.path << " " << c.body;
  }
}

}  // namespace
