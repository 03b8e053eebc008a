// Keeping pandoc and LibreOffice to the files of one conversion. The rules
// name held descriptors: the sources, the reference and the resource
// folders to read, the conversion's private folder (and LibreOffice's
// profile) to write, what the system needs to run them. The kernel
// applies them with Landlock; without Landlock, bubblewrap shows the
// converter a view made of the same descriptors. Where neither can run,
// the listing of what the documents name is the only wall. In every
// confined way a converter works in the private folder and has no
// network: bubblewrap gives it a network of its own; under Landlock and
// with the listing alone it gets one where the kernel can make a user
// namespace (Landlock also refuses TCP from its version 4), and else
// reaches addresses only through a proxy that is never there.
#include "converter_process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "child.hpp"
#include "jobs.hpp"
#include "text.hpp"

namespace orvane::atelier {
namespace {

// The address space a converter and what it starts may take: a document
// that names an endless file ends with "out of memory" within seconds
// instead of taking the machine's memory.
constexpr std::uint64_t kConverterAddressSpace = std::uint64_t{2} << 30;

bool bubblewrap_runs() {
  static const bool runs = [] {
    const auto bwrap = find_program("bwrap");
    if (!bwrap) return false;
    const auto ran = run_program(*bwrap, {"--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "true"}, 10);
    return ran && ran->code == 0;
  }();
  return runs;
}

}  // namespace

ConverterConfinement available_confinement() {
  if (base::landlock_abi() >= 1) return ConverterConfinement::landlock;
  if (bubblewrap_runs()) return ConverterConfinement::bubblewrap;
  static std::once_flag said;
  std::call_once(said, [] {
    std::fprintf(stderr,
                 "Documents are converted without confinement (the kernel has no Landlock and bubblewrap cannot "
                 "run here): only the check of what a document names keeps it to its folders\n");
  });
  return ConverterConfinement::scan;
}

namespace {

// The environment with `name` set to `value` (replacing what it had).
std::vector<std::string> with_variables(std::vector<std::string> env,
                                        const std::vector<std::pair<std::string, std::string>>& set) {
  for (const auto& [name, value] : set) {
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(name + "="); });
    env.push_back(name + "=" + value);
  }
  return env;
}

// The environment with every address reached through a proxy that is
// never there.
std::vector<std::string> without_network(std::vector<std::string> env) {
  return with_variables(std::move(env), {{"http_proxy", "http://127.0.0.1:9"},
                                         {"https_proxy", "http://127.0.0.1:9"},
                                         {"HTTP_PROXY", "http://127.0.0.1:9"},
                                         {"HTTPS_PROXY", "http://127.0.0.1:9"}});
}

}  // namespace

std::expected<void, std::string> ended_well(const std::expected<ProgramOutput, std::string>& ran) {
  if (!ran) return std::unexpected(ran.error());
  if (ran->code != 0) return std::unexpected(output_tail(base::is_blank(ran->err) ? ran->out : ran->err));
  return {};
}

RunOptions converter_options(std::vector<std::string> env, const WorkingFolder& folder, const std::vector<int>& fds) {
  RunOptions options;
  options.extra_fds = fds;
  options.env = std::move(env);
  options.ends_with_program = true;
  options.address_space_limit = kConverterAddressSpace;
  options.working_folder = folder.fd;
  return options;
}

std::expected<void, std::string> run_confined(ConverterConfinement how, const std::string& program,
                                              const std::vector<std::string>& args, const base::ConfineRules& rules,
                                              std::vector<std::string> env, const WorkingFolder& folder,
                                              const std::vector<int>& fds) {
  RunOptions options = converter_options(std::move(env), folder, fds);
  std::string run = program;
  std::vector<std::string> run_args = args;
  base::UniqueFd ruleset;
  switch (how) {
    case ConverterConfinement::landlock: {
      auto made = rules.landlock_ruleset();
      if (!made) return std::unexpected(made.error());
      ruleset = std::move(*made);
      options.landlock_ruleset = ruleset.get();
      options.own_network = true;
      // No network rules in this kernel: should no network of its own be
      // made, pandoc fetches through a proxy that is never there.
      if (base::landlock_abi() < 4) options.env = without_network(std::move(*options.env));
      break;
    }
    case ConverterConfinement::bubblewrap: {
      const auto bwrap = find_program("bwrap");
      if (!bwrap) return std::unexpected(base::system_error_text(ENOENT));
      run = *bwrap;
      run_args = rules.bubblewrap_args(3, options.extra_fds);
      run_args.insert(run_args.end(), {"--chdir", folder.path, "--"});
      // The view shows the program at the path its links lead to.
      run_args.push_back(real_path(program));
      run_args.insert(run_args.end(), args.begin(), args.end());
      break;
    }
    case ConverterConfinement::scan:
      // What pandoc reads before the listing has seen it (the docx
      // writer's pictures, the HTML reader's frames) reaches no network,
      // or else only a proxy that is never there.
      options.own_network = true;
      options.env = without_network(std::move(*options.env));
      break;
  }
  return ended_well(run_program(run, run_args, kConvertTimeoutSeconds, options));
}

}  // namespace orvane::atelier
