/*
 * Checks the settings and starts the background check loop. Nothing starts if the endpoint or
 * version fails to parse; APPIMAGE is read only when the caller left it unset. The context, public
 * key included, moves into a detached thread.
 */
#include "update.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "cycle.hpp"

namespace orvane::update {

void start_update_thread(UpdateDesktop desktop, UpdateSettings settings) {
  auto endpoint = parse_absolute_url(settings.endpoint);
  auto current = parse_version(settings.current_version);
  if (!endpoint || !current) return;
  if (!settings.appimage)
    if (const char* appimage = std::getenv("APPIMAGE")) settings.appimage = std::string(appimage);

  UpdateContext context{std::move(desktop),  std::move(*endpoint),         UpdaterSettings{},
                        std::move(*current), std::move(settings.appimage), settings.first_check_delay};
  context.settings.pubkey = std::move(settings.pubkey);
  try {
    std::thread([context = std::move(context)] { run_update_checks(context, default_loop_hooks()); }).detach();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    // A thread that cannot be made ends the program.
    std::abort();
  }
}

}  // namespace orvane::update
