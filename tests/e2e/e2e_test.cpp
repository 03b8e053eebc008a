// The real program under Xvfb, on a test site served on 127.0.0.1: the
// pages call the bridge and post what they saw back to the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "eventually.hpp"
#include "page_prelude.hpp"
#include "program.hpp"
#include "screen.hpp"
#include "site_server.hpp"
#include "zip_content.hpp"

extern char** environ;

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kOrigin = "http://127.0.0.1:" + std::to_string(OV_E2E_PORT);
const std::string kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15 "
    "Orvane/0.3.3 (desktop)";

std::string page(const std::string& script) {
  return "<!doctype html><html><head><meta charset=utf-8><title>site</title></head><body>"
         "<a id=mail href='mailto:someone@example.org'>mail</a><script>" +
         std::string(kPagePrelude) + script + "</script></body></html>";
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy"; }

  // The scope the user opened in an earlier run, as the program saves it.
  void remember_folder(const std::string& folder) { remember_folders(sandbox.data_home(), {folder}); }

  SiteServer server{OV_E2E_PORT};
  Sandbox sandbox;
};

TEST_F(EndToEnd, StartPageHandsOverToTheSiteWithShellInfoAndUserAgent) {
  server.page("/chat", page(R"JS(
    const before = JSON.stringify(window.__ovShell)
    try { window.__ovShell.origin = 'x' } catch (e) {}
    try { delete window.__ovShell.start } catch (e) {}
    try { window.__ovShell.extra = 1 } catch (e) {}
    report('shell', { before, after: JSON.stringify(window.__ovShell), frozen: Object.isFrozen(window.__ovShell),
                      ua: navigator.userAgent, href: location.href, marker: window.__OV_SHELL_MARK__ === true,
                      library: typeof window.__OV__.path.normalize, metadata: I.metadata })
  )JS"));
  Program program(OV_E2E_PROGRAM, sandbox);
  ASSERT_TRUE(server.wait_for_get("/chat"));
  auto shell = server.report("shell");
  ASSERT_TRUE(shell);
  const std::string expected = R"({"atelier":true,"download":true,"origin":")" + kOrigin +
                               R"(","platform":"desktop","relay":true,"start":")" + kOrigin +
                               R"(/chat","version":"0.3.3"})";
  EXPECT_EQ((*shell)["before"], expected);
  EXPECT_EQ((*shell)["after"], expected);
  EXPECT_EQ((*shell)["frozen"], true);
  EXPECT_EQ((*shell)["ua"], kUserAgent);
  EXPECT_EQ((*shell)["href"], kOrigin + "/chat");
  EXPECT_EQ((*shell)["marker"], true);
  EXPECT_EQ((*shell)["library"], "function");
  EXPECT_EQ((*shell)["metadata"],
            json::parse(R"({"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}})"));
  for (const Request& r : server.requests()) {
    if (r.target == "/chat") {
      EXPECT_EQ(r.headers.at("user-agent"), kUserAgent);
    }
  }
  EXPECT_EQ(program.stdout_text(), "");
}

TEST_F(EndToEnd, CallsTravelThroughTheBridgeWithRepliesAndRefusals) {
  const std::string folder = sandbox.root() + "/files";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/big.bin", std::ios::binary) << std::string(3000, 'x');
  remember_folder(folder);
  server.page("/chat", page(substitute(R"JS(
    ;(async () => {
      const r = {}
      r.detect = await settle(__OV__.core.invoke('atelier_detect', { request: JSON.stringify({ ids: [] }) }))
      r.normalize = await settle(__OV__.path.normalize('/a/./b/../c'))
      r.dialogMessage = await settle(I.invoke('plugin:dialog|message', { message: 'hi' }))
      r.unknown = await settle(I.invoke('no_such_command'))
      r.missing = await settle(I.invoke('atelier_detect', {}))
      r.number = await settle(I.invoke('atelier_detect', { request: 5 }))
      r.bytes = await settle(I.invoke('atelier_detect', new Uint8Array([1, 2, 3])))
      r.fetchUnknown = await settle(I.invoke('plugin:__OV_SHELL_MARK__|fetch', null, { headers: { 'Ov-Channel-Id': '77' } }))
      const big = await settle(I.invoke('plugin:fs|read_file', { path: FOLDER + '/big.bin' }))
      r.bigLength = big.ok && big.ok.buffer.length
      const get = await fetch('ipc://localhost/x')
      r.get = [get.status, await get.text(), get.headers.get('Content-Type')]
      const nokey = await fetch('ipc://localhost/x', { method: 'POST', headers: { 'Content-Type': 'application/json' } })
      r.nokey = [nokey.status, await nokey.text()]
      report('calls', r)
    })()
  )JS",
                                       "FOLDER", json(folder).dump())));
  Program program(OV_E2E_PROGRAM, sandbox);
  auto r = server.report("calls");
  ASSERT_TRUE(r) << program.stderr_text();
  ASSERT_TRUE((*r)["detect"].contains("ok")) << r->dump();
  auto detect = json::parse((*r)["detect"]["ok"].get<std::string>());
  EXPECT_TRUE(detect.contains("tools")) << detect.dump();
  EXPECT_EQ((*r)["normalize"], json::parse(R"({"ok":"/a/c"})"));
  EXPECT_EQ((*r)["dialogMessage"]["err"], "Command plugin:dialog|message not allowed by ACL");
  EXPECT_EQ((*r)["unknown"]["err"], "Command no_such_command not allowed by ACL");
  EXPECT_EQ((*r)["missing"]["err"],
            "invalid args `request` for command `atelier_detect`: command atelier_detect missing required key request");
  EXPECT_EQ((*r)["number"]["err"],
            "invalid args `request` for command `atelier_detect`: invalid type: integer `5`, expected a string");
  EXPECT_EQ((*r)["bytes"]["err"],
            "invalid args `request` for command `atelier_detect`: command atelier_detect expected a value for key "
            "request but the IPC call used a bytes payload");
  EXPECT_EQ((*r)["fetchUnknown"]["err"], "data not found");
  EXPECT_EQ((*r)["bigLength"], 3000);
  EXPECT_EQ((*r)["get"], json::parse(R"([405,"only POST and OPTIONS are allowed","text/plain"])"));
  EXPECT_EQ((*r)["nokey"], json::parse(R"([500,"missing Ov-Invoke-Key header"])"));
  EXPECT_EQ(program.stdout_text(), "");
}

TEST_F(EndToEnd, BodiesOfAnySizeCrossTheSchemeWhole) {
  const std::string folder = sandbox.root() + "/files";
  std::filesystem::create_directories(folder);
  remember_folder(folder);
  server.page("/chat", page(substitute(R"JS(
    ;(async () => {
      const r = {}
      const pattern = (n) => {
        const a = new Uint8Array(n)
        for (let i = 0; i < n; ++i) a[i] = (i * 31 + (i >> 8)) & 255
        return a
      }
      const big = pattern(9 * 1024 * 1024 + 3)
      r.bigWrite = await settle(__OV__.fs.writeFile(FOLDER + '/big.bin', big))
      r.emptyWrite = await settle(__OV__.fs.writeFile(FOLDER + '/empty.bin', new Uint8Array(0)))
      r.oneWrite = await settle(__OV__.fs.writeFile(FOLDER + '/one.bin', new Uint8Array([7])))
      const back = new Uint8Array(await __OV__.fs.readFile(FOLDER + '/big.bin'))
      r.backLength = back.length
      r.backSame = back.length === big.length && back.every((v, i) => v === big[i])
      r.emptyBack = (await __OV__.fs.readFile(FOLDER + '/empty.bin')).length
      report('bodies', r)
    })()
  )JS",
                                       "FOLDER", json(folder).dump())));
  Program program(OV_E2E_PROGRAM, sandbox);
  auto r = server.report("bodies");
  ASSERT_TRUE(r) << program.stderr_text();
  EXPECT_EQ((*r)["bigWrite"], json::object()) << r->dump();  // settled without a value
  EXPECT_EQ((*r)["emptyWrite"], json::object());
  EXPECT_EQ((*r)["oneWrite"], json::object());
  std::string expected(9 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>((i * 31 + (i >> 8)) & 255);
  EXPECT_TRUE(read_file(folder + "/big.bin") == expected) << "the written file differs";
  EXPECT_EQ(read_file(folder + "/empty.bin"), "");
  EXPECT_EQ(read_file(folder + "/one.bin"), "\x07");
  EXPECT_EQ((*r)["backLength"], expected.size());
  EXPECT_EQ((*r)["backSame"], true);
  EXPECT_EQ((*r)["emptyBack"], 0);
}

TEST_F(EndToEnd, PageWhosePolicyBlocksTheSchemeUsesMessagesAndGetsSmallAndParkedReplies) {
  const std::string folder = sandbox.root() + "/files";
  std::filesystem::create_directories(folder);
  std::string big;
  for (int i = 0; i < 2000; ++i) big.push_back(static_cast<char>(i % 251));
  std::ofstream(folder + "/big.bin", std::ios::binary) << big;
  std::ofstream(folder + "/small.bin", std::ios::binary) << std::string(100, 'a');
  remember_folder(folder);
  server.page("/chat",
              page(substitute(R"JS(
    ;(async () => {
      const r = {}
      r.detect = await settle(I.invoke('atelier_detect', { request: JSON.stringify({ ids: [] }) }))
      r.refused = await settle(I.invoke('plugin:dialog|message', { message: 'x' }))
      r.missing = await settle(I.invoke('atelier_detect', {}))
      r.libraryRaw = await settle(I.invoke('plugin:fs|read_file', { path: FOLDER + '/small.bin' }))
      // A page's own messages, sent without the library's flag, may get
      // replies through the channel: big ones are parked and collected.
      const handler = window.webkit.messageHandlers.ipc
      const post = handler.postMessage.bind(handler)
      handler.postMessage = (text) => {
        const m = JSON.parse(text)
        if (m.options && m.options.ownMessage) delete m.options
        post(JSON.stringify(m))
      }
      const parked = await settle(I.invoke('plugin:fs|read_file', { path: FOLDER + '/big.bin' }, { ownMessage: true }))
      r.parkedLength = parked.ok && parked.ok.length
      r.parkedSum = parked.ok && parked.ok.reduce((a, b) => a + b, 0)
      const small = await settle(I.invoke('plugin:fs|read_file', { path: FOLDER + '/small.bin' }, { ownMessage: true }))
      r.smallChannel = small.ok && small.ok.buffer && small.ok.buffer.length
      report('fallback', r)
    })()
  )JS",
                              "FOLDER", json(folder).dump())),
              {{"Content-Security-Policy", "default-src 'self' 'unsafe-inline'; connect-src 'self'"}});
  Program program(OV_E2E_PROGRAM, sandbox);
  auto r = server.report("fallback");
  ASSERT_TRUE(r) << program.stderr_text();
  ASSERT_TRUE((*r)["detect"].contains("ok")) << r->dump();
  EXPECT_TRUE(json::parse((*r)["detect"]["ok"].get<std::string>()).contains("tools"));
  EXPECT_EQ((*r)["refused"]["err"], "Command plugin:dialog|message not allowed by ACL");
  EXPECT_EQ((*r)["missing"]["err"],
            "invalid args `request` for command `atelier_detect`: command atelier_detect missing required key request");
  // Without the channel a raw reply is a plain array of numbers.
  EXPECT_EQ((*r)["libraryRaw"]["ok"], json(std::vector<int>(100, 'a')));
  int sum = 0;
  for (unsigned char c : big) sum += c;
  EXPECT_EQ((*r)["parkedLength"], 2000);
  EXPECT_EQ((*r)["parkedSum"], sum);
  EXPECT_EQ((*r)["smallChannel"], 100);
}

TEST_F(EndToEnd, OtherOriginsAndNewWindowsGoToTheDesktopOpenerWhileTheWindowStays) {
  const std::string elsewhere = "http://localhost:" + std::to_string(OV_E2E_PORT) + "/elsewhere";
  server.page("/chat", page(substitute(substitute(R"JS(
    if (!sessionStorage.getItem('seen')) {
      sessionStorage.setItem('seen', '1')
      const cover = document.createElement('button')
      cover.style.cssText = 'position:fixed;inset:0;width:100%;height:100%'
      cover.onclick = () => {
        window.open(ORIGIN + '/chat?popup')
        document.getElementById('mail').click()
        location.href = ELSEWHERE
        setTimeout(() => report('after', { href: location.href }), 1500)
      }
      document.body.append(cover)
      report('ready', true)
    } else {
      report('reloaded', location.href)
    }
  )JS",
                                                  "ELSEWHERE", json(elsewhere).dump()),
                                       "ORIGIN", json(kOrigin).dump())));
  Program program(OV_E2E_PROGRAM, sandbox);
  ASSERT_TRUE(server.report("ready")) << program.stderr_text();
  std::this_thread::sleep_for(300ms);  // let the window settle before clicking it
  ASSERT_TRUE(click(program, 200, 200));
  auto after = server.report("after");
  ASSERT_TRUE(after) << program.stderr_text();
  EXPECT_EQ((*after)["href"], kOrigin + "/chat");
  auto opened = sandbox.opened();
  std::ranges::sort(opened);
  std::vector<std::string> expected = {kOrigin + "/chat?popup", elsewhere, "mailto:someone@example.org"};
  std::ranges::sort(expected);
  EXPECT_EQ(opened, expected);
  EXPECT_FALSE(server.report("reloaded", 0s));
  for (const Request& r : server.requests()) {
    EXPECT_NE(r.target, "/elsewhere");
    EXPECT_NE(r.target, "/chat?popup");
  }
}

TEST_F(EndToEnd, TwoLaunchesAreIndependentProcessesWithTheirOwnKeysAndAWrongKeyGetsNoReply) {
  server.page("/chat", page(R"JS(
    ;(async () => {
      const realFetch = window.fetch
      let key
      window.fetch = (url, init) => {
        if (String(url).startsWith('ipc:')) key = new Headers(init.headers).get('Ov-Invoke-Key')
        return realFetch(url, init)
      }
      await settle(__OV__.path.normalize('/a'))
      const last = key.slice(-1) === 'a' ? 'b' : 'a'
      let settled = false
      realFetch('ipc://localhost/plugin%3Apath%7Cnormalize', { method: 'POST', body: '{"path":"/x"}',
        headers: { 'Content-Type': 'application/json', 'Ov-Callback': '1', 'Ov-Error': '2',
                   'Ov-Invoke-Key': key.slice(0, -1) + last } }).then(() => { settled = true }, () => { settled = true })
      setTimeout(() => report('key:' + key, { settled }), 1500)
    })()
  )JS"));
  Program first(OV_E2E_PROGRAM, sandbox);
  Program second(OV_E2E_PROGRAM, sandbox);
  auto names = server.reports_with_prefix("key:", 2);
  ASSERT_EQ(names.size(), 2u) << first.stderr_text() << second.stderr_text();
  EXPECT_NE(first.pid(), second.pid());
  const std::string z85 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string both_stderr = first.stderr_text() + second.stderr_text();
  for (const std::string& name : names) {
    const std::string key = name.substr(4);
    EXPECT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(z85), std::string::npos);
    EXPECT_EQ((*server.report(name))["settled"], false);
    EXPECT_EQ(both_stderr.find(key.substr(0, 19)), std::string::npos) << "a key leaked to standard error";
  }
  EXPECT_NE(both_stderr.find("__OV_INVOKE_KEY__ did not match"), std::string::npos) << both_stderr;
  EXPECT_NE(names[0], names[1]);
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

// Waits (up to 20 s) until `measure` is at most `limit`; answers its last value.
template <class Measure>
std::size_t settled(Measure measure, std::size_t limit) {
  std::size_t value = 0;
  ov_test::eventually([&] { return (value = measure()) <= limit; }, 20s, 100ms);
  return value;
}

// The program's descriptors once the page has reported `name` (0 when it
// never does), taken when the count settles at most `limit` (the window may
// see the new page a moment after it reports); then the page may go on to
// "/go-<name>".
std::size_t descriptors_when_ready(SiteServer& server, pid_t pid, const std::string& name,
                                   std::size_t limit = SIZE_MAX) {
  const bool got = server.report(name).has_value();
  const std::size_t count = settled([&] { return open_descriptors(pid); }, limit);
  server.page("/go-" + name, "go");
  return got ? count : 0;
}

// The handles a page opens end with the page: streamed writes, which leave
// their handle open (the site may not close it), across reloads bring the
// program's descriptors back to their level; a window holds 1,024 handles.
TEST_F(EndToEnd, HandlesEndWithTheirPageAndAreBounded) {
  const std::string folder = sandbox.root() + "/files";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/one.txt") << "1";
  remember_folder(folder);
  server.page("/chat", page(substitute(R"JS(
    ;(async () => {
      const round = Number(sessionStorage.getItem('round') || '0')
      sessionStorage.setItem('round', String(round + 1))
      const proceed = async (name) => {
        await report(name, true)
        while ((await fetch('/go-' + name)).status !== 200) await new Promise((r) => setTimeout(r, 50))
      }
      await proceed('ready' + round)
      if (round < 4) {
        let refused = 0
        for (let i = 0; i < 500; i++) {
          const stream = new ReadableStream({ start(c) { c.enqueue(new Uint8Array([104, 105])); c.close() } })
          try { await __OV__.fs.writeFile(FOLDER + '/s' + i, stream) } catch (e) { refused++ }
        }
        await report('wrote' + round, { refused, text: await __OV__.fs.readTextFile(FOLDER + '/s499') })
      } else if (round === 4) {
        let opened = 0
        for (;;) {
          const r = await settle(I.invoke('plugin:fs|open', { path: FOLDER + '/one.txt' }))
          if (r.err) { await proceed('capped'); await report('cap', { opened, err: r.err }); break }
          opened++
        }
      } else {
        await report('after', await settle(I.invoke('plugin:fs|open', { path: FOLDER + '/one.txt' })))
        return
      }
      location.reload()
    })()
  )JS",
                                       "FOLDER", json(folder).dump())));
  Program program(OV_E2E_PROGRAM, sandbox);
  auto ready = [&](const std::string& name, std::size_t limit = SIZE_MAX) {
    return descriptors_when_ready(server, program.pid(), name, limit);
  };
  const std::size_t level = ready("ready0");
  ASSERT_GT(level, 0u) << program.stderr_text();
  // Descriptors of the web engine come and go a little; the handles of one
  // round alone are 500.
  const std::size_t slack = 100;
  for (int round = 1; round <= 4; ++round) {
    auto wrote = server.report("wrote" + std::to_string(round - 1));
    ASSERT_TRUE(wrote) << program.stderr_text();
    EXPECT_EQ(*wrote, json::parse(R"({"refused":500,"text":"hi"})"));
    EXPECT_LE(ready("ready" + std::to_string(round), level + slack), level + slack) << "round " << round;
  }
  const std::size_t capped = ready("capped");
  EXPECT_GE(capped, level + 1024 - slack);
  auto cap = server.report("cap");
  ASSERT_TRUE(cap);
  EXPECT_EQ(*cap, json({{"opened", 1024},
                        {"err", "failed to open file at path: " + folder +
                                    "/one.txt with error: Too many open files (os error 24)"}}));
  EXPECT_LE(ready("ready5", level + slack), level + slack);
  auto after = server.report("after");
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->contains("ok")) << after->dump();
}

// Under a limit of 1,024 descriptors, soft and hard alike (the program
// cannot raise it), a page that opens handles until it is refused leaves
// the program what it needs: reading, listing, metadata, a download into
// the opened folder and a conversion all still work, and once the page
// is replaced the descriptors are back at their level.
TEST_F(EndToEnd, APageThatTakesEveryHandleLeavesTheProgramItsDescriptors) {
  const std::string folder = sandbox.root() + "/files";
  std::filesystem::create_directories(folder + "/sub");
  std::ofstream(folder + "/one.txt") << "1";
  std::ofstream(folder + "/doc.md") << "# Title";
  remember_folder(folder);
  server.page("/payload", "downloaded");
  server.page("/chat", page(substitute(substitute(R"JS(
    ;(async () => {
      const proceed = async (name) => {
        await report(name, true)
        while ((await fetch('/go-' + name)).status !== 200) await new Promise((r) => setTimeout(r, 50))
      }
      if (sessionStorage.getItem('replaced')) { await proceed('replaced'); return }
      await proceed('ready')
      let opened = 0, refusal
      for (;;) {
        const r = await settle(I.invoke('plugin:fs|open', { path: FOLDER + '/one.txt' }))
        if (r.err) { refusal = r.err; break }
        opened++
      }
      const job = async (name, request) => {
        const r = await settle(I.invoke(name, { request: JSON.stringify(request) }))
        return r.ok ? JSON.parse(r.ok) : r
      }
      const r = { opened, refusal }
      const read = await settle(I.invoke('plugin:fs|read_file', { path: FOLDER + '/one.txt' }))
      r.read = read.ok ? read.ok.buffer : read
      r.dir = await settle(I.invoke('plugin:fs|read_dir', { path: FOLDER }))
      const stat = await settle(I.invoke('plugin:fs|stat', { path: FOLDER + '/one.txt' }))
      r.stat = stat.ok ? stat.ok.size : stat
      r.download = await job('atelier_download', { dir: FOLDER, url: ORIGIN + '/payload', name: 'got.txt' })
      r.convert = await job('atelier_convert', { sources: [FOLDER + '/doc.md'], output: FOLDER + '/doc.html',
                                                 format: 'html' })
      await report('starved', r)
      sessionStorage.setItem('replaced', '1')
      location.reload()
    })()
  )JS",
                                                  "FOLDER", json(folder).dump()),
                                       "ORIGIN", json(kOrigin).dump())));
  Program program(OV_E2E_PROGRAM, sandbox, {}, {"prlimit", "--nofile=1024:1024", "--"});
  auto ready = [&](const std::string& name, std::size_t limit = SIZE_MAX) {
    return descriptors_when_ready(server, program.pid(), name, limit);
  };
  const std::size_t level = ready("ready");
  ASSERT_GT(level, 0u) << program.stderr_text();
  {  // the program runs under 1,024 / 1,024 (its soft limit cannot rise)
    std::istringstream limits(read_file("/proc/" + std::to_string(program.pid()) + "/limits"));
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max open files")) {
    }
    std::istringstream words(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    words >> soft >> hard;
    EXPECT_EQ(soft + "/" + hard, "1024/1024");
  }
  auto r = server.report("starved");
  ASSERT_TRUE(r) << program.stderr_text();
  // Half of the 1,024: the program keeps 512 for itself under its limit.
  EXPECT_EQ((*r)["opened"], 512);
  EXPECT_EQ((*r)["refusal"],
            "failed to open file at path: " + folder + "/one.txt with error: Too many open files (os error 24)");
  EXPECT_EQ((*r)["read"], json::array({'1'}));
  EXPECT_TRUE((*r)["dir"].contains("ok")) << r->dump();
  EXPECT_EQ((*r)["stat"], 1);
  EXPECT_EQ((*r)["download"]["ok"], true) << r->dump();
  EXPECT_EQ((*r)["download"]["name"], "got.txt");
  EXPECT_EQ((*r)["convert"], json({{"ok", true}})) << r->dump();
  EXPECT_EQ(read_file(folder + "/got.txt"), "downloaded");
  EXPECT_NE(read_file(folder + "/doc.html").find("Title"), std::string::npos);
  const std::size_t slack = 100;  // the web engine's descriptors come and go a little
  EXPECT_LE(ready("replaced", level + slack), level + slack);
}

using ov_test::archive_content;

// The page writes two documents into the opened folder, one naming a file
// outside it (by its absolute path and through "..") and one naming a
// picture beside it, both with an image on the site, converts each to
// docx, odt, epub and PDF and reads the outputs back. The first is refused
// in every format, no converter fetches the image, and the picture beside
// the source is embedded. LibreOffice starts from a profile of its own.
TEST_F(EndToEnd, AConversionPullsInNothingFromOutsideTheOpenedFolder) {
  const std::string folder = sandbox.root() + "/files";
  const std::string outside = sandbox.root() + "/private";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(outside);
  const std::string secret = "SECRET-of-the-user-7f3a";
  std::ofstream(outside + "/secret.png") << secret;
  std::string picture("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 64; ++i) picture.push_back(static_cast<char>((i * 73 + 41) ^ (i << 3)));
  std::ofstream(folder + "/pic.png", std::ios::binary) << picture;
  remember_folder(folder);
  server.page("/img.png", "not a picture");
  server.page("/chat", page(substitute(substitute(substitute(R"JS(
    ;(async () => {
      const r = {}
      const image = '![d](' + ORIGIN + '/img.png)'
      r.wroteEvil = await settle(__OV__.fs.writeTextFile(FOLDER + '/evil.md',
        '# Evil\n\n![a](' + OUTSIDE + '/secret.png)\n\n![b](../private/secret.png)\n\n' + image + '\n'))
      r.wroteGood = await settle(__OV__.fs.writeTextFile(FOLDER + '/good.md',
        '# Good\n\n![c](pic.png)\n\n' + image + '\n'))
      const job = async (request) => {
        const j = await settle(I.invoke('atelier_convert', { request: JSON.stringify(request) }))
        return j.ok ? JSON.parse(j.ok) : j
      }
      for (const f of ['docx', 'odt', 'epub', 'pdf']) {
        for (const name of ['evil', 'good']) {
          // The PDF's odt intermediate must not meet the odt output.
          const output = FOLDER + '/' + name + (f === 'pdf' ? '-print.' : '.') + f
          r[name + '_' + f] = await job({ source: FOLDER + '/' + name + '.md', output, format: f })
          const back = await settle(I.invoke('plugin:fs|read_file', { path: output }))
          r[name + '_' + f + '_read'] = back.ok ? back.ok.buffer.length : -1
        }
      }
      report('converted', r)
    })()
  )JS",
                                                             "FOLDER", json(folder).dump()),
                                                  "OUTSIDE", json(outside).dump()),
                                       "ORIGIN", json(kOrigin).dump())));
  std::filesystem::create_directories(sandbox.root() + "/tmp");
  Program program(OV_E2E_PROGRAM, sandbox, {{"TMPDIR", sandbox.root() + "/tmp"}});
  auto r = server.report("converted", 300s);
  ASSERT_TRUE(r) << program.stderr_text();
  EXPECT_EQ((*r)["wroteEvil"], json::object()) << r->dump();
  for (const std::string format : {"docx", "odt", "epub", "pdf"}) {
    SCOPED_TRACE(format);
    const std::string stem = format == "pdf" ? "-print." : ".";
    const std::string good = folder + "/good" + stem + format;
    EXPECT_EQ((*r)["good_" + format], json({{"ok", true}})) << r->dump();
    EXPECT_EQ((*r)["good_" + format + "_read"], std::filesystem::file_size(good));
    EXPECT_EQ((*r)["evil_" + format], json({{"error", "outside the folders you opened"}, {"ok", false}}));
    EXPECT_FALSE(std::filesystem::exists(folder + "/evil" + stem + format));
    if (format == "pdf") {
      EXPECT_EQ(read_file(good).substr(0, 5), "%PDF-");
      continue;
    }
    const std::string content = archive_content(good);
    EXPECT_NE(content.find(picture), std::string::npos);
    EXPECT_EQ(content.find(secret), std::string::npos);
  }
  for (const Request& request : server.requests()) EXPECT_NE(request.target, "/img.png");
}

// The web view's data, cache and cookies share the application's data
// folder, made before the window.
TEST_F(EndToEnd, WebDataCacheAndCookiesShareTheDataFolder) {
  server.page("/chat", page("document.cookie = 'taste=salt; max-age=3600'; report('set', document.cookie)"));
  const std::string folder = sandbox.data_home() + "/com.orvane.app";
  ASSERT_FALSE(std::filesystem::exists(folder));
  Program program(OV_E2E_PROGRAM, sandbox);
  auto set = server.report("set");
  ASSERT_TRUE(set) << program.stderr_text();
  EXPECT_EQ(*set, "taste=salt");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  ov_test::eventually([&] { return read_file(folder + "/cookies").find("taste") != std::string::npos; }, 5s, 50ms);
  EXPECT_NE(read_file(folder + "/cookies").find("taste\tsalt"), std::string::npos) << read_file(folder + "/cookies");
  EXPECT_FALSE(std::filesystem::exists(folder + "/cache"));
}

TEST_F(EndToEnd, ADataFolderThatCannotBeMadeStopsTheStartWithoutAWindow) {
  std::ofstream(sandbox.root() + "/plain") << "a file, not a folder";
  server.page("/chat", page("report('up', true)"));
  Program program(OV_E2E_PROGRAM, sandbox, {{"XDG_DATA_HOME", sandbox.root() + "/plain/data"}});
  auto status = program.wait_exit(60s);
  ASSERT_TRUE(status) << program.stderr_text();
  EXPECT_EQ(*status, 101);
  EXPECT_EQ(program.stderr_text(), "Failed to setup app: failed to create the data folder " + sandbox.root() +
                                       "/plain/data/com.orvane.app: Not a directory (os error 20)\n");
  EXPECT_FALSE(server.wait_for_get("/chat", 0s));
}

TEST_F(EndToEnd, AFifoAtTheStateFileDoesNotHoldTheStart) {
  std::filesystem::create_directories(sandbox.data_home() + "/com.orvane.app");
  const std::string state = sandbox.data_home() + "/com.orvane.app/.persisted-scope";
  ASSERT_EQ(mkfifo(state.c_str(), 0600), 0);
  server.page("/chat", page("report('up', true)"));
  Program program(OV_E2E_PROGRAM, sandbox);
  ASSERT_TRUE(server.report("up")) << program.stderr_text();
  EXPECT_TRUE(std::filesystem::is_regular_file(state));  // rewritten from the current scope
}

// The value of `name` in the environment of each process the program
// started (the web engine's processes); "<absent>" when it is not there.
std::vector<std::string> children_environment(pid_t parent, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file("/proc/" + pid + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || std::stoi(stat.substr(close + 4)) != parent) continue;
    std::string env = read_file("/proc/" + pid + "/environ");
    std::string value = "<absent>";
    for (std::size_t at = 0; at < env.size();) {
      std::size_t end = env.find('\0', at);
      std::string kv = env.substr(at, end - at);
      if (kv.starts_with(name + "=")) value = kv.substr(name.size() + 1);
      at = end == std::string::npos ? env.size() : end + 1;
    }
    out.push_back(value);
  }
  return out;
}

TEST_F(EndToEnd, RendererSettingIsSetWhenAbsentAndLeftAloneOtherwise) {
  server.page("/chat", page("report('up' + Math.random(), true)"));
  std::size_t launches = 0;
  for (const std::string given : {"\x01unset", "", "0"}) {
    Program program(OV_E2E_PROGRAM, sandbox, {{"WEBKIT_DISABLE_DMABUF_RENDERER", given}});
    ASSERT_EQ(server.reports_with_prefix("up", ++launches).size(), launches) << program.stderr_text();
    auto values = children_environment(program.pid(), "WEBKIT_DISABLE_DMABUF_RENDERER");
    ASSERT_FALSE(values.empty());
    for (const auto& v : values) EXPECT_EQ(v, given == "\x01unset" ? "1" : given);
  }
}

TEST_F(EndToEnd, AnOriginThatIsNotAnAbsoluteUrlStopsWithStatus101) {
  Program program(OV_E2E_BAD_ORIGIN_PROGRAM, sandbox);
  auto status = program.wait_exit(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 101);
  EXPECT_EQ(program.stderr_text().rfind("OV_SHELL_ORIGIN must be an absolute URL: ", 0), 0u) << program.stderr_text();
  EXPECT_EQ(program.stdout_text(), "");
}

// Offline: this test moves into a network namespace of its own, where
// loopback is up and there is no default route, and starts the site and
// the program there. The start page waits; once a default route appears it
// hands over to the site by itself.
TEST(EndToEndOffline, StartPageWaitsOfflineAndHandsOverWhenTheNetworkComesBack) {
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace here";
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening());
  server.page("/chat", page("report('online', navigator.onLine)"));
  Sandbox sandbox;
  Program program(OV_E2E_PROGRAM, sandbox);
  EXPECT_FALSE(server.wait_for_get("/chat", 5s)) << "the start page left while offline";
  ASSERT_FALSE(program.wait_exit(0s)) << program.stderr_text();
  ASSERT_EQ(std::system("ip route add default dev lo"), 0);
  ASSERT_TRUE(server.wait_for_get("/chat")) << program.stderr_text();
  auto online = server.report("online");
  ASSERT_TRUE(online);
  EXPECT_EQ(*online, true);
}

TEST_F(EndToEnd, AlertReturnsAtOnceAndConfirmIsAPromiseRejectedWithTheRefusal) {
  server.page("/chat", page(R"JS(
    ;(async () => {
      // The engine's own dialog would stop this script until someone clicks.
      const alerted = alert('hello')
      const confirmed = confirm('sure?')
      report('dialogs', { alerted: alerted === undefined, promise: confirmed instanceof Promise,
                          confirm: await settle(confirmed), bare: await settle(confirm()) })
    })()
  )JS"));
  Program program(OV_E2E_PROGRAM, sandbox);
  auto r = server.report("dialogs");
  ASSERT_TRUE(r) << program.stderr_text();
  EXPECT_EQ((*r)["alerted"], true);
  EXPECT_EQ((*r)["promise"], true);
  EXPECT_EQ((*r)["confirm"]["err"], "Command plugin:dialog|message not allowed by ACL");
  EXPECT_EQ((*r)["bare"]["err"], "Command plugin:dialog|message not allowed by ACL");
}

// The open dialog: the page asks for a text file, the user picks one in
// the chooser and accepts it with Return. The page gets its path and may
// read that file, and not the one beside it.
TEST_F(EndToEnd, TheOpenDialogGivesThePageThePickedFileAndOnlyThatFile) {
  const std::string folder = sandbox.root() + "/home/notes";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/picked.txt") << "chosen";
  std::ofstream(folder + "/beside.txt") << "not chosen";
  server.page("/chat", page(substitute(R"JS(
    ;(async () => {
      const r = {}
      r.picked = await settle(__OV__.dialog.open({ title: 'Notes', filters: [{ name: 'Text', extensions: ['txt'] }] }))
      if (typeof r.picked.ok === 'string') {
        r.text = await settle(__OV__.fs.readTextFile(r.picked.ok))
        r.beside = await settle(__OV__.fs.readTextFile(BESIDE))
      }
      report('picked', r)
    })()
  )JS",
                                       "BESIDE", json(folder + "/beside.txt").dump())));
  const std::string log = sandbox.root() + "/chooser.log";
  Program program(OV_E2E_PROGRAM, sandbox,
                  {{"GTK_MODULES", OV_E2E_CHOOSER_PROBE},
                   {"OV_CHOOSER_PICK", folder + "/picked.txt"},
                   {"OV_CHOOSER_PROBE_LOG", log}});
  ASSERT_TRUE(chooser_holds_its_pick(log)) << "no chooser was shown: " << program.stderr_text();
  ASSERT_TRUE(press(program, "Return"));
  auto r = server.report("picked");
  ASSERT_TRUE(r) << program.stderr_text();
  EXPECT_EQ((*r)["picked"], json({{"ok", folder + "/picked.txt"}}));
  EXPECT_EQ((*r)["text"], json({{"ok", "chosen"}}));
  EXPECT_EQ((*r)["beside"], json({{"err", "forbidden path: " + folder + "/beside.txt"}}));
}

// The site refuses connections at first: the window shows the program's
// own page (the start page's cream background and orange retry button,
// not the engine's error text) and hands over once the site is up.
TEST(EndToEndUnreachable, SiteThatRefusesConnectionsShowsTheProgramsPageAndHandsOverWhenItComesUp) {
  Sandbox sandbox;
  Program program(OV_E2E_PROGRAM, sandbox);
  constexpr std::uint32_t kColours[] = {0xfdf6ec, 0xf07000};  // cream, accent
  const bool shown = ov_test::eventually(
      [&] {
        auto counts = count_window_pixels(program, kColours);
        return counts && (*counts)[0] > 100000 && (*counts)[1] > 1000;
      },
      30s, 100ms);
  ASSERT_TRUE(shown) << "the program's page did not show; " << program.stderr_text();

  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening());
  server.page("/chat", page("report('arrived', { href: location.href, shell: typeof window.__ovShell })"));
  auto arrived = server.report("arrived");
  ASSERT_TRUE(arrived) << program.stderr_text();
  EXPECT_EQ((*arrived)["href"], kOrigin + "/chat");
  EXPECT_EQ((*arrived)["shell"], "object");
  EXPECT_TRUE(sandbox.opened().empty());
}

// The page starts a download and leaves while it runs: its fetch fails
// and the page sends the call again by message. The download runs once.
TEST_F(EndToEnd, DownloadWhosePageNavigatesAwayMidCallRunsOnce) {
  const std::string folder = sandbox.root() + "/files";
  std::filesystem::create_directories(folder);
  remember_folder(folder);
  server.page("/slow", "slow body");
  server.delay("/slow", 2s);
  server.page("/chat", page(substitute(substitute(R"JS(
    I.invoke('atelier_download', { request: JSON.stringify({ dir: FOLDER, url: ORIGIN + '/slow', name: 'slow' }) })
    setTimeout(() => { location.href = '/next' }, 300)
  )JS",
                                                  "FOLDER", json(folder).dump()),
                                       "ORIGIN", json(kOrigin).dump())));
  server.page("/next", page("report('next', true)"));
  Program program(OV_E2E_PROGRAM, sandbox);
  ASSERT_TRUE(server.report("next")) << program.stderr_text();
  // Past the slow answer, and time for a second run to show.
  std::this_thread::sleep_for(5s);
  int gets = 0;
  for (const Request& r : server.requests()) gets += r.method == "GET" && r.target == "/slow";
  EXPECT_EQ(gets, 1);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"slow.html"});
}

// A logging proxy (the script OV_E2E_LOGGING_PROXY) for as long as it
// lives: it logs "<METHOD> <absolute URL>" for each request it carries.
class LoggingProxy {
 public:
  LoggingProxy(const Sandbox& sandbox, const std::string& name)
      : log_(sandbox.root() + "/" + name + ".log"), out_(sandbox.root() + "/" + name + ".out") {
    std::vector<std::string> argv{"python3", OV_E2E_LOGGING_PROXY, log_};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0)
      ov_test::eventually(
          [&] {
            const std::string out = read_file(out_);
            if (out.starts_with("PORT ") && out.ends_with("\n")) port_ = std::stoi(out.substr(5));
            return port_ != 0;
          },
          15s, 20ms);
  }
  ~LoggingProxy() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return read_file(log_); }

 private:
  std::string log_, out_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The site's page starts a download; two logging proxies stand by.
class EndToEndProxy : public EndToEnd {
 protected:
  // Runs the program with the environment that `env` gives for proxies A
  // and B (over none of the proxy variables): the page's request and its
  // download both go through the proxy `taken`, the other carries nothing.
  void expect_one_way(
      const std::function<std::map<std::string, std::string>(const LoggingProxy& a, const LoggingProxy& b)>& env,
      char taken) {
    LoggingProxy a(sandbox, "a"), b(sandbox, "b");
    ASSERT_TRUE(a.port() > 0 && b.port() > 0);
    const std::string folder = sandbox.root() + "/files";
    std::filesystem::create_directories(folder);
    remember_folder(folder);
    server.page("/payload", "downloaded");
    server.page("/chat", page(substitute(substitute(R"JS(
      I.invoke('atelier_download', { request: JSON.stringify({ dir: FOLDER, url: ORIGIN + '/payload', name: 'got' }) })
        .then((r) => report('download', JSON.parse(r)), (e) => report('download', String(e)))
    )JS",
                                                    "FOLDER", json(folder).dump()),
                                         "ORIGIN", json(kOrigin).dump())));
    std::map<std::string, std::string> all;
    for (const char* name : {"XDG_CURRENT_DESKTOP", "GSETTINGS_BACKEND", "http_proxy", "HTTP_PROXY", "https_proxy",
                             "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      all[name] = "\x01unset";
    for (const auto& [name, value] : env(a, b)) all[name] = value;
    Program program(OV_E2E_PROGRAM, sandbox, all);
    const auto download = server.report("download");
    ASSERT_TRUE(download) << program.stderr_text();
    EXPECT_EQ((*download)["ok"], true) << download->dump();
    EXPECT_EQ(read_file(folder + "/got.html"), "downloaded");
    const std::string through = (taken == 'a' ? a : b).log();
    EXPECT_NE(through.find("GET " + kOrigin + "/chat\n"), std::string::npos) << through;
    EXPECT_NE(through.find("GET " + kOrigin + "/payload\n"), std::string::npos) << through;
    EXPECT_EQ((taken == 'a' ? b : a).log(), "");
  }
};

// GNOME's settings (read from a keyfile) name A; the environment names B
// and is not read in a GNOME session.
TEST_F(EndToEndProxy, UnderGnomeSettingsThePageAndItsDownloadTakeTheirProxy) {
  expect_one_way(
      [&](const LoggingProxy& a, const LoggingProxy& b) {
        const std::string config = sandbox.root() + "/config";
        std::filesystem::create_directories(config + "/glib-2.0/settings");
        std::ofstream(config + "/glib-2.0/settings/keyfile")
            << "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n[system/proxy/http]\nhost='127.0.0.1'\nport="
            << a.port() << "\n";
        return std::map<std::string, std::string>{{"XDG_CURRENT_DESKTOP", "GNOME"},
                                                  {"GSETTINGS_BACKEND", "keyfile"},
                                                  {"XDG_CONFIG_HOME", config},
                                                  {"http_proxy", b.url()},
                                                  {"HTTP_PROXY", b.url()}};
      },
      'a');
}

// Outside GNOME the environment decides, http_proxy before HTTP_PROXY.
TEST_F(EndToEndProxy, UnderTheEnvironmentThePageAndItsDownloadTakeTheSameProxy) {
  expect_one_way(
      [](const LoggingProxy& a, const LoggingProxy& b) {
        return std::map<std::string, std::string>{{"HTTP_PROXY", a.url()}, {"http_proxy", b.url()}};
      },
      'b');
}

// Kills (SIGKILL) the web processes that the program started, as the
// out-of-memory killer would; answers how many there were.
std::size_t kill_web_processes(pid_t program) {
  std::size_t killed = 0;
  for (pid_t pid : descendants(program)) {
    const std::string command = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string program_path = command.substr(0, command.find('\0'));
    if (std::filesystem::path(program_path).filename() == "WebKitWebProcess" && kill(pid, SIGKILL) == 0) ++killed;
  }
  return killed;
}

std::size_t thread_count(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("\nThreads:");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + 9));
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Each page of the site opens 200 handles, then makes a call and reports
// its answer under a name of its own beginning with "up".
std::string handles_then_call_page(const std::string& folder) {
  return page(substitute(R"JS(
    ;(async () => {
      for (let i = 0; i < 200; i++) await I.invoke('plugin:fs|open', { path: FOLDER + '/one.txt' })
      report('up' + Date.now() + Math.random(), await settle(__OV__.path.normalize('/a/./b')))
    })()
  )JS",
                         "FOLDER", json(folder).dump()));
}

// The web process dies under the page (as under the out-of-memory killer),
// a few seconds apart: each time the window loads the site page again and
// its calls answer; the dead page's handles are closed, and the program's
// descriptors and threads come back to their level.
TEST_F(EndToEnd, ARendererThatDiesBringsTheSitePageBackEachTime) {
  const std::string folder = sandbox.root() + "/files";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/one.txt") << "1";
  remember_folder(folder);
  server.page("/chat", handles_then_call_page(folder));
  Program program(OV_E2E_PROGRAM, sandbox);
  ASSERT_EQ(server.reports_with_prefix("up", 1).size(), 1u) << program.stderr_text();
  std::this_thread::sleep_for(1s);
  const std::size_t fds = open_descriptors(program.pid());
  const std::size_t threads = thread_count(program.pid());
  ASSERT_GT(fds, 0u);
  for (std::size_t round = 1; round <= 3; ++round) {
    ASSERT_GE(kill_web_processes(program.pid()), 1u) << "round " << round;
    auto names = server.reports_with_prefix("up", round + 1, 30s);
    ASSERT_EQ(names.size(), round + 1) << "round " << round << "\n" << program.stderr_text();
    for (const auto& name : names) EXPECT_EQ(*server.report(name), json::parse(R"({"ok":"/a/b"})")) << name;
    std::this_thread::sleep_for(3s);
  }
  ASSERT_FALSE(program.wait_exit(0s)) << program.stderr_text();
  // One page's handles alone are 200.
  EXPECT_LE(settled([&] { return open_descriptors(program.pid()); }, fds + 50), fds + 50);
  EXPECT_LE(settled([&] { return thread_count(program.pid()); }, threads + 4), threads + 4);
  EXPECT_EQ(count_of(program.stderr_text(), "the page's renderer stopped (crashed); reloading\n"), 3u)
      << program.stderr_text();
}

// The environment of a program that runs in `language` ("de_DE"). The
// locale comes from the system's own (locales-all): the web process in the
// engine's sandbox sees the system's files, not a folder of the test's.
std::map<std::string, std::string> language_environment(const std::string& language) {
  const std::string locale = language + ".UTF-8";
  EXPECT_NE(std::setlocale(LC_ALL, (locale).c_str()), nullptr) << "the system has no locale " << locale;
  std::setlocale(LC_ALL, "C");
  return {{"LANG", locale},          {"LANGUAGE", "\x01unset"},    {"LC_ALL", "\x01unset"},
          {"LC_CTYPE", "\x01unset"}, {"LC_MESSAGES", "\x01unset"}, {"LOCPATH", "\x01unset"}};
}

constexpr std::uint32_t kCream = 0xfdf6ec, kAccent = 0xf07000, kText = 0x2b2118;

// The program's page as drawn: its accent (symbol and button) and its text
// (the message); nullopt when it does not show within 30 s.
struct OwnPage {
  ColourBox accent, text;
};
std::optional<OwnPage> own_page_shown(const Program& program) {
  constexpr std::uint32_t kColours[] = {kCream, kAccent, kText};
  for (int i = 0; i < 300; ++i) {
    auto seen = window_colours(program, kColours);
    if (seen && (*seen)[0].pixels > 100000 && (*seen)[1].pixels > 1000 && (*seen)[2].pixels > 50) {
      std::this_thread::sleep_for(500ms);  // fully drawn
      seen = window_colours(program, kColours);
      if (seen) return OwnPage{(*seen)[1], (*seen)[2]};
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// The web process dies four times within a minute: the fourth time the
// window shows the program's own page, in the user's language (its message
// is as wide as in German, not as in English or in French: a measure that
// holds whatever the font smoothing), with a Reload button, and F5 too,
// that bring the site page back. It is never a loop: once shown, the page
// stays until the user asks.
TEST_F(EndToEnd, ARendererThatKeepsDyingGetsTheProgramsPageInTheUsersLanguageWithAWayBack) {
  // How wide the message is in English and in French, from the same page
  // reached by the site's own navigation.
  std::map<std::string, int> widths;
  server.page("/chat", page("location.href = 'orvane://localhost/stopped.html'"));
  for (const std::string language : {"en_US", "fr_FR"}) {
    Program reference(OV_E2E_PROGRAM, sandbox, language_environment(language));
    auto shown = own_page_shown(reference);
    ASSERT_TRUE(shown) << language << ": " << reference.stderr_text();
    widths[language] = shown->text.width;
  }

  const std::string folder = sandbox.root() + "/files";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/one.txt") << "1";
  remember_folder(folder);
  server.page("/chat", handles_then_call_page(folder));
  Program program(OV_E2E_PROGRAM, sandbox, language_environment("de_DE"));
  ASSERT_EQ(server.reports_with_prefix("up", 1).size(), 1u) << program.stderr_text();
  std::this_thread::sleep_for(1s);
  const std::size_t fds = open_descriptors(program.pid());
  const std::size_t threads = thread_count(program.pid());
  for (std::size_t round = 1; round <= 3; ++round) {
    ASSERT_GE(kill_web_processes(program.pid()), 1u) << "round " << round;
    ASSERT_EQ(server.reports_with_prefix("up", round + 1, 30s).size(), round + 1) << "round " << round << "\n"
                                                                                  << program.stderr_text();
  }
  ASSERT_GE(kill_web_processes(program.pid()), 1u);
  auto shown = own_page_shown(program);
  ASSERT_TRUE(shown) << program.stderr_text();
  for (const auto& [language, width] : widths)
    EXPECT_GT(std::abs(shown->text.width - width), 20) << language << ": " << shown->text.width << " against " << width;
  EXPECT_NE(count_of(program.stderr_text(), "the page's renderer stopped (crashed); it stopped too often"), 0u)
      << program.stderr_text();
  // It stays: no reload comes by itself.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(server.reports_with_prefix("up", 5, 0s).size(), 4u);

  // F5 brings the site page back.
  ASSERT_TRUE(press(program, "F5"));
  ASSERT_EQ(server.reports_with_prefix("up", 5, 30s).size(), 5u) << program.stderr_text();

  // Still within the minute: the next death shows the page again at once,
  // and its button brings the site page back. The button is the accent
  // below the symbol, 40 pixels high.
  ASSERT_GE(kill_web_processes(program.pid()), 1u);
  shown = own_page_shown(program);
  ASSERT_TRUE(shown) << program.stderr_text();
  ASSERT_TRUE(click(program, shown->accent.x + shown->accent.width / 2, shown->accent.y + shown->accent.height - 20));
  ASSERT_EQ(server.reports_with_prefix("up", 6, 30s).size(), 6u) << program.stderr_text();

  ASSERT_FALSE(program.wait_exit(0s)) << program.stderr_text();
  EXPECT_LE(settled([&] { return open_descriptors(program.pid()); }, fds + 50), fds + 50);
  EXPECT_LE(settled([&] { return thread_count(program.pid()); }, threads + 4), threads + 4);
}

}  // namespace
}  // namespace orvane::e2e
