// The open dialog with a scripted chooser: the options, the request the
// chooser gets, the answers and the scope additions.
#include "dialog/dialog.hpp"
#include "dialog/options.hpp"
#include "fs/test_support.hpp"
#include "main_loop.hpp"

namespace orvane::shell {
namespace {

using testing::call;
using testing::TempDir;
using testing::write_text;

// Each test gets a fresh shell handle whose chooser shows nothing: it records each request it is
// given and answers at once with whatever `answer` holds when it runs.
class OpenDialog : public ::testing::Test {
 protected:
  OpenDialog() {
    handle.services = std::make_shared<ShellServices>();
    handle.services->scope = create_file_scope(false);
    // The lambda reads `answer` through `this` at call time, so a test sets `answer` before each
    // open() and may change it between calls; std::nullopt plays a cancelled chooser.
    plugin = make_dialog_plugin(handle, [this](FileChooserRequest request, FileChooserDone done) {
      requests.push_back(request);
      done(answer);
    });
    // Builds Docs, Docs/sub and Docs/sub/deeper in one call; the two levels let
    // FoldersFlatOrRecursive tell a flat folder grant from a recursive one.
    std::filesystem::create_directories(docs + "/sub/deeper");
    write_text(docs + "/a.txt", "a");
  }

  // Calls "open" as the router does, the main loop running meanwhile: the
  // chooser opens there once the default path has been looked up.
  testing::Outcome open(json options) {
    // The promise sits behind a shared_ptr held by the reply callback, so it stays alive if this
    // function gives up on a timeout and returns before the reply comes.
    auto answered = std::make_shared<std::promise<BridgeReply>>();
    auto answer = answered->get_future();
    Invocation call;
    call.command = "open";
    call.body = json{{"options", options}};
    call.reply = [answered](BridgeReply r) { answered->set_value(std::move(r)); };
    testing::Outcome out;
    // handled only says whether the plugin took the command; the reply itself arrives later,
    // through the callback, while the loop below runs.
    out.handled = plugin(call);
    // wait_for with a zero timeout only polls, so pump_until keeps the main loop turning until the
    // reply is set or 20 seconds pass.
    if (!ov_test::pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                             std::chrono::seconds(20))) {
      ADD_FAILURE() << "no answer to " << options.dump();
      // On timeout the outcome carries a failing reply, so the caller's checks fail on its text
      // instead of blocking on get().
      out.reply = BridgeReply::fail_text("<no reply>");
      return out;
    }
    out.reply = answer.get();
    return out;
  }

  TempDir tmp;
  // Initialised from tmp, so it must stay declared after tmp: members are built in declaration
  // order.
  std::string docs = tmp / "Docs";
  ShellHandle handle;
  PluginHandler plugin;
  // Grows by one per chooser opening and is never cleared within a test, so tests read back() for
  // the latest request and size() for the count.
  std::vector<FileChooserRequest> requests;
  std::optional<std::vector<std::string>> answer;
};

// Empty options ask for one file under the title "Open File", and the pick grants exactly that
// file: its sibling b.txt stays out of the scope.
TEST_F(OpenDialog, EmptyOptionsPickOneFile) {
  answer = std::vector<std::string>{docs + "/a.txt"};
  auto out = open(json::object());
  EXPECT_EQ(out.value(), docs + "/a.txt");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].directory);
  EXPECT_FALSE(requests[0].multiple);
  EXPECT_EQ(requests[0].title, "Open File");
  EXPECT_TRUE(confine::hold_path(*handle.scope(), docs + "/a.txt").has_value());
  EXPECT_FALSE(confine::hold_path(*handle.scope(), docs + "/b.txt").has_value());
}

// A folder pick without recursive grants the folder and its direct entries, so sub is held but
// sub/deeper is not; with recursive even the not yet existing sub/deeper/x is held.
TEST_F(OpenDialog, FoldersFlatOrRecursive) {
  answer = std::vector<std::string>{docs};
  EXPECT_EQ(open(json{{"directory", true}}).value(), docs);
  EXPECT_EQ(requests.back().title, "Select Folder");
  EXPECT_TRUE(confine::hold_path(*handle.scope(), docs + "/sub").has_value());
  EXPECT_FALSE(confine::hold_path(*handle.scope(), docs + "/sub/deeper").has_value());
  EXPECT_EQ(open(json{{"directory", true}, {"recursive", true}, {"title", "Pick"}}).value(), docs);
  EXPECT_EQ(requests.back().title, "Pick");
  EXPECT_TRUE(confine::hold_path(*handle.scope(), docs + "/sub/deeper/x").has_value());
}

// With multiple set, the reply is a JSON list in the chooser's order; a cancel answers null and
// leaves the allowed patterns exactly as before.
TEST_F(OpenDialog, MultipleAnswersAListAndCancelAnswersNull) {
  answer = std::vector<std::string>{docs + "/a.txt", docs + "/sub"};
  EXPECT_EQ(open(json{{"multiple", true}}).value(), (json{docs + "/a.txt", docs + "/sub"}));
  EXPECT_TRUE(requests.back().multiple);
  EXPECT_TRUE(confine::hold_path(*handle.scope(), docs + "/sub").has_value());

  auto before = handle.scope()->allowed_patterns();
  answer = std::nullopt;
  EXPECT_EQ(open(json{{"multiple", true}}).text(), "null");
  EXPECT_EQ(handle.scope()->allowed_patterns(), before);
}

TEST_F(OpenDialog, PicksAreSavedBeforeTheAnswer) {
  const std::string data = tmp / "appdata";
  // Once the scope is tied to the data folder, the state file must already exist when open()
  // returns, with no further waiting.
  restore_persisted_scope(handle.services->scope, data);
  answer = std::vector<std::string>{docs};
  ASSERT_TRUE(open(json{{"directory", true}}).ok());
  EXPECT_TRUE(std::filesystem::exists(data + "/.persisted-scope"));
}

TEST_F(OpenDialog, InvalidUtf8PickFails) {
  // The byte 0xff is not valid UTF-8, so the path cannot become JSON text; the call fails and the
  // scope stays empty.
  answer = std::vector<std::string>{docs + "/\xff.txt"};
  EXPECT_EQ(open(json::object()).text(), "JSON error: path contains invalid UTF-8 characters");
  EXPECT_TRUE(handle.scope()->allowed_patterns().empty());

  // The readable picks still join the scope, in the picker's order.
  answer = std::vector<std::string>{docs + "/\xff.txt", docs + "/a.txt"};
  EXPECT_EQ(open(json{{"multiple", true}}).text(), "JSON error: path contains invalid UTF-8 characters");
  EXPECT_TRUE(confine::hold_path(*handle.scope(), docs + "/a.txt").has_value());
  EXPECT_FALSE(confine::hold_path(*handle.scope(), docs + "/\xff.txt").has_value());
}

TEST_F(OpenDialog, Filters) {
  answer = std::nullopt;
  json documents = {{"name", "Documents"}, {"extensions", {"odt", "docx"}}};
  // The second filter's name holds a NUL byte, kept by giving the length 4; that filter is dropped
  // while the valid one stays, its extensions turned into "*.ext" patterns.
  open(json{{"filters", {documents, {{"name", std::string("Bad\0", 4)}, {"extensions", {"x"}}}}}});
  ASSERT_EQ(requests.back().filters.size(), 1u);
  EXPECT_EQ(requests.back().filters[0].name, "Documents");
  EXPECT_EQ(requests.back().filters[0].patterns, (std::vector<std::string>{"*.odt", "*.docx"}));
  // A folder chooser gets no filters even when some are given.
  open(json{{"filters", {documents}}, {"directory", true}});
  EXPECT_TRUE(requests.back().filters.empty());
}

TEST_F(OpenDialog, StartingPoint) {
  struct Case {
    std::string default_path;
    std::optional<std::string> folder;
    std::optional<std::string> preselect;
  };
  // Docs/new.odt does not exist yet but still splits into folder Docs and a preselect of the whole
  // path; "//./" is normalised away; a trailing slash or "/" gives a folder only; a bare name
  // gives a preselect only; a last name that is not UTF-8 is dropped, leaving its folder.
  const Case cases[] = {
      {docs + "/new.odt", docs, docs + "/new.odt"},
      {docs + "//./a.txt", docs, docs + "/a.txt"},
      {docs + "/sub/", docs + "/sub", std::nullopt},
      {"name.txt", std::nullopt, "name.txt"},
      {"/", "/", std::nullopt},
      {docs + "/\xff", docs, std::nullopt},
      {docs + "/missing/..", docs + "/missing/..", std::nullopt},  // no last name: the whole path
  };
  answer = std::nullopt;
  for (const auto& c : cases) {
    open(json{{"defaultPath", json(c.default_path)}});
    EXPECT_EQ(requests.back().start_folder, c.folder) << c.default_path;
    EXPECT_EQ(requests.back().preselect, c.preselect) << c.default_path;
  }
  // Each chooser opened once: not again when the wait for its starting
  // point runs out.
  ov_test::pump_until([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(requests.size(), std::size(cases));
}

TEST_F(OpenDialog, OptionErrors) {
  const std::string prefix = "invalid args `options` for command `open`: ";
  struct Case {
    json options;
    std::string text;
  };
  // The array case is the positional form of the options, which needs 7 to 9 elements; six is one
  // short.
  const Case cases[] = {
      {json{{"multiple", nullptr}}, prefix + "invalid type: null, expected a boolean"},
      {json{{"filters", nullptr}}, prefix + "invalid type: null, expected a sequence"},
      {json{{"filters", {{{"extensions", {"x"}}}}}}, prefix + "missing field `name`"},
      {json{{"filters", {{{"name", "x"}}}}}, prefix + "missing field `extensions`"},
      {json{{"pickerMode", "audio"}},
       prefix + "unknown variant `audio`, expected one of `document`, `media`, `image`, `video`"},
      {json{{"fileAccessMode", "all"}}, prefix + "unknown variant `all`, expected one of `copy`, `scoped`"},
      {json{{"title", 3}}, prefix + "invalid type: integer `3`, expected a string"},
      {json::array({nullptr, json::array(), false, false, nullptr, false}),
       prefix + "invalid length 6, expected 7 to 9 elements"},
      {json("x"), prefix + "invalid type: string \"x\", expected a map"},
  };
  for (const auto& c : cases) EXPECT_EQ(open(c.options).text(), c.text) << c.options.dump();
  EXPECT_TRUE(requests.empty());
  // Without an options key at all, the text names the missing key; a "save" command is not claimed
  // by this plugin.
  EXPECT_EQ(call(plugin, "open", json::object()).text(),
            "invalid args `options` for command `open`: command open missing required key options");
  EXPECT_FALSE(call(plugin, "save", json::object()).handled);
}

TEST_F(OpenDialog, AcceptedOptionsThatChangeNothing) {
  answer = std::nullopt;
  // Unknown keys, null values and both array lengths are accepted; the cancelled chooser makes
  // each answer null.
  for (const json& options :
       {json{{"pickerMode", "media"}, {"fileAccessMode", "scoped"}, {"canCreateDirectories", true}, {"other", 1}},
        json{{"title", nullptr}, {"defaultPath", nullptr}, {"pickerMode", nullptr}},
        json::array({"T", json::array(), true, false, nullptr, false, nullptr}),
        json::array({"T", json::array(), true, true, nullptr, true, false, "image", "copy"})}) {
    EXPECT_EQ(open(options).text(), "null") << options.dump();
  }
  // In the positional form element 0 is the title, element 2 sets multiple and element 3 sets
  // directory, as requests 2 and 3 show.
  EXPECT_EQ(requests[2].title, "T");
  EXPECT_TRUE(requests[2].multiple);
  EXPECT_TRUE(requests[3].directory);
}

}  // namespace
}  // namespace orvane::shell
