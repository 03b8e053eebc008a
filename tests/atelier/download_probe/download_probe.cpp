// Runs download jobs (every folder allowed) as the program does: each on
// a thread of its own while this thread runs the default main context.
// Usage: ov_download_probe REQUEST [KEYFILE TEXT REQUEST]...
// Before each later request it writes TEXT to KEYFILE and waits until the
// settings of org.gnome.system.proxy.http report the change (10 s at most). For each
// request it prints one JSON line: the job's reply and what the default
// proxy resolver (the page's) answers for the request's address.
// With OV_PROBE_PART=named in the environment the downloads write into the
// named part file, as on a file system without unnamed files.
#include <gio/gio.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop_proxy.hpp"
#include "download.hpp"
#include "json.hpp"
#include "support.hpp"

namespace {

using orvane::base::json;

json download(const std::string& request) {
  std::atomic<bool> done = false;
  std::string reply;
  std::thread worker([&] {
    orvane::atelier::DownloadOptions options;
    const char* part = std::getenv("OV_PROBE_PART");
    options.unnamed_file = part == nullptr || std::string(part) != "named";
    reply = orvane::atelier::download_with(request, ov_test::whole_file_system(), options);
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  worker.join();

  json out{{"reply", *orvane::base::parse_json(reply)}};
  const auto parsed = orvane::base::parse_json(request);
  const std::string url = parsed && parsed->contains("url") ? (*parsed)["url"].get<std::string>() : "";
  g_autoptr(GError) error = nullptr;
  g_auto(GStrv) proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(),
                                                  orvane::atelier::lookup_uri(url).c_str(), nullptr, &error);
  json answer = json::array();
  for (gchar** p = proxies; p && *p; ++p) answer.push_back(*p);
  out["resolver"] = proxies ? answer : json(std::string(error->message));
  return out;
}

void on_changed(GSettings*, gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; }

gboolean on_time_out(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// Writes the keyfile and runs the main context until the change is seen
// (10 s at most), then until nothing more is pending.
bool change_settings(const char* file, const char* text) {
  g_autoptr(GSettings) watched = g_settings_new("org.gnome.system.proxy.http");
  bool changed = false, timed_out = false;
  g_signal_connect(watched, "changed", G_CALLBACK(on_changed), &changed);
  g_settings_get_int(watched, "port");
  g_autoptr(GError) error = nullptr;
  if (!g_file_set_contents(file, text, -1, &error)) {
    std::fprintf(stderr, "%s\n", error->message);
    std::exit(1);
  }
  const guint timer = g_timeout_add_seconds(10, on_time_out, &timed_out);
  while (!changed && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return changed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc - 2) % 3 != 0) {
    std::fprintf(stderr, "usage: ov_download_probe REQUEST [KEYFILE TEXT REQUEST]...\n");
    return 2;
  }
  std::printf("%s\n", orvane::base::json_text(download(argv[1])).c_str());
  for (int i = 2; i < argc; i += 3) {
    if (!change_settings(argv[i], argv[i + 1])) std::fprintf(stderr, "no change of the settings was seen\n");
    std::printf("%s\n", orvane::base::json_text(download(argv[i + 2])).c_str());
  }
  return 0;
}
