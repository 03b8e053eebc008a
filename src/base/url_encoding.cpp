// Percent-encoding and decoding shared by the URL parser and its callers.
#include "text.hpp"
#include "url.hpp"
#include "url_internal.hpp"

namespace orvane::base {

namespace url_detail {

// Bytes below 0x20 and above 0x7E, so DEL and every non-ASCII byte too. The fragment and query
// sets build on it, the path set on the query set, and the userinfo set on the path set.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }

bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}

bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}

bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }

bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}

bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '|';
}

// Unlike the others, this set is defined by the bytes it keeps: every byte except ASCII letters,
// digits and - _ . ! ~ * ' ( ) is encoded.
bool in_component_set(unsigned char c) {
  bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  if (alnum) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
      return false;
    default:
      return true;
  }
}

// Appends each byte of in, or "%XX" in capital hex for each byte that encode flags, so '{' (0x7B)
// gives "%7B".
void append_encoded(std::string& out, std::string_view in, bool (*encode)(unsigned char)) {
  for (unsigned char c : in) {
    if (encode(c)) {
      out += '%';
      out += hex_digit(c >> 4, true);
      out += hex_digit(c, true);
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace url_detail

std::string percent_encode(std::string_view bytes, EncodeSet set) {
  using namespace url_detail;
  // The starting value keeps pick set should set hold a value outside the listed enumerators.
  bool (*pick)(unsigned char) = in_component_set;
  switch (set) {
    case EncodeSet::component:
      pick = in_component_set;
      break;
    case EncodeSet::path:
      pick = in_path_set;
      break;
    case EncodeSet::query:
      pick = in_query_set;
      break;
    case EncodeSet::fragment:
      pick = in_fragment_set;
      break;
    case EncodeSet::userinfo:
      pick = in_userinfo_set;
      break;
  }
  std::string out;
  out.reserve(bytes.size());
  // The URL component sets leave "%" alone (it already starts an escape);
  // a free-standing encoder must encode it or decoding would not round-trip.
  for (char c : bytes) {
    if (c == '%') {
      out += "%25";
    } else {
      // Each byte goes through alone, so the "%" check applies per byte: "50% {x}" with the path
      // set gives "50%25%20%7Bx%7D".
      append_encoded(out, std::string_view(&c, 1), pick);
    }
  }
  return out;
}

std::string percent_encode_where(std::string_view bytes, bool (*encode)(unsigned char)) {
  std::string out;
  out.reserve(bytes.size());
  // There is no "%" rule here: a "%" the predicate does not flag is copied, so escapes already in
  // bytes survive.
  url_detail::append_encoded(out, bytes, encode);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" needs two more bytes after it, so "a%2fb%zz%4" decodes to "a/b%zz%4". A "+" is not
    // turned into a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace orvane::base
