#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "jobs.hpp"
#include "support.hpp"

using namespace orvane::atelier;
using namespace ov_test;
using json = nlohmann::json;

namespace {

// The ten catalogued programs, each printing "<name> <its arguments>".
class DetectJob : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"libreoffice", "pandoc", "ocrmypdf", "code", "cursor", "subl", "git", "node", "gimp", "ffmpeg"})
      write_script(bin / name, std::string("echo ") + name + " \"$@\"");
  }
  void tool(const std::string& name, const std::string& body) { write_script(bin / name, body); }
  json detect(const std::string& request) { return json::parse(detect_job(request)); }

  TempDir dir;
  fs::path bin = dir / "bin";
  ScopedEnv path{"PATH", bin.string()};
  ScopedEnv home{"HOME", dir.str()};
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<std::string> ids_of(const json& reply) {
  std::vector<std::string> ids;
  for (const auto& t : reply.at("tools")) ids.push_back(t.at("id"));
  return ids;
}

}  // namespace

TEST_F(DetectJob, ReportsEveryToolWithAProgramInCatalogueOrder) {
  const std::vector<std::string> all = {"libreoffice", "pandoc", "ocrmypdf", "vscode", "cursor",
                                        "sublime",     "git",    "node",     "gimp",   "ffmpeg"};
  for (const char* request : {"{}", "not json", "[1]", R"({"ids":"git"})", R"({"ids":null})"}) {
    json reply = detect(request);
    EXPECT_EQ(ids_of(reply), all) << request;
    EXPECT_EQ(reply.size(), 1u);  // tools alone, no ok
  }
  json reply = detect("{}");
  EXPECT_EQ(
      reply.at("tools")[3],
      (json{{"found", true}, {"id", "vscode"}, {"path", (bin / "code").string()}, {"version", "code --version"}}));
  EXPECT_EQ(reply.at("tools")[9].at("version"), "ffmpeg -version");
}

TEST_F(DetectJob, TheFilterSelectsInCatalogueOrder) {
  struct Case {
    const char* request;
    std::vector<std::string> ids;
  } cases[] = {
      {R"({"ids":["git","pandoc"]})", {"pandoc", "git"}},
      {R"({"ids":["git","git",3]})", {"git"}},
      {R"({"ids":["msoffice","unknown","GIT"]})", {}},
      {R"({"ids":[]})", {}},
      {R"({"ids":[1,null]})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(detect(c.request)), c.ids) << c.request;
  EXPECT_EQ(detect_job(R"({"ids":[]})"), R"({"tools":[]})");
}

TEST_F(DetectJob, AbsentProgramIsNotFound) {
  if (in_fixed_folders("subl")) GTEST_SKIP() << "subl is installed on this machine";
  fs::remove(bin / "subl");
  EXPECT_EQ(detect_job(R"({"ids":["sublime"]})"), R"({"tools":[{"found":false,"id":"sublime"}]})");
}

TEST_F(DetectJob, VersionIsTheFirstNonBlankLine) {
  std::string long_line(300, 'v');
  struct Case {
    std::string body;
    json version;
  } cases[] = {
      {"printf ' \\n'; echo 'tool 2.1' >&2", "tool 2.1"},           // only white space on stdout
      {"printf '\\n\\n   \\n  tool 3.0  \\nmore\\n'", "tool 3.0"},  // leading blank lines, trimmed
      {"echo " + long_line, std::string(120, 'v')},
      {"printf 'tool 4\\r\\nx\\r\\n'", "tool 4"},
      {"echo " + repeat("\xC3\xA9", 130), repeat("\xC3\xA9", 120)},  // characters, not bytes
      {"exit 0", nullptr},                                           // prints nothing
      {"echo ' ' >&2; exit 1", nullptr},
  };
  for (const auto& c : cases) {
    tool("git", c.body);
    json reply = detect(R"({"ids":["git"]})");
    EXPECT_EQ(reply.at("tools")[0].at("found"), true) << c.body;
    EXPECT_EQ(reply.at("tools")[0].at("version"), c.version) << c.body;
  }
}

TEST_F(DetectJob, ProgramThatCannotStartIsFoundWithoutVersion) {
  write_file(bin / "git", "#!/bin/sh\necho x\n", 0644);  // no execute permission
  json reply = detect(R"({"ids":["git"]})");
  EXPECT_EQ(reply.at("tools")[0],
            (json{{"found", true}, {"id", "git"}, {"path", (bin / "git").string()}, {"version", nullptr}}));
}

TEST_F(DetectJob, ProbeStopsAtItsTimeLimit) {
  tool("node", "echo started; exec /bin/sleep 60");  // PATH holds the fakes only
  auto start = std::chrono::steady_clock::now();
  // One second instead of the five of kProbeTimeoutSeconds, to spare the wait.
  json reply = json::parse(detect_job(R"({"ids":["node","git"]})", 1));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.at("tools")[0].at("id"), "git");
  EXPECT_EQ(reply.at("tools")[1],
            (json{{"found", true}, {"id", "node"}, {"path", (bin / "node").string()}, {"version", nullptr}}));
  EXPECT_GE(elapsed, std::chrono::seconds(1));
  EXPECT_LT(elapsed, std::chrono::seconds(20));  // a probe left to run would take its 60 s
}

namespace {

// The most memory this process has held at once since the mark was reset,
// in KiB; nullopt where the system does not say.
std::optional<long> peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return std::nullopt;
}

}  // namespace

// A program whose version answer never ends: of all it writes until the
// probe's time limit ends it, only a bounded tail is ever held.
TEST_F(DetectJob, AnEndlessVersionAnswerTakesBoundedMemory) {
  tool("git", "exec /usr/bin/yes 'git version 1'");
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5" << std::flush;
  const auto before = peak_kib();
  if (!reset || !before) GTEST_SKIP() << "the peak of memory cannot be reset here";
  json reply = json::parse(detect_job(R"({"ids":["git"]})", 3));
  EXPECT_EQ(reply.at("tools")[0].at("version"), nullptr);
  // The tail kept is 64 KiB; three seconds of output run to hundreds of MiB.
  EXPECT_LT(*peak_kib() - *before, 48 * 1024);
}
