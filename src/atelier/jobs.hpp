// What the atelier's jobs share inside the atelier.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "atelier.hpp"

namespace orvane::atelier {

// The answer to a page's path, or what a document names, outside the
// folders the user opened: alike whether or not anything stands there.
inline constexpr std::string_view kOutsideFolders = "outside the folders you opened";

// Result of a program that ended by itself.
struct ProgramOutput {
  std::string out;  // standard output, lossy UTF-8
  std::string err;  // standard error, lossy UTF-8
  int code = 0;     // exit status, -1 when a signal ended it
};

// What a run hands the program beyond its arguments.
struct RunOptions {
  int landlock_ruleset = -1;                    // handed to the starter
  std::vector<int> extra_fds;                   // become the child's descriptors 3, 4, ... in this order
  std::optional<std::vector<std::string>> env;  // the child's environment; nullopt: the program's own
  // The child is killed when the program ends, by end_running_jobs or, the
  // program killed, by its parent-death signal; none starts once the
  // program ends ("Operation canceled").
  bool ends_with_program = false;
  std::optional<std::uint64_t> address_space_limit;  // bytes, for the child and what it starts
  int working_folder = -1;   // >= 0: a folder's descriptor, the child's working folder; else the program's
  bool own_network = false;  // a network of its own with nothing in it, where the kernel can make one
};

// Runs a program and waits for it; "timeout" or the system's error text.
// The program runs in a process group of its own with standard input on
// the null device and both output streams captured, of each only the last
// base::kKeptOutputBytes kept (what output_tail() shows fits well within
// it), however much the program writes.
std::expected<ProgramOutput, std::string> run_program(const std::string& program, const std::vector<std::string>& args,
                                                      int timeout_seconds, const RunOptions& options = {});

// Looks a program up on PATH and the usual folders; nullopt when absent.
std::optional<std::string> find_program(std::string_view name);

// The program of a catalogued tool's first candidate found on this
// computer ("pandoc", "libreoffice"); nullopt when none is.
std::optional<std::string> candidate_program(std::string_view tool_id);

// The last 2000 characters of the text trimmed of white space.
std::string output_tail(std::string_view text);

// How long detect lets a tool's program answer its version question: past
// it the program is ended and the tool is found without a version.
inline constexpr int kProbeTimeoutSeconds = 5;
std::string detect_job(std::string_view args, int probe_timeout_seconds = kProbeTimeoutSeconds);
std::string install_job(std::string_view args);
std::string open_job(std::string_view args, const confine::FileScope& scope);

// The convert frame's two halves (document converter).
struct ConvertRequest {
  // As the request gives them; hold_request turns each into where it is,
  // every link resolved.
  std::vector<std::string> sources;         // 1 to 60
  std::string output;                       // the output file
  std::vector<std::string> output_missing;  // the folders above the output still to be made, uppermost first
  std::optional<std::string> reference;
  std::optional<std::string> format;  // the `format` member when it is a string
};
// The request's members; nullopt when it is not a request, or a path's
// text names no file (the output's last component "." or "..", say).
std::optional<ConvertRequest> parse_convert_request(std::string_view args);
// The whole job: holds what the request names, confined to the scope, and
// converts; nothing in the scope's reserved folders is read.
std::string convert_job(std::string_view args, const confine::FileScope& scope);

// The download job.
std::string download_job(std::string_view args, const confine::FileScope& scope);

}  // namespace orvane::atelier
