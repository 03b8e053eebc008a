// The package kind the running build was shipped as, read from the
// packaging marker carried in the program file.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace orvane::update {

enum class InstallKind : int { deb = 0, rpm = 1, appimage = 2, msi = 3, nsis = 4, other = -1 };

// Length of a well-formed packaging marker: this prefix and a 3-byte
// suffix naming the kind ("DEB", "RPM", "APP", "MSI", "NSS"). The program
// file holds it once, followed by a NUL byte; the packaging step
// (tools/set_install_kind.cpp) rewrites the suffix.
inline constexpr std::size_t kMarkerLength = 27;
inline constexpr std::string_view kMarkerPrefix = "__ORVANE_PACKAGE_FORMAT_";
static_assert(kMarkerPrefix.size() + 3 == kMarkerLength);

// Each kind's marker suffix.
inline constexpr std::array<std::pair<std::string_view, InstallKind>, 5> kMarkerSuffixes{{
    {"DEB", InstallKind::deb},
    {"RPM", InstallKind::rpm},
    {"APP", InstallKind::appimage},
    {"MSI", InstallKind::msi},
    {"NSS", InstallKind::nsis},
}};

// The kind named by a marker text; any other text or length gives other.
InstallKind install_kind_from_marker(std::string_view marker);

// The running build's kind. Reads the marker afresh on every call.
InstallKind install_kind();

// "deb", "rpm", "appimage", "msi", "nsis", or "unknown" for other.
std::string_view install_kind_url_text(InstallKind kind);

// The kind word of platform keys; none for other.
std::optional<std::string_view> install_kind_word(InstallKind kind);

// Points the marker reference at another text (the packaging step and the
// tests use it); nullptr restores the built-in marker.
void set_packaging_marker(const char* data, std::size_t length);

}  // namespace orvane::update
