// The window's queue of file commands, in the real program under Xvfb.
// Commands into a share that hangs: a FUSE mount whose lookups wait until
// the test lets them go, as a network share does when its server is gone.
// While a command waits there, the window keeps answering the window
// manager's pings and closes when asked; a later command of the same kind
// waits for the first and answers after it. And the order the page relies
// on: a file written into a folder made just before, without waiting for
// the folder's reply, finds it; every reply, argument errors included,
// after those of the commands that took their turn before it. A page that
// is replaced takes its queued commands with it: none of them runs, the
// next page's commands do not wait behind them, and the memory they held
// is given back. The files it opened are closed off the window's thread:
// the next page is answered while the close of one of them hangs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "blocking_mount.hpp"
#include "eventually.hpp"
#include "program.hpp"
#include "site_server.hpp"
#include "text.hpp"
#include "x_screen.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Sends the first call into the hang and a later one of the same kind
// beside it without waiting, reports each reply as it comes with its rank,
// then, once the test serves /go, sends the first call again.
const char* kPage = R"JS(
const report = (name, value) => fetch('/report', { method: 'POST', body: JSON.stringify({ name, value }) })
const I = window.__OV_INTERNALS__
const text = (v) => typeof v === 'number' ? 'a number'
  : v && typeof v === 'object' ? (v.isFile ? 'a file' : 'an object') : JSON.stringify(v)
;(async () => {
  // The calls go once the page has loaded and settled, so that the pings
  // weigh the window alone, not its start-up.
  await new Promise((done) => (document.readyState === 'complete' ? done() : addEventListener('load', done)))
  await new Promise((done) => setTimeout(done, 1000))
  let n = 0
  const call = (name, args) => I.invoke('plugin:fs|' + COMMAND, args).then(
    (v) => report(name, { reply: text(v), rank: ++n }),
    (e) => report(name, { reply: String(e), rank: ++n }))
  await Promise.all([call('first', FIRST), call('later', LATER)])
  while (!(await fetch('/go')).ok) await new Promise((r) => setTimeout(r, 100))
  I.invoke('plugin:fs|' + COMMAND, FIRST)
})()
)JS";

std::string page(const std::string& command, const json& first, const json& later) {
  std::string script = substitute(kPage, "COMMAND", json(command).dump());
  script = substitute(script, "FIRST", first.dump());
  script = substitute(script, "LATER", later.dump());
  return "<!doctype html><html><head><meta charset=utf-8><title>site</title></head><body><script>" + script +
         "</script></body></html>";
}

class HungMount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (backend() != Backend::x11) GTEST_SKIP() << "the window manager's ping is X's";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
      GTEST_SKIP() << "no hung mount can be made here: /dev/fuse is missing or closed to this user (FUSE)";
  }

  // Makes the user's folder of files, with a plain file in it, and mounts
  // the hanging share inside it; the user has opened both. False when the
  // mount could not be made.
  bool open_files_with_share() {
    std::filesystem::create_directories(files_);
    std::ofstream(files_ + "/plain.txt") << "plain";
    share_.emplace(files_ + "/share");
    if (!share_->mounted()) return false;
    remember_folders(sandbox_.data_home(), {files_, share_->path()});
    return true;
  }

  Sandbox sandbox_;
  const std::string files_ = sandbox_.root() + "/files";
  std::optional<BlockingMount> share_;  // goes before the sandbox
};

TEST_F(HungMount, CommandsWaitInTheirQueueWhileTheWindowAnswersAndCloses) {
  // Where the mount is: in a folder the user opened, outside them all, or
  // with no folder opened at all.
  enum class Scope { opened, outside, none };
  struct Case {
    const char* command;
    Scope scope;
    json options;             // of both calls
    std::string later;        // the later call's file, in the folder "files"
    std::string first_reply;  // H stands for the path into the hang
    std::string later_reply;  // P stands for the later call's path
  };
  const std::string missing = " with error: " + base::system_error_text(ENOENT);
  const Case cases[] = {
      {"exists", Scope::opened, nullptr, "plain.txt", "false", "true"},
      {"stat", Scope::opened, nullptr, "plain.txt", "failed to get metadata of path: H" + missing, "a file"},
      {"mkdir", Scope::opened, nullptr, "new",
       "failed to create directory at path: H with error: " + base::system_error_text(EROFS), "null"},
      {"open", Scope::opened, json{{"read", true}}, "plain.txt", "failed to open file at path: H" + missing,
       "a number"},
      {"remove", Scope::opened, nullptr, "plain.txt", "failed to get metadata of path: H" + missing, "null"},
      {"exists", Scope::outside, nullptr, "plain.txt", "forbidden path: H", "true"},
      {"stat", Scope::none, nullptr, "plain.txt", "forbidden path: H", "forbidden path: P"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.command) + (c.scope == Scope::opened    ? " in an opened folder"
                                                       : c.scope == Scope::outside ? " outside the opened folders"
                                                                                   : " with no folder opened");
    SCOPED_TRACE(name);
    Sandbox sandbox;
    const std::string files = sandbox.root() + "/files";
    std::filesystem::create_directories(files);
    std::ofstream(files + "/plain.txt") << "plain";
    BlockingMount share(c.scope == Scope::opened ? files + "/share" : sandbox.root() + "/share");
    if (!share.mounted()) GTEST_SKIP() << "the FUSE mount could not be made here (" << share.path() << ")";
    if (c.scope == Scope::opened) remember_folders(sandbox.data_home(), {files, share.path()});
    if (c.scope == Scope::outside) remember_folders(sandbox.data_home(), {files});
    const std::string hung = share.path() + "/gone";
    const std::string later = files + "/" + c.later;
    json first_args{{"path", hung}}, later_args{{"path", later}};
    if (!c.options.is_null()) first_args["options"] = later_args["options"] = c.options;
    SiteServer server(OV_E2E_PORT);
    ASSERT_TRUE(server.listening());
    server.page("/chat", page(c.command, first_args, later_args));

    Program program(OV_E2E_PROGRAM, sandbox);
    ASSERT_EQ(share.next_event(60s), "lookup gone") << program.stderr_text();
    // The command waits in the share; the window answers all the while
    // (a window that waited with it would not answer for as long as the
    // share hangs, the 3 s of the pings here), and the later command waits
    // behind it.
    EXPECT_TRUE(x_window_answers(program.pid(), 3000ms, 1000ms));
    EXPECT_FALSE(server.report("later", 0s)) << "the later command answered while the first one waits";

    share.gate(true);
    auto first = server.report("first", 30s);
    auto second = server.report("later", 30s);
    ASSERT_TRUE(first && second) << program.stderr_text();
    EXPECT_EQ((*first)["reply"], substitute(c.first_reply, "H", hung));
    EXPECT_EQ((*second)["reply"], substitute(c.later_reply, "P", later));
    EXPECT_EQ((*first)["rank"], 1);
    EXPECT_EQ((*second)["rank"], 2);

    // Into the hang again, and the window is closed meanwhile.
    share.gate(false);
    server.page("/go", "go");
    ASSERT_EQ(share.next_event(30s), "lookup gone");
    EXPECT_TRUE(x_window_answers(program.pid(), 300ms, 1000ms));
    ASSERT_TRUE(x_close_window(program.pid()));
    EXPECT_EQ(program.wait_exit(20s), 0) << program.stderr_text();
  }
}

TEST(FileQueue, AFileWrittenIntoAFolderJustMadeFindsIt) {
  constexpr int kPairs = 20;
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy";
  Sandbox sandbox;
  const std::string files = sandbox.root() + "/files";
  std::filesystem::create_directories(files);
  std::vector<std::string> opened{files};
  for (int i = 0; i < kPairs; ++i) opened.push_back(files + "/d" + std::to_string(i));
  remember_folders(sandbox.data_home(), opened);
  std::string script = R"JS(
const report = (name, value) => fetch('/report', { method: 'POST', body: JSON.stringify({ name, value }) })
;(async () => {
  const sent = []
  for (let i = 0; i < PAIRS; ++i) {
    sent.push(__OV__.fs.mkdir(FOLDER + '/d' + i))
    sent.push(__OV__.fs.writeFile(FOLDER + '/d' + i + '/f.txt', new Uint8Array([104, 105])))
  }
  const outcomes = await Promise.allSettled(sent)
  report('order', outcomes.filter((o) => o.status === 'rejected').map((o) => String(o.reason)))
})()
)JS";
  script = substitute(script, "PAIRS", std::to_string(kPairs));
  script = substitute(script, "FOLDER", json(files).dump());
  server.page("/chat", "<!doctype html><html><head><meta charset=utf-8></head><body><script>" + script +
                           "</script></body></html>");
  Program program(OV_E2E_PROGRAM, sandbox);
  auto refused = server.report("order");
  ASSERT_TRUE(refused) << program.stderr_text();
  EXPECT_EQ(*refused, json::array());
  for (int i = 0; i < kPairs; ++i) EXPECT_EQ(read_file(files + "/d" + std::to_string(i) + "/f.txt"), "hi");
}

// Sends, without waiting, rounds of a valid `exists` followed by a call
// with malformed arguments of each kind, and reports in which order the
// replies came and whether each was an error.
const char* kOrderPage = R"JS(
const report = (name, value) => fetch('/report', { method: 'POST', body: JSON.stringify({ name, value }) })
const I = window.__OV_INTERNALS__
;(async () => {
  const file = FILE
  const bytes = new Uint8Array([1, 2])
  // The command, its arguments, the invoke options, and whether it takes
  // its turn.
  const malformed = [
    ['exists', {}, undefined, true],
    ['stat', { path: 12345 }, undefined, true],
    ['stat', { path: '/a/../b' }, undefined, true],
    ['exists', { path: file, options: 5 }, undefined, true],
    ['stat', { path: file, options: { baseDir: 99 } }, undefined, true],
    ['exists', bytes, undefined, true],
    ['mkdir', { path: file, options: { mode: 'x' } }, undefined, true],
    ['mkdir', { path: file, options: { recursive: 1 } }, undefined, true],
    ['remove', { path: file, options: { recursive: 'yes' } }, undefined, true],
    ['open', { path: file, options: { read: 'yes' } }, undefined, true],
    ['read_dir', { path: 12345 }, undefined, false],
    ['read_file', {}, undefined, false],
    ['read_text_file', { path: file, options: { baseDir: 'x' } }, undefined, false],
    ['write', { rid: 'x', data: [] }, undefined, false],
    ['write', { rid: 1, data: [256] }, undefined, false],
    ['write_file', bytes, { headers: {} }, false],
    ['write_text_file', bytes, { headers: { path: encodeURIComponent(file), options: '{' } }, false]
  ]
  const calls = []
  for (let round = 0; round < ROUNDS; ++round) {
    for (const call of malformed) calls.push(['exists', { path: file }, undefined, true], call)
  }
  const order = []
  const failed = []
  await Promise.all(calls.map(([command, args, options], i) =>
    I.invoke('plugin:fs|' + command, args, options).then(
      () => order.push(i),
      () => { order.push(i); failed.push(i) })))
  report('order', { order, failed, turns: calls.map((c) => c[3]) })
})()
)JS";

TEST(FileQueue, EveryReplyComesAfterThoseOfTheCommandsInTurnBeforeIt) {
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy";
  Sandbox sandbox;
  const std::string files = sandbox.root() + "/files";
  std::filesystem::create_directories(files);
  std::ofstream(files + "/plain.txt") << "plain";
  remember_folders(sandbox.data_home(), {files});
  std::string script = substitute(kOrderPage, "FILE", json(files + "/plain.txt").dump());
  script = substitute(script, "ROUNDS", "50");
  server.page("/chat", "<!doctype html><html><head><meta charset=utf-8></head><body><script>" + script +
                           "</script></body></html>");
  Program program(OV_E2E_PROGRAM, sandbox);
  auto outcome = server.report("order");
  ASSERT_TRUE(outcome) << program.stderr_text();
  const auto order = (*outcome)["order"].get<std::vector<std::size_t>>();
  const auto turns = (*outcome)["turns"].get<std::vector<bool>>();
  const auto failed = (*outcome)["failed"].get<std::vector<std::size_t>>();
  ASSERT_EQ(order.size(), turns.size());
  // The valid calls (even places) answer, the malformed ones fail.
  std::vector<bool> is_failure(order.size(), false);
  for (std::size_t i : failed) is_failure.at(i) = true;
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(is_failure[i], i % 2 == 1) << "call " << i;
  std::vector<std::size_t> rank(order.size());
  for (std::size_t r = 0; r < order.size(); ++r) rank.at(order[r]) = r;
  // Each reply after those of every earlier command that took its turn.
  std::size_t overtaken = 0;
  std::string first;
  std::optional<std::size_t> last_turn;  // the earlier command in turn answered last
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (last_turn && rank[*last_turn] > rank[i]) {
      if (overtaken++ == 0) first = "call " + std::to_string(i) + " answered before call " + std::to_string(*last_turn);
    }
    if (turns[i] && (!last_turn || rank[i] > rank[*last_turn])) last_turn = i;
  }
  EXPECT_EQ(overtaken, 0u) << first;
}

// The resident memory of a process, in KiB.
std::size_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  return 0;
}

// On each of CYCLES pages: a call into the hang (a new name each time),
// a folder and a file behind it, then CALLS more calls into the hang; the
// page reloads once the test serves /reload<cycle>. The last page asks
// whether a plain file exists. The share looks up one name at a time: the
// first page's call waits at its gate, the later pages' calls in the
// system behind it.
const char* kReloadPage = R"JS(
const report = (name, value) => fetch('/report', { method: 'POST', body: JSON.stringify({ name, value }) })
const I = window.__OV_INTERNALS__
const sleep = (ms) => new Promise((done) => setTimeout(done, ms))
;(async () => {
  await new Promise((done) => (document.readyState === 'complete' ? done() : addEventListener('load', done)))
  await sleep(500)
  const cycle = Number(sessionStorage.getItem('cycle') || '0')
  sessionStorage.setItem('cycle', String(cycle + 1))
  if (cycle === CYCLES) {
    const asked = performance.now()
    const answer = await I.invoke('plugin:fs|exists', { path: FILES + '/plain.txt' }).catch(String)
    report('last', { answer, ms: performance.now() - asked })
    return
  }
  if (cycle === 0) {
    report('ready', true)
    while (!(await fetch('/go')).ok) await sleep(100)
  }
  const hung = HUNG + cycle
  I.invoke('plugin:fs|exists', { path: hung })
  __OV__.fs.mkdir(FILES + '/dropped' + cycle)
  __OV__.fs.writeFile(FILES + '/dropped' + cycle + '.txt', new Uint8Array([104, 105]))
  for (let i = 0; i < CALLS; ++i) I.invoke('plugin:fs|exists', { path: hung })
  report('sent' + cycle, true)
  while (!(await fetch('/reload' + cycle)).ok) await sleep(100)
  location.reload()
})()
)JS";

TEST_F(HungMount, AReplacedPageTakesItsQueuedCommandsWithIt) {
  constexpr int kCycles = 5;
  constexpr int kCalls = 1500;
  if (!open_files_with_share()) GTEST_SKIP() << "the FUSE mount could not be made here (" << share_->path() << ")";
  Sandbox& sandbox = sandbox_;
  const std::string& files = files_;
  BlockingMount& share = *share_;
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening());
  std::string script = substitute(kReloadPage, "CYCLES", std::to_string(kCycles));
  script = substitute(script, "CALLS", std::to_string(kCalls));
  script = substitute(script, "FILES", json(files).dump());
  script = substitute(script, "HUNG", json(share.path() + "/gone").dump());
  server.page("/chat", "<!doctype html><html><head><meta charset=utf-8></head><body><script>" + script +
                           "</script></body></html>");

  Program program(OV_E2E_PROGRAM, sandbox);
  ASSERT_TRUE(server.report("ready")) << program.stderr_text();
  const std::size_t resting = resident_kib(program.pid());
  server.page("/go", "go");
  std::size_t queued = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    if (cycle == 0) {
      ASSERT_EQ(share.next_event(60s), "lookup gone0") << program.stderr_text();
    }
    ASSERT_TRUE(server.report("sent" + std::to_string(cycle), 30s)) << program.stderr_text();
    // Time for the page's calls to reach the program.
    std::this_thread::sleep_for(3s);
    queued = std::max(queued, resident_kib(program.pid()));
    server.page("/reload" + std::to_string(cycle), "reload");
  }
  // A call behind the hung ones would wait for as long as the share hangs,
  // which is until the gate opens below.
  auto last = server.report("last", 30s);
  const std::size_t after = resident_kib(program.pid());
  std::printf("resident memory: %zu KiB at rest, %zu KiB at most with the calls queued, %zu KiB after the reloads\n",
              resting, queued, after);
  // The pages' queued calls held memory that went with them: the program
  // ends near where it started, far below what 7,500 calls kept would
  // hold (some 15 KiB each). Not under a sanitizer, whose allocator keeps
  // freed memory aside for a while: there the figure tells nothing.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(after, resting + 64 * 1024) << "from " << resting << " KiB";
#endif
  EXPECT_TRUE(last) << "the last page's call waited behind the earlier pages' calls\n" << program.stderr_text();
  if (last) {
    EXPECT_EQ((*last)["answer"], true);
  }

  // The hung calls end; the dropped calls behind them never run.
  share.gate(true);
  std::this_thread::sleep_for(2s);
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    EXPECT_FALSE(std::filesystem::exists(files + "/dropped" + std::to_string(cycle))) << cycle;
    EXPECT_FALSE(std::filesystem::exists(files + "/dropped" + std::to_string(cycle) + ".txt")) << cycle;
  }
  ASSERT_TRUE(x_close_window(program.pid()));
  EXPECT_EQ(program.wait_exit(20s), 0) << program.stderr_text();
}

// The first page opens the share's file and reloads once the test serves
// /reload; the next one asks whether a plain file exists.
const char* kOpenedFilePage = R"JS(
const report = (name, value) => fetch('/report', { method: 'POST', body: JSON.stringify({ name, value }) })
const I = window.__OV_INTERNALS__
;(async () => {
  await new Promise((done) => (document.readyState === 'complete' ? done() : addEventListener('load', done)))
  if (sessionStorage.getItem('opened')) {
    const answer = await I.invoke('plugin:fs|exists', { path: PLAIN }).catch(String)
    report('answer', answer)
    return
  }
  sessionStorage.setItem('opened', '1')
  const rid = await I.invoke('plugin:fs|open', { path: SHARED, options: { write: true } }).catch(String)
  report('opened', typeof rid === 'number' ? 'a number' : rid)
  while (!(await fetch('/reload')).ok) await new Promise((r) => setTimeout(r, 100))
  location.reload()
})()
)JS";

// How many of the program's descriptors name `path`.
int descriptors_of(pid_t pid, const std::string& path) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == path) ++count;
  }
  return count;
}

TEST_F(HungMount, AReplacedPageClosesItsFilesWhileTheNextOneIsAnswered) {
  if (!open_files_with_share()) GTEST_SKIP() << "the FUSE mount could not be made here (" << share_->path() << ")";
  Sandbox& sandbox = sandbox_;
  const std::string& files = files_;
  BlockingMount& share = *share_;
  const std::string shared = share.path() + "/file.txt";
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening());
  std::string script = substitute(kOpenedFilePage, "PLAIN", json(files + "/plain.txt").dump());
  script = substitute(script, "SHARED", json(shared).dump());
  server.page("/chat", "<!doctype html><html><head><meta charset=utf-8></head><body><script>" + script +
                           "</script></body></html>");

  share.gate(true);
  Program program(OV_E2E_PROGRAM, sandbox);
  auto opened = server.report("opened", 60s);
  ASSERT_TRUE(opened) << program.stderr_text();
  ASSERT_EQ(*opened, "a number");
  EXPECT_GE(descriptors_of(program.pid(), shared), 1);

  // The page goes, and the close of its file hangs in the share.
  share.gate(false);
  server.page("/reload", "reload");
  ASSERT_EQ(share.next_event(60s), "flush file.txt") << program.stderr_text();
  // The next page is answered meanwhile: a window whose thread waited in
  // the close would answer nothing for as long as the share hangs, which
  // is until the gate opens below.
  auto answer = server.report("answer", 60s);
  EXPECT_TRUE(answer) << "the next page was not answered while the file's close hangs\n" << program.stderr_text();
  if (answer) {
    EXPECT_EQ(*answer, true);
  }

  // The close ends, the file is let go, and the program ends as asked.
  share.gate(true);
  EXPECT_TRUE(ov_test::eventually([&] { return descriptors_of(program.pid(), shared) == 0; }, 30s, 100ms));
  ASSERT_TRUE(x_close_window(program.pid()));
  EXPECT_EQ(program.wait_exit(20s), 0) << program.stderr_text();
}

}  // namespace
}  // namespace orvane::e2e
