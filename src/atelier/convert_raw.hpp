// What raw markup names for a reader to fetch: the raw fragments of a
// document, an office package's parts and SVG pictures, read as their
// parsers read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::atelier {

// The text without the white space that HTML and CSS skip around a value.
std::string trimmed_html(std::string_view text);

// The parser a raw fragment is read with: the converter's HTML tag parser,
// or an office's XML parser.
enum class RawReader { html, office };

// An attribute's value with its character references decoded as `reader`
// decodes them. nullopt when one is unknown here or could be read more
// than one way, or stands for NUL, a surrogate or a C1 control.
std::optional<std::string> decode_references(std::string_view value, RawReader reader);

// What an XML text is: a raw fragment of a document, a whole part of an
// office package, or an SVG picture.
enum class XmlText { fragment, part, picture };

struct XmlTag {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // each value as written
};

// The start tags of an XML text, read as an XML parser reads names (any
// name character, any prefix). nullopt for anything not read here, as a
// parser that knows more might: a tag or attribute that is not well
// formed, a processing instruction or declaration (but the XML
// declaration of a part or a picture, and a picture's character data and
// document type without declarations of its own).
std::optional<std::vector<XmlTag>> xml_start_tags(std::string_view text, XmlText kind);

// XML's white space: space, tab, carriage return, line feed.
bool xml_space(char c);

// What an SVG picture loads as it is drawn: its tags' references (href in
// any namespace, <use>, <image>, ...), but a hyperlink's target, and CSS
// url() and @import in its attributes and style sheets; nullopt when the
// picture is not read here (see xml_start_tags and raw_references).
std::optional<std::vector<std::string>> picture_references(const std::string& text);

// The addresses and paths a raw fragment names for a reader to fetch:
// what its tags load (not a hyperlink's target), srcset entries, CSS url()
// and @import; nullopt when it hides one in a way not read here (a
// reference decode_references refuses, a CSS escape or backslash, an HTML
// base address, office XML that xml_start_tags does not read as `kind`).
std::optional<std::vector<std::string>> raw_references(const std::string& text, RawReader reader,
                                                       XmlText kind = XmlText::fragment);

// The character data of each element of an XML text whose local name is
// `name`, whatever its prefix or none, its references decoded and its
// comments left out, as an XML parser gives it. nullopt where one holds
// anything else (a child element, a character data section, a processing
// instruction) or a reference not read here.
std::optional<std::vector<std::string>> element_texts(std::string_view text, std::string_view name);

// Whether an Office XML fragment holds a field that pulls a file in
// (INCLUDEPICTURE, INCLUDETEXT, LINK, DDE, ...), its words read after the
// character references in them are decoded.
bool includes_by_field(const std::string& text);

}  // namespace orvane::atelier
