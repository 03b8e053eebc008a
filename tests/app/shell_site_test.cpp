// Site setup values and the window's policies.
#include <gtest/gtest.h>

#include <memory>

#include "access/access.hpp"
#include "atelier_commands.hpp"
#include "config.hpp"
#include "opener.hpp"
#include "product.hpp"
#include "site.hpp"

namespace orvane {
namespace {

// The call check with the grant that setup registers for `origin`, over
// the program's own catalogue.
std::unique_ptr<shell::AccessAuthority> site_authority(const std::string& origin = "https://app.orvane.example") {
  // The catalogue is built over the atelier commands. Nothing can be granted until
  // register_capability runs. EXPECT is used instead of ASSERT because gtest's ASSERT cannot
  // return from a function that returns a unique_ptr.
  auto a = std::make_unique<shell::AccessAuthority>(config::build_manifest_table(atelier_commands()));
  // The default origin is the one that SiteGrant.CallsByCommandWindowAndCaller calls from.
  // AllowsOnlyItsOwnOrigin passes its own origins.
  const auto site = derive_site(origin);
  EXPECT_TRUE(site) << origin;
  const auto grant = site_capability(*site);
  EXPECT_TRUE(grant) << grant.error();
  const auto registered = a->register_capability(*grant);
  EXPECT_TRUE(registered) << registered.error();
  return a;
}

// Trailing slashes are trimmed from the origin text, a path is kept (without its last slash), and
// the explicit default port 443 is dropped. The start URL is always the host's root plus "/chat":
// "/base/" gives the origin text ".../base", yet the start stays ".../chat".
TEST(SiteSetup, OriginsWithSlashesAndPaths) {
  struct Case {
    std::string origin, start, text;
  };
  for (const Case& c : {Case{"https://app.example", "https://app.example/chat", "https://app.example"},
                        Case{"https://app.example///", "https://app.example/chat", "https://app.example"},
                        Case{"https://app.example/base/", "https://app.example/chat", "https://app.example/base"},
                        Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080/chat", "http://127.0.0.1:8080"},
                        Case{"https://app.example:443", "https://app.example/chat", "https://app.example"}}) {
    // ASSERT inside the loop ends the test at the first origin that fails to derive, since later
    // lines would dereference it.
    auto site = derive_site(c.origin);
    ASSERT_TRUE(site) << c.origin;
    EXPECT_EQ(site->start_url, c.start);
    EXPECT_EQ(site->origin_text, c.text);
  }
}

TEST(SiteSetup, ShellInfoAndUpdateEndpoint) {
  auto site = derive_site("https://app.example");
  // The injected object lists its keys in alphabetical order (atelier, download, origin, platform,
  // relay, start, version). The version comes from base::kVersion, so the text follows version
  // changes.
  EXPECT_EQ(site->shell_info_script,
            R"(window.__ovShell = Object.freeze({"atelier":true,"download":true,"origin":"https://app.example",)"
            R"("platform":"desktop","relay":true,"start":"https://app.example/chat","version":")" +
                std::string(base::kVersion) + R"("});)");
  // The endpoint's placeholders appear percent-encoded: each "{{name}}" becomes
  // "%7B%7Bname%7D%7D", four of them after the token segment.
  EXPECT_EQ(site->update_endpoint, "https://app.example/app/" + std::string(kUpdateAppToken) +
                                       "/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D/"
                                       "%7B%7Bcurrent_version%7D%7D");
  // Pins the token's length at 24 characters.
  EXPECT_EQ(kUpdateAppToken.size(), 24u);
}

// There are two failure kinds. Text without a scheme is fatal, and its message starts with the
// option name. A mailto URL parses but cannot serve as a base, so it is a non-fatal setup failure.
TEST(SiteSetup, BadOrigins) {
  auto relative = derive_site("app.example/chat");
  ASSERT_FALSE(relative);
  EXPECT_TRUE(relative.error().fatal);
  EXPECT_TRUE(relative.error().text.starts_with("OV_SHELL_ORIGIN must be an absolute URL: ")) << relative.error().text;
  auto mail = derive_site("mailto:someone@example.org");
  ASSERT_FALSE(mail);
  EXPECT_FALSE(mail.error().fatal) << "a URL that cannot be a base is a setup failure";
}

// The grant that setup registers, checked by the real call check: a site
// lets in exactly its own scheme, address and port, and its own path
// below; on an IPv6 address too.
TEST(SiteGrant, AllowsOnlyItsOwnOrigin) {
  struct Case {
    std::string origin, caller;
    bool allowed;
  };
  for (const Case& c :
       {Case{"http://[2001:db8::1]:8080", "http://[2001:db8::1]:8080/", true},
        Case{"http://[2001:db8::1]:8080", "http://[2001:470:1234::5]:8080/", false},
        Case{"http://[2001:db8::1]:8080", "http://[2001:db8::1]:8081/", false},
        Case{"http://[2001:db8::1]:8080", "https://[2001:db8::1]:8080/", false},
        Case{"http://[::1]:8080", "http://[::1]:8080/", true}, Case{"http://[::1]:8080", "http://[::2]:8080/", false},
        Case{"http://[::1]", "http://[::1]/", true}, Case{"http://[::1]", "http://[::1:0]/", false},
        Case{"http://127.0.0.1:8080", "http://127.0.0.2:8080/", false},
        Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080", true},
        Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080/chat", true},
        Case{"http://127.0.0.1:8080", "http://127.0.0.1/chat", false},
        Case{"http://127.0.0.1:8080", "http://localhost:8080/chat", false}, Case{"https://h:443", "https://h/x", true},
        Case{"https://h/app", "https://h/app/chat", true},
        Case{"https://h/app", "https://h/", false},  // a bridge request carries only the origin
        Case{"https://h/app", "https://h/application", false}}) {
    // A fresh authority for each case, so a grant from the previous origin cannot answer this one.
    const auto authority = site_authority(c.origin);
    // A direct atelier command and a plugin command must follow the same origin rule.
    for (const char* command : {"atelier_detect", "plugin:fs|read_file"}) {
      auto result = authority->check(command, "main", "main", c.caller);
      EXPECT_EQ(result.allowed, c.allowed) << c.origin << " " << c.caller << " " << command;
      if (!c.allowed) {
        // A refused caller gets the same text as an unknown command, so the reply does not say
        // which part failed.
        EXPECT_EQ(result.error_text, "Command " + std::string(command) + " not allowed by ACL");
      }
    }
  }
}

TEST(SiteGrant, AllowsExactlyItsCommands) {
  auto a = site_authority();
  // The expected list is in byte order, the order allowed_keys returns it in. It holds six atelier
  // commands, one dialog command, eleven fs commands and eight path commands, 26 in all.
  EXPECT_EQ(a->allowed_keys(), (std::vector<std::string>{"atelier_convert",
                                                         "atelier_detect",
                                                         "atelier_download",
                                                         "atelier_install",
                                                         "atelier_open",
                                                         "atelier_relay",
                                                         "plugin:dialog|open",
                                                         "plugin:fs|exists",
                                                         "plugin:fs|mkdir",
                                                         "plugin:fs|open",
                                                         "plugin:fs|read_dir",
                                                         "plugin:fs|read_file",
                                                         "plugin:fs|read_text_file",
                                                         "plugin:fs|remove",
                                                         "plugin:fs|stat",
                                                         "plugin:fs|write",
                                                         "plugin:fs|write_file",
                                                         "plugin:fs|write_text_file",
                                                         "plugin:path|basename",
                                                         "plugin:path|dirname",
                                                         "plugin:path|extname",
                                                         "plugin:path|is_absolute",
                                                         "plugin:path|join",
                                                         "plugin:path|normalize",
                                                         "plugin:path|resolve",
                                                         "plugin:path|resolve_directory"}));
  EXPECT_EQ(a->allowed_keys().size(), 26u);
  // The grant adds no deny entries, so everything outside the list is refused only by being
  // absent.
  EXPECT_TRUE(a->denied_keys().empty());
}

// Each row varies one part. The host matches case-insensitively, and a query or fragment is
// ignored. Another scheme, port, subdomain or suffix host is refused, and so is the site's name
// placed inside a path. The shell's own schemes, any window but "main", a command differing in
// case, an extra "|x" segment, and plugin commands outside the list (fs read versus the allowed
// read_file) are refused too.
TEST(SiteGrant, CallsByCommandWindowAndCaller) {
  auto a = site_authority();
  struct Case {
    const char* command;
    const char* window;
    const char* caller;
    bool allowed;
  } cases[] = {
      {"atelier_detect", "main", "https://app.orvane.example", true},
      {"atelier_detect", "main", "https://app.orvane.example/", true},
      {"atelier_detect", "main", "https://app.orvane.example/chat/x?y=1#z", true},
      {"atelier_detect", "main", "https://APP.orvane.example:443/chat", true},
      {"plugin:fs|write", "main", "https://app.orvane.example/chat", true},
      {"plugin:path|join", "main", "https://app.orvane.example/chat", true},
      {"atelier_detect", "main", "http://app.orvane.example/chat", false},
      {"atelier_detect", "main", "https://app.orvane.example:8443/chat", false},
      {"atelier_detect", "main", "https://sub.app.orvane.example/chat", false},
      {"atelier_detect", "main", "https://app.orvane.example.evil/chat", false},
      {"atelier_detect", "main", "https://evil.example/app.orvane.example", false},
      {"atelier_detect", "main", "orvane://localhost/index.html", false},
      {"atelier_detect", "main", "ipc://localhost", false},
      {"atelier_detect", "main", "not a url", false},
      {"atelier_detect", "main", "", false},
      {"atelier_detect", "other", "https://app.orvane.example/chat", false},
      {"atelier_detect", "", "https://app.orvane.example/chat", false},
      {"atelier_unknown", "main", "https://app.orvane.example/chat", false},
      {"plugin:dialog|message", "main", "https://app.orvane.example/chat", false},
      {"plugin:dialog|save", "main", "https://app.orvane.example/chat", false},
      {"plugin:fs|read", "main", "https://app.orvane.example/chat", false},
      {"plugin:resources|close", "main", "https://app.orvane.example/chat", false},
      {"plugin:opener|open_url", "main", "https://app.orvane.example/chat", false},
      {"plugin:updater|check", "main", "https://app.orvane.example/chat", false},
      {"plugin:event|listen", "main", "https://app.orvane.example/chat", false},
      {"plugin:nosuch|thing", "main", "https://app.orvane.example/chat", false},
      {"plugin:fs|read_file|x", "main", "https://app.orvane.example/chat", false},
      {"Atelier_detect", "main", "https://app.orvane.example/chat", false},
      {"plugin:__OV_SHELL_MARK__|fetch|x", "main", "https://app.orvane.example/chat", false},
  };
  for (const auto& c : cases) {
    // The window name is passed as both the second and the third argument.
    shell::CheckResult r = a->check(c.command, c.window, c.window, c.caller);
    EXPECT_EQ(r.allowed, c.allowed) << c.command << " from " << c.caller << " in " << c.window;
    // An allowed call carries an empty error text, so callers can tell the two apart by the text
    // alone.
    if (c.allowed) {
      EXPECT_EQ(r.error_text, "");
    } else {
      EXPECT_EQ(r.error_text, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

// The full agent is the base string, then the product name with base::kVersion, then "(desktop)".
TEST(SiteSetup, UserAgent) {
  EXPECT_EQ(user_agent(),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15 "
            "Orvane/" +
                std::string(base::kVersion) + " (desktop)");
  // Pins the base constant at 101 characters.
  EXPECT_EQ(kUserAgentBase.size(), 101u);
}

TEST(Policies, NavigationStaysOnTheSiteAndTheShellsPages) {
  const base::Url site = *base::Url::parse("https://app.example");
  struct Case {
    std::string url;
    bool allowed;
  };
  // Navigation allows any path on the site, including one that names the default port, as well as
  // the shell's own orvane pages, about:blank and the asset scheme. Localhost-like names under any
  // scheme or port, the site over plain http or on another port, a subdomain, mailto, unparsable
  // text and the empty string are all refused.
  for (const Case& c : {Case{"https://app.example/any/path?q#f", true}, Case{"https://app.example:443/x", true},
                        Case{"orvane://localhost/index.html", true},
                        Case{"orvane://localhost/stopped.html?url=https%3A%2F%2Fapp.example%2Fchat", true},
                        Case{"about:blank", true}, Case{"asset://localhost/x", true},
                        Case{"http://orvane.localhost/x", false}, Case{"http://orvane.localhost:8000/", false},
                        Case{"https://orvane.localhost/", false}, Case{"http://app.example/", false},
                        Case{"https://app.example:8443/", false}, Case{"https://sub.app.example/", false},
                        Case{"mailto:someone@example.org", false}, Case{"not a url", false}, Case{"", false}})
    EXPECT_EQ(allow_navigation(c.url, site), c.allowed) << c.url;
}

TEST(Policies, OnlyTheOpenersSchemesLeaveForTheDesktop) {
  struct Case {
    std::string url;
    std::optional<std::string> address;
  };
  // Only web, mail and tel addresses are handed out. They come back normalised, with the scheme
  // and host lowercased and an empty path written as "/". Every other scheme, file, data and blob
  // included, and unparsable text give nullopt.
  for (const Case& c : {Case{"https://other.example/x", "https://other.example/x"},
                        Case{"HTTP://Other.Example", "http://other.example/"},
                        Case{"mailto:someone@example.org", "mailto:someone@example.org"},
                        Case{"tel:+331234", "tel:+331234"}, Case{"smb://host/share/x.desktop", std::nullopt},
                        Case{"sftp://host/x", std::nullopt}, Case{"foo-custom:run", std::nullopt},
                        Case{"data:text/html,x", std::nullopt}, Case{"file:///etc/passwd", std::nullopt},
                        Case{"blob:https://app.example/1", std::nullopt}, Case{"not a url", std::nullopt}})
    EXPECT_EQ(desktop_address(c.url), c.address) << c.url;
}

TEST(Policies, MicrophoneAloneForTheSitesPages) {
  using shell::webkit::PermissionAnswer;
  using Kind = shell::webkit::PermissionKind;
  const base::Url site = *base::Url::parse("https://app.example");
  // Only the microphone is allowed, and only for a page on the site. Other kinds, and any other
  // page, get undecided rather than a refusal.
  EXPECT_EQ(allow_site_microphone("https://app.example/chat", Kind::microphone, site), PermissionAnswer::allow);
  for (Kind kind :
       {Kind::camera, Kind::location, Kind::notifications, Kind::media_other, Kind::pointer_lock, Kind::other})
    EXPECT_EQ(allow_site_microphone("https://app.example/chat", kind, site), PermissionAnswer::undecided);
  for (const char* page : {"orvane://localhost/index.html", "", "https://other.example/"})
    EXPECT_EQ(allow_site_microphone(page, Kind::microphone, site), PermissionAnswer::undecided) << page;
}

TEST(Policies, SameOrigin) {
  auto u = [](const char* t) { return *base::Url::parse(t); };
  EXPECT_TRUE(same_origin(u("https://a.example"), u("https://a.example:443/x?y")));
  // Two about: pages share an origin. An explicit default port equals no port, while a changed
  // scheme, a subdomain or a non-default port make a different origin.
  EXPECT_TRUE(same_origin(u("about:blank"), u("about:srcdoc")));
  EXPECT_FALSE(same_origin(u("https://a.example"), u("http://a.example")));
  EXPECT_FALSE(same_origin(u("https://a.example"), u("https://b.a.example")));
  EXPECT_FALSE(same_origin(u("http://a.example"), u("http://a.example:8080")));
}

TEST(OpenerPlugin, OpensWebAndMailAddressesOnly) {
  std::vector<std::string> opened;
  auto plugin = make_opener_plugin([&](const std::string& u) { opened.push_back(u); });
  auto call_with = [&](shell::json body, shell::BridgeReply& out) {
    shell::Invocation call;
    call.command = "open_url";
    call.body = std::move(body);
    call.reply = [&out](shell::BridgeReply r) { out = std::move(r); };
    return plugin(call);
  };
  shell::BridgeReply out;
  // open_url claims every call it gets, even refused ones: a file address or a missing key is
  // answered with a failure reply, not by declining.
  EXPECT_TRUE(call_with({{"url", "https://a.example/x"}}, out));
  EXPECT_EQ(out.kind, shell::BridgeReply::Kind::json_text);
  EXPECT_TRUE(call_with({{"url", "file:///etc/passwd"}}, out));
  EXPECT_EQ(out.kind, shell::BridgeReply::Kind::failure);
  EXPECT_TRUE(call_with(shell::json::object(), out));
  // A missing argument gets the same wording the bridge uses for argument errors.
  EXPECT_EQ(out.error, "invalid args `url` for command `open_url`: command open_url missing required key url");
  // Only the one web address reached the opener callback. Refused calls open nothing.
  EXPECT_EQ(opened, std::vector<std::string>{"https://a.example/x"});
  shell::Invocation other;
  other.command = "reveal";
  // The other call has no reply callback set, so the plugin must decline an unknown command
  // without trying to reply.
  EXPECT_FALSE(plugin(other));
}

TEST(Policies, UnreachablePageIsOnlyForPagesOfTheSite) {
  const base::Url site = *base::Url::parse("https://app.example");
  // The whole site address becomes one query value. In the second case ":443" is dropped first,
  // then "?", "=", "&" and "#" are percent-encoded, and the space, already "%20" in the written
  // URL, is encoded again as "%2520".
  EXPECT_EQ(unreachable_page("https://app.example/chat", site),
            "orvane://localhost/unreachable.html?url=https%3A%2F%2Fapp.example%2Fchat");
  EXPECT_EQ(unreachable_page("https://app.example:443/a b?q=1&r#f", site),
            "orvane://localhost/unreachable.html?url=https%3A%2F%2Fapp.example%2Fa%2520b%3Fq%3D1%26r%23f");
  // Only pages of the site get the unreachable page. Another scheme, port or subdomain, the
  // shell's own pages, about:blank and unparsable text all give nullopt.
  for (const char* other : {"http://app.example/chat", "https://app.example:8443/", "https://sub.app.example/",
                            "orvane://localhost/index.html", "about:blank", "not a url"})
    EXPECT_EQ(unreachable_page(other, site), std::nullopt) << other;
}

TEST(Policies, StoppedPageCarriesThePageOfTheSiteToBringBack) {
  const base::Url site = *base::Url::parse("https://app.example");
  const std::string page = "orvane://localhost/stopped.html";
  struct Case {
    const char* shown;
    std::string expected;
  } cases[] = {
      {"https://app.example/chat", page + "?url=https%3A%2F%2Fapp.example%2Fchat"},
      {"https://app.example:443/a b?q=1&r#f", page + "?url=https%3A%2F%2Fapp.example%2Fa%2520b%3Fq%3D1%26r%23f"},
      // The page that the unreachable page waits for, and the stopped page
      // itself, which so gives its own address.
      {"orvane://localhost/unreachable.html?url=https%3A%2F%2Fapp.example%2Fdocs%3Fa%3D1",
       page + "?url=https%3A%2F%2Fapp.example%2Fdocs%3Fa%3D1"},
      {"orvane://localhost/stopped.html?x=1&url=https%3A%2F%2Fapp.example%2Fchat",
       page + "?url=https%3A%2F%2Fapp.example%2Fchat"},
      // Nothing that is not on the site is carried.
      {"orvane://localhost/unreachable.html?url=https%3A%2F%2Fevil.example%2F", page},
      {"orvane://localhost/unreachable.html?url=%E0%A4%A", page},
      {"orvane://localhost/index.html", page},
      {"https://evil.example/?url=https%3A%2F%2Fapp.example%2F", page},
      {"http://app.example/chat", page},
      {"about:blank", page},
      {"not a url", page},
      {"", page},
  };
  // The shown text goes in unchanged, so unparsable and empty inputs are exercised as well.
  for (const auto& c : cases) EXPECT_EQ(stopped_page(c.shown, site), c.expected) << c.shown;
}

}  // namespace
}  // namespace orvane
