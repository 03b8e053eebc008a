#include "install_kind.hpp"

#include <array>
#include <atomic>

namespace orvane::update {
namespace {

// The marker lives in writable data and is reached through a reference
// loaded at run time, so a packaging step can patch the suffix in the
// finished file and the comparison sees whatever the file holds.
char g_marker_text[] = "__ORVANE_PACKAGE_FORMAT_APP";
std::atomic<const char*> g_marker_data{g_marker_text};
std::atomic<std::size_t> g_marker_length{sizeof(g_marker_text) - 1};

}  // namespace

InstallKind install_kind_from_marker(std::string_view marker) {
  if (marker.size() != kMarkerLength) return InstallKind::other;
  if (marker.substr(0, kMarkerPrefix.size()) != kMarkerPrefix) return InstallKind::other;
  const std::string_view suffix = marker.substr(kMarkerPrefix.size());
  for (const auto& [text, kind] : kMarkerSuffixes)
    if (suffix == text) return kind;
  return InstallKind::other;
}

InstallKind install_kind() {
  const char* data = g_marker_data.load(std::memory_order_acquire);
  const std::size_t length = g_marker_length.load(std::memory_order_acquire);
  return install_kind_from_marker(std::string_view(data, length));
}

std::string_view install_kind_url_text(InstallKind kind) {
  // Indexed by the kind's value plus one: "unknown" for other, then deb to nsis.
  constexpr std::array<std::string_view, 6> texts{"unknown", "deb", "rpm", "appimage", "msi", "nsis"};
  static_assert(texts.size() == static_cast<std::size_t>(InstallKind::nsis) + 2);
  const int index = static_cast<int>(kind) + 1;
  return index >= 0 && static_cast<std::size_t>(index) < texts.size() ? texts[static_cast<std::size_t>(index)]
                                                                      : texts[0];
}

std::optional<std::string_view> install_kind_word(InstallKind kind) {
  if (kind == InstallKind::other) return std::nullopt;
  return install_kind_url_text(kind);
}

void set_packaging_marker(const char* data, std::size_t length) {
  if (data == nullptr) {
    data = g_marker_text;
    length = sizeof(g_marker_text) - 1;
  }
  g_marker_length.store(length, std::memory_order_release);
  g_marker_data.store(data, std::memory_order_release);
}

}  // namespace orvane::update
