// The files and addresses a raw fragment of a document names for a reader
// or an office to fetch: what a tag loads, what a style sheet imports, and
// the word-processor fields that pull a file in. Values are decoded as the
// parser that reads them decodes them; where that cannot be told for sure,
// the fragment is not read at all.
#include "convert_raw.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "text.hpp"

namespace orvane::atelier {
std::string trimmed_html(std::string_view text) { return std::string(base::trim(text, " \t\r\n\f")); }

namespace {

struct Named {
  const char* name;
  char32_t code;
};

// The named references decoded here: every one that stands for a
// character of ASCII punctuation or white space, then the Latin-1 ones.
// A reader may know more; a name missing here leaves its value unread.
constexpr Named kNamed[] = {
    {"Tab", 9},
    {"NewLine", 10},
    {"excl", 33},
    {"quot", 34},
    {"QUOT", 34},
    {"num", 35},
    {"dollar", 36},
    {"percnt", 37},
    {"amp", 38},
    {"AMP", 38},
    {"apos", 39},
    {"lpar", 40},
    {"rpar", 41},
    {"ast", 42},
    {"midast", 42},
    {"plus", 43},
    {"comma", 44},
    {"period", 46},
    {"sol", 47},
    {"colon", 58},
    {"semi", 59},
    {"lt", 60},
    {"LT", 60},
    {"equals", 61},
    {"gt", 62},
    {"GT", 62},
    {"quest", 63},
    {"commat", 64},
    {"lsqb", 91},
    {"lbrack", 91},
    {"bsol", 92},
    {"rsqb", 93},
    {"rbrack", 93},
    {"Hat", 94},
    {"lowbar", 95},
    {"UnderBar", 95},
    {"grave", 96},
    {"DiacriticalGrave", 96},
    {"lcub", 123},
    {"lbrace", 123},
    {"verbar", 124},
    {"vert", 124},
    {"VerticalLine", 124},
    {"rcub", 125},
    {"rbrace", 125},
    {"COPY", 0xA9},
    {"REG", 0xAE},
};

// The Latin-1 names, U+00A0 onwards in order. An HTML parser decodes these
// (and amp, lt, gt, quot in either case, COPY and REG) even without the
// closing ";".
constexpr const char* kLatin1[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
static_assert(std::size(kLatin1) == 0x60);

std::optional<char32_t> named_reference(std::string_view name, bool with_semicolon) {
  for (std::size_t i = 0; i < std::size(kLatin1); ++i) {
    if (name == kLatin1[i]) return static_cast<char32_t>(0xA0 + i);
  }
  for (const auto& [word, code] : kNamed) {
    if (name != word) continue;
    const bool legacy = code == '&' || code == '<' || code == '>' || code == '"' || code == 0xA9 || code == 0xAE;
    if (with_semicolon || legacy) return code;
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t code) {
  char utf8[8];
  out.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(code), utf8)));
}

// A code point a reference may stand for in a path: not NUL (the path
// would end there), not a surrogate or beyond Unicode, and not one of the
// C1 controls that some parsers read as another character.
bool plain_code(unsigned long code) {
  return code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) && !(code >= 0x80 && code <= 0x9F);
}

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The reference at `value[i]` (an "&") in an HTML attribute: its
// character and the length read, as the tag parser of the converter reads
// it (numeric ones with or without ";", named ones with ";", the legacy
// ones without); {0, 1} for an "&" that is only itself; nullopt when it is
// unknown here or its reading is not certain.
std::optional<std::pair<char32_t, std::size_t>> html_reference(std::string_view value, std::size_t i) {
  std::size_t j = i + 1;
  if (j < value.size() && value[j] == '#') {
    ++j;
    const bool hex = j < value.size() && (value[j] == 'x' || value[j] == 'X');
    if (hex) ++j;
    const std::size_t digits = j;
    while (j < value.size() && (hex ? std::isxdigit(static_cast<unsigned char>(value[j]))
                                    : std::isdigit(static_cast<unsigned char>(value[j]))))
      ++j;
    if (j == digits || j - digits > 8) return std::nullopt;
    const unsigned long code =
        std::strtoul(std::string(value.substr(digits, j - digits)).c_str(), nullptr, hex ? 16 : 10);
    if (!plain_code(code)) return std::nullopt;
    if (j < value.size() && value[j] == ';') ++j;
    return std::pair{static_cast<char32_t>(code), j - i};
  }
  while (j < value.size() && is_alnum(value[j])) ++j;
  if (j == i + 1) return std::pair{char32_t{0}, std::size_t{1}};
  const std::string_view name = value.substr(i + 1, j - i - 1);
  if (j < value.size() && value[j] == ';') {
    const auto code = named_reference(name, true);
    if (!code) return std::nullopt;
    return std::pair{*code, j + 1 - i};
  }
  // Without ";": a legacy name is decoded, except before "=" where some
  // parsers keep it; any other name stays as it is written.
  if (const auto code = named_reference(name, false)) {
    if (j < value.size() && value[j] == '=') return std::nullopt;
    return std::pair{*code, j - i};
  }
  return std::pair{char32_t{0}, std::size_t{1}};
}

// XML's references: numeric ones and the five named, each ended by ";".
std::optional<std::pair<char32_t, std::size_t>> xml_reference(std::string_view value, std::size_t i) {
  const auto end = value.find(';', i);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string name(value.substr(i + 1, end - i - 1));
  static constexpr std::pair<const char*, char32_t> kFive[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [word, code] : kFive) {
    if (name == word) return std::pair{code, end + 1 - i};
  }
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x';
  const std::string digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8 || !std::all_of(digits.begin(), digits.end(), [hex](char c) {
        return hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
  const unsigned long code = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
  if (!plain_code(code)) return std::nullopt;
  return std::pair{static_cast<char32_t>(code), end + 1 - i};
}

// The text with each reference of `reader`'s kind decoded. A reference
// that cannot be read is left as it is written when `lenient`, and makes
// the whole text unread (nullopt) otherwise; an "&" that starts none is
// itself.
std::optional<std::string> references_decoded(std::string_view text, RawReader reader, bool lenient) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto reference = text[i] != '&'              ? std::nullopt
                           : reader == RawReader::html ? html_reference(text, i)
                                                       : xml_reference(text, i);
    if (text[i] == '&' && !reference && !lenient) return std::nullopt;
    if (reference && reference->first != 0) {
      append_utf8(out, reference->first);
      i += reference->second;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// The text with each reference that can be read decoded, and every other
// "&" left as it is.
std::string leniently_decoded(std::string_view text, RawReader reader) {
  return *references_decoded(text, reader, true);
}

}  // namespace

std::optional<std::string> decode_references(std::string_view value, RawReader reader) {
  auto out = references_decoded(value, reader, false);
  if (out && reader == RawReader::office) {
    // An XML parser reads each white-space character of a value as a space.
    for (char& c : *out) {
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
  }
  return out;
}

namespace {

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '-' || c == '_' || c == '.';
}

// XML's names: every character beyond ASCII counts (the parsers behind an
// office take letters of any script, in a prefix too), and among the
// ASCII ones letters, "_" and ":" begin one, digits, "-" and "." go on.
bool xml_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalpha(u) || c == '_' || c == ':';
}
bool xml_name_char(char c) {
  return xml_name_start(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Attributes that load what they name, by their local name, whatever
// prefix they carry: it is the namespace behind a prefix that counts.
constexpr const char* kLoading[] = {"src",      "href",     "poster",   "data",    "background", "lowsrc",
                                    "dynsrc",   "longdesc", "codebase", "archive", "action",     "formaction",
                                    "manifest", "icon",     "cite",     "code",    "image-data", "target-location"};

bool loads(std::string_view key) {
  return std::any_of(std::begin(kLoading), std::end(kLoading), [&](const char* n) { return key == n; });
}

// A namespace declaration: it names a namespace, and loads nothing.
bool declares_namespace(std::string_view lowered) { return lowered == "xmlns" || lowered.starts_with("xmlns:"); }

// What a style sheet loads, in a style element or attribute alike, its
// quotes perhaps written as references: read once as written and once
// with every reference known here decoded.
void add_css_references(const std::string& text, std::vector<std::string>& out) {
  const std::string decoded_text = leniently_decoded(text, RawReader::html);
  for (const std::string* css : {&text, static_cast<const std::string*>(&decoded_text)}) {
    const std::string low = base::ascii_lower(*css);
    for (std::size_t at = low.find("url("); at != std::string::npos; at = low.find("url(", at + 4)) {
      const auto close = css->find(')', at + 4);
      std::string value =
          trimmed_html(css->substr(at + 4, close == std::string::npos ? std::string::npos : close - at - 4));
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
        value = value.substr(1, value.size() - 2);
      out.push_back(value);
    }
    for (std::size_t at = low.find("@import"); at != std::string::npos; at = low.find("@import", at + 7)) {
      std::size_t i = at + 7;
      while (i < css->size() && std::isspace(static_cast<unsigned char>((*css)[i]))) ++i;
      if (i < css->size() && ((*css)[i] == '"' || (*css)[i] == '\'')) {
        const auto close = css->find((*css)[i], i + 1);
        out.push_back(css->substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1));
      }
    }
  }
}

// The references `out` holds with those of the text's style sheets added;
// nullopt where one holds a backslash (a CSS escape, or a Windows path).
std::optional<std::vector<std::string>> with_css_references(const std::string& text, std::vector<std::string> out) {
  add_css_references(text, out);
  if (std::any_of(out.begin(), out.end(),
                  [](const std::string& value) { return value.find('\\') != std::string::npos; }))
    return std::nullopt;
  return out;
}

// Adds what the attributes of XML `tags` load, decoded as XML reads them,
// less namespace declarations and the href of a tag `is_link` names (a
// hyperlink is followed by whoever clicks it, never drawn); "srcset" counts
// where `srcset` says so. False where a value cannot be read.
template <typename IsLink>
bool add_loading_attributes(const std::vector<XmlTag>& tags, IsLink is_link, bool srcset,
                            std::vector<std::string>& out) {
  for (const auto& tag : tags) {
    const bool link = is_link(tag.name);
    for (const auto& [attribute, value] : tag.attributes) {
      const std::string lowered = base::ascii_lower(attribute);
      if (declares_namespace(lowered)) continue;
      const std::string key(local_name(lowered));
      if (!loads(key) && !(srcset && key == "srcset")) continue;
      if (link && key == "href") continue;
      auto decoded = decode_references(value, RawReader::office);
      if (!decoded) return false;
      out.push_back(std::move(*decoded));
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<XmlTag>> xml_start_tags(std::string_view text, XmlText kind) {
  std::vector<XmlTag> tags;
  std::size_t i = 0;
  if (kind != XmlText::fragment) {
    if (text.starts_with("\xEF\xBB\xBF")) i = 3;
    // The declaration, where an XML text may have one: at its very start.
    if (text.compare(i, 6, "<?xml ") == 0 || text.compare(i, 6, "<?xml\t") == 0 || text.compare(i, 6, "<?xml\n") == 0 ||
        text.compare(i, 6, "<?xml\r") == 0) {
      const auto close = text.find("?>", i);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 2;
    }
  }
  const auto name_at = [&](std::size_t& at) {
    const std::size_t from = at;
    if (at < text.size() && xml_name_start(text[at]))
      while (at < text.size() && xml_name_char(text[at])) ++at;
    return text.substr(from, at - from);
  };
  const auto spaces = [&](std::size_t& at) {
    while (at < text.size() && xml_space(text[at])) ++at;
  };
  for (i = text.find('<', i); i != std::string_view::npos; i = text.find('<', i)) {
    ++i;
    if (text.compare(i, 3, "!--") == 0) {
      const auto close = text.find("-->", i + 3);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 3;
      continue;
    }
    if (kind == XmlText::picture && text.compare(i, 8, "![CDATA[") == 0) {
      // Character data: what a style in it loads is read with the rest.
      const auto close = text.find("]]>", i + 8);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 3;
      continue;
    }
    if (kind == XmlText::picture && text.compare(i, 8, "!DOCTYPE") == 0) {
      // A document type without declarations of its own, which alone may
      // define entities.
      const auto close = text.find('>', i);
      if (close == std::string_view::npos || text.substr(i, close - i).find('[') != std::string_view::npos)
        return std::nullopt;
      i = close + 1;
      continue;
    }
    // Other declarations, processing instructions, and anything else that
    // is no tag are not read here.
    const bool end_tag = i < text.size() && text[i] == '/';
    if (end_tag) ++i;
    XmlTag tag;
    tag.name = std::string(name_at(i));
    if (tag.name.empty()) return std::nullopt;
    if (end_tag) {
      spaces(i);
      if (i >= text.size() || text[i] != '>') return std::nullopt;
      ++i;
      continue;
    }
    while (true) {
      const std::size_t before = i;
      spaces(i);
      if (i < text.size() && text[i] == '>') {
        ++i;
        break;
      }
      if (text.compare(i, 2, "/>") == 0) {
        i += 2;
        break;
      }
      if (i == before) return std::nullopt;  // attributes are set apart by white space
      const std::string_view name = name_at(i);
      if (name.empty()) return std::nullopt;
      spaces(i);
      if (i >= text.size() || text[i] != '=') return std::nullopt;
      ++i;
      spaces(i);
      if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
      const auto close = text.find(text[i], i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view value = text.substr(i + 1, close - i - 1);
      if (value.find('<') != std::string_view::npos) return std::nullopt;
      tag.attributes.emplace_back(std::string(name), std::string(value));
      i = close + 1;
    }
    tags.push_back(std::move(tag));
  }
  return tags;
}

std::optional<std::vector<std::string>> raw_references(const std::string& text, RawReader reader, XmlText kind) {
  static constexpr const char* kLinks[] = {"a", "area", "text:a", "draw:a"};
  std::vector<std::string> out;
  if (reader == RawReader::office) {
    // As an XML parser reads it; what it could not read is not passed on.
    const auto tags = xml_start_tags(text, kind);
    if (!tags) return std::nullopt;
    // A fragment may bind a prefix to another namespace: then a link is
    // not told from what an office loads, and every target counts.
    const bool rebinds = text.find("xmlns") != std::string::npos;
    const auto is_link = [&](const std::string& tag) {
      const std::string name = base::ascii_lower(tag);
      return !rebinds && std::any_of(std::begin(kLinks), std::end(kLinks), [&](const char* t) { return name == t; });
    };
    if (!add_loading_attributes(*tags, is_link, true, out)) return std::nullopt;
    return with_css_references(text, std::move(out));
  }
  for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    std::size_t i = at + 1;
    std::size_t start = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    const std::string tag = base::ascii_lower(std::string_view(text).substr(start, i - start));
    if (tag.empty()) continue;
    // A base address would change where every relative name leads.
    if (tag == "base") return std::nullopt;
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
      const std::string_view key = local_name(name);
      const bool hyperlink = link && key == "href";
      if ((!loads(key) || hyperlink) && key != "srcset") continue;
      auto decoded = decode_references(value, reader);
      if (!decoded) return std::nullopt;
      if (key == "srcset") {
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
  return with_css_references(text, std::move(out));
}

std::optional<std::vector<std::string>> picture_references(const std::string& text) {
  const auto tags = xml_start_tags(text, XmlText::picture);
  if (!tags) return std::nullopt;
  std::vector<std::string> out;
  const auto is_link = [](const std::string& tag) { return local_name(tag) == "a"; };
  if (!add_loading_attributes(*tags, is_link, false, out)) return std::nullopt;
  return with_css_references(text, std::move(out));
}

std::optional<std::vector<std::string>> element_texts(std::string_view text, std::string_view name) {
  std::vector<std::string> out;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    std::size_t i = at + 1;
    while (i < text.size() && xml_name_char(text[i])) ++i;
    if (i == at + 1 || local_name(text.substr(at + 1, i - at - 1)) != name) continue;
    // The end of the start tag, past its quoted values.
    char quote = 0;
    for (; i < text.size() && (quote || text[i] != '>'); ++i) {
      if (quote && text[i] == quote) {
        quote = 0;
      } else if (!quote && (text[i] == '"' || text[i] == '\'')) {
        quote = text[i];
      }
    }
    if (i >= text.size()) return std::nullopt;
    if (text[i - 1] == '/') continue;  // empty
    std::string data;
    for (++i;;) {
      const auto open = text.find('<', i);
      if (open == std::string_view::npos) return std::nullopt;
      data.append(text.substr(i, open - i));
      if (text.compare(open, 4, "<!--") == 0) {
        const auto close = text.find("-->", open + 4);
        if (close == std::string_view::npos) return std::nullopt;
        i = close + 3;
        continue;
      }
      if (text.compare(open, 2, "</") != 0) return std::nullopt;
      at = open;
      break;
    }
    auto decoded = references_decoded(data, RawReader::office, false);
    if (!decoded) return std::nullopt;
    out.push_back(std::move(*decoded));
  }
  return out;
}

namespace {

// The character data of an XML text: what lies between its tags.
std::string between_tags(std::string_view text) {
  std::string out;
  bool in_tag = false;
  for (const char c : text) {
    if (c == '<') in_tag = true;
    if (!in_tag) out.push_back(c);
    if (c == '>') in_tag = false;
  }
  return out;
}

bool names_field_word(const std::string& text) {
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

}  // namespace

// Word-processor fields that pull a file in when the document is opened,
// their words read as the office reads them: references decoded, and an
// instruction split over several runs joined again.
bool includes_by_field(const std::string& text) {
  return names_field_word(text) || names_field_word(leniently_decoded(text, RawReader::office)) ||
         names_field_word(leniently_decoded(between_tags(text), RawReader::office));
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace orvane::atelier
