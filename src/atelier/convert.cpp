// The convert job: text documents into odt, docx, html or epub with pandoc,
// and into PDF by way of an odt or docx intermediate that LibreOffice turns
// into the PDF. The request is read once; what it names is held and
// confined (convert_hold.cpp), and the converters reach only that
// (convert_confine.cpp).
#include "convert.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "base.hpp"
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

// What pandoc may reach: the system, its own data, the sources, the
// reference and the resource folders to read, the output folder to write.
base::ConfineRules pandoc_rules(const std::string& pandoc, const ConvertRequest& request, const HeldRequest& held,
                                int output_folder) {
  base::ConfineRules rules;
  allow_system(rules, pandoc);
  allow_pandoc_data(rules);
  for (const auto& [path, fd] : held.resource_folders) rules.allow(fd.get(), path, base::Reach::read);
  for (std::size_t i = 0; i < held.sources.size(); ++i)
    rules.allow(held.sources[i].get(), request.sources[i], base::Reach::read);
  if (request.reference) rules.allow(held.reference.get(), *request.reference, base::Reach::read);
  rules.allow(output_folder, fs::path(request.output).parent_path().string(), base::Reach::write);
  return rules;
}

std::string convert_to_pdf(const ConvertRequest& request, const HeldRequest& held, const std::string& pandoc,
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
    outcome = run_converter(pandoc, pandoc_args(request, resource_path, intermediate_path, false),
                            pandoc_rules(pandoc, request, held, folder));
    if (outcome) outcome = libreoffice_to_pdf(*office, intermediate_path, folder, output.filename().string());
  }
  if (!outcome) return job_error(outcome.error());
  return {};
}

}  // namespace

std::string convert_documents(const ConvertRequest& request, const HeldRequest& held) {
  if (!request.format || !one_of(kFormats, *request.format)) return job_error("format not allowed");
  const std::string& format = *request.format;
  if (lowercase_extension(request.output) != format) return job_error("format not allowed");
  for (const auto& source : request.sources) {
    if (!one_of(kSourceExtensions, lowercase_extension(source))) return job_error("source not convertible");
  }
  const fs::path output(request.output);
  const std::string output_name = output.filename().string();
  struct stat st {};
  if (request.output_missing.empty() &&
      fstatat(held.output_existing.get(), output_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return job_error("output exists");
  if (request.reference) {
    const std::string ext = lowercase_extension(*request.reference);
    if ((ext != "odt" && ext != "docx") || (format != "pdf" && ext != format)) {
      return job_error("reference does not fit");
    }
  }
  const auto pandoc = candidate_program("pandoc");
  if (!pandoc) return job_error("pandoc missing");

  // From here the output's folder is held: what the job itself looks at,
  // removes or moves is reached through it, and the converters may write
  // only there.
  auto folder = make_output_folder(held.output_existing.get(), request.output_missing);
  if (!folder) return job_error(folder.error());
  if (fstatat(folder->get(), output_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return job_error("output exists");

  auto folders = source_dirs(request.sources);
  dedup_paths(folders);
  const auto resource_path = join_search_paths(folders);

  if (converter_confinement() == ConverterConfinement::scan) {
    std::vector<std::string> readable;
    for (const auto& [path, fd] : held.resource_folders) readable.push_back(path);
    if (auto checked = check_document_references(*pandoc, request.sources, readable); !checked)
      return job_error(checked.error());
  }

  if (format == "pdf") {
    if (auto failed = convert_to_pdf(request, held, *pandoc, resource_path, folder->get()); !failed.empty())
      return failed;
  } else {
    const auto args_list = pandoc_args(request, resource_path, request.output, format == "html");
    if (auto ran = run_converter(*pandoc, args_list, pandoc_rules(*pandoc, request, held, folder->get())); !ran)
      return job_error(ran.error());
  }
  if (fstatat(folder->get(), output_name.c_str(), &st, 0) != 0) return job_error("no output written");
  return base::json_text(base::json{{"ok", true}});
}

std::string convert_job(std::string_view args, const PathCheck& allowed) {
  const auto request = parse_convert_request(args);
  if (!request) return job_error("no such file");
  auto held = hold_request(*request, allowed);
  if (!held) return held.error();
  return convert_documents(*request, *held);
}

}  // namespace orvane::atelier
