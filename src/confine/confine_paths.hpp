// What holds a page's paths, for every part that touches them: the
// file-system scope (the folders and files the user opened, as allowed and
// forbidden path patterns), the path forms it tests, the resolver that
// holds a path as descriptors confined to the scope, the user's folders
// and the program's private folders. No GTK and no bridge: the shell's file commands and the
// atelier's jobs both call it. The public face of confine/.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.hpp"

namespace orvane::confine {

// ---- Data folders ----------------------------------------------------------

// The user's folders, each environment variable read here and nowhere
// else, afresh at every call. An XDG variable counts when it is set,
// non-empty and absolute; else its folder is the home folder joined with
// the usual place (none when there is no home folder).

// HOME as it is set, even empty; nullopt when it is not set. For a caller
// whose search takes the variable itself, never the user database.
std::optional<std::string> home_variable();

// HOME when set and non-empty, else the user database's home folder of the
// current user; nullopt when neither gives a non-empty folder.
std::optional<std::string> home_folder();

// TMPDIR when set, whatever its value (even empty or relative), else
// "/tmp".
std::string temp_folder();

// XDG_DATA_HOME, else home/.local/share.
std::optional<std::string> user_data_folder();
// XDG_CONFIG_HOME, else home/.config.
std::optional<std::string> user_config_folder();
// XDG_CACHE_HOME, else home/.cache.
std::optional<std::string> user_cache_folder();
// XDG_BIN_HOME, else home/.local/bin.
std::optional<std::string> user_bin_folder();
// XDG_RUNTIME_DIR; nullopt when it does not count.
std::optional<std::string> runtime_folder();

// `path` taken from the working folder: an absolute path as it is, a
// relative one joined to the working folder, and an empty one the working
// folder itself; nullopt when the working folder cannot be read.
std::optional<std::string> absolute_path(const std::string& path);

// Creates the folder with every missing parent (mode 0777 before the
// umask); an existing folder, or a link to one, is fine. The error is the
// system's text for the first component that could not be made.
std::expected<void, std::string> make_folders(const std::string& path);

// Appends `path` to `folder`: an absolute path replaces the folder,
// otherwise a "/" is put between them unless the folder ends in one.
std::string join_path(const std::string& folder, const std::string& path);

// ---- Private folders -------------------------------------------------------

// A random token of `length` characters drawn from `letters` (by default
// the small ASCII letters and the digits).
inline constexpr std::string_view kTokenLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
std::string random_token(std::size_t length, std::string_view letters = kTokenLetters);

// Whether `name` is `prefix`, a token of `length` characters of
// kTokenLetters, then `suffix`: a name one of the program's own random
// names has.
bool is_token_name(std::string_view name, std::string_view prefix, std::size_t length, std::string_view suffix = {});

struct MadeFolder {
  base::UniqueFd fd;  // opened for reading (O_RDONLY | O_DIRECTORY), close-on-exec
  std::string name;   // its entry in the parent folder
};

// Makes a new folder, mode 0700, in the folder `parent` (a descriptor),
// named `prefix` and a random token of `length` characters from `letters`;
// a name that is taken is drawn again, up to 65536 times. The error is the
// errno of the step that failed (EEXIST when every name drawn was taken);
// nothing is left behind then.
std::expected<MadeFolder, int> make_private_folder(int parent, std::string_view prefix, std::size_t length = 6,
                                                   std::string_view letters = kTokenLetters);

// Removes the folder held as `fd` with everything in it, never following
// links, and then its entry `name` in `parent` when that is still the
// same folder. Blocking: on a hung file system it waits with it.
void remove_private_folder(int parent, const std::string& name, int fd);

// ---- Path forms ------------------------------------------------------------

// The texts the scope tests are normalised path texts: a file command
// normalises its path the same way before it asks the scope.
namespace path_form {

// Whether a "/"-separated path has a ".." component.
bool has_dot_dot(std::string_view path);

// Rebuilt from its components: one leading "/" kept, repeated "/" made
// one, "." dropped except one that begins a relative path, a trailing "/"
// dropped, ".." kept.
std::string normalise(std::string_view path);

}  // namespace path_form

// ---- The scope -------------------------------------------------------------

struct ScopeChange {
  enum class Kind { allowed, forbidden };
  Kind kind;
  std::string path;  // as handed to the addition, before normalisation
};

class FileScope {
 public:
  // require_literal_leading_dot: when true, wildcards never match a "."
  // that begins a path component.
  explicit FileScope(bool require_literal_leading_dot = true);
  ~FileScope();
  FileScope(const FileScope&) = delete;
  FileScope& operator=(const FileScope&) = delete;

  // True when the path, already absolute, normalised and free of links
  // (the location of an open descriptor), matches no forbidden pattern, no
  // reserved folder and some allowed pattern: no resolution is made (a
  // page's path is resolved by hold_path, below). Allowed patterns match
  // case-sensitively, forbidden ones with ASCII letters regardless of
  // case. A path that is not valid UTF-8 is never allowed.
  bool allows_resolved(std::string_view real_path) const;

  // A normalised path text that no forbidden pattern and no folder
  // reserved to the program matches. Only the scope makes one, after that
  // test.
  class Unforbidden {
   public:
    const std::string& text() const { return text_; }

   private:
    friend class FileScope;
    explicit Unforbidden(std::string text) : text_(std::move(text)) {}
    std::string text_;
  };

  // The normalised path text as Unforbidden; nullopt when a forbidden
  // pattern, or a folder reserved to the program, matches it (links are
  // not followed).
  std::optional<Unforbidden> unforbidden(std::string path) const;

  // allows_resolved for the location of a path whose text was found
  // unforbidden: when the location is that very text (no link was met),
  // the forbidden and reserved patterns are not matched a second time.
  bool allows_resolved(std::string_view real_path, const Unforbidden& checked) const;

  // Puts a folder of the program's own, and its whole tree, out of bounds
  // whatever the user opens. Reserved folders are not among the forbidden
  // patterns and are never saved.
  void reserve_folder(std::string_view path);
  // The folders reserve_folder was given, as given.
  std::vector<std::string> reserved_folders() const;

  // Additions fail, adding nothing, for a path that is not valid UTF-8.
  std::expected<void, std::string> scope_add_file(std::string_view path);
  std::expected<void, std::string> scope_add_folder(std::string_view path, bool recursive);
  std::expected<void, std::string> scope_forbid_file(std::string_view path);
  std::expected<void, std::string> scope_forbid_folder(std::string_view path, bool recursive);

  std::set<std::string> allowed_patterns() const;
  std::set<std::string> forbidden_patterns() const;

  // Inserts a pattern text that is already escaped (as allowed_patterns()
  // and forbidden_patterns() give them, for restoring a saved scope). No
  // ScopeChange is raised. Fails with "invalid pattern `<text>`" for a text
  // that is none of the three forms (exact, "<E>/*", "<E>/**").
  std::expected<void, std::string> add_allowed_pattern(std::string pattern);
  std::expected<void, std::string> add_forbidden_pattern(std::string pattern);

  // Registers a listener for every later ScopeChange. Changes are delivered
  // one at a time on the thread that made the addition; a change raised
  // during a delivery is queued and delivered right after it.
  void listen(std::function<void(const ScopeChange&)> listener);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- Held paths ------------------------------------------------------------

// A path a page named, held: resolved once into descriptors and confined
// to the file-system scope. Everything done afterwards goes through the
// descriptors, so a link swapped in meanwhile can make a step fail but
// never lead it elsewhere.

// How a link that is the path's last component is taken.
enum class LastLink {
  follow,  // the entry is what the link points to (reading, writing, stat)
  keep,    // the entry is the link itself (mkdir, remove, a new output);
           // where it points is confined too
};

struct HeldPath {
  std::string path;                // the path as given: messages name it
  std::string real;                // where the entry is, or would be made, every link resolved
  base::UniqueFd folder;           // the deepest existing folder on the way (O_PATH), when held
  std::vector<std::string> names;  // from `folder` down to the entry: missing
                                   // folders, then the entry's name
  base::UniqueFd object;           // the entry itself (O_PATH), when it exists
  int error = 0;                   // why there is no object: the system's error

  // The entry's own name inside `folder`, when the folder holding it exists.
  const std::string* leaf() const { return names.size() == 1 && folder.get() >= 0 ? &names.front() : nullptr; }
};

// What a caller needs to hear of a path the scope does not allow.
enum class Refusing {
  // Only that it is refused: a text that a forbidden pattern or a reserved
  // folder matches is refused without looking at the file system, and the
  // answer never tells whether anything stands where the path leads.
  plainly,
  // Whether an entry stands where it leads: the path is walked for it,
  // even where the scope refuses.
  told,
};

// Why a path was not held.
struct Refusal {
  enum class Kind {
    refused,        // the scope does not let a page reach where the path leads
    missing,        // the text names no entry (empty, or holding a NUL byte), or,
                    // with Refusing::told, no entry is where it leads: told so
                    // even where the scope refuses, without anything being held
    no_descriptor,  // no descriptor to resolve with: `error` is EMFILE or ENFILE
  };
  Kind kind = Kind::refused;
  int error = 0;  // missing: the system's error, when one was met; no_descriptor,
                  // and refused when what stands there could not be looked
                  // at for want of a descriptor: EMFILE or ENFILE

  bool operator==(const Refusal&) const = default;
};

// A path as every file command holds its own: resolved once into
// descriptors (relative to the working folder, ".." and links resolved
// where they are met) and confined to the scope. An entry the scope allows
// but that does not exist is held without `object`, with the system's
// error (its folder held when it exists, for making it); a path too long
// for the system is held with ENAMETOOLONG and nothing else. Otherwise the
// refusal says why, as much as `refusing` asks. Blocking: it looks at the
// file system (not for a forbidden text refused plainly).
std::expected<HeldPath, Refusal> hold_path(const FileScope& scope, const std::string& path,
                                           LastLink last = LastLink::follow, Refusing refusing = Refusing::plainly);

}  // namespace orvane::confine
