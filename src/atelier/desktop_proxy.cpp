#include "desktop_proxy.hpp"

#include <gio/gio.h>

#include "url.hpp"

namespace orvane::atelier {
namespace {

// The state of one lookup, filled in by its callback.
struct Lookup {
  bool done = false;
  gchar** proxies = nullptr;
  GError* error = nullptr;
};

void on_lookup(GObject* resolver, GAsyncResult* result, gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  lookup->proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(resolver), result, &lookup->error);
  lookup->done = true;
}

gboolean cancel_lookup(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
}

// Asks the default resolver on a main context of this thread's own, so
// that a time limit can cancel a lookup that waits on the network (a
// proxy auto-configuration script, for instance).
std::expected<std::vector<std::string>, std::string> lookup(const std::string& url, std::chrono::seconds limit) {
  // Made (the first time) before this thread's own context is pushed: the
  // settings it follows then report their changes on the main context,
  // which runs as long as the program, not on this lookup's.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  g_autoptr(GMainContext) context = g_main_context_new();
  g_main_context_push_thread_default(context);
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  g_autoptr(GSource) timer = g_timeout_source_new_seconds(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, cancel_lookup, cancellable, nullptr);
  if (limit.count() > 0) g_source_attach(timer, context);
  Lookup result;
  g_proxy_resolver_lookup_async(resolver, url.c_str(), cancellable, on_lookup, &result);
  while (!result.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_main_context_pop_thread_default(context);

  g_auto(GStrv) proxies = result.proxies;
  g_autoptr(GError) error = result.error;
  if (error && g_cancellable_is_cancelled(cancellable))
    return std::unexpected("the proxy lookup took longer than " + std::to_string(limit.count()) + " s");
  if (error) return std::unexpected(std::string(error->message));
  std::vector<std::string> out;
  for (gchar** p = proxies; p && *p; ++p) out.emplace_back(*p);
  return out;
}

// One proxy URI of the resolver's answer as curl takes it (see
// desktop_proxies); nullopt for a scheme GLib has no way to connect
// through. Schemes are matched as GLib matches them, in exact case.
std::optional<std::string> curl_proxy(std::string_view uri) {
  const auto colon = uri.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = uri.substr(0, colon);
  const std::string_view rest = uri.substr(colon);
  if (scheme == "direct") return "";
  if (scheme == "http" || scheme == "https" || scheme == "socks4a" || scheme == "socks4") return std::string(uri);
  if (scheme == "socks" || scheme == "socks5") return "socks5h" + std::string(rest);
  return std::nullopt;
}

}  // namespace

std::string lookup_uri(const std::string& url) {
  const auto parsed = base::Url::parse(url);
  if (!parsed || !parsed->has_host()) return url;
  const auto port = parsed->port_or_default();
  return parsed->scheme() + "://" + parsed->host() + (port ? ":" + std::to_string(*port) : "");
}

std::expected<std::vector<std::string>, std::string> desktop_proxies(const std::string& url,
                                                                     std::chrono::seconds limit) {
  auto answer = lookup(lookup_uri(url), limit);
  if (!answer) return std::unexpected(answer.error());
  std::vector<std::string> ways;
  for (const auto& uri : *answer) {
    if (auto way = curl_proxy(uri)) ways.push_back(std::move(*way));
  }
  if (ways.empty()) {
    // The words GLib's own connections end with in that case.
    const std::string last = answer->empty() ? "" : answer->back();
    return std::unexpected("Proxy protocol “" + last.substr(0, last.find(':')) + "” is not supported.");
  }
  return ways;
}

}  // namespace orvane::atelier
