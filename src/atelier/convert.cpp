// The convert job: text documents into odt, docx, html or epub with pandoc,
// and into PDF by way of an odt or docx intermediate that LibreOffice turns
// into the PDF. The request is read once; what it names is held and
// confined (convert_hold.cpp), and the converters reach only that
// (converter_process.cpp).
#include "convert.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "convert_budget.hpp"
#include "convert_folder.hpp"
#include "convert_listing.hpp"
#include "convert_office.hpp"
#include "convert_package.hpp"
#include "convert_request.hpp"
#include "converter_process.hpp"
#include "folder_entries.hpp"
#include "jobs.hpp"
#include "json.hpp"
#include "text.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {
namespace {

constexpr std::array<std::string_view, 5> kFormats = {"odt", "pdf", "docx", "html", "epub"};
constexpr std::array<std::string_view, 4> kSourceExtensions = {"md", "markdown", "txt", "html"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  for (auto item : set) {
    if (item == value) return true;
  }
  return false;
}

// What pandoc may reach: what it needs of the system, the sources, the
// reference and the readable resource folders; it writes only into the
// conversion's private folder.
base::ConfineRules pandoc_rules(const std::string& pandoc, const ConvertRequest& request, const HeldRequest& held,
                                const PrivateFolder& folder) {
  base::ConfineRules rules;
  allow_pandoc(rules, pandoc);
  for (const auto& [path, fd] : held.readable) rules.allow(fd.get(), path, base::Reach::read);
  for (std::size_t i = 0; i < held.sources.size(); ++i)
    rules.allow(held.sources[i].get(), request.sources[i], base::Reach::read);
  if (request.reference) rules.allow(held.reference.get(), *request.reference, base::Reach::read);
  rules.allow(folder.fd(), folder.path(), base::Reach::write);
  return rules;
}

// A Lua filter that writes the document it is given as docx, and leaves
// pandoc an empty document to write; `output` and `reference` (or nil) are
// set before it.
constexpr std::string_view kDocxWriter = R"lua(
return {{Pandoc = function(doc)
  local docx = pandoc.write(doc, "docx", {reference_doc = reference})
  local out = assert(io.open(output, "wb"))
  assert(out:write(docx))
  assert(out:close())
  return pandoc.Pandoc({})
end}}
)lua";

std::string docx_writer(const std::string& output, const std::optional<std::string>& reference) {
  return "local output = " + lua_string(output) +
         "\nlocal reference = " + (reference ? lua_string(*reference) : std::string("nil")) + std::string(kDocxWriter);
}

// One pandoc run that lists what the documents name as it goes, and
// stops before writing anything when one of them is refused. `then`, when
// given, is a filter in memory that runs after the listing.
std::expected<void, std::string> listed_run(const std::string& pandoc, std::vector<std::string> args,
                                            const base::ConfineRules& rules, const std::vector<std::string>& env,
                                            const WorkingFolder& folder, const ListingContext& context, int then = -1) {
  auto listing = DocumentListing::start(context);
  if (!listing) return std::unexpected(listing.error());
  auto fds = (*listing)->child_fds();
  args.push_back(DocumentListing::filter_argument());
  if (then >= 0) {
    args.push_back("--lua-filter=/dev/fd/" + std::to_string(3 + fds.size()));
    fds.push_back(then);
  }
  auto ran = run_converter(pandoc, args, rules, env, folder, fds);
  if (auto listed = (*listing)->finish(); !listed) return listed;
  return ran;
}

// pandoc's arguments: the sources, "-o" and the output, then the resource
// path, the reference and "--standalone" (html only) when they apply.
std::vector<std::string> pandoc_args(const ConvertRequest& request, const std::optional<std::string>& resource_path,
                                     const std::string& output, bool standalone) {
  std::vector<std::string> args(request.sources.begin(), request.sources.end());
  args.push_back("-o");
  args.push_back(output);
  if (resource_path) args.push_back("--resource-path=" + *resource_path);
  if (request.reference) args.push_back("--reference-doc=" + *request.reference);
  if (standalone) args.push_back("--standalone");
  return args;
}

// The pandoc step, writing `output` (a path in the private folder).
std::expected<void, std::string> run_pandoc(const std::string& pandoc, const ConvertRequest& request,
                                            const HeldRequest& held, const PrivateFolder& folder,
                                            const std::optional<std::string>& resource_path, const std::string& output,
                                            bool standalone, const ListingContext& context) {
  const auto rules = pandoc_rules(pandoc, request, held, folder);
  const auto env = converter_environment(folder.path(), true);
  if (lowercase_extension(output) != "docx") {
    const auto args = pandoc_args(request, resource_path, output, standalone);
    return listed_run(pandoc, args, rules, env, folder.working(), context);
  }
  // pandoc's docx writer reads the pictures a document names as soon as
  // the document is read, before any filter runs. So pandoc is asked for
  // its own JSON form (into /dev/null), for which it fetches nothing; the
  // listing sees the document, then a filter hands that very document to
  // the docx writer. The sources are read once.
  auto writer = lua_filter_file("orvane-docx.lua", docx_writer(output, request.reference));
  if (!writer) return std::unexpected(writer.error());
  std::vector<std::string> read_args(request.sources.begin(), request.sources.end());
  if (resource_path) read_args.push_back("--resource-path=" + *resource_path);
  read_args.insert(read_args.end(), {"-t", "json", "-o", "/dev/null"});
  return listed_run(pandoc, read_args, rules, env, folder.working(), context, writer->get());
}

}  // namespace

std::string convert_documents(const ConvertRequest& request, HeldRequest& held, const confine::FileScope& scope,
                              const std::vector<std::string>& reserved) {
  if (!request.format || !one_of(kFormats, *request.format)) return job_error("format not allowed");
  const std::string& format = *request.format;
  if (lowercase_extension(request.output) != format) return job_error("format not allowed");
  for (const auto& source : request.sources) {
    if (!one_of(kSourceExtensions, lowercase_extension(source))) return job_error("source not convertible");
  }
  const std::filesystem::path output(request.output);
  const std::string output_name = output.filename().string();
  if (held.output_exists) return job_error("output exists");
  if (request.reference) {
    const std::string ext = lowercase_extension(*request.reference);
    if ((ext != "odt" && ext != "docx") || (format != "pdf" && ext != format)) {
      return job_error("reference does not fit");
    }
  }
  const auto pandoc = candidate_program("pandoc");
  if (!pandoc) return job_error("pandoc missing");
  std::optional<std::string> office;
  if (format == "pdf") {
    office = candidate_program("libreoffice");
    if (!office) return job_error("libreoffice missing");
  }

  // From here the output's folder is held: what the job itself looks at
  // or moves is reached through it. The converters write only into a
  // private folder made in it, from which the result is moved into place.
  auto folder = make_output_folder(held.output_existing.get(), request.output_missing);
  if (!folder) return job_error(folder.error());
  struct stat st {};
  if (fstatat(folder->get(), output_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return job_error("output exists");
  // An entry beside the output named as the PDF's intermediate is
  // answered "output exists" too.
  const std::string kind = request.reference ? lowercase_extension(*request.reference) : "odt";
  const std::string intermediate_name = std::filesystem::path(output_name).replace_extension(kind).string();
  if (format == "pdf" && fstatat(folder->get(), intermediate_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return job_error("output exists");

  auto folders = source_dirs(request.sources);
  dedup_paths(folders);
  const auto resource_path = join_search_paths(folders);

  // LibreOffice lays the PDF's pages out with the reference's own parts,
  // which pandoc carries over into the intermediate: they are judged as a
  // document's raw fragments are, before anything runs.
  // The whole check, the reference's and the listing's, shares one budget
  // and one deadline. In the scan mode, where the check is the only wall,
  // what it cannot read whole is refused too.
  CheckBudget budget;
  const bool whole = converter_confinement() == ConverterConfinement::scan;
  if (format == "pdf" && request.reference) {
    const auto plain = check_reference(held.reference.get(), whole, budget);
    if (!plain) return job_error(budget.spent() ? std::string(kTooMuchToCheck) : plain.error());
  }

  carve_resource_folders(held, reserved);
  PrivateFolder workshop;
  if (auto made = workshop.create(folder->get(), output.parent_path().string()); !made) return job_error(made.error());
  ListingContext context;
  context.format = format;
  for (const auto& [path, fd] : held.resource_folders) context.folders.push_back(path);
  // The converters work in the private folder, whatever the program's
  // own working folder. pandoc looks a relative name up in the resource
  // path, then there.
  context.cwd = workshop.path();
  context.search = resource_path ? folders : std::vector<std::string>{};
  context.search.push_back(context.cwd);
  context.reserved = reserved;
  context.scope = &scope;
  context.whole = whole;
  context.budget = &budget;

  std::string written = output_name;
  if (format == "pdf") {
    const std::string intermediate = (std::filesystem::path(workshop.path()) / intermediate_name).string();
    auto ran = run_pandoc(*pandoc, request, held, workshop, resource_path, intermediate, false, context);
    if (ran) ran = libreoffice_to_pdf(*office, intermediate, workshop);
    if (!ran) return job_error(ran.error());
    written = std::filesystem::path(intermediate_name).replace_extension("pdf").string();
  } else {
    const std::string target = (std::filesystem::path(workshop.path()) / output_name).string();
    auto ran = run_pandoc(*pandoc, request, held, workshop, resource_path, target, format == "html", context);
    if (!ran) return job_error(ran.error());
  }
  if (fstatat(workshop.fd(), written.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return job_error("no output written");
  if (const int err = base::move_without_replacing(workshop.fd(), written.c_str(), folder->get(), output_name.c_str()))
    return job_error(err == EEXIST ? std::string("output exists") : base::system_error_text(err));
  return base::json_text(base::json{{"ok", true}});
}

// The folders reserved to the program as the kernel sees them: each as
// given and, when it exists, with its links resolved.
static std::vector<std::string> reserved_forms(const std::vector<std::string>& reserved) {
  std::vector<std::string> out;
  for (const auto& folder : reserved) {
    if (folder.empty() || folder[0] != '/') continue;
    out.push_back(std::filesystem::path(folder).lexically_normal().string());
    if (out.back().size() > 1 && out.back().ends_with('/')) out.back().pop_back();
    std::error_code ec;
    const auto real = std::filesystem::canonical(folder, ec);
    if (!ec && real.string() != out.back()) out.push_back(real.string());
  }
  return out;
}

std::string convert_job(std::string_view args, const confine::FileScope& scope) {
  auto request = parse_convert_request(args);
  if (!request) return job_error("no such file");
  auto held = hold_request(*request, scope);
  if (!held) return job_error(held.error());
  return convert_documents(*request, *held, scope, reserved_forms(scope.reserved_folders()));
}

}  // namespace orvane::atelier
