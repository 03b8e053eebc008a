// Host parsing of the URL module: domains (lower-cased, international
// names to ASCII), IPv4 in its browser forms, IPv6, and opaque hosts.
#include "url_host.hpp"

#include <cstdint>
#include <vector>

#include <gio/gio.h>
#include <glib.h>

#include "base.hpp"
#include "url.hpp"
#include "url_internal.hpp"

namespace orvane::base::url_detail {

namespace {

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return hex_value(c) >= 0; }

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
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
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // keep it bounded, still too large
  }
  return value;
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::unexpected("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected("invalid IPv4 address");
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::expected<std::string, std::string> parse_ipv6(std::string_view inner) {
  std::string text(inner);
  if (text.find(':') == std::string::npos || text.find('%') != std::string::npos)
    return std::unexpected("invalid IPv6 address");
  for (char c : text)
    if (!is_hex(c) && c != ':' && c != '.') return std::unexpected("invalid IPv6 address");
  GInetAddress* address = g_inet_address_new_from_string(text.c_str());
  if (!address || g_inet_address_get_family(address) != G_SOCKET_FAMILY_IPV6) {
    if (address) g_object_unref(address);
    return std::unexpected("invalid IPv6 address");
  }
  gchar* out = g_inet_address_to_string(address);
  std::string result = "[" + std::string(out) + "]";
  g_free(out);
  g_object_unref(address);
  return result;
}

}  // namespace

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (unsigned char c : input)
      if (forbidden_host_char(c)) return std::unexpected("invalid domain character");
    std::string out;
    append_encoded(out, input, in_c0_control_set);
    return out;
  }
  if (input.empty()) return std::unexpected("empty host");
  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) return std::unexpected("invalid international domain name");
  bool ascii = true;
  for (unsigned char c : domain)
    if (c >= 0x80) ascii = false;
  if (!ascii) {
    gchar* converted = g_hostname_to_ascii(domain.c_str());
    if (!converted) return std::unexpected("invalid international domain name");
    domain = converted;
    g_free(converted);
  }
  for (char& c : domain)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (domain.empty()) return std::unexpected("empty host");
  for (unsigned char c : domain)
    if (forbidden_domain_char(c)) return std::unexpected("invalid domain character");
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

}  // namespace orvane::base::url_detail
