// The update path through the real program under Xvfb: a build for an
// https origin on 127.0.0.1 served by the test with a certificate it makes,
// packages signed by the real minisign with the build's key pair, the
// prompt read from GTK by a module loaded into the program, real key
// presses and a real click, and the new version started after the install.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "eventually.hpp"
#include "program.hpp"
#include "temp_dir.hpp"
#include "x_click.hpp"

// posix_spawnp below is handed this array, so the update server starts with the test's own
// environment, PATH included.
extern char** environ;

namespace orvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ov_test::eventually;

// The manifests point their package URLs at this origin, so the download goes to the same HTTPS
// service as the update check.
const std::string kOrigin = "https://127.0.0.1:" + std::to_string(OV_E2E_UPDATE_PORT);
// offer appends the kind and "/0.3.3" to this prefix to make the update check's route, and
// expect_requests checks the first request against the same path.
const std::string kUpdatePath = "/app/orvane_desk7Q2m9Xc4Lp8Tz/update/linux/x86_64/";

// The temporary stream is flushed and closed at the end of its statement, so the mode is set on
// the complete file; stand_in_tool passes owner_all so its scripts can run.
void write_file(const std::string& path, const std::string& content,
                fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, mode);
}

// g_base64_encode allocates the text; it is copied into the returned string before g_autofree
// frees it.
std::string base64(const std::string& data) {
  g_autofree char* text = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
  return text;
}

// Sorted so comparisons with vector literals do not depend on directory order; with the error_code
// a missing folder gives an empty list instead of an exception.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A final newline adds no empty last element, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The HTTPS update service on the build's port, with a certificate made
// by openssl that the program trusts through SSL_CERT_FILE.
class UpdateService {
 public:
  // Certificate, second key pair, server process, then the ready file; any failed step returns
  // early with ready_ still false, and SetUp then skips every test.
  UpdateService() {
    if (run_to_end({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", dir_ + "/key.pem", "-out", cert(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1"}) != 0)
      return;
    // A second key pair, unknown to the program.
    if (run_to_end({"minisign", "-G", "-W", "-p", dir_ + "/other.pub", "-s", other_key()}) != 0) return;
    // The server script gets the port, certificate, private key and this folder, where it reads
    // routes.json and writes requests.log and ready.
    std::vector<std::string> argv{"python3", OV_E2E_UPDATE_SERVER, std::to_string(OV_E2E_UPDATE_PORT),
                                  cert(),    dir_ + "/key.pem",    dir_};
    // The char pointers point into argv's strings, so argv must outlive the spawn.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    // Ready only once the process is running and the ready file has appeared within 20 s.
    ready_ = pid_ > 0 && eventually([&] { return fs::exists(dir_ + "/ready"); }, 20s);
  }
  // Reaping after SIGTERM leaves no zombie behind; nothing is done when the spawn failed.
  ~UpdateService() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool ready() const { return ready_; }
  std::string cert() const { return dir_ + "/cert.pem"; }
  std::string other_key() const { return dir_ + "/other.key"; }

  // A file signed with `key`; the signature text as the manifest carries it.
  std::string sign(const std::string& file, const std::string& key, const std::string& version) const {
    if (run_to_end({"minisign", "-S", "-s", key, "-m", file, "-x", file + ".minisig", "-t", "version:" + version}) != 0)
      return "";
    return base64(read_file(file + ".minisig"));
  }

  // Answers the update request of `kind` with a manifest for `version`
  // whose package is `package` with `signature`.
  void offer(const std::string& kind, const std::string& version, const std::string& package,
             const std::string& signature) {
    // The platform key joins the platform with `kind`, so a program asking for another kind finds
    // no entry for itself.
    json manifest{
        {"version", version},
        {"notes", "Fixes"},
        {"pub_date", "2026-12-01T12:00:00Z"},
        {"platforms", {{"linux-x86_64-" + kind, {{"url", kOrigin + "/pkg/" + kind}, {"signature", signature}}}}}};
    write_file(dir_ + "/manifest.json", manifest.dump());
    // Three routes: the update check for the 0.3.3 build of `kind`, the package download, and a
    // plain /chat page.
    json routes{{kUpdatePath + kind + "/0.3.3", {{"body_file", dir_ + "/manifest.json"}}},
                {"/pkg/" + kind, {{"body_file", package}}},
                {"/chat", {{"body", "<!doctype html><title>site</title>"}}}};
    // Written beside the live file and renamed over it, so the server never reads a half-written
    // routes file.
    write_file(dir_ + "/routes.tmp", routes.dump());
    fs::rename(dir_ + "/routes.tmp", dir_ + "/routes.json");
    std::error_code ec;
    // The log is cleared so requests() sees only what arrives after this offer; the error_code
    // keeps a missing log from throwing.
    fs::remove(dir_ + "/requests.log", ec);
  }

  // Requests whose path begins with `prefix`, in arrival order.
  std::vector<json> requests(const std::string& prefix) const {
    std::vector<json> out;
    // Lines that do not parse as JSON come back discarded and fail is_object, so a partly written
    // last line is skipped.
    for (const auto& line : lines_of(read_file(dir_ + "/requests.log"))) {
      json entry = json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("path", "").starts_with(prefix)) out.push_back(entry);
    }
    return out;
  }

 private:
  // temp_ is declared before dir_, so the folder exists when dir_ takes its path.
  ov_test::TempDir temp_{"/tmp"};
  std::string dir_ = temp_.str();
  pid_t pid_ = -1;
  bool ready_ = false;
};

// One UpdateService serves the whole suite, since it makes a certificate and key pair and starts a
// process; each suite, this one and the parameterized one below, makes and deletes its own.
class UpdateEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new UpdateService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    if (!service_->ready()) GTEST_SKIP() << "the HTTPS update service could not start";
    for (const char* folder : {"/app", "/tmp", "/work", "/record"}) fs::create_directories(sandbox_.root() + folder);
  }

  std::string at(const std::string& name) const { return sandbox_.root() + name; }

  // A package made of `file`, signed with the build's key for `version`.
  std::string package(const std::string& file, const std::string& version) {
    // The counter gives each package its own copy, so its .minisig does not overwrite another's:
    // package-1, package-2 and so on.
    const std::string copy = at("/work/package-" + std::to_string(++packages_));
    fs::copy_file(file, copy);
    // Answers the signature text for the manifest, not a path.
    return service_->sign(copy, OV_E2E_UPDATE_KEY, version);
  }

  std::map<std::string, std::string> environment(const std::string& language) const {
    // TMPDIR and XDG_CACHE_HOME inside the sandbox let the tests check that staging and cache
    // folders are left empty; SSL_CERT_FILE makes the program trust the service's certificate.
    std::map<std::string, std::string> env{{"SSL_CERT_FILE", service_->cert()},
                                           {"SSL_CERT_DIR", "\x01unset"},
                                           {"GTK_MODULES", OV_E2E_DIALOG_PROBE},
                                           {"OV_DIALOG_PROBE_LOG", at("/probe.log")},
                                           {"OV_STAND_IN_LOG", at("/stand-in.log")},
                                           {"TMPDIR", at("/tmp")},
                                           {"XDG_CACHE_HOME", at("/cache")},
                                           {"LANGUAGE", language},
                                           {"LC_ALL", "\x01unset"},
                                           {"LC_MESSAGES", "\x01unset"},
                                           {"LANG", "C.UTF-8"},
                                           {"APPIMAGE", "\x01unset"}};
    for (const char* proxy : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
      env[proxy] = "\x01unset";
    return env;
  }

  std::vector<json> probe(const std::string& event) const {
    std::vector<json> out;
    for (const auto& line : lines_of(read_file(at("/probe.log")))) {
      json entry = json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("event", "") == event) out.push_back(entry);
    }
    return out;
  }

  // The prompt as GTK showed it; null when none came while the program ran.
  json wait_for_prompt(Program& program) {
    // The program's exit also ends the wait, so a program that ends early does not cost the full
    // 60 s.
    eventually([&] { return !probe("shown").empty() || program.wait_exit(0s).has_value(); }, 60s);
    const auto shown = probe("shown");
    // Only the first dialog shown counts; a null json means none was seen.
    return shown.empty() ? json() : shown.front();
  }

  // Clicks the button's centre in screen coordinates: x 100, width 80 gives 140.
  static void click_button(const json& button) {
    ASSERT_TRUE(click_at(button["x"].get<int>() + button["width"].get<int>() / 2,
                         button["y"].get<int>() + button["height"].get<int>() / 2));
  }

  // The prompt's properties that hold in every language.
  static void expect_prompt_shape(const json& dialog, const std::string& title, const std::string& message,
                                  const std::string& confirm, const std::string& cancel) {
    EXPECT_EQ(dialog["title"], title);
    EXPECT_EQ(dialog["text"], title);
    EXPECT_EQ(dialog["secondary_text"], message);
    EXPECT_EQ(dialog["modal"], true);
    // No parent window, no default widget and no focused button, so Return and keypad Enter reach
    // no button; the first test relies on this.
    EXPECT_EQ(dialog["transient_for"], false);
    EXPECT_EQ(dialog["info"], true);
    EXPECT_EQ(dialog["has_default"], false);
    EXPECT_EQ(dialog["focus_on_button"], false);
    ASSERT_EQ(dialog["labels"].size(), 2u);
    // The first label holds the title, bold and selectable; the second holds the message.
    EXPECT_EQ(dialog["labels"][0], (json{{"text", title}, {"selectable", true}, {"bold", true}}));
    EXPECT_EQ(dialog["labels"][1]["text"], message);
    EXPECT_EQ(dialog["labels"][1]["selectable"], true);
    ASSERT_EQ(dialog["buttons"].size(), 2u);
    EXPECT_EQ(dialog["buttons"][0]["label"], confirm);
    EXPECT_EQ(dialog["buttons"][0]["response"], -5);  // OK
    EXPECT_EQ(dialog["buttons"][1]["label"], cancel);
    EXPECT_EQ(dialog["buttons"][1]["response"], -6);  // Cancel
    for (const auto& button : dialog["buttons"]) EXPECT_EQ(button["default"], false);
  }

  // The one update request of `kind` and the package download.
  void expect_requests(const std::string& kind) {
    const auto checks = service_->requests("/app/");
    // At least one check, since a restarted program checks again; the first must ask for `kind`
    // and accept JSON.
    ASSERT_GE(checks.size(), 1u);
    EXPECT_EQ(checks[0]["path"], kUpdatePath + kind + "/0.3.3");
    EXPECT_EQ(checks[0]["headers"].value("accept", ""), "application/json");
    const auto downloads = service_->requests("/pkg/");
    // Exactly one download per test, asking for raw bytes.
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0]["headers"].value("accept", ""), "application/octet-stream");
  }

  // The package of this build that the packaging step makes with `config`,
  // by its file name; a failed step fails the test.
  std::string packaged(const char* config, const std::string& name) {
    const std::string out = at("/work/cpack");
    // run_to_end puts standard output in the named file and standard error beside it with ".err",
    // both shown on failure; the path is returned anyway and the caller asserts that the file
    // exists.
    EXPECT_EQ(run_to_end({OV_E2E_CPACK, "--config", config, "-B", out}, at("/work/cpack.log")), 0)
        << read_file(at("/work/cpack.log")) << read_file(at("/work/cpack.log.err"));
    return out + "/" + name;
  }

  // The standard output of `argv` run to its end; a failure fails the test.
  std::string output_of(const std::vector<std::string>& argv) {
    const std::string out = at("/work/output");
    // On failure the failing command's name and its standard error are shown.
    EXPECT_EQ(run_to_end(argv, out), 0) << argv[0] << ": " << read_file(out + ".err");
    return read_file(out);
  }

  // The manual page that a package unpacked into `root` holds, compressed.
  void expect_manual_page(const std::string& root) {
    const std::string page = root + "/usr/share/man/man1/orvane.1.gz";
    ASSERT_TRUE(fs::is_regular_file(page));
    // The decompressed page must open with the header of section 1 for ORVANE.
    EXPECT_TRUE(output_of({"gzip", "-dc", page}).starts_with(".TH ORVANE 1 "));
  }

  static inline UpdateService* service_ = nullptr;
  Sandbox sandbox_;
  int packages_ = 0;
};

// Italian comes first in LANGUAGE, so the prompt is expected in Italian.
TEST_F(UpdateEndToEnd, PromptSpeaksTheUsersLanguageAndReturnAndEscapeInstallNothing) {
  const std::string app = at("/app/Orvane.AppImage");
  fs::copy_file(OV_E2E_STAND_IN_OLD, app);
  service_->offer("appimage", "0.3.4", OV_E2E_STAND_IN_NEW, package(OV_E2E_STAND_IN_NEW, "0.3.4"));
  auto env = environment("it:en");
  env["APPIMAGE"] = app;
  Program program(OV_E2E_UPDATE_PROGRAM, sandbox_, env);

  const json dialog = wait_for_prompt(program);
  ASSERT_FALSE(dialog.is_null()) << program.stderr_text();
  expect_prompt_shape(dialog, "Aggiornamento di Orvane",
                      "La versione 0.3.4 di Orvane è pronta. Riavviare ora per installarla?", "Riavvia", "Più tardi");
  expect_requests("appimage");

  // The keys go to the dialog's X window, whose id the probe logged.
  ASSERT_TRUE(press_key(dialog["xid"].get<unsigned long>(), "Return"));
  ASSERT_TRUE(press_key(dialog["xid"].get<unsigned long>(), "KP_Enter"));
  EXPECT_FALSE(program.wait_exit(2s).has_value()) << "Return ended the program";
  // Neither Return nor keypad Enter may close the prompt or end the program.
  EXPECT_TRUE(probe("hidden").empty()) << "Return answered the prompt";

  ASSERT_TRUE(press_key(dialog["xid"].get<unsigned long>(), "Escape"));
  // Escape answers the prompt as Later: it closes, and the checks below find nothing installed,
  // staged or started.
  EXPECT_TRUE(eventually([&] { return !probe("hidden").empty(); }, 10s)) << "Escape left the prompt open";
  EXPECT_FALSE(program.wait_exit(2s).has_value());
  EXPECT_EQ(read_file(app), read_file(OV_E2E_STAND_IN_OLD));
  EXPECT_EQ(entries(at("/app")), std::vector<std::string>{"Orvane.AppImage"});
  EXPECT_TRUE(entries(at("/tmp")).empty());
  EXPECT_FALSE(fs::exists(at("/stand-in.log")));
  EXPECT_EQ(program.stderr_text().find("update check:"), std::string::npos) << program.stderr_text();
}

TEST_F(UpdateEndToEnd, ClickOnConfirmReplacesTheAppImageAndStartsTheNewFileWithTheSameArguments) {
  const std::string app = at("/app/Orvane.AppImage");
  fs::copy_file(OV_E2E_STAND_IN_OLD, app);
  service_->offer("appimage", "0.3.4", OV_E2E_STAND_IN_NEW, package(OV_E2E_STAND_IN_NEW, "0.3.4"));
  auto env = environment("en_GB");
  env["APPIMAGE"] = app;
  // The argument with a space must reach the new version as one argument.
  Program program(OV_E2E_UPDATE_PROGRAM, sandbox_, env, {}, {"--first", "two words"});

  const json dialog = wait_for_prompt(program);
  ASSERT_FALSE(dialog.is_null()) << program.stderr_text();
  expect_prompt_shape(dialog, "Orvane update", "Version 0.3.4 of Orvane is ready. Restart now to install it?",
                      "Restart", "Later");
  click_button(dialog["buttons"][0]);

  EXPECT_EQ(program.wait_exit(30s), 0) << program.stderr_text();
  // The new version writes its log after the old program has exited, so the test waits for it.
  ASSERT_TRUE(eventually([&] { return fs::exists(at("/stand-in.log")); }, 10s)) << program.stderr_text();
  EXPECT_EQ(read_file(at("/stand-in.log")), "version=0.3.4 exe=" + app + " arg=--first arg=two words\n");
  EXPECT_EQ(read_file(app),
            read_file(OV_E2E_STAND_IN_NEW));  // the old file is gone
  EXPECT_EQ(entries(at("/app")), std::vector<std::string>{"Orvane.AppImage"});
  EXPECT_TRUE(entries(at("/tmp")).empty());  // the staging folder went with the backup
  expect_requests("appimage");
  EXPECT_EQ(program.stderr_text().find("update check:"), std::string::npos) << program.stderr_text();
}

TEST_F(UpdateEndToEnd, WithoutAppImageTheRestartRunsTheNewFileAtTheProgramsPath) {
  const std::string exe = at("/app/orvane");
  fs::copy_file(OV_E2E_UPDATE_PROGRAM, exe);
  // The copy must be executable, since the program is started from it.
  fs::permissions(exe, fs::perms::owner_all);
  // The offer is still of the appimage kind, and the test expects a prompt from it.
  service_->offer("appimage", "0.3.4", OV_E2E_STAND_IN_NEW, package(OV_E2E_STAND_IN_NEW, "0.3.4"));
  Program program(exe, sandbox_, environment("de"), {}, {"--again"});

  const json dialog = wait_for_prompt(program);
  ASSERT_FALSE(dialog.is_null()) << program.stderr_text();
  EXPECT_EQ(dialog["title"], "Update von Orvane");
  ASSERT_EQ(dialog["buttons"].size(), 2u);
  EXPECT_EQ(dialog["buttons"][0]["label"], "Neu starten");
  click_button(dialog["buttons"][0]);

  EXPECT_EQ(program.wait_exit(30s), 0) << program.stderr_text();
  ASSERT_TRUE(eventually([&] { return fs::exists(at("/stand-in.log")); }, 10s)) << program.stderr_text();
  // The new version runs at the program's own path with the same argument.
  EXPECT_EQ(read_file(at("/stand-in.log")), "version=0.3.4 exe=" + exe + " arg=--again\n");
  EXPECT_EQ(read_file(exe), read_file(OV_E2E_STAND_IN_NEW));
  EXPECT_TRUE(entries(at("/tmp")).empty());
}

struct Refusal {
  const char* name;
  std::string version;  // offered
  bool other_key;       // signed with a key the program does not hold
  bool changed_after_signing;
  // Expected after "update check: " on standard error.
  std::string error;  // the update check's line; empty: none
};

// Test output shows the case's name instead of the struct's bytes.
void PrintTo(const Refusal& value, std::ostream* out) { *out << value.name; }

class UpdateEndToEndRefuses : public UpdateEndToEnd, public ::testing::WithParamInterface<Refusal> {};

TEST_P(UpdateEndToEndRefuses, WithoutPromptAndWritesNothing) {
  const Refusal& r = GetParam();
  const std::string app = at("/app/Orvane.AppImage");
  fs::copy_file(OV_E2E_STAND_IN_OLD, app);
  const std::string served = at("/work/served");
  fs::copy_file(OV_E2E_STAND_IN_NEW, served);
  // Signed with the build's key unless the case names the second key pair, which the program does
  // not know.
  std::string signature =
      service_->sign(served, r.other_key ? service_->other_key() : std::string(OV_E2E_UPDATE_KEY), r.version);
  // An appended byte after signing leaves a signature that no longer matches the served file.
  if (r.changed_after_signing) std::ofstream(served, std::ios::app) << "x";
  service_->offer("appimage", r.version, served, signature);
  auto env = environment("en");
  env["APPIMAGE"] = app;
  Program program(OV_E2E_UPDATE_PROGRAM, sandbox_, env);

  // No error expected (the older version): once the check arrived and 2 s passed, there must be no
  // download and no error line.
  if (r.error.empty()) {
    ASSERT_TRUE(eventually([&] { return !service_->requests("/app/").empty(); }, 60s));
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(service_->requests("/pkg/").empty());
    EXPECT_EQ(program.stderr_text().find("update check:"), std::string::npos) << program.stderr_text();
  } else {
    // Once the error line begins, a further second lets its whole line be written before it is
    // compared with its newline.
    ASSERT_TRUE(eventually([&] { return program.stderr_text().find("update check:") != std::string::npos; }, 60s));
    std::this_thread::sleep_for(1s);
    EXPECT_NE(program.stderr_text().find("update check: " + r.error + "\n"), std::string::npos)
        << program.stderr_text();
    // Refusals with an error come after the package's single download.
    expect_requests("appimage");
  }
  EXPECT_TRUE(probe("shown").empty());
  EXPECT_FALSE(program.wait_exit(0s).has_value());
  EXPECT_EQ(read_file(app), read_file(OV_E2E_STAND_IN_OLD));
  EXPECT_EQ(entries(at("/app")), std::vector<std::string>{"Orvane.AppImage"});
  EXPECT_TRUE(entries(at("/tmp")).empty());
  // Nothing the program leaves in the cache folder may begin with "orvane".
  for (const auto& name : entries(at("/cache"))) EXPECT_FALSE(name.starts_with("orvane")) << name;
}

// The case names become the test names through the last argument.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateEndToEndRefuses,
                         ::testing::Values(Refusal{"BadSignature", "0.3.4", false, true,
                                                   "The signature verification failed"},
                                           Refusal{"PackageForAnotherKey", "0.3.4", true, false,
                                                   "The signature was created with a different key "
                                                   "than the one provided"},
                                           Refusal{"OlderVersion", "0.3.2", false, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ends a program's process group when the test ends: the restarted
// program joins the first one's group.
struct EndGroup {
  // Used as a process group id; kill with a negative id signals the whole group, including a
  // restarted program still running.
  pid_t group;
  ~EndGroup() {
    if (group > 0) kill(-group, SIGTERM);
  }
};

// A recording stand-in for a privilege tool: its arguments, environment and
// standard input go to <record>/<name>.*; then it runs `then`.
void stand_in_tool(const std::string& bin, const std::string& record, const std::string& name,
                   const std::string& then) {
  // The script records its arguments one per line in <name>.args and its environment in
  // <name>.env; `then` may use $r. The record path sits in single quotes, so it must not contain
  // one.
  write_file(bin + "/" + name,
             "#!/bin/sh\n"
             "r='" +
                 record + "/" + name +
                 "'\n"
                 "printf '%s\\n' \"$@\" > \"$r.args\"\n"
                 "env > \"$r.env\"\n" +
                 then + "\n",
             fs::perms::owner_all);
}

TEST_F(UpdateEndToEnd, DebianPackageSendsItsKindAndInstallsThroughThePrivilegeTools) {
  // The .deb of this build, made by the packaging step, extracted (not
  // installed).
  const std::string deb = packaged(OV_E2E_CPACK_CONFIG, "orvane_0.3.3_amd64.deb");
  ASSERT_TRUE(fs::exists(deb));
  // dpkg-deb -x unpacks the files into /root without installing them.
  ASSERT_EQ(run_to_end({"dpkg-deb", "-x", deb, at("/root")}), 0);
  const std::string exe = at("/root/usr/bin/orvane");
  ASSERT_TRUE(fs::exists(exe));
  // It names the programs that the program starts, and brings its manual.
  EXPECT_EQ(output_of({"dpkg-deb", "-f", deb, "Recommends", "Suggests"}),
            "Recommends: xdg-utils, pandoc\nSuggests: libreoffice-writer, pkexec\n");
  expect_manual_page(at("/root"));

  const std::string bin = sandbox_.root() + "/bin", record = at("/record");
  // pkexec fails, so the program is expected to ask for a password: zenity answers with spaces
  // around it, and kdialog is never reached.
  stand_in_tool(bin, record, "pkexec", "exit 1");
  stand_in_tool(bin, record, "zenity", "printf '  s3cret Pw \\n'");
  stand_in_tool(bin, record, "kdialog", "exit 1");
  stand_in_tool(bin, record, "sudo", "cat > \"$r.stdin\"; cp \"$4\" \"$r.package\"");
  // dpkg fails too; the checks below look only at what pkexec and sudo received.
  stand_in_tool(bin, record, "dpkg", "exit 3");

  service_->offer("deb", "0.3.4", deb, package(deb, "0.3.4"));
  Program program(exe, sandbox_, environment("en"));
  EndGroup end_group{program.pid()};
  const json dialog = wait_for_prompt(program);
  ASSERT_FALSE(dialog.is_null()) << program.stderr_text();
  expect_prompt_shape(dialog, "Orvane update",
                      "Version 0.3.4 of Orvane is ready. Restart now to install it?\n\n"
                      "Your computer may ask for your password.",
                      "Restart", "Later");
  expect_requests("deb");
  click_button(dialog["buttons"][0]);
  EXPECT_EQ(program.wait_exit(30s), 0) << program.stderr_text();

  const auto pkexec = lines_of(read_file(record + "/pkexec.args"));
  ASSERT_EQ(pkexec.size(), 3u);
  EXPECT_EQ(pkexec[0], "dpkg");
  EXPECT_EQ(pkexec[1], "-i");
  const std::string staged = pkexec[2];
  EXPECT_TRUE(staged.starts_with(at("/tmp/"))) << staged;
  EXPECT_TRUE(staged.ends_with("/package.deb")) << staged;
  EXPECT_EQ(lines_of(read_file(record + "/zenity.args")),
            (std::vector<std::string>{"--password", "--title=Authentication Required",
                                      "--text=Enter your password to install the update:"}));
  EXPECT_FALSE(fs::exists(record + "/kdialog.args"));
  EXPECT_EQ(lines_of(read_file(record + "/sudo.args")), (std::vector<std::string>{"-S", "dpkg", "-i", staged}));
  // The password reaches sudo without the spaces zenity printed: "  s3cret Pw " arrives as "s3cret
  // Pw" plus a newline.
  EXPECT_EQ(read_file(record + "/sudo.stdin"), "s3cret Pw\n");
  EXPECT_EQ(read_file(record + "/sudo.package"), read_file(deb));
  // The password must appear in no tool's arguments or environment.
  for (const char* tool : {"pkexec", "zenity", "sudo"})
    for (const char* what : {".args", ".env"})
      EXPECT_EQ(read_file(record + "/" + tool + what).find("s3cret"), std::string::npos) << tool << what;
  EXPECT_TRUE(entries(at("/tmp")).empty());

  // The restart starts the program at its path again: a second check.
  EXPECT_TRUE(eventually([&] { return service_->requests("/app/").size() >= 2; }, 30s));
}

TEST_F(UpdateEndToEnd, RpmPackageSendsItsKindAndInstallsWithRpmThroughPkexec) {
  // The .rpm of this build, made by the packaging step, unpacked (not
  // installed).
  const std::string rpm = packaged(OV_E2E_CPACK_RPM_CONFIG, "orvane-0.3.3-1.x86_64.rpm");
  ASSERT_TRUE(fs::exists(rpm));
  // tar -C needs the folder to exist.
  fs::create_directories(at("/root"));
  // rpm2archive -n writes rpm + ".tar" beside the package, uncompressed.
  ASSERT_EQ(run_to_end({"rpm2archive", "-n", rpm}), 0);
  ASSERT_EQ(run_to_end({"tar", "-xf", rpm + ".tar", "-C", at("/root")}), 0);
  const std::string exe = at("/root/usr/bin/orvane");
  ASSERT_TRUE(fs::exists(exe));
  // The same weak dependencies, by Fedora's names, and the manual.
  EXPECT_EQ(lines_of(output_of({"rpm", "-qp", "--recommends", rpm})),
            (std::vector<std::string>{"pandoc", "xdg-utils"}));
  EXPECT_EQ(lines_of(output_of({"rpm", "-qp", "--suggests", rpm})),
            (std::vector<std::string>{"libreoffice-writer", "polkit"}));
  expect_manual_page(at("/root"));

  const std::string bin = sandbox_.root() + "/bin", record = at("/record");
  stand_in_tool(bin, record, "pkexec", "cp \"$3\" \"$r.package\"");
  stand_in_tool(bin, record, "rpm", "exit 3");

  service_->offer("rpm", "0.3.4", rpm, package(rpm, "0.3.4"));
  Program program(exe, sandbox_, environment("en"));
  EndGroup end_group{program.pid()};
  const json dialog = wait_for_prompt(program);
  ASSERT_FALSE(dialog.is_null()) << program.stderr_text();
  expect_requests("rpm");
  click_button(dialog["buttons"][0]);
  EXPECT_EQ(program.wait_exit(30s), 0) << program.stderr_text();

  const auto pkexec = lines_of(read_file(record + "/pkexec.args"));
  ASSERT_EQ(pkexec.size(), 3u);
  EXPECT_EQ(pkexec[0], "rpm");
  EXPECT_EQ(pkexec[1], "-U");
  EXPECT_TRUE(pkexec[2].ends_with("/package.rpm")) << pkexec[2];
  EXPECT_EQ(read_file(record + "/pkexec.package"), read_file(rpm));
  EXPECT_FALSE(fs::exists(record + "/rpm.args")) << "rpm ran without pkexec";
  EXPECT_TRUE(entries(at("/tmp")).empty());
  // The restarted program checks again, making at least two requests under /app/.
  EXPECT_TRUE(eventually([&] { return service_->requests("/app/").size() >= 2; }, 30s));
}

}  // namespace
}  // namespace orvane::e2e
