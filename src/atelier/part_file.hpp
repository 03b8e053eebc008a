// The file a download is written into until it is complete. Where the
// folder's file system allows it, it is an unnamed file of that folder, so
// a download that never ends (the program killed included) leaves nothing
// behind. Elsewhere it is a hidden ".orvane-download-<token>.part" file,
// the token random, that the download keeps locked; such files that no
// download holds any more are removed by the next download that needs one
// in that folder.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "unique_fd.hpp"

namespace orvane::atelier {

class PartFile {
 public:
  // In the folder held open (O_PATH will do) as `dir_fd`, which must stay
  // open for the object's life. `unnamed` false always takes the named
  // file, as on a file system without unnamed files.
  PartFile(int dir_fd, bool unnamed);
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  // Removes the file unless it was given its name.
  ~PartFile();

  // Errors: the system's error text.
  std::expected<void, std::string> create();
  std::expected<void, std::string> append(std::string_view chunk);
  // Ends the writing; the system's error text when the data could not be
  // stored.
  std::expected<void, std::string> finish();
  // Gives the finished file the name `name` in the folder, never replacing
  // an entry of that name (a dangling link included); false when that
  // fails.
  bool name_as(const std::string& name);

 private:
  std::expected<void, std::string> create_named();

  int dir_fd_;
  bool unnamed_;
  base::UniqueFd fd_;    // the file, while it is written
  base::UniqueFd kept_;  // the file once written, still locked when named
  std::string name_;     // the named file's name; empty for an unnamed file
  bool named_ = false;
};

inline constexpr std::string_view kPartPrefix = ".orvane-download-";
inline constexpr std::string_view kPartSuffix = ".part";
inline constexpr std::size_t kPartTokenLength = 16;

// The name of a part file: ".orvane-download-", a token of 16 small ASCII
// letters and digits, and ".part".
bool is_part_name(std::string_view name);

// Removes from the folder the part files of this user that no download
// holds: regular files of the part name whose lock can be taken.
// Nothing happens when the folder cannot be read.
void remove_stale_parts(int dir_fd);

}  // namespace orvane::atelier
