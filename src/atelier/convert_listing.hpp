// The listing of what a document names, inside the conversion's own
// pandoc run: a Lua filter asks the program about each item, and the
// program's verdicts keep it, leave it out or refuse the document.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "confine_paths.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {

class CheckBudget;
struct ListingState;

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
  // The scan mode, where the listing is the only wall: what is not read
  // whole (see svg_text) is refused too.
  bool whole = false;
  // What the check of the conversion may still spend, shared with its
  // other parts; nullptr: a budget of the listing's own. It outlives the
  // listing.
  CheckBudget* budget = nullptr;
};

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
// rules of `context`; an address is kept in html only; an inline picture
// (a data: address, an office's binary data) is judged as a picture drawn
// without a folder. A refusal's answer goes to `why` when given.
Verdict judge_reference(Listed kind, const std::string& text, const ListingContext& context,
                        std::string* why = nullptr);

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
  // Ends the listing once pandoc has ended: the error when an item was
  // refused, the answer to the first one ("outside the folders you
  // opened", or what could not be checked: see judge_reference), or when
  // the check ran out of its budget or time (kTooMuchToCheck).
  std::expected<void, std::string> finish();

 private:
  DocumentListing() = default;
  void serve();
  CheckBudget& budget();

  ListingContext context_;
  base::UniqueFd filter_;
  base::Pipe asked_;
  base::Pipe answers_;
  std::thread thread_;
  std::unique_ptr<ListingState> state_;
  bool refused_ = false;
  bool over_budget_ = false;
  std::string refusal_;
};

}  // namespace orvane::atelier
