// Private: the content type of a served file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::config {

// A type recognised from the first bytes (images, archives, fonts, PDF,
// HTML documents, XML, shell scripts); nullopt when none is recognised.
std::optional<std::string> sniff_content_type(std::span<const std::uint8_t> bytes);

// The type for the text after the last "." of the path (the whole path
// when it has none); "text/html" for anything unknown.
std::string extension_content_type(std::string_view path);

// ".svg" paths by extension; otherwise the recognised type unless it is
// missing or "text/plain"; otherwise by extension.
std::string content_type_for(std::string_view requested_path, std::span<const std::uint8_t> body);

}  // namespace orvane::config
