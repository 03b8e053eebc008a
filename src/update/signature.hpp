// The update package's signature check: a minisign signature under the
// configured public key, both handed over as base64 text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvane::update {

// Decodes base64 text (standard alphabet, canonical padding) that must
// decode to UTF-8; the error is the decoder's exact message.
std::expected<std::string, std::string> decode_base64_text(std::string_view text);

// Applies the signed-version rule to a trusted comment.
std::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                      std::string_view offered_version, bool require_signed_version);

// Verifies the package against the signature text and the public key
// text. Succeeds only when the signature, its global signature and the
// signed-version rule all pass.
std::expected<void, std::string> verify_update_signature(std::span<const std::uint8_t> package,
                                                         std::string_view signature_text,
                                                         std::string_view public_key_text,
                                                         std::string_view offered_version, bool require_signed_version);

}  // namespace orvane::update
