/*
 * Checks an update package against a minisign signature and public key that both arrive as base64
 * text. decode_base64_text decodes each with strict canonical base64. split_lines and strict_line
 * cut the result into fixed-size binary lines, which read_public_key and read_signature lay out as
 * key id, key and signature bytes. verify_update_signature matches key ids, verifies the package
 * signature and then the global signature over signature plus comment, and only then compares the
 * version named in the comment with the offered one.
 */
#include "signature.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "concat.hpp"
#include "semver.hpp"
#include "text.hpp"

namespace orvane::update {
namespace {

const std::string kInvalidEncoding = "Invalid encoding in minisign data";
const std::string kUnsupported = "This signature algorithm is not supported by this implementation";
const std::string kVerifyFailed = "The signature verification failed";

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::unexpected<std::string> invalid_symbol(std::string_view text, std::size_t pos) {
  return std::unexpected(
      concat("Invalid symbol ", static_cast<unsigned>(static_cast<unsigned char>(text[pos])), ", offset ", pos, "."));
}

// Standard base64 with canonical padding; the error is the decoder's
// message for the first violation.
std::expected<std::string, std::string> decode_base64(std::string_view text) {
  // When the length leaves one extra character, a bad last character is reported at its own offset
  // ahead of any earlier fault; for example, "QUJD!" gives Invalid symbol 33, offset 4.
  if (text.size() % 4 == 1) {
    const char last = text.back();
    if (last != '=' && symbol_value(last) < 0) return invalid_symbol(text, text.size() - 1);
  }
  // The trailing run of "=" is the padding; every other character must be
  // a symbol, and a "=" before the end is reported at the start of its run.
  std::size_t body = text.size();
  while (body > 0 && text[body - 1] == '=') --body;
  for (std::size_t i = 0; i < body; ++i) {
    if (text[i] == '=') {
      std::size_t run = i;
      while (run > 0 && text[run - 1] == '=') --run;
      return invalid_symbol(text, run);
    }
    if (symbol_value(text[i]) < 0) return invalid_symbol(text, i);
  }
  const std::size_t padding = text.size() - body;
  // Four symbols carry three bytes, so one leftover symbol of 6 bits cannot form a byte; for
  // example, "QUJDR" fails with Invalid input length: 5.
  if (body % 4 == 1) return std::unexpected(concat("Invalid input length: ", text.size()));
  // Padding must bring the length to an exact multiple of four: a body ending with 2 leftover
  // symbols needs "==", with 3 needs "=", and a whole group needs none.
  const std::size_t wanted = (4 - body % 4) % 4;
  if (padding != wanted) return std::unexpected(std::string("Invalid padding"));
  if (body % 4 != 0) {
    const int last = symbol_value(text[body - 1]);
    // Two leftover symbols give 12 bits for one byte and three give 18 bits for two, so the low 4
    // or 2 bits of the last symbol are unused and must be zero, which keeps one encoding per byte
    // string.
    const int unused_mask = body % 4 == 2 ? 0x0F : 0x03;
    if ((last & unused_mask) != 0)
      return std::unexpected(concat("Invalid last symbol ",
                                    static_cast<unsigned>(static_cast<unsigned char>(text[body - 1])), ", offset ",
                                    body - 1, "."));
  }
  std::string out;
  out.reserve(body / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    // Example: "QQ==" has body 2; Q is 16, so acc becomes 16*64+16 = 1040 with 12 bits, and one
    // byte (1040 >> 4) & 0xFF = 65 is emitted. Bits shifted past 32 are never read, since bits
    // stays below 8 after each output.
    acc = (acc << 6) | static_cast<std::uint32_t>(symbol_value(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// A line of a minisign file decoded with strict base64 to exactly `size` bytes.
std::optional<std::string> strict_line(std::string_view line, std::size_t size) {
  auto decoded = decode_base64(line);
  if (!decoded || decoded->size() != size) return std::nullopt;
  return std::move(*decoded);
}

// Lines end at a line feed, with one carriage return before it dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // A final line without a line feed is kept, a trailing line feed adds no empty line, and empty
    // text gives no lines; for example, "a\r\nb\n" gives a and b.
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct PublicKey {
  std::string key_id;  // 8 bytes
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::string key_id;  // 8 bytes
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// Callers pass decoded lines of 42 or 74 bytes, so both indices exist; a second byte of D marks a
// prehashed signature.
bool known_algorithm(std::string_view bytes) { return bytes[0] == 'E' && (bytes[1] == 'd' || bytes[1] == 'D'); }

std::expected<PublicKey, std::string> read_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  // The key sits on the second line; the first line is not read.
  if (lines.size() < 2) return std::unexpected(kInvalidEncoding);
  const auto bytes = strict_line(lines[1], 42);
  if (!bytes) return std::unexpected(kInvalidEncoding);
  if (!known_algorithm(*bytes)) return std::unexpected(kUnsupported);
  PublicKey key;
  // Decoded layout: 2 algorithm bytes, 8 key-id bytes, then the 32-byte key, 42 in all.
  key.key_id = bytes->substr(2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::expected<Signature, std::string> read_signature(std::string_view text) {
  constexpr std::string_view kPrefix = "trusted comment: ";
  const auto lines = split_lines(text);
  // Lines in order: an unread comment, the signature, the prefixed comment line and the global
  // signature.
  if (lines.size() < 4) return std::unexpected(kInvalidEncoding);
  // 74 = 2 algorithm bytes + 8 key-id bytes + the 64-byte signature.
  const auto bytes = strict_line(lines[1], 74);
  const auto global = strict_line(lines[3], 64);
  // Both lines are decoded before either is checked, so any of these faults yields the same
  // encoding message.
  if (!bytes || !global || !lines[2].starts_with(kPrefix)) return std::unexpected(kInvalidEncoding);
  if (!known_algorithm(*bytes)) return std::unexpected(kUnsupported);
  Signature sig;
  sig.prehashed = (*bytes)[1] == 'D';
  sig.key_id = bytes->substr(2, 8);
  std::memcpy(sig.signature.data(), bytes->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(kPrefix.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

}  // namespace

std::expected<std::string, std::string> decode_base64_text(std::string_view text) {
  auto decoded = decode_base64(text);
  if (!decoded) return decoded;
  // The decoded text is split into lines afterwards, so it must be valid UTF-8; the message quotes
  // the undecoded input.
  if (!base::is_valid_utf8(*decoded))
    return std::unexpected(concat("The signature ", text,
                                  " could not be decoded, please check if it is a valid base64 string. The signature "
                                  "must be the contents of the signature file generated by the packaging tool, given "
                                  "as a string."));
  return decoded;
}

std::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                      std::string_view offered_version, bool require_signed_version) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string_view> signed_text;
  std::string_view rest = trusted_comment;
  for (;;) {
    // Fields are separated by tabs, and the first one starting with version: wins; for example,
    // "file:pkg\tversion:v2.1.0" gives v2.1.0. A comment without a tab is a single field.
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.starts_with(kField)) {
      signed_text = field.substr(kField.size());
      break;
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  // With no version field the check passes unless require_signed_version is set.
  if (!signed_text) {
    if (!require_signed_version) return {};
    return std::unexpected(
        std::string("The update signature does not specify the version it was signed for, which `requireSignedVersion` "
                    "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."));
  }
  const auto signed_version = parse_version(strip_v_prefix(*signed_text));
  const auto offered = parse_version(strip_v_prefix(offered_version));
  // Both sides are parsed with leading v removed, so v2.1.0 signed matches 2.1.0 offered; if
  // either side fails to parse, the raw texts must be equal.
  const bool match = signed_version && offered ? *signed_version == *offered : *signed_text == offered_version;
  if (match) return {};
  return std::unexpected(concat("The update was signed for version ", *signed_text,
                                " but the update endpoint announced version ", offered_version,
                                ". The endpoint response may have been tampered with to force installing a different "
                                "release."));
}

std::expected<void, std::string> verify_update_signature(std::span<const std::uint8_t> package,
                                                         std::string_view signature_text,
                                                         std::string_view public_key_text,
                                                         std::string_view offered_version,
                                                         bool require_signed_version) {
  // libsodium must be initialised before the verify calls; a negative result is reported as the
  // generic verification failure.
  if (sodium_init() < 0) return std::unexpected(kVerifyFailed);
  const auto key_text = decode_base64_text(public_key_text);
  if (!key_text) return std::unexpected(key_text.error());
  const auto key = read_public_key(*key_text);
  if (!key) return std::unexpected(key.error());
  const auto sig_text = decode_base64_text(signature_text);
  if (!sig_text) return std::unexpected(sig_text.error());
  const auto sig = read_signature(*sig_text);
  if (!sig) return std::unexpected(sig.error());
  // Comparing key ids first gives a specific message when the package was signed with a different
  // key.
  if (sig->key_id != key->key_id)
    return std::unexpected(std::string("The signature was created with a different key than the one provided"));

  int verified = -1;
  // A prehashed signature was made over the 64-byte unkeyed BLAKE2b digest of the package, so that
  // digest is verified in place of the package bytes.
  if (sig->prehashed) {
    static_assert(crypto_generichash_BYTES_MAX == 64);
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), key->key.data());
  } else {
    verified = crypto_sign_verify_detached(sig->signature.data(), package.data(), package.size(), key->key.data());
  }
  if (verified != 0) return std::unexpected(kVerifyFailed);

  // The global signature covers the 64 signature bytes followed by the comment text, so a changed
  // comment, and with it a changed version field, fails here.
  std::vector<unsigned char> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(), global_message.size(),
                                  key->key.data()) != 0)
    return std::unexpected(kVerifyFailed);

  // The version is read from the comment only after both signatures have been verified.
  return check_signed_version(sig->trusted_comment, offered_version, require_signed_version);
}

}  // namespace orvane::update
