// Puts a verified package in place for the running build's kind.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "install_kind.hpp"

namespace orvane::update {

// The install step: the package route for Debian and RPM kinds, the
// application-file replacement for every other kind. The bytes must have
// passed the signature check already.
std::expected<void, std::string> install_package(std::span<const std::uint8_t> package, InstallKind kind,
                                                 const std::string& app_path);

// Replaces the application file with the executable or with the first
// "*.AppImage" file of a gzip-compressed tar archive.
std::expected<void, std::string> install_appimage(std::span<const std::uint8_t> package, const std::string& app_path);

// Hands a Debian or RPM package to the system's installer with
// administrator rights.
std::expected<void, std::string> install_system_package(std::span<const std::uint8_t> package, InstallKind kind,
                                                        const std::string& app_path);

}  // namespace orvane::update
