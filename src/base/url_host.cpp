// Host parsing of the URL module: domains (lower-cased, international
// names to ASCII by UTS 46), IPv4 in its browser forms, IPv6, and opaque
// hosts.
#include "url_host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "text.hpp"
#include "url.hpp"
#include "url_internal.hpp"

namespace orvane::base::url_detail {

namespace {

// Bytes rejected in every host. An opaque host of a non-special scheme is checked against this set
// alone, so "%" escapes pass there.
bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Adds controls, DEL and "%". It is applied after percent-decoding and IDNA, so any "%" left at
// that point fails the host.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F; }

bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return hex_value(c) >= 0; }

// Decides whether a special host must be read as IPv4: after one trailing dot is dropped, its last
// label is all decimal digits or "0x" plus hex digits. "1.2.3.4." and "foo.0x" qualify;
// "example.com" does not.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && all_of(last, is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && all_of(last.substr(2), is_hex);
}

// One part of an IPv4 address: decimal, "0x" hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // Parts are decimal, but "0x" switches to hex and a leading "0" with more digits switches to
  // octal. So "0x1F" is 31, "017" is 15, "08" fails, and a bare "0x" gives 0.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    // Pinning values past 32 bits to 2^32 keeps the next multiply within 64 bits, while the limit
    // check still rejects the value.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // keep it bounded, still too large
  }
  return value;
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::unexpected("invalid IPv4 address");
    numbers.push_back(*n);
  }
  // Every number but the last must be one byte. The last fills the remaining 5 - n bytes, so its
  // limit is 2^32 for one number and 256 for four.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected("invalid IPv4 address");
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// The WHATWG IPv6 parser: eight 16-bit pieces, "::" for one run of
// zeros, an IPv4 form allowed in the last 32 bits.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  // A leading "::" uses both colons and starts compression at piece 1; a single leading ":" is
  // rejected.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    // A ":" here is the second of a "::", because the first one ended the previous piece. A second
    // "::" is rejected.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read. A fifth leaves p on a digit, which the check after the
    // piece rejects.
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    // A "." means the digits began an IPv4 tail, so p rewinds to reread them as decimal. The tail
    // needs two free pieces, so piece may be at most 6.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (at(p) < '0' || at(p) > '9') return std::nullopt;
        while (at(p) >= '0' && at(p) <= '9') {
          const unsigned digit = static_cast<unsigned>(at(p) - '0');
          // A number may not have a leading zero ("01" fails) and must stay at or below 255.
          if (!part)
            part = digit;
          else if (*part == 0)
            return std::nullopt;
          else
            part = *part * 10 + digit;
          if (*part > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A ":" after a piece must be followed by more input, so a lone trailing ":" fails. Any other
    // byte in that position fails too.
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // The pieces after "::" move to the end. "1::2" parses as [1,2,0,...] with compress 1 and piece
  // 2; one swap of slots 7 and 1 gives [1,0,0,0,0,0,0,2].
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Lower-case hex pieces; the first longest run of two or more zero pieces
// written as "::". No IPv4 form, whatever the address.
std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
  // best_length starts at 1, so only runs of two or more zero pieces qualify. The strict ">" keeps
  // the first of several equal runs.
  std::size_t best = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // The run writes "::" at the start, or one ":" after the previous piece's colon, and its zeros
    // are then skipped. For example, 1:0:0:2:0:0:0:3 gives "[1:0:0:2::3]".
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Leading zero digits are dropped, but the last digit is always written, so a zero piece
      // prints "0".
      if (digit == 0 && !started && shift != 0) continue;
      started = true;
      out += hex_digit(digit);
    }
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::expected<std::string, std::string> parse_ipv6(std::string_view inner) {
  auto address = parse_ipv6_pieces(inner);
  if (!address) return std::unexpected("invalid IPv6 address");
  return serialise_ipv6(*address);
}

// The shared UTS 46 processor: non-transitional, with the Bidi and
// joiner rules, without the STD3 rules.
const UIDNA* idna_processor() {
  // Built once on the first call as a function-local static. If creation fails, it stays null and
  // every domain that needs IDNA fails.
  static const UIDNA* const processor = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* created = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? created : nullptr;
  }();
  return processor;
}

bool has_ace_label(std::string_view domain) {
  // Matches labels starting with "xn--", with x and n in either case (OR-ing 0x20 lower-cases
  // them), so such ASCII names still go through ICU's checks.
  for (auto label : split(domain, '.'))
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' && label[3] == '-')
      return true;
  return false;
}

// Domain to ASCII with CheckHyphens and VerifyDnsLength off: the hyphen
// placement and the lengths of labels and names are not checked.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain)
    if (c >= 0x80) ascii = false;
  // Pure ASCII with no "xn--" label is only lower-cased and skips ICU.
  if (ascii && !has_ace_label(domain)) return ascii_lower(domain);
  const UIDNA* processor = idna_processor();
  if (!processor) return std::unexpected("invalid international domain name");
  // The first attempt uses a size guess. On U_BUFFER_OVERFLOW_ERROR, the call reports the length
  // it needs, and the second call gets exactly that.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uidna_nameToASCII_UTF8(processor, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII_UTF8(processor, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  // These error bits come from the hyphen and length checks, which are left off, so they do not
  // fail the domain; any other bit does.
  constexpr uint32_t kNotChecked = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kNotChecked) != 0)
    return std::unexpected("invalid international domain name");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  // A bracketed host is IPv6 with the brackets stripped. A lone "[" or a missing "]" fails.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Non-special hosts keep their case and may be empty. Forbidden bytes fail; controls, DEL and
  // non-ASCII bytes are percent-encoded.
  if (!special) {
    for (unsigned char c : input)
      if (forbidden_host_char(c)) return std::unexpected("invalid domain character");
    std::string out;
    append_encoded(out, input, in_c0_control_set);
    return out;
  }
  if (input.empty()) return std::unexpected("empty host");
  // Escapes are decoded before IDNA, so "ex%41mple.org" becomes "exAmple.org" and then
  // "example.org".
  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) return std::unexpected("invalid international domain name");
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(ascii.error());
  domain = std::move(*ascii);
  if (domain.empty()) return std::unexpected("empty host");
  for (unsigned char c : domain)
    if (forbidden_domain_char(c)) return std::unexpected("invalid domain character");
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

}  // namespace orvane::base::url_detail
