// The files and addresses a raw fragment of a document names for a reader
// or an office to fetch: what a tag loads, what a style sheet imports, and
// the word-processor fields that pull a file in.
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base.hpp"
#include "convert.hpp"

namespace orvane::atelier {
std::string trimmed_html(std::string_view text) { return std::string(base::trim(text, " \t\r\n\f")); }

namespace {

// Decodes the character references a tag's parser decodes; nullopt when a
// named one other than the XML five is left (it could stand for anything),
// unless `lenient`, which keeps it as it is.
std::optional<std::string> decode_references(const std::string& value, bool lenient = false) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '&') {
      out.push_back(value[i]);
      continue;
    }
    const auto end = value.find(';', i);
    if (end == std::string::npos) {
      out.push_back('&');
      continue;
    }
    const std::string name = value.substr(i + 1, end - i - 1);
    static const std::pair<const char*, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool done = false;
    for (const auto& [word, c] : kNamed) {
      if (name == word) {
        out.push_back(c);
        done = true;
      }
    }
    if (!done && name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      char* stop = nullptr;
      const unsigned long code = std::strtoul(name.c_str() + (hex ? 2 : 1), &stop, hex ? 16 : 10);
      if (!stop || *stop != '\0' || code == 0 || code > 0x10FFFF) return std::nullopt;
      char utf8[8];
      out.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(code), utf8)));
      done = true;
    }
    if (!done && !lenient) return std::nullopt;
    if (!done) {
      out.push_back('&');
      continue;
    }
    i = end;
  }
  return out;
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '-' || c == '_' || c == '.';
}

// The addresses and paths a raw fragment names for a reader to fetch:
// attributes that load something, srcset entries, CSS url() and @import.
// nullopt when the fragment hides one in a way not read here.
}  // namespace

std::optional<std::vector<std::string>> raw_references(const std::string& text) {
  static constexpr const char* kLoading[] = {
      "src",      "href",     "poster",  "data",   "background", "xlink:href", "lowsrc", "dynsrc",
      "longdesc", "codebase", "archive", "action", "formaction", "manifest",   "icon",   "cite"};
  static constexpr const char* kLinks[] = {"a", "area", "text:a", "draw:a"};
  std::vector<std::string> out;
  for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    std::size_t i = at + 1;
    std::size_t start = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    const std::string tag = base::ascii_lower(std::string_view(text).substr(start, i - start));
    if (tag.empty()) continue;
    const bool link = std::any_of(std::begin(kLinks), std::end(kLinks), [&](const char* t) { return tag == t; });
    while (i < text.size() && text[i] != '>') {
      if (!is_name_char(text[i])) {
        ++i;
        continue;
      }
      start = i;
      while (i < text.size() && is_name_char(text[i])) ++i;
      const std::string name = base::ascii_lower(std::string_view(text).substr(start, i - start));
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      if (i >= text.size() || text[i] != '=') continue;
      ++i;
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      std::string value;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        const auto close = text.find(text[i], i + 1);
        value = text.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        i = close == std::string::npos ? text.size() : close + 1;
      } else {
        start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '>') ++i;
        value = text.substr(start, i - start);
      }
      const bool loads =
          std::any_of(std::begin(kLoading), std::end(kLoading), [&](const char* n) { return name == n; });
      const bool hyperlink = link && (name == "href" || name == "xlink:href");
      if ((!loads || hyperlink) && name != "srcset") continue;
      auto decoded = decode_references(value);
      if (!decoded) return std::nullopt;
      if (name == "srcset") {
        for (std::size_t from = 0; from <= decoded->size();) {
          const auto comma = decoded->find(',', from);
          const std::string entry =
              trimmed_html(decoded->substr(from, comma == std::string::npos ? std::string::npos : comma - from));
          out.push_back(entry.substr(0, entry.find_first_of(" \t\r\n")));
          if (comma == std::string::npos) break;
          from = comma + 1;
        }
      } else {
        out.push_back(*decoded);
      }
    }
  }
  // Style sheets, in a style element or attribute alike, their quotes
  // perhaps written as references.
  const auto decoded_text = decode_references(text, true);
  if (!decoded_text) return std::nullopt;
  const std::string& css = *decoded_text;
  const std::string low = base::ascii_lower(css);
  for (std::size_t at = low.find("url("); at != std::string::npos; at = low.find("url(", at + 4)) {
    const auto close = css.find(')', at + 4);
    std::string value =
        trimmed_html(css.substr(at + 4, close == std::string::npos ? std::string::npos : close - at - 4));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
    out.push_back(value);
  }
  for (std::size_t at = low.find("@import"); at != std::string::npos; at = low.find("@import", at + 7)) {
    std::size_t i = at + 7;
    while (i < css.size() && std::isspace(static_cast<unsigned char>(css[i]))) ++i;
    if (i < css.size() && (css[i] == '"' || css[i] == '\'')) {
      const auto close = css.find(css[i], i + 1);
      out.push_back(css.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1));
    }
  }
  for (const auto& value : out) {
    if (value.find('\\') != std::string::npos) return std::nullopt;  // a CSS escape
  }
  return out;
}

// Word-processor fields that pull a file in when the document is opened.
bool includes_by_field(const std::string& text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* word : {"INCLUDEPICTURE", "INCLUDETEXT", "INCLUDE", "LINK", "DDE", "DDEAUTO", "IMPORT"}) {
    const std::size_t length = std::strlen(word);
    for (std::size_t at = upper.find(word); at != std::string::npos; at = upper.find(word, at + 1)) {
      const bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(upper[at - 1]));
      const bool ends = at + length >= upper.size() || !std::isalnum(static_cast<unsigned char>(upper[at + length]));
      if (starts && ends) return true;
    }
  }
  return false;
}

}  // namespace orvane::atelier
