// The document converter's private pieces.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "confine.hpp"
#include "jobs.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {

inline constexpr int kConvertTimeoutSeconds = 120;
inline constexpr std::size_t kMostSources = 60;

// The extension of the path's file name, lower-cased: the text after its
// last "." unless that dot starts the name; empty for "..", for names
// without such a dot and for names that are not UTF-8.
std::string lowercase_extension(const std::string& path);

// The text without the white space that HTML and CSS skip around a value.
std::string trimmed_html(std::string_view text);

// Whether `path` is `folder` or lies inside it (both absolute and
// normalised; every path lies inside "/").
bool at_or_below(std::string_view path, std::string_view folder);

// The parent folder of each source, in source order.
std::vector<std::string> source_dirs(const std::vector<std::string>& sources);

// Removes every path equal to the one just before it.
void dedup_paths(std::vector<std::string>& paths);

// The paths joined with ":"; nullopt when one of them holds a ":".
std::optional<std::string> join_search_paths(const std::vector<std::string>& paths);

// pandoc's arguments: the sources, "-o" and the output, then the resource
// path, the reference and "--standalone" (html only) when they apply.
std::vector<std::string> pandoc_args(const ConvertRequest& request, const std::optional<std::string>& resource_path,
                                     const std::string& output, bool standalone);

// What a convert request names, held once it was confined: every later
// step reaches the files through these, and the converters are confined
// to them.
struct HeldRequest {
  std::vector<base::UniqueFd> sources;
  base::UniqueFd reference;  // -1 without one
  // The output's nearest existing folder; -1 when the output exists.
  base::UniqueFd output_existing;
  bool output_exists = false;
  // The sources' folders that the scope allows, where pandoc looks for
  // the pictures a document names.
  std::vector<std::pair<std::string, base::UniqueFd>> resource_folders;
  // What the converters may read of them: each whole, or, around a folder
  // reserved to the program, its entries along the way down to it.
  std::vector<std::pair<std::string, base::UniqueFd>> readable;
};

// Holds what the request names through the scope, each once and in order:
// every source, then the output (a link there kept, not followed), then
// the reference. Each path in `request` is then where it is, every link
// resolved, and the output's missing folders are listed. The error is the
// job's reply.
std::expected<HeldRequest, std::string> hold_request(ConvertRequest& request, const confine::FileScope& scope);

// Fills `held.readable` from the resource folders, leaving out the
// reserved folders (canonical paths) below them; a resource folder inside
// one, or one that would take too many rules to carve, is dropped.
void carve_resource_folders(HeldRequest& held, const std::vector<std::string>& reserved);

// The conversion itself, on a request that hold_request confined through
// `scope`; `reserved` is the scope's reserved folders as the kernel sees
// them (each as given and with its links resolved).
std::string convert_documents(const ConvertRequest& request, HeldRequest& held, const confine::FileScope& scope,
                              const std::vector<std::string>& reserved);

// How pandoc and LibreOffice are kept to the files a conversion was
// given. The program chooses by itself (automatic): Landlock where the
// kernel has it, else bubblewrap where it can run, else no confinement,
// where a document that names an outside file or an address is refused.
// The others are forced by tests only (testing.hpp); `none` runs the
// converters unconfined and unchecked (stand-in converters that log
// elsewhere).
enum class ConverterConfinement { automatic, landlock, bubblewrap, scan, none };

// How converters are confined here and now (never automatic).
ConverterConfinement converter_confinement();

// What pandoc needs of the system to run: its program, the libraries, the
// loader's cache, the locales, its data folder, the null and random
// devices.
void allow_pandoc(base::ConfineRules& rules, const std::string& pandoc);
// What LibreOffice needs of the system to run: the same, its program
// folder and the tools its start script runs, its data and configuration
// folders, the fonts, the user database, its profile (`profile`,
// written), and a socket in /tmp.
void allow_office(base::ConfineRules& rules, const std::string& office, const std::string& profile);

// A converter's environment: PATH, LANG and LC_* from the program's own,
// with a UTF-8 character type (C.UTF-8) in place of one that is not or
// that this system lacks, TMPDIR set to its private folder; HOME and the XDG folders the
// program's own, or, with `own_home`, HOME and the XDG data, configuration
// and cache folders all set to the private folder (pandoc then reads no
// user data of its own).
std::vector<std::string> converter_environment(const std::string& private_folder, bool own_home);

// What the listing of a document checks its items against.
struct ListingContext {
  std::string format;                 // the target format
  std::vector<std::string> folders;   // the folders the converters may read
  std::vector<std::string> search;    // where a picture's relative path is looked for, in order
  std::string cwd;                    // where a relative style sheet or cover is read from
  std::vector<std::string> reserved;  // the folders reserved to the program
  // The file-system scope, asked about every file found (through
  // confine::hold_path); nullptr refuses every file. It outlives the
  // listing.
  const confine::FileScope* scope = nullptr;
};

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

// Whether an Office XML fragment holds a field that pulls a file in
// (INCLUDEPICTURE, INCLUDETEXT, LINK, DDE, ...), its words read after the
// character references in them are decoded.
bool includes_by_field(const std::string& text);

// Whether no part of an office package (a zip archive's bytes) loads
// anything from outside it: each XML part is judged as a raw office
// fragment is, a name inside the package allowed, a relationship's
// external target and a field that pulls a file in refused. False for an
// archive that is not read here.
bool package_is_plain(std::string_view package);

// package_is_plain for the reference document held as `held`; the
// system's text when it cannot be read.
std::expected<bool, std::string> reference_is_plain(int held);

// The listing's protocol. The filter writes a record per item: the
// item's kind as one byte, its text and a NUL byte; the answer is the
// verdict's byte. Anything but keep or leave_out refuses the document.
enum class Listed : char {
  picture = 'I',   // a picture's source
  raw = 'R',       // a raw fragment: its format, a newline, its text
  metadata = 'M',  // a metadata value naming a file
};
enum class Verdict : char { keep = 'k', leave_out = 'd', refuse = 'x' };

// Every byte of `text` as a decimal escape inside a Lua string literal.
std::string lua_string(std::string_view text);

// `text` in an in-memory file, close-on-exec, for pandoc to read as a Lua
// filter through the descriptor; the system's error text when it cannot
// be made.
std::expected<base::UniqueFd, std::string> lua_filter_file(const char* name, std::string_view text);

// The kind a record's first byte names; nullopt for any other byte.
std::optional<Listed> listed_kind(char byte);

// The verdict on what an office loads from a raw fragment: an office
// resolves a relative name against the document's own place, looks into
// packages and expands its own variables, so only an address on the web
// (left out) and inline data (kept) pass.
Verdict judge_office_target(const std::string& target);

// The verdict on one listed item. A local file must be readable by the
// rules of `context`; an address is kept in html only.
Verdict judge_reference(Listed kind, const std::string& text, const ListingContext& context);

// The listing run inside pandoc: a filter on descriptor 3 that asks about
// each item through descriptors 4 and 5, answered by a thread here.
class DocumentListing {
 public:
  static std::expected<std::unique_ptr<DocumentListing>, std::string> start(ListingContext context);
  ~DocumentListing();
  DocumentListing(const DocumentListing&) = delete;
  DocumentListing& operator=(const DocumentListing&) = delete;

  // The child's descriptors 3, 4 and 5, and pandoc's argument that runs
  // the filter.
  std::vector<int> child_fds() const;
  static std::string filter_argument();
  // Ends the listing once pandoc has ended: true when an item was refused.
  bool finish();

 private:
  DocumentListing() = default;
  void serve();

  ListingContext context_;
  base::UniqueFd filter_;
  base::Pipe asked_;
  base::Pipe answers_;
  std::thread thread_;
  bool refused_ = false;
};

// The folder a converter works in: held, and the path at which a
// bubblewrap view shows it (one the rules show).
struct WorkingFolder {
  int fd = -1;
  std::string path;
};

// One run of pandoc or LibreOffice, confined to `rules` (and kept off the
// network) the way converter_confinement() says, in `folder`, with `env`
// as its environment and `fds` as its descriptors from 3 on; the error is
// "timeout", the system's text of a failed start or the tail of what a
// failing run printed. Unconfined (`none`) it keeps the program's own
// environment, with TMPDIR taken from `env`.
std::expected<void, std::string> run_converter(const std::string& program, const std::vector<std::string>& args,
                                               const base::ConfineRules& rules, std::vector<std::string> env,
                                               const WorkingFolder& folder, const std::vector<int>& fds = {});

// Makes the output's missing folders (0777 before the file-creation mask)
// inside the held `existing` folder, never following a link, and answers
// the output's own folder, held. The error is the job's reply: the
// system's text of the failed creation ("File exists" for a file in a
// folder's place), or "outside the folders you opened" for a link.
std::expected<base::UniqueFd, std::string> make_output_folder(int existing, const std::vector<std::string>& missing);

// A folder that only this conversion writes into, made inside the held
// output folder and removed with its content, here or as the program ends.
// It is locked while it lives; one that a killed program left behind is
// removed by the next one made beside it.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();
  // Makes it in `parent` (shown as `parent_text`).
  std::expected<void, std::string> create(int parent, const std::string& parent_text);
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // The converters' working folder.
  WorkingFolder working() const { return {fd_.get(), path_}; }

 private:
  base::UniqueFd fd_;
  base::UniqueFd lock_;
  int parent_ = -1;
  std::string name_;
  std::string path_;
};

// LibreOffice's single-instance socket for a profile: LibreOffice names it
// after the profile's address and, confined, cannot remove it when it
// ends. Removed before and after each run (only a socket of this user).
std::string office_pipe_path(const std::string& profile_url);

// The file URL of a local absolute path, every byte outside the unreserved
// set and "/" percent-encoded.
std::string file_url(const std::string& path);

// The private LibreOffice profile folder in the temporary folder.
std::string office_profile_path();

// Turns `intermediate`, in the private folder `folder`, into a PDF there
// with LibreOffice, one run at a time per profile; LibreOffice writes only
// there and in its profile.
std::expected<void, std::string> libreoffice_to_pdf(const std::string& program, const std::string& intermediate,
                                                    const PrivateFolder& folder);

}  // namespace orvane::atelier
