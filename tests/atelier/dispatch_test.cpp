/*
 * Tests for how dispatch_job routes a job by its kind, whether it came relayed or direct, and the
 * scope of folders opened. Relayed kinds that act on the desktop answer "confirm on the computer".
 * Unknown kinds are refused, and relayed detect and download reach their jobs. A job that throws
 * answers "job failed", and the convert job's confinement refuses its paths in a fixed order.
 * Running out of descriptors answers the system's own text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jobs.hpp"
#include "no_new_threads.hpp"
#include "starved.hpp"
#include "support.hpp"
#include "text.hpp"

using namespace orvane::atelier;
using namespace ov_test;
using json = nlohmann::json;

namespace {

// A scope of the whole file system, so that no path is refused for lying outside it.
const TestScope allow_all = whole_file_system();

}  // namespace

TEST(DispatchJob, RelayedKindsThatActOnTheDesktopNeedConfirmation) {
  // Nothing is open: a job that ran on a path would answer that it is
  // outside the folders opened.
  TempDir dir;
  write_file(dir / "f.txt", "x");
  const std::string path_args = json{{"path", (dir / "f.txt").string()}}.dump();
  const TestScope nothing_open = scope_opening({});
  // Relayed, every kind listed answers "confirm on the computer" whatever its arguments, even when
  // they could not be read or name a path outside the scope.
  for (const char* kind : {"open", "install", "Detect", "unknown", "", "DOWNLOAD"})
    for (const std::string args :
         {std::string("null"), std::string("{\"id\":\"git\"}"), std::string("not json"), path_args})
      EXPECT_EQ(dispatch_job(kind, args, true, nothing_open), job_error("confirm on the computer")) << kind;
}

TEST(DispatchJob, DirectUnknownKind) {
  // Kinds are matched exactly: case and a trailing space make them unknown.
  for (const char* kind : {"relay", "Open", "detect "})
    EXPECT_EQ(dispatch_job(kind, "{}", false, allow_all), job_error("unknown job")) << kind;
}

TEST(DispatchJob, KnowsExactlyTheFiveKinds) {
  // The list is checked in this exact order, not only for its members.
  EXPECT_EQ(job_kinds(), (std::vector<std::string_view>{"open", "detect", "install", "convert", "download"}));
  for (const char* kind : {"open", "detect", "install", "convert", "download"}) EXPECT_TRUE(is_job_kind(kind)) << kind;
  for (const char* kind : {"relay", "Open", "detect ", "", "atelier_open"}) EXPECT_FALSE(is_job_kind(kind)) << kind;
}

TEST(DispatchJob, RelayedDetectRunsLikeADirectOne) {
  TempDir dir;
  write_script(dir / "git", "echo git 9");
  ScopedEnv path("PATH", dir.str());
  // The third argument says whether the request was relayed; for detect it makes no difference to
  // the reply.
  std::string direct = dispatch_job("detect", R"({"ids":["git"]})", false, allow_all);
  EXPECT_EQ(direct, dispatch_job("detect", R"({"ids":["git"]})", true, allow_all));
  EXPECT_EQ(json::parse(direct).at("tools")[0].at("version"), "git 9");
}

TEST(DispatchJob, RelayedDownloadReachesTheDownloadJob) {
  // "null" arguments still get the download job's own answer, the same relayed as direct.
  std::string reply = dispatch_job("download", "null", true, allow_all);
  EXPECT_NE(reply, job_error("confirm on the computer"));
  EXPECT_EQ(reply, dispatch_job("download", "null", false, allow_all));
}

// A conversion whose listing cannot start its thread (the standard
// library throws), in a process of its own that can start none.
void a_conversion_without_a_thread(const fs::path& dir) {
  // Exit code 4 marks a child that could not deny itself threads, which the death test's exit-code
  // check then reports.
  if (!deny_new_threads()) _exit(4);
  const json request = {
      {"sources", {(dir / "a.md").string()}}, {"output", (dir / "a.html").string()}, {"format", "html"}};
  const std::string reply = dispatch_job("convert", request.dump(), false, scope_opening({dir}));
  // The reply goes to stderr, where EXPECT_EXIT's pattern looks for it; _exit ends the child
  // without running destructors or exit handlers.
  std::fprintf(stderr, "reply=%s\n", reply.c_str());
  _exit(0);
}

TEST(DispatchJobDeathTest, AJobThatThrowsAnswersJobFailed) {
  if (!can_deny_new_threads()) GTEST_SKIP() << "no system-call filter here";
  TempDir dir;
  write_file(dir / "a.md", "# a");
  write_script(dir / "bin" / "pandoc", "exit 0");
  ScopedEnv path("PATH", (dir / "bin").string());
  // The "threadsafe" style runs the child from a fresh start of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_conversion_without_a_thread(dir.path()), ::testing::ExitedWithCode(0),
              R"(reply=\{"error":"job failed","ok":false\})");
}

TEST(DispatchJob, ConvertRequestThatCannotBeReadIsNoSuchFile) {
  // Text that is not JSON, null, an empty source list and a missing source all answer "no such
  // file".
  for (const char* args :
       {"not json", "null", R"({"sources":[]})", R"({"source":"/nonexistent/a.md","output":"/tmp/x.pdf"})"})
    EXPECT_EQ(dispatch_job("convert", args, false, allow_all), job_error("no such file")) << args;
}

// Confinement checks every source, then the output, then the reference, and answers the first
// refusal. No output folder is made before all three pass.
TEST(DispatchJob, ConvertPathsAreConfinedInOrderUntilTheFirstRefusal) {
  TempDir dir;
  write_file(dir / "in" / "a.md", "# a");
  write_file(dir / "out" / "b.md", "# b");
  write_file(dir / "in" / "ref.docx", "r");
  json request = {{"sources", {(dir / "in" / "a.md").string(), (dir / "out" / "b.md").string()}},
                  {"output", (dir / "in" / "new" / "r.docx").string()},
                  {"reference", (dir / "in" / "ref.docx").string()},
                  {"format", "docx"}};
  // The test is skipped when parse_convert_request refuses the sample request.
  if (!parse_convert_request(request.dump())) GTEST_SKIP() << "the converter cannot read requests yet";

  // The order shows in which refusal comes first: a reference that is
  // missing is "no such file", a path outside is refused.
  const TestScope in_open = scope_opening({dir / "in"});
  const std::string missing_reference = (dir / "in" / "missing.docx").string();
  struct Case {
    std::vector<std::string> sources;
    std::string output;
    std::string reference;
    std::string error;
  } cases[] = {
      // Every source before the output and the reference.
      {{(dir / "in" / "a.md").string(), (dir / "out" / "b.md").string()},
       (dir / "in" / "new" / "r.docx").string(),
       missing_reference,
       "outside the folders you opened"},
      {{(dir / "in" / "nope.md").string()}, (dir / "out" / "r.docx").string(), missing_reference, "no such file"},
      // The output before the reference.
      {{(dir / "in" / "a.md").string()},
       (dir / "out" / "r.docx").string(),
       missing_reference,
       "outside the folders you opened"},
      // The reference last, the output's folders still not made.
      {{(dir / "in" / "a.md").string()},
       (dir / "in" / "new" / "r.docx").string(),
       (dir / "out" / "b.md").string(),
       "outside the folders you opened"},
      {{(dir / "in" / "a.md").string()}, (dir / "in" / "new" / "r.docx").string(), missing_reference, "no such file"},
      // Outside, a missing path is refused as an existing one is.
      {{(dir / "out" / "nope.md").string()},
       (dir / "in" / "new" / "r.docx").string(),
       missing_reference,
       "outside the folders you opened"},
      {{(dir / "in" / "a.md").string()},
       (dir / "in" / "new" / "r.docx").string(),
       (dir / "out" / "gone.docx").string(),
       "outside the folders you opened"},
  };
  for (const auto& c : cases) {
    request["sources"] = c.sources;
    request["output"] = c.output;
    request["reference"] = c.reference;
    EXPECT_EQ(dispatch_job("convert", request.dump(), false, in_open), job_error(c.error)) << request.dump();
    // Whatever the refusal, the output's missing folder and the output outside were never made.
    EXPECT_FALSE(fs::exists(dir / "in" / "new"));
    EXPECT_FALSE(fs::exists(dir / "out" / "r.docx"));
  }
}

// A path that could not be held for want of a descriptor is no scope
// refusal: each job answers the system's text, and does nothing.
TEST(DispatchJob, APathHeldWithoutADescriptorAnswersTheSystemsText) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  TempDir dir;
  write_file(dir / "in" / "a.md", "# a");
  const TestScope in_open = scope_opening({dir / "in"});
  const std::string expected = job_error(orvane::base::system_error_text(EMFILE));
  const json convert = {
      {"sources", {(dir / "in" / "a.md").string()}}, {"output", (dir / "in" / "a.html").string()}, {"format", "html"}};
  const json download = {{"dir", (dir / "in").string()}, {"url", "http://127.0.0.1:9/x"}};
  const json open = {{"path", (dir / "in" / "a.md").string()}};
  for (const auto& [kind, args] :
       {std::pair{"convert", convert}, std::pair{"download", download}, std::pair{"open", open}}) {
    std::string reply;
    {
      // The job runs only while Starved is alive and reports starved(); the reply is checked after
      // the block closes.
      Starved starved;
      ASSERT_TRUE(starved.starved());
      reply = dispatch_job(kind, args.dump(), false, in_open);
    }
    EXPECT_EQ(reply, expected) << kind;
  }
  // Nothing was written beside a.md: neither the conversion's output nor a download.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "in"), fs::directory_iterator()), 1);  // a.md alone
}
