// The convert job: text documents into odt, docx, html or epub with pandoc,
// and into PDF by way of an odt or docx intermediate that LibreOffice turns
// into the PDF.
#include "convert.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "base.hpp"
#include "text_util.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kFormats = {"odt", "pdf", "docx", "html", "epub"};
constexpr std::array<std::string_view, 4> kSourceExtensions = {"md", "markdown", "txt", "html"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  for (auto item : set) {
    if (item == value) return true;
  }
  return false;
}

bool entry_exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Creates the folder and every missing folder above it (0777 before the
// file-creation mask). The error is that of the folder's own creation, so
// a file in its place answers "File exists".
int create_folders(const fs::path& folder) {
  if (folder.empty()) return 0;
  if (mkdir(folder.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
    if (const int above = create_folders(folder.parent_path()); above != 0) return above;
    if (mkdir(folder.c_str(), 0777) == 0) return 0;
    err = errno;
  }
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

// Where an open descriptor is, links resolved; empty when it cannot be told.
// Removes the intermediate file from the held output folder however the
// conversion ends.
class Intermediate {
 public:
  Intermediate(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  Intermediate(const Intermediate&) = delete;
  Intermediate& operator=(const Intermediate&) = delete;
  ~Intermediate() { unlinkat(folder_, name_.c_str(), 0); }

 private:
  int folder_;
  std::string name_;
};

std::string convert_to_pdf(const ConvertRequest& request, const std::string& pandoc,
                           const std::optional<std::string>& resource_path, int folder) {
  const auto office = candidate_program("libreoffice");
  if (!office) return job_error("libreoffice missing");
  const std::string kind = request.reference ? lowercase_extension(*request.reference) : "odt";
  const fs::path output(request.output);
  const std::string intermediate_name = fs::path(output.filename()).replace_extension(kind).string();
  const std::string intermediate_path = (output.parent_path() / intermediate_name).string();
  // Not following links: a dangling link here must not let pandoc write
  // wherever it points.
  struct stat st {};
  if (fstatat(folder, intermediate_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return job_error("output exists");

  std::expected<void, std::string> outcome;
  {
    Intermediate intermediate(folder, intermediate_name);
    outcome = run_converter(pandoc, pandoc_args(request, resource_path, intermediate_path, false));
    if (outcome) outcome = libreoffice_to_pdf(*office, intermediate_path, folder, output.filename().string());
  }
  if (!outcome) return job_error(outcome.error());
  return {};
}

}  // namespace

std::expected<void, std::string> run_converter(const std::string& program, const std::vector<std::string>& args) {
  auto ran = run_program(program, args, kConvertTimeoutSeconds);
  if (!ran) return std::unexpected(ran.error());
  if (ran->code != 0) {
    return std::unexpected(output_tail(is_blank(ran->err) ? ran->out : ran->err));
  }
  return {};
}

std::string convert_documents(std::string_view args) {
  const auto request = parse_convert_request(args);
  if (!request) return job_error("no such file");
  if (!request->format || !one_of(kFormats, *request->format)) return job_error("format not allowed");
  const std::string& format = *request->format;
  if (lowercase_extension(request->output) != format) return job_error("format not allowed");
  for (const auto& source : request->sources) {
    if (!one_of(kSourceExtensions, lowercase_extension(source))) return job_error("source not convertible");
  }
  if (entry_exists(request->output)) return job_error("output exists");
  if (request->reference) {
    const std::string ext = lowercase_extension(*request->reference);
    if ((ext != "odt" && ext != "docx") || (format != "pdf" && ext != format)) {
      return job_error("reference does not fit");
    }
  }
  const auto pandoc = candidate_program("pandoc");
  if (!pandoc) return job_error("pandoc missing");

  if (const int err = create_folders(fs::path(request->output).parent_path()); err != 0) {
    return job_error(base::system_error_text(err));
  }

  // From here the output's folder is held: what the job itself looks at,
  // removes or moves is reached through it, in the very folder that was
  // checked. A folder that is no longer where the checked path says is
  // refused.
  const fs::path output(request->output);
  base::UniqueFd folder(open(output.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return job_error(base::system_error_text(errno));
  if (base::location_of(folder.get()) != output.parent_path().string())
    return job_error("outside the folders you opened");

  auto folders = source_dirs(request->sources);
  dedup_paths(folders);
  const auto resource_path = join_search_paths(folders);

  if (format == "pdf") {
    if (auto failed = convert_to_pdf(*request, *pandoc, resource_path, folder.get()); !failed.empty()) return failed;
  } else {
    const auto args_list = pandoc_args(*request, resource_path, request->output, format == "html");
    if (auto ran = run_converter(*pandoc, args_list); !ran) return job_error(ran.error());
  }
  struct stat st {};
  if (fstatat(folder.get(), output.filename().c_str(), &st, 0) != 0) return job_error("no output written");
  return base::json_text(base::json{{"ok", true}});
}

}  // namespace orvane::atelier
