// Keeping pandoc and LibreOffice to the files of one conversion. The rules
// name held descriptors: the sources, the reference and the resource
// folders to read, the output folder (and LibreOffice's profile) to write,
// the system's read-only trees to run from. The kernel applies them with
// Landlock, which also refuses TCP; without Landlock, bubblewrap shows the
// converter a view made of the same descriptors, without a network.
// Where neither can run, the documents are read by pandoc first and one
// that names an outside file or an address is refused.
#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base.hpp"
#include "convert.hpp"

extern char** environ;

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;

std::atomic<ConverterConfinement> g_forced{ConverterConfinement::automatic};

constexpr const char* kSystemTrees[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/opt"};

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? std::string(value) : fallback;
}

std::string home() { return env_or("HOME", "/nonexistent"); }

bool bubblewrap_runs() {
  static const bool runs = [] {
    const auto bwrap = find_program("bwrap");
    if (!bwrap) return false;
    const auto ran = run_program(*bwrap, {"--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "true"}, 10);
    return ran && ran->code == 0;
  }();
  return runs;
}

ConverterConfinement choose() {
  if (base::landlock_abi() >= 1) return ConverterConfinement::landlock;
  if (bubblewrap_runs()) return ConverterConfinement::bubblewrap;
  static std::once_flag said;
  std::call_once(said, [] {
    std::fprintf(stderr,
                 "Documents are converted without confinement (the kernel has no Landlock and bubblewrap cannot "
                 "run here): a document that names a file outside its folders or an address is refused\n");
  });
  return ConverterConfinement::scan;
}

// The environment with `name` set to `value` (replacing what it had).
std::vector<std::string> with_variables(std::vector<std::string> env,
                                        const std::vector<std::pair<std::string, std::string>>& set) {
  for (const auto& [name, value] : set) {
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(name + "="); });
    env.push_back(name + "=" + value);
  }
  return env;
}

std::vector<std::string> own_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) env.emplace_back(*entry);
  return env;
}

// Lists, for the check without confinement, what the documents name: an
// image's source ("I"), raw HTML ("R") and the metadata that the writers
// read files from ("M"), each ended by a NUL byte.
constexpr std::string_view kReferencesFilter = R"lua(
local function put(kind, text) io.stdout:write(kind, text, "\0") end
function Image(el) put("I", el.src) end
function RawInline(el) put("R", el.text) end
function RawBlock(el) put("R", el.text) end
function Meta(meta)
  for _, key in ipairs({"cover-image", "epub-cover-image", "css", "stylesheet", "epub-embed-font"}) do
    local value = meta[key]
    if type(value) == "table" and value.t == nil and #value > 0 then
      for _, item in ipairs(value) do put("M", pandoc.utils.stringify(item)) end
    elseif value ~= nil then
      put("M", pandoc.utils.stringify(value))
    end
  end
end
)lua";

bool has_scheme(std::string_view target) {
  const auto colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = target[i];
    const bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

bool beneath(const std::string& path, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (path == folder || path.starts_with(folder == "/" ? folder : folder + "/")) return true;
  }
  return false;
}

// Whether pandoc, looking for `target` in the resource folders, could
// reach only files inside them.
bool stays_inside(std::string target, const std::vector<std::string>& folders) {
  if (target.starts_with("data:")) return true;
  if (has_scheme(target)) return false;
  if (const auto cut = target.find_first_of("?#"); cut != std::string::npos) target.resize(cut);
  if (target.empty()) return true;
  // pandoc also tries the text with its percent escapes undone.
  std::vector<std::string> forms = {target};
  if (g_autofree char* unescaped = g_uri_unescape_string(target.c_str(), nullptr))
    if (target != unescaped) forms.emplace_back(unescaped);
  for (const auto& form : forms) {
    std::vector<fs::path> candidates;
    if (form.starts_with("/")) {
      candidates.emplace_back(form);
    } else {
      for (const auto& folder : folders) candidates.push_back(fs::path(folder) / form);
    }
    for (const auto& candidate : candidates) {
      if (!beneath(candidate.lexically_normal().string(), folders)) return false;
      std::error_code ec;
      const auto real = fs::canonical(candidate, ec);
      if (!ec && !beneath(real.string(), folders)) return false;
    }
  }
  return true;
}

bool raw_html_names_something(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view word : {"src", "href", "url(", "poster", "data=", "@import"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

// A converter's run as the job answers it: the runner's error, or the tail
// of what a run that failed printed (its errors, else its output).
std::expected<void, std::string> ended_well(const std::expected<ProgramOutput, std::string>& ran) {
  if (!ran) return std::unexpected(ran.error());
  if (ran->code != 0) return std::unexpected(output_tail(base::is_blank(ran->err) ? ran->out : ran->err));
  return {};
}

}  // namespace

void set_converter_confinement(ConverterConfinement mode) { g_forced.store(mode); }

ConverterConfinement converter_confinement() {
  const auto forced = g_forced.load();
  return forced == ConverterConfinement::automatic ? choose() : forced;
}

void allow_system(base::ConfineRules& rules, const std::string& program) {
  for (const char* tree : kSystemTrees) rules.allow_path(tree, base::Reach::run);
  rules.allow_path("/dev/null", base::Reach::write);
  for (const char* device : {"/dev/zero", "/dev/random", "/dev/urandom"}) rules.allow_path(device, base::Reach::read);
  rules.allow_path("/sys/devices/system/cpu", base::Reach::read);
  rules.allow_path(program, base::Reach::run);
}

void allow_pandoc_data(base::ConfineRules& rules) {
  rules.allow_path(env_or("XDG_DATA_HOME", home() + "/.local/share") + "/pandoc", base::Reach::read);
  rules.allow_path(home() + "/.pandoc", base::Reach::read);
}

void allow_office(base::ConfineRules& rules, const std::string& profile) {
  rules.allow_path("/var/spool/libreoffice", base::Reach::read);
  rules.allow_path("/var/cache/fontconfig", base::Reach::read);
  rules.allow_path(home() + "/.fonts", base::Reach::read);
  rules.allow_path(env_or("XDG_DATA_HOME", home() + "/.local/share") + "/fonts", base::Reach::read);
  rules.allow_path(env_or("XDG_CACHE_HOME", home() + "/.cache") + "/fontconfig", base::Reach::read);
  rules.allow_path(env_or("XDG_CONFIG_HOME", home() + "/.config") + "/fontconfig", base::Reach::read);
  rules.allow_path(profile, base::Reach::write);
  // LibreOffice always makes its single-instance socket in /tmp.
  rules.allow_path("/tmp", base::Reach::make_socket);
}

std::string office_pipe_path(const std::string& profile_url) {
  // LibreOffice names it after the MD5 of the profile address in UTF-16,
  // each byte in hexadecimal without a leading zero.
  g_autofree gunichar2* wide = g_utf8_to_utf16(profile_url.c_str(), -1, nullptr, nullptr, nullptr);
  std::string hex;
  if (wide) {
    std::string bytes;
    for (const gunichar2* c = wide; *c; ++c) {
      bytes.push_back(static_cast<char>(*c & 0xff));
      bytes.push_back(static_cast<char>(*c >> 8));
    }
    g_autoptr(GChecksum) md5 = g_checksum_new(G_CHECKSUM_MD5);
    g_checksum_update(md5, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    guint8 digest[16];
    gsize length = sizeof digest;
    g_checksum_get_digest(md5, digest, &length);
    char part[4];
    for (gsize i = 0; i < length; ++i) {
      std::snprintf(part, sizeof part, "%x", digest[i]);
      hex += part;
    }
  }
  return "/tmp/OSL_PIPE_" + std::to_string(geteuid()) + "_SingleOfficeIPC_" + hex;
}

std::expected<void, std::string> check_document_references(const std::string& pandoc,
                                                           const std::vector<std::string>& sources,
                                                           const std::vector<std::string>& resource_folders) {
  base::UniqueFd filter(memfd_create("orvane-references.lua", MFD_CLOEXEC));
  if (filter.get() < 0) return std::unexpected(base::system_error_text(errno));
  if (write(filter.get(), kReferencesFilter.data(), kReferencesFilter.size()) !=
      static_cast<ssize_t>(kReferencesFilter.size()))
    return std::unexpected(base::system_error_text(errno));
  std::vector<std::string> args(sources.begin(), sources.end());
  for (const char* arg : {"--lua-filter=/dev/fd/3", "-t", "json", "-o", "/dev/null"}) args.emplace_back(arg);
  RunOptions options;
  options.extra_fds = {filter.get()};
  auto ran = run_program(pandoc, args, kConvertTimeoutSeconds, options);
  if (auto ended = ended_well(ran); !ended) return ended;
  const std::string& listed = ran->out;
  for (std::size_t at = 0; at < listed.size();) {
    const auto end = listed.find('\0', at);
    const std::string item = listed.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? listed.size() : end + 1;
    if (item.empty()) continue;
    const bool fine =
        item[0] == 'R' ? !raw_html_names_something(item.substr(1)) : stays_inside(item.substr(1), resource_folders);
    if (!fine) return std::unexpected(std::string("outside the folders you opened"));
  }
  return {};
}

std::expected<void, std::string> run_converter(const std::string& program, const std::vector<std::string>& args,
                                               const base::ConfineRules& rules,
                                               std::optional<std::vector<std::string>> env) {
  RunOptions options;
  options.env = std::move(env);
  std::string run = program;
  std::vector<std::string> run_args = args;
  base::UniqueFd ruleset;
  switch (converter_confinement()) {
    case ConverterConfinement::landlock: {
      auto made = rules.landlock_ruleset();
      if (!made) return std::unexpected(made.error());
      ruleset = std::move(*made);
      options.landlock_ruleset = ruleset.get();
      if (base::landlock_abi() < 4) {
        // No network rules in this kernel: pandoc fetches through a proxy
        // that is never there, so a remote image is left out.
        options.env = with_variables(options.env ? std::move(*options.env) : own_environment(),
                                     {{"http_proxy", "http://127.0.0.1:9"},
                                      {"https_proxy", "http://127.0.0.1:9"},
                                      {"HTTP_PROXY", "http://127.0.0.1:9"},
                                      {"HTTPS_PROXY", "http://127.0.0.1:9"},
                                      {"no_proxy", ""},
                                      {"NO_PROXY", ""}});
      }
      break;
    }
    case ConverterConfinement::bubblewrap: {
      const auto bwrap = find_program("bwrap");
      if (!bwrap) return std::unexpected(base::system_error_text(ENOENT));
      run = *bwrap;
      run_args = rules.bubblewrap_args(3, options.extra_fds);
      run_args.push_back("--");
      run_args.push_back(program);
      run_args.insert(run_args.end(), args.begin(), args.end());
      break;
    }
    case ConverterConfinement::automatic:
    case ConverterConfinement::scan:
    case ConverterConfinement::none:
      break;
  }
  return ended_well(run_program(run, run_args, kConvertTimeoutSeconds, options));
}

// Used by libreoffice_to_pdf for the converter's temporary folder.
std::vector<std::string> environment_with_tmpdir(const std::string& folder) {
  return with_variables(own_environment(), {{"TMPDIR", folder}});
}

}  // namespace orvane::atelier
