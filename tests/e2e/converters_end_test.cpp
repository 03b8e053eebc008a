// The converters end with the real program under Xvfb: closed by the user
// or by SIGTERM while pandoc writes a docx or LibreOffice a PDF, the
// program leaves no converter running and no private folder behind; killed
// with SIGKILL, it takes its converters along, and the next conversion into
// that folder removes the private folder it left.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "program.hpp"
#include "site_server.hpp"
#include "x_screen.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The processes below the program once one runs `converter` (60 s at most).
std::vector<Seen> once_running(pid_t program, const std::string& converter) {
  std::vector<Seen> seen;
  const bool runs = ov_test::eventually(
      [&] {
        seen = processes_below(program);
        return std::any_of(seen.begin(), seen.end(), [&](const Seen& p) { return p.program == converter; });
      },
      60s, 50ms);
  return runs ? seen : std::vector<Seen>{};
}

// Whether a process of `seen` running `converter` holds a file of a
// private folder in `folder` open: it is at work on the conversion.
bool at_work(const std::vector<Seen>& seen, const std::string& converter, const std::string& folder) {
  for (const Seen& p : seen) {
    if (p.program != converter) continue;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(p.pid) + "/fd", ec)) {
      const auto target = std::filesystem::read_symlink(fd.path(), ec);
      if (!ec && target.string().starts_with(folder + "/.orvane-convert-") && target.has_extension()) return true;
    }
  }
  return false;
}

// The processes still running, anywhere, whose arguments name a private
// folder in `folder`: the converters of a conversion there, whoever their
// parent is now.
std::vector<std::string> converters_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string arguments = read_file(entry.path().string() + "/cmdline");
    std::replace(arguments.begin(), arguments.end(), '\0', ' ');
    const auto state = state_and_start(std::stoi(name));
    if (arguments.find(folder + "/.orvane-convert-") != std::string::npos && state && state->first != 'Z')
      out.push_back(name + " " + arguments);
  }
  return out;
}

std::vector<std::string> private_folders(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".orvane-convert-")) out.push_back(entry.path().filename());
  return out;
}

// A page that converts as `request` says and reports the reply as
// "converted " followed by the output's name.
std::string convert_page(const json& request) {
  const json name = "converted " + std::filesystem::path(request["output"].get<std::string>()).filename().string();
  return "<!doctype html><meta charset=utf-8><title>site</title><script>"
         "const report = (value) => fetch('/report', { method: 'POST', body: JSON.stringify({ name: " +
         name.dump() +
         ", value }) })\n"
         "window.__OV_INTERNALS__.invoke('atelier_convert', { request: JSON.stringify(" +
         request.dump() + ") }).then(report, (e) => report(String(e)))</script>";
}

class ConvertersEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy";
    std::filesystem::create_directories(folder);
    remember_folders(sandbox.data_home(), {folder});
    // Long enough to keep pandoc busy for some seconds.
    std::ofstream big(folder + "/big.md");
    for (int i = 0; i < 6000; ++i) big << "Paragraph " << i << " with *some* text and a [link](#p" << i << ").\n\n";
    std::ofstream(folder + "/small.md") << "# Small\n\nText.\n";
  }

  // The program with a page that converts `source` into `output`; each
  // run has a temporary folder of its own, LibreOffice's profile in it.
  std::unique_ptr<Program> converting(const std::string& source, const std::string& output) {
    const std::string tmp = sandbox.root() + "/tmp-" + std::to_string(++runs);
    std::filesystem::create_directories(tmp);
    const std::string format = std::filesystem::path(output).extension().string().substr(1);
    server.page(
        "/chat",
        convert_page({{"source", folder + "/" + source}, {"output", folder + "/" + output}, {"format", format}}));
    return std::make_unique<Program>(OV_E2E_PROGRAM, sandbox, std::map<std::string, std::string>{{"TMPDIR", tmp}});
  }

  SiteServer server{OV_E2E_PORT};
  Sandbox sandbox;
  const std::string folder = sandbox.root() + "/files";
  int runs = 0;
};

TEST_F(ConvertersEnd, TheWindowsCloseAndSigtermEndTheConvertersAndRemoveTheirFolders) {
  const struct {
    const char* name;
    const char* source;
    const char* output;
    const char* converter;
    bool close;  // by the window's close button, else SIGTERM
  } cases[] = {
      {"docx, closed", "big.md", "a.docx", "pandoc", true},
      {"docx, SIGTERM", "big.md", "b.docx", "pandoc", false},
      {"pdf, closed", "small.md", "c.pdf", "soffice.bin", true},
      {"pdf, SIGTERM", "small.md", "d.pdf", "soffice.bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = converting(c.source, c.output);
    const auto seen = once_running(program->pid(), c.converter);
    ASSERT_FALSE(seen.empty()) << c.converter << " never ran\n" << program->stderr_text();
    ASSERT_FALSE(private_folders(folder).empty());
    if (c.close) {
      ASSERT_TRUE(x_close_window(program->pid()));
    } else {
      ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
    }
    EXPECT_EQ(program->wait_exit(15s), 0) << program->stderr_text();
    // What the program ended goes within moments.
    ov_test::eventually(
        [&] {
          return std::none_of(seen.begin(), seen.end(), [](const Seen& p) { return running(p); }) &&
                 converters_in(folder).empty();
        },
        15s, 50ms);
    for (const Seen& p : seen) EXPECT_FALSE(running(p)) << p.program << " " << p.pid << " outlived the program";
    EXPECT_EQ(converters_in(folder), std::vector<std::string>{});
    EXPECT_EQ(private_folders(folder), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + c.output));
  }
}

// pandoc is the program's own child; LibreOffice's office process is its
// starter's child, which no parent-death signal reaches, and once past its
// start it outlives its starter.
TEST_F(ConvertersEnd, AKilledProgramTakesItsConvertersAlongAndTheNextConversionRemovesItsFolder) {
  const struct {
    const char* source;
    const char* output;
    const char* converter;
    bool at_work;  // killed once the converter has a file of the conversion open, else as soon as it runs
  } cases[] = {
      {"big.md", "a.docx", "pandoc", false},
      {"big.md", "b.pdf", "soffice.bin", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto killed = converting(c.source, c.output);
    ASSERT_FALSE(once_running(killed->pid(), c.converter).empty()) << c.converter << " never ran\n"
                                                                   << killed->stderr_text();
    if (c.at_work) {
      ASSERT_TRUE(
          ov_test::eventually([&] { return at_work(processes_below(killed->pid()), c.converter, folder); }, 60s, 20ms))
          << c.converter << " never opened the conversion's files\n"
          << killed->stderr_text();
    }
    ASSERT_EQ(kill(killed->pid(), SIGKILL), 0);
    EXPECT_EQ(killed->wait_exit(15s), 128 + SIGKILL);
    ov_test::eventually([&] { return converters_in(folder).empty(); }, 15s, 50ms);
    EXPECT_EQ(converters_in(folder), std::vector<std::string>{});
    EXPECT_EQ(private_folders(folder).size(), 1u) << "the killed program's";

    const std::string next_output = std::filesystem::path(c.output).stem().string() + "-next.html";
    auto next = converting("small.md", next_output);
    const auto converted = server.report("converted " + next_output, 60s);
    ASSERT_TRUE(converted) << next->stderr_text();
    EXPECT_EQ(*converted, R"({"ok":true})") << converted->dump();
    EXPECT_EQ(private_folders(folder), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace orvane::e2e
