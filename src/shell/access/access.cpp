// The access authority: resolution of capabilities into rules and the
// check of every bridge call.
#include "access/access.hpp"

#include <algorithm>
#include <set>

#include "access/internal.hpp"

namespace orvane::shell {

using config::ManifestTable;
using config::PermissionBundle;
using config::PermissionDef;

namespace {

// An absent platform list means every platform; a present one must name gnu_linux, so an empty
// list excludes Linux.
bool applies_on_linux(const std::optional<std::vector<config::Platform>>& platforms) {
  return !platforms || std::find(platforms->begin(), platforms->end(), config::Platform::gnu_linux) != platforms->end();
}

// Gives the application's manifest a readable name in error texts.
std::string display_name(std::string_view manifest) {
  return manifest == config::kAppManifestName ? "app manifest" : std::string(manifest);
}

// The caller of one check: local, remote with its parsed URL, or remote
// with a URL that does not parse (no remote pattern matches it).
struct Caller {
  bool local = false;
  std::optional<base::Url> url;
};

// An unparsable URL leaves both local false and url empty, so Rule::covers is false for local and
// remote rules alike and check never allows it.
Caller classify(std::string_view caller_url) {
  Caller c;
  auto url = base::Url::parse(caller_url);
  if (!url) return c;
  // The shell's own page scheme (any host, any port) and the bridge scheme
  // are the schemes with a handler registered on the web view.
  if (url->scheme() == config::kAppScheme || url->scheme() == config::kBridgeScheme) {
    c.local = true;
    return c;
  }
  c.url = std::move(*url);
  return c;
}

// An empty pattern list matches nothing.
bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& p : patterns)
    if (glob_match(p, label)) return true;
  return false;
}

}  // namespace

// The windows and webviews vectors are shared by every rule made from one capability.
struct AccessAuthority::Rule {
  std::shared_ptr<const UrlPattern> remote;  // null: a local rule
  std::shared_ptr<const std::vector<std::string>> windows;
  std::shared_ptr<const std::vector<std::string>> webviews;

  // A local rule is for the shell's own pages, a remote one for the remote
  // pages its pattern matches.
  bool covers(const Caller& caller) const {
    if (!remote) return caller.local;
    return !caller.local && caller.url && remote->matches(*caller.url);
  }
};

// Resolves one capability's identifiers into rules (the work of
// register_capability, done before anything is added).
class AccessAuthority::Resolver {
 public:
  using RuleMap = std::map<std::string, std::vector<std::shared_ptr<const Rule>>, std::less<>>;

  // Copies the grant's window and web-view patterns once so each rule built below points at the
  // same vectors.
  Resolver(const ManifestTable& table, const AccessGrant& grant, std::vector<std::shared_ptr<const UrlPattern>> remotes)
      : table_(table), grant_(grant), remotes_(std::move(remotes)) {
    windows_ = std::make_shared<const std::vector<std::string>>(grant.windows);
    webviews_ = std::make_shared<const std::vector<std::string>>(grant.webviews);
  }

  // No prefix means the application's manifest. "default" is tried first, then bundles, then
  // single permissions, so a bundle hides a permission of the same name; "core:path:default"
  // resolves to the default bundle of manifest "core:path".
  std::expected<void, std::string> identifier(const PermissionId& id) {
    std::string manifest = id.prefix() ? std::string(*id.prefix()) : std::string(config::kAppManifestName);
    if (!table_.manifest(manifest)) {
      std::string names;
      for (const auto& [name, m] : table_.all()) names += (names.empty() ? "" : ", ") + display_name(name);
      return std::unexpected("permission manifest " + display_name(manifest) + " not found, available: " + names);
    }
    std::string_view name = id.name();
    if (name == "default") return default_bundle(manifest);
    if (const PermissionBundle* b = table_.bundle(manifest, name)) return expand(manifest, *b);
    if (const PermissionDef* p = table_.permission(manifest, name))
      return take(manifest, *p), std::expected<void, std::string>{};
    return std::unexpected("permission " + std::string(name) + " not found in " + display_name(manifest));
  }

  // Collected here and merged into the authority only after every identifier resolved, so a
  // failing grant adds no rules.
  RuleMap allow, deny;

 private:
  std::expected<void, std::string> default_bundle(const std::string& manifest) {
    const PermissionBundle* b = table_.default_bundle(manifest);
    if (!b) return {};  // no default bundle: nothing, and no error
    return expand(manifest, *b);
  }

  // active_ holds the chain of bundles currently being expanded, keyed by manifest and identifier;
  // meeting one again on that chain is a cycle. Erasing after the expansion lets the same bundle
  // appear in two sibling branches without error.
  std::expected<void, std::string> expand(const std::string& manifest, const PermissionBundle& bundle) {
    std::string key = manifest + "\n" + bundle.identifier;
    if (active_.contains(key))
      return std::unexpected("permission set " + bundle.identifier + " of " + display_name(manifest) +
                             " includes itself");
    active_.insert(key);
    auto result = expand_members(manifest, bundle);
    active_.erase(key);
    return result;
  }

  // A member's prefix switches manifest only when it names a known manifest; otherwise the whole
  // member text, colon included, is looked up as a name in the bundle's own manifest. Here
  // permissions are tried before bundles, the reverse of identifier.
  std::expected<void, std::string> expand_members(const std::string& manifest, const PermissionBundle& bundle) {
    for (const auto& member : bundle.members) {
      auto id = PermissionId::parse(member);
      if (!id) return std::unexpected("invalid identifier in permission set?");
      std::string target = manifest;
      std::string name = member;
      if (id->prefix() && table_.manifest(*id->prefix())) {
        target = std::string(*id->prefix());
        name = std::string(id->name());
      }
      if (name == "default") {
        if (auto r = default_bundle(target); !r) return r;
      } else if (const PermissionDef* p = table_.permission(target, name)) {
        take(target, *p);
      } else if (const PermissionBundle* b = table_.bundle(target, name)) {
        if (auto r = expand(target, *b); !r) return r;
      } else {
        return std::unexpected("permission " + member + " of permission set " + bundle.identifier + " in " +
                               display_name(manifest) + " not found");
      }
    }
    return {};
  }

  // A permission limited to other platforms adds no rules and no error.
  void take(const std::string& manifest, const PermissionDef& p) {
    if (!applies_on_linux(p.platforms)) return;
    add_rules(allow, manifest, p.commands_allow);
    add_rules(deny, manifest, p.commands_deny);
  }

  // Each command gets one local rule when the grant covers local pages plus one rule per remote
  // pattern. operator[] creates the key even if nothing is pushed, so the key still shows in
  // allowed_keys.
  void add_rules(RuleMap& map, const std::string& manifest, const std::vector<std::string>& commands) {
    for (const auto& command : commands) {
      auto& list = map[command_key(manifest, command)];
      if (grant_.local) list.push_back(std::make_shared<const Rule>(Rule{nullptr, windows_, webviews_}));
      for (const auto& remote : remotes_)
        list.push_back(std::make_shared<const Rule>(Rule{remote, windows_, webviews_}));
    }
  }

  const ManifestTable& table_;
  const AccessGrant& grant_;
  std::vector<std::shared_ptr<const UrlPattern>> remotes_;
  std::shared_ptr<const std::vector<std::string>> windows_, webviews_;
  std::set<std::string> active_;  // bundles being expanded, to refuse cycles
};

bool is_local_caller(std::string_view caller_url) { return classify(caller_url).local; }

AccessAuthority::AccessAuthority(config::ManifestTable table) : table_(std::move(table)) {}

AccessAuthority::~AccessAuthority() = default;

// A grant for other platforms succeeds and adds nothing. Remote patterns are compiled before the
// lock; the first bad pattern or identifier returns with the maps unchanged.
std::expected<void, std::string> AccessAuthority::register_capability(const AccessGrant& grant) {
  if (!applies_on_linux(grant.platforms)) return {};
  std::vector<std::shared_ptr<const UrlPattern>> remotes;
  if (grant.remote_urls)
    for (const auto& text : *grant.remote_urls) {
      auto pattern = UrlPattern::compile(text);
      if (!pattern) return std::unexpected(pattern.error());
      remotes.push_back(std::make_shared<const UrlPattern>(std::move(*pattern)));
    }
  // Held through resolution and the merge, so a concurrent check sees none or all of this grant's
  // rules.
  std::lock_guard guard(lock_);
  Resolver resolver(table_, grant, std::move(remotes));
  for (const auto& id : grant.permissions)
    if (auto r = resolver.identifier(id); !r) return r;
  for (auto& [key, rules] : resolver.allow) {
    auto& list = allow_[key];
    list.insert(list.end(), rules.begin(), rules.end());
  }
  for (auto& [key, rules] : resolver.deny) {
    auto& list = deny_[key];
    list.insert(list.end(), rules.begin(), rules.end());
  }
  return {};
}

// The command text is looked up as a key exactly as given. A deny rule refuses as soon as it
// covers the caller, without looking at labels; an allow rule must cover the caller and match the
// web-view or the window label.
CheckResult AccessAuthority::check(std::string_view command, std::string_view window_label,
                                   std::string_view webview_label, std::string_view caller_url) const {
  CheckResult result;
  Caller caller = classify(caller_url);
  bool denied = false;
  {
    std::lock_guard guard(lock_);
    if (auto it = deny_.find(command); it != deny_.end())
      for (const auto& rule : it->second)
        if (rule->covers(caller)) denied = true;
    if (!denied)
      if (auto it = allow_.find(command); it != allow_.end())
        for (const auto& rule : it->second)
          if (rule->covers(caller) &&
              (any_glob(*rule->webviews, webview_label) || any_glob(*rule->windows, window_label)))
            result.allowed = true;
  }
  if (denied) result.allowed = false;
  if (!result.allowed) result.error_text = not_allowed_text(command);
  return result;
}

// Keys come out in the map's sorted order.
std::vector<std::string> AccessAuthority::allowed_keys() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> out;
  for (const auto& [key, rules] : allow_) out.push_back(key);
  return out;
}

std::vector<std::string> AccessAuthority::denied_keys() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> out;
  for (const auto& [key, rules] : deny_) out.push_back(key);
  return out;
}

}  // namespace orvane::shell
