// Who may call and who may reach the desktop, on the real window: only the
// site's own top page calls commands with the key of its own page load;
// pages elsewhere, frames of any origin and later pages get nothing, and
// only the user's own navigations in the page start the desktop's opener.
// The same server answers as the site (127.0.0.1) and as two other
// origins (localhost and orvane.localhost on the same port), which the
// window never shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "eventually.hpp"
#include "page_prelude.hpp"
#include "program.hpp"
#include "screen.hpp"
#include "site_server.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kPort = std::to_string(OV_E2E_PORT);
const std::string kOrigin = "http://127.0.0.1:" + kPort;
const std::string kOther = "http://localhost:" + kPort;
const std::string kAppHost = "http://orvane.localhost:" + kPort;

// Helpers of these test pages beyond the shared ones: the run's key as
// the library sends it, and a call on the scheme with a key of the page's
// choosing.
const std::string kPrelude = std::string(kPagePrelude) + R"JS(
const realFetch = window.fetch
let key
window.fetch = (url, init) => {
  if (String(url).startsWith('ipc:')) key = new Headers(init.headers).get('Ov-Invoke-Key')
  return realFetch(url, init)
}
const raw = (cmd, body, withKey, extra) => new Promise((resolve) => {
  realFetch('ipc://localhost/' + encodeURIComponent(cmd), { method: 'POST', body: JSON.stringify(body),
    headers: Object.assign({ 'Content-Type': 'application/json', 'Ov-Callback': '1', 'Ov-Error': '2',
                             'Ov-Invoke-Key': withKey }, extra || {}) })
    .then(async (r) => resolve({ kind: r.headers.get('Ov-Response'), body: await r.text() }),
          (e) => resolve({ failed: String(e) }))
  setTimeout(() => resolve('unanswered'), 1500)
})
const fromFrames = (count) => new Promise((resolve) => {
  const got = {}
  window.addEventListener('message', (e) => {
    if (e.data && e.data.frame) got[e.data.frame] = e.data.r
    if (Object.keys(got).length === count) resolve(got)
  })
})
)JS";

std::string page(const std::string& script) {
  return "<!doctype html><html><head><meta charset=utf-8></head><body><script>" + std::string(kPrelude) + script +
         "</script></body></html>";
}

std::string with(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) text = substitute(std::move(text), name, value);
  return text;
}

class Callers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/keep.txt") << "keep";
    remember_folders(sandbox.data_home(), {folder});
  }

  SiteServer server{OV_E2E_PORT};
  Sandbox sandbox;
  const std::string folder = sandbox.root() + "/files";
};

// A page of another origin, even on the program's own host name, gets
// neither the library nor a key; and the key of one page load is worth
// nothing on the next.
TEST_F(Callers, TheKeyAndTheLibraryStayWithTheSitesPageLoad) {
  server.page("/outside", page(R"JS(
    report('outside', { library: typeof window.__OV__, internals: typeof window.__OV_INTERNALS__,
                        handler: typeof window.webkit })
  )JS"));
  server.page("/chat", page(with(R"JS(
    ;(async () => {
      if (!sessionStorage.getItem('old')) {
        await settle(__OV__.path.normalize('/a'))
        sessionStorage.setItem('old', key)
        location.reload()
        return
      }
      const r = {}
      r.own = await settle(__OV__.path.normalize('/a/./b'))
      r.oldKey = await raw('plugin:path|normalize', { path: '/x' }, sessionStorage.getItem('old'))
      r.newKey = await raw('plugin:path|normalize', { path: '/x' }, key)
      await report('keys', r)
      location.href = OUTSIDE
      setTimeout(() => report('stayed', location.href), 1500)
    })()
  )JS",
                                 {{"OUTSIDE", json(kAppHost + "/outside").dump()}})));
  Program program(OV_E2E_PROGRAM, sandbox);
  auto keys = server.report("keys");
  ASSERT_TRUE(keys) << program.stderr_text();
  EXPECT_EQ((*keys)["own"], json({{"ok", "/a/b"}}));
  EXPECT_EQ((*keys)["oldKey"], "unanswered") << "a key of the page before still calls";
  EXPECT_EQ((*keys)["newKey"], json({{"kind", "ok"}, {"body", "\"/x\""}}));
  if (auto outside = server.report("outside", 3s)) {
    EXPECT_EQ(*outside, json({{"library", "undefined"}, {"internals", "undefined"}, {"handler", "undefined"}}));
  }
  EXPECT_EQ(server.report("stayed"), json(kOrigin + "/chat"));
  EXPECT_EQ(sandbox.opened(), std::vector<std::string>{}) << "no click, so nothing leaves for the desktop";
}

// The frame script: handed the site page's key and the folder, it posts
// calls in the library's own message form by every way a frame has, then
// tells the page what it saw.
const char* kFrameAttack = R"JS(
window.addEventListener('message', (e) => {
  const { key, folder, name } = e.data
  const message = (cmd, payload, id) => JSON.stringify({ cmd, callback: id, error: id + 1, payload, options: {},
                                                         __OV_INVOKE_KEY__: key })
  const r = { handler: typeof window.webkit, ipc: typeof window.ipc }
  try {
    window.webkit.messageHandlers.ipc.postMessage(message('plugin:fs|mkdir', { path: folder + '/by-' + name }, 11))
  } catch (x) { r.direct = 'none' }
  try {
    parent.dispatchEvent(new CustomEvent('__OV_IPC__',
      { detail: message('plugin:fs|remove', { path: folder + '/keep.txt' }, 13) }))
  } catch (x) { r.event = 'refused' }
  parent.postMessage({ frame: name, r }, '*')
})
)JS";

// Frames are sandboxed ones (an opaque origin), of the site's own pages
// or written by it; a frame of another origin is not let into the window
// at all.
TEST_F(Callers, FramesRunNothingWhateverKeyTheyCarry) {
  server.page("/frame", "<!doctype html><script>" + std::string(kFrameAttack) + "</script>");
  server.page("/chat", page(with(R"JS(
    ;(async () => {
      await settle(__OV__.path.normalize('/a'))
      const frames = fromFrames(2)
      const written = document.createElement('iframe')
      written.sandbox = 'allow-scripts'
      written.srcdoc = '<script>' + ATTACK + '<\/script>'
      const served = document.createElement('iframe')
      served.sandbox = 'allow-scripts'
      served.src = '/frame'
      for (const [frame, name] of [[written, 'written'], [served, 'served']]) {
        frame.onload = () => frame.contentWindow.postMessage({ key, folder: FOLDER, name }, '*')
        document.body.append(frame)
      }
      const other = document.createElement('iframe')
      other.src = APPHOST + '/frame'
      other.onload = () => other.contentWindow.postMessage({ key, folder: FOLDER, name: 'other' }, '*')
      document.body.append(other)
      const r = await frames
      // The site's own top frame on the message transport, after them.
      r.site = await settle(new Promise((resolve, reject) => {
        const callback = I.transformCallback(resolve, true)
        const error = I.transformCallback(reject, true)
        window.ipc.postMessage(JSON.stringify({ cmd: 'plugin:fs|mkdir', callback, error,
          payload: { path: FOLDER + '/by-site' }, options: {}, __OV_INVOKE_KEY__: key }))
      }))
      report('frames', r)
    })()
  )JS",
                                 {{"ATTACK", json(kFrameAttack).dump()},
                                  {"APPHOST", json(kAppHost).dump()},
                                  {"FOLDER", json(folder).dump()}})));
  Program program(OV_E2E_PROGRAM, sandbox);
  auto r = server.report("frames");
  ASSERT_TRUE(r) << program.stderr_text();
  EXPECT_EQ((*r)["site"], json({{"ok", nullptr}})) << r->dump();
  for (const char* frame : {"written", "served"}) {
    EXPECT_EQ((*r)[frame]["handler"], "undefined") << frame;
    EXPECT_EQ((*r)[frame]["direct"], "none") << frame;
    EXPECT_EQ((*r)[frame]["event"], "refused") << frame;
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(std::filesystem::exists(folder + "/by-site"));
  for (const char* frame : {"written", "served", "other"})
    EXPECT_FALSE(std::filesystem::exists(folder + "/by-" + std::string(frame))) << frame;
  EXPECT_EQ(read_file(folder + "/keep.txt"), "keep");
  for (const Request& request : server.requests())
    EXPECT_NE(request.headers.count("host") ? request.headers.at("host") : "", "orvane.localhost:" + kPort);
}

// A reply parked for the site's own message is collected by that call
// alone: not by guessing ids, and not by a frame given its id and the key.
TEST_F(Callers, AParkedReplyGoesOnlyToItsPageAndCall) {
  std::string big;
  for (int i = 0; i < 3000; ++i) big.push_back(static_cast<char>(i % 253));
  std::ofstream(folder + "/big.bin", std::ios::binary) << big;
  const std::string taker = R"JS(
    window.addEventListener('message', (e) => {
      const { key, id } = e.data
      const fetchCommand = 'plugin:__OV_SHELL_MARK__|fetch'
      const r = {}
      try {
        window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: fetchCommand, callback: 21, error: 22,
          payload: null, options: { headers: { 'Ov-Channel-Id': id } }, __OV_INVOKE_KEY__: key }))
        r.message = 'sent'
      } catch (x) { r.message = 'none' }
      fetch('ipc://localhost/' + encodeURIComponent(fetchCommand), { method: 'POST', body: 'null',
        headers: { 'Content-Type': 'application/json', 'Ov-Callback': '1', 'Ov-Error': '2', 'Ov-Invoke-Key': key,
                   'Ov-Channel-Id': id } })
        .then(async (res) => { r.scheme = [res.headers.get('Ov-Response'), await res.text()] },
              () => { r.scheme = 'failed' })
        .then(() => parent.postMessage({ frame: 'taker', r }, '*'))
    })
  )JS";
  server.page("/chat", page(with(R"JS(
    ;(async () => {
      await settle(__OV__.path.normalize('/a'))
      // The collector's fetch is held until the others have tried.
      let heldId, release
      const libraryFetch = window.fetch
      window.fetch = (url, init) => {
        const id = new Headers(init && init.headers).get('Ov-Channel-Id')
        if (id === null || heldId !== undefined) return libraryFetch(url, init)
        heldId = id
        return new Promise((resolve) => { release = () => resolve(libraryFetch(url, init)) })
      }
      const parked = settle(new Promise((resolve, reject) => {
        const callback = I.transformCallback(resolve, true)
        const error = I.transformCallback(reject, true)
        window.ipc.postMessage(JSON.stringify({ cmd: 'plugin:fs|read_file', callback, error,
          payload: { path: FOLDER + '/big.bin' }, __OV_INVOKE_KEY__: key }))
      }))
      while (heldId === undefined) await new Promise((r) => setTimeout(r, 20))
      const r = {}
      const frames = fromFrames(1)
      const frame = document.createElement('iframe')
      frame.sandbox = 'allow-scripts'
      frame.srcdoc = '<script>' + TAKER + '<\/script>'
      frame.onload = () => frame.contentWindow.postMessage({ key, id: heldId }, '*')
      document.body.append(frame)
      r.frame = (await frames).taker
      r.guesses = []
      for (let i = 0; i < 16; i++) {
        const got = await raw('plugin:__OV_SHELL_MARK__|fetch', null, key, { 'Ov-Channel-Id': String(i) })
        r.guesses.push(got.kind === 'error' ? JSON.parse(got.body) : got)
      }
      release()
      const own = await parked
      r.own = own.ok ? own.ok.buffer.length : own
      r.again = await raw('plugin:__OV_SHELL_MARK__|fetch', null, key, { 'Ov-Channel-Id': heldId })
      report('parked', r)
    })()
  )JS",
                                 {{"TAKER", json(taker).dump()}, {"FOLDER", json(folder).dump()}})));
  Program program(OV_E2E_PROGRAM, sandbox);
  auto r = server.report("parked");
  ASSERT_TRUE(r) << program.stderr_text();
  EXPECT_EQ((*r)["frame"], json({{"message", "none"}, {"scheme", {nullptr, "Origin header is not a valid URL"}}}));
  EXPECT_EQ((*r)["guesses"], json(std::vector<std::string>(16, "data not found"))) << r->dump();
  EXPECT_EQ((*r)["own"], 3000) << "the frame took the reply: " << r->dump();
  EXPECT_EQ((*r)["again"], json({{"kind", "error"}, {"body", "\"data not found\""}}));
}

// Frames navigating to other schemes and origins, with no click, start
// nothing; the user's click on a link to another site in the page itself
// still opens the desktop's browser.
TEST_F(Callers, OnlyTheUsersOwnNavigationsReachTheDesktop) {
  server.page("/embed", "embedded");
  server.page("/chat", page(with(R"JS(
    const targets = ['smb://host/share/x.desktop', 'sftp://host/x', 'foo-custom:run', 'data:text/html,x',
                     OTHER + '/elsewhere', 'https://example.org/framed', 'mailto:someone@example.org']
    const script = 'const t = ' + JSON.stringify(targets) + ';' +
      'let i = 0; const next = () => { if (i < t.length) { location.href = t[i++]; setTimeout(next, 100) }' +
      ' else parent.postMessage({ frame: "navigator", r: true }, "*") }; next()'
    const navigator = document.createElement('iframe')
    navigator.sandbox = 'allow-scripts'
    navigator.srcdoc = '<script>' + script + '<\/script>'
    document.body.append(navigator)
    const embed = document.createElement('iframe')
    embed.src = OTHER + '/embed'
    document.body.append(embed)
    const link = document.createElement('a')
    link.href = 'https://example.org/clicked'
    link.textContent = 'out'
    link.style.cssText = 'position:fixed;inset:0;display:block;width:100%;height:100%;z-index:1'
    document.body.append(link)
    fromFrames(1).then(() => setTimeout(() => report('ready', true), 500))
  )JS",
                                 {{"OTHER", json(kOther).dump()}})));
  Program program(OV_E2E_PROGRAM, sandbox);
  ASSERT_TRUE(server.report("ready")) << program.stderr_text();
  std::this_thread::sleep_for(300ms);  // let the window settle before clicking it
  ASSERT_TRUE(click(program, 600, 600));
  const std::string clicked = "https://example.org/clicked";
  auto opened_it = [&] {
    const auto opened = sandbox.opened();
    return std::ranges::find(opened, clicked) != opened.end();
  };
  ov_test::eventually(opened_it, 10s, 50ms);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sandbox.opened(), std::vector<std::string>{clicked});
  for (const Request& request : server.requests()) {
    EXPECT_NE(request.target, "/elsewhere");
    EXPECT_NE(request.target, "/embed");
  }
}

// A reply on the message transport that comes after its page has gone
// does nothing in the page that followed, even one that put an object of
// its own where the reply looks for the page's callbacks.
TEST_F(Callers, RepliesRunOnlyInTheirOwnPage) {
  server.delay("/slow", 2500ms);
  server.page("/slow", "slow body");
  server.page("/chat",
              page(with(R"JS(
    ;(async () => {
      if (!sessionStorage.getItem('first')) {
        sessionStorage.setItem('first', '1')
        I.invoke('atelier_download', { request: JSON.stringify({ dir: FOLDER, url: ORIGIN + '/slow', name: 'slow.txt' }) })
        setTimeout(() => location.reload(), 500)
        return
      }
      const own = window.__OV_INTERNALS__
      window.__OV_INTERNALS__ = { pageLoad: own.pageLoad, invoke: own.invoke,
                                  runCallback: (id, value) => report('leaked', String(value)) }
      report('second', true)
    })()
  )JS",
                        {{"ORIGIN", json(kOrigin).dump()}, {"FOLDER", json(folder).dump()}})),
              {{"Content-Security-Policy", "default-src 'self' 'unsafe-inline'; connect-src 'self'"}});
  Program program(OV_E2E_PROGRAM, sandbox);
  ASSERT_TRUE(server.report("second")) << program.stderr_text();
  ov_test::eventually([&] { return std::filesystem::exists(folder + "/slow.txt"); }, 10s, 50ms);
  EXPECT_EQ(read_file(folder + "/slow.txt"), "slow body") << "the call did not finish";
  EXPECT_FALSE(server.report("leaked", 2s)) << "a reply of the page before ran in this one";
}

}  // namespace
}  // namespace orvane::e2e
