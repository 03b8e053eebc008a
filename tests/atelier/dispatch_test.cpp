#include <gtest/gtest.h>

#include "base.hpp"
#include "jobs.hpp"
#include "support.hpp"

using namespace orvane::atelier;
using namespace ov_test;
using json = nlohmann::json;

namespace {

const PathHolder allow_all = held_anywhere();

}  // namespace

TEST(DispatchJob, RelayedKindsThatActOnTheDesktopNeedConfirmation) {
  int asked = 0;
  PathCheck counting = [&](const std::string&) { return ++asked, true; };
  for (const char* kind : {"open", "install", "Detect", "unknown", "", "DOWNLOAD"})
    for (const char* args : {"null", "{\"id\":\"git\"}", "not json"})
      EXPECT_EQ(dispatch_job(kind, args, true, held_by(counting)), job_error("confirm on the computer")) << kind;
  EXPECT_EQ(asked, 0);
}

TEST(DispatchJob, DirectUnknownKind) {
  for (const char* kind : {"relay", "Open", "detect "})
    EXPECT_EQ(dispatch_job(kind, "{}", false, allow_all), job_error("unknown job")) << kind;
}

TEST(DispatchJob, KnowsExactlyTheFiveKinds) {
  for (const char* kind : {"open", "detect", "install", "convert", "download"}) EXPECT_TRUE(is_job_kind(kind)) << kind;
  for (const char* kind : {"relay", "Open", "detect ", "", "atelier_open"}) EXPECT_FALSE(is_job_kind(kind)) << kind;
}

TEST(DispatchJob, RelayedDetectRunsLikeADirectOne) {
  TempDir dir;
  write_script(dir / "git", "echo git 9");
  ScopedEnv path("PATH", dir.str());
  std::string direct = dispatch_job("detect", R"({"ids":["git"]})", false, allow_all);
  EXPECT_EQ(direct, dispatch_job("detect", R"({"ids":["git"]})", true, allow_all));
  EXPECT_EQ(json::parse(direct).at("tools")[0].at("version"), "git 9");
}

TEST(DispatchJob, RelayedDownloadReachesTheDownloadJob) {
  std::string reply = dispatch_job("download", "null", true, allow_all);
  EXPECT_NE(reply, job_error("confirm on the computer"));
  EXPECT_EQ(reply, dispatch_job("download", "null", false, allow_all));
}

TEST(DispatchJob, AJobThatThrowsAnswersJobFailed) {
  TempDir dir;
  write_file(dir / "f.txt", "x");
  PathCheck throwing = [](const std::string&) -> bool { throw std::runtime_error("boom"); };
  EXPECT_EQ(dispatch_job("open", R"({"path":")" + (dir / "f.txt").string() + "\"}", false, held_by(throwing)),
            job_error("job failed"));
}

TEST(DispatchJob, ConvertRequestThatCannotBeReadIsNoSuchFile) {
  for (const char* args :
       {"not json", "null", R"({"sources":[]})", R"({"source":"/nonexistent/a.md","output":"/tmp/x.pdf"})"})
    EXPECT_EQ(dispatch_job("convert", args, false, allow_all), job_error("no such file")) << args;
}

TEST(DispatchJob, ConvertPathsAreConfinedInOrderUntilTheFirstRefusal) {
  TempDir dir;
  write_file(dir / "in" / "a.md", "# a");
  write_file(dir / "out" / "b.md", "# b");
  write_file(dir / "in" / "ref.docx", "r");
  json request = {{"sources", {(dir / "in" / "a.md").string(), (dir / "out" / "b.md").string()}},
                  {"output", (dir / "in" / "new" / "r.docx").string()},
                  {"reference", (dir / "in" / "ref.docx").string()},
                  {"to", "docx"}};
  if (!parse_convert_request(request.dump())) GTEST_SKIP() << "the converter cannot read requests yet";

  std::vector<std::string> asked;
  PathCheck inside_in = [&](const std::string& p) {
    asked.push_back(p);
    return p.starts_with((dir / "in").string() + "/");
  };
  EXPECT_EQ(dispatch_job("convert", request.dump(), false, held_by(inside_in)),
            job_error("outside the folders you opened"));
  EXPECT_EQ(asked, (std::vector<std::string>{(dir / "in" / "a.md").string(), (dir / "out" / "b.md").string()}));
  EXPECT_FALSE(fs::exists(dir / "in" / "new"));

  asked.clear();
  request["sources"] = {(dir / "in" / "a.md").string()};
  PathCheck all_but_reference = [&](const std::string& p) {
    asked.push_back(p);
    return p != (dir / "in" / "ref.docx").string();
  };
  EXPECT_EQ(dispatch_job("convert", request.dump(), false, held_by(all_but_reference)),
            job_error("outside the folders you opened"));
  EXPECT_EQ(asked, (std::vector<std::string>{(dir / "in" / "a.md").string(), (dir / "in" / "new" / "r.docx").string(),
                                             (dir / "in" / "ref.docx").string()}));
}

// A scope test that could not be made for want of a descriptor is no scope
// refusal: each job answers the system's text, and does nothing.
TEST(DispatchJob, AScopeTestWithoutADescriptorAnswersTheSystemsText) {
  TempDir dir;
  write_file(dir / "in" / "a.md", "# a");
  for (int err : {EMFILE, ENFILE}) {
    PathCheck starved = [err](const std::string&) -> std::expected<bool, int> { return std::unexpected(err); };
    const std::string expected = job_error(orvane::base::system_error_text(err));
    const json convert = {
        {"sources", {(dir / "in" / "a.md").string()}}, {"output", (dir / "in" / "a.html").string()}, {"to", "html"}};
    const json download = {{"dir", (dir / "in").string()}, {"url", "http://127.0.0.1:9/x"}};
    const json open = {{"path", (dir / "in" / "a.md").string()}};
    for (const auto& [kind, args] :
         {std::pair{"convert", convert}, std::pair{"download", download}, std::pair{"open", open}})
      EXPECT_EQ(dispatch_job(kind, args.dump(), false, held_by(starved)), expected) << kind;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "in"), fs::directory_iterator()), 1);  // a.md alone
}
