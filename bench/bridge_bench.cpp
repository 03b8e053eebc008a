// Bytes through the bridge beside the same bytes on the bare view's raw
// scheme, under Xvfb: the small call's fixed cost (read_file and
// write_file of 1, 16 and 64 KiB, and exists), read_file and write_file of
// 1, 16 and 64 MiB, and read_dir of a folder of 100,000 entries, also against a C
// readdir+stat loop. Pairs of launches alternate their order (A B, B A);
// each figure is the median over the pairs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "program.hpp"
#include "site_server.hpp"

using namespace std::chrono;
using nlohmann::json;
using orvane::e2e::Program;
using orvane::e2e::Sandbox;
using orvane::e2e::SiteServer;
using orvane::e2e::substitute;
namespace bench = orvane::bench;

namespace {

// Origin of the local site server; the bare view is pointed at its /chat page.
const std::string kOrigin = "http://127.0.0.1:" + std::to_string(OV_E2E_PORT);

// The program weighed: this build's, or the build that OV_BENCH_PROGRAM
// names (an earlier one, say).
const char* program_under_test() {
  // An unset or empty OV_BENCH_PROGRAM falls back to this build's program.
  const char* other = getenv("OV_BENCH_PROGRAM");
  return other && *other ? other : OV_E2E_PROGRAM;
}
// Each pair is two launches, one per side, so 5 pairs are 10 launches; atoi of a non-number gives
// 0 pairs, and the loop in main then does nothing.
int kPairs = getenv("OV_BENCH_PAIRS") ? atoi(getenv("OV_BENCH_PAIRS")) : 5;
// OV_BENCH_SMALL=1: only the calls of 64 KiB and less, and no listing.
const bool kSmallOnly = getenv("OV_BENCH_SMALL") && *getenv("OV_BENCH_SMALL") == '1';
// Number of empty files in the listing folder, which the page and the C loop both check the
// listing against.
constexpr int kEntries = 100000;

// The page times every operation REPS times and reports the median per
// operation, in ms. Small sizes are warmed up once and timed in batches:
// the page's clock is coarse.
const char* kPage = R"JS(
;(async () => {
  const report = (value) => fetch('/report', { method: 'POST', body: JSON.stringify({ name: 'bridge', value }) })
  const enc = encodeURIComponent
  const ops = FLOOR ? {
    write: (p, d) => fetch('raw://localhost/write?p=' + enc(p), { method: 'POST', body: d }).then((r) => r.text()),
    read: (p) => fetch('raw://localhost/read?p=' + enc(p)).then((r) => r.arrayBuffer()).then((b) => new Uint8Array(b)),
    list: (p) => fetch('raw://localhost/list?p=' + enc(p)).then((r) => r.json()),
    exists: (p) => fetch('raw://localhost/exists?p=' + enc(p)).then((r) => r.json())
  } : {
    write: (p, d) => window.__OV__.fs.writeFile(p, d),
    read: (p) => window.__OV__.fs.readFile(p),
    list: (p) => window.__OV__.fs.readDir(p),
    exists: (p) => window.__OV__.fs.exists(p)
  }
  const timed = async (batch, work, reps = REPS) => {
    if (batch > 1) await work()
    const times = []
    for (let i = 0; i < reps; ++i) {
      const t = performance.now()
      for (let k = 0; k < batch; ++k) await work()
      times.push((performance.now() - t) / batch)
    }
    times.sort((a, b) => a - b)
    return times[times.length >> 1]
  }
  try {
    const out = {}
    // Small calls: warmed up, then the median of 20 batches of 100, the
    // kinds in turn.
    const smalls = {}
    for (const kib of [1, 16, 64]) {
      const small = new Uint8Array(kib << 10).map((_, i) => i & 255)
      const smallPath = FOLDER + '/f' + kib + 'k.bin'
      smalls['write' + kib + 'k'] = () => ops.write(smallPath, small)
      smalls['read' + kib + 'k'] = async () => {
        const back = await ops.read(smallPath)
        if (back.length !== small.length) throw new Error('short read: ' + back.length)
      }
    }
    smalls.exists = async () => {
      if ((await ops.exists(FOLDER + '/f1k.bin')) !== true) throw new Error('the file is not seen')
    }
    for (const name in smalls) for (let i = 0; i < 200; ++i) await smalls[name]()
    const batches = Object.fromEntries(Object.keys(smalls).map((name) => [name, []]))
    for (let i = 0; i < 20; ++i)
      for (const name in smalls) batches[name].push(await timed(100, smalls[name], 1))
    for (const name in smalls) out[name] = batches[name].sort((a, b) => a - b)[10]
    for (const mib of SMALL_ONLY ? [] : [1, 16, 64]) {
      const data = new Uint8Array(mib << 20)
      for (let i = 0; i < data.length; i += 4096) data[i] = i & 255
      const path = FOLDER + '/f' + mib + '.bin'
      const batch = Math.max(1, 16 / mib)
      out['write' + mib] = await timed(batch, () => ops.write(path, data))
      out['read' + mib] = await timed(batch, async () => {
        const back = await ops.read(path)
        if (back.length !== data.length) throw new Error('short read: ' + back.length)
      })
    }
    if (!SMALL_ONLY) out.list = await timed(1, async () => {
      const list = await ops.list(LIST)
      if (list.length !== ENTRIES) throw new Error('listing of ' + list.length)
    })
    report(out)
  } catch (e) {
    report(String(e))
  }
})()
)JS";

// One launch of one side: the bare view when floor is true, else the program. Returns the page's
// report of per-operation medians in ms, or nullopt if the server could not listen or the page did
// not report an object.
std::optional<json> run(bool floor, const std::string& list_folder) {
  SiteServer server(OV_E2E_PORT);
  if (!server.listening()) return std::nullopt;
  // A fresh sandbox per launch, so no side sees files or settings left by the last one.
  Sandbox sandbox;
  const std::string folder = sandbox.root() + "/files";
  std::filesystem::create_directories(folder);
  // Both the written folder and the listing folder are recorded in the sandbox before launch,
  // since the page reads and writes in both.
  orvane::e2e::remember_folders(sandbox.data_home(), {folder, list_folder});
  // Each placeholder word in the page is replaced by text. Paths go through json dump so they
  // become quoted JavaScript strings. REPS of 3 makes each large figure the middle of three
  // timings.
  std::string page = substitute(kPage, "FLOOR", floor ? "true" : "false");
  page = substitute(page, "FOLDER", json(folder).dump());
  page = substitute(page, "LIST", json(list_folder).dump());
  page = substitute(page, "ENTRIES", std::to_string(kEntries));
  page = substitute(page, "REPS", "3");
  page = substitute(page, "SMALL_ONLY", kSmallOnly ? "true" : "false");
  server.page("/chat", "<!doctype html><html><head><meta charset=utf-8></head><body><script>" + page +
                           "</script></body></html>");
  // Set for both sides, so the program and the bare view render the same way.
  std::map<std::string, std::string> env = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  // Only the bare view is told which page to load.
  if (floor) env["OV_BENCH_SITE"] = kOrigin + "/chat";
  auto started = steady_clock::now();
  // The program runs for as long as this object lives, which is until run returns, after the
  // report has arrived.
  Program program(floor ? OV_FLOOR_PROGRAM : program_under_test(), sandbox, env);
  // Waits up to 300 s for the page's report named "bridge"; the wall time printed next includes
  // startup.
  auto r = server.report("bridge", seconds(300));
  std::fprintf(stderr, "bridge bench: %s run in %.1f s\n", floor ? "bare view" : "program",
               duration<double>(steady_clock::now() - started).count());
  // When the page fails it reports its error as a string, which is not an object, so that case is
  // handled like a missing report and the program's stderr is shown.
  if (!r || !r->is_object()) {
    std::fprintf(stderr, "bridge bench: the %s failed: %s\n%s", floor ? "bare view" : "program",
                 r ? r->dump().c_str() : "no report", program.stderr_text().c_str());
    return std::nullopt;
  }
  return r;
}

// readdir + lstat of every entry, ms.
double c_loop_ms(const std::string& folder) {
  auto t = steady_clock::now();
  DIR* dir = opendir(folder.c_str());
  std::size_t n = 0;
  while (dirent* e = readdir(dir)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    struct stat st {};
    fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW);
    // Only regular files are counted, so "." and ".." are excluded and the count can be compared
    // with kEntries.
    n += S_ISREG(st.st_mode);
  }
  closedir(dir);
  double ms = duration<double, std::milli>(steady_clock::now() - t).count();
  // A wrong count is reported but the time is still returned and used.
  if (n != kEntries) std::fprintf(stderr, "bridge bench: the C loop saw %zu files\n", n);
  return ms;
}

}  // namespace

int main() {
  // mkdtemp fills in the X's in place, so tmpl names the folder from here on.
  char tmpl[] = "/tmp/ov-bridge-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string list_folder = std::string(tmpl) + "/list";
  std::filesystem::create_directories(list_folder);
  // 100,000 empty files, created once and shared by every launch and every C loop; a file that
  // fails to open is skipped silently.
  for (int i = 0; i < kEntries; ++i) {
    int fd = open((list_folder + "/entry-" + std::to_string(i) + ".txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  const char* keys[] = {"write1k", "read1k",  "write16k", "read16k", "write64k", "read64k", "exists",
                        "write1",  "write16", "write64",  "read1",   "read16",   "read64",  "list"};
  std::map<std::string, std::vector<double>> ours, base, ratio;
  std::vector<double> loop, loop_ratio;
  int status = 0;
  // The first failed launch stops the pairs, and no figures are printed.
  for (int pair = 0; pair < kPairs && status == 0; ++pair) {
    // got[0] holds the program's report and got[1] the bare view's.
    std::optional<json> got[2];
    // Even pairs start with the bare view, odd ones with the program.
    bench::in_turn(
        pair, [&] { got[1] = run(true, list_folder); }, [&] { got[0] = run(false, list_folder); });
    if (!got[0] || !got[1]) {
      status = 1;
      break;
    }
    for (const char* key : keys) {
      // With OV_BENCH_SMALL the page leaves out the MiB sizes and the listing, so those keys are
      // skipped here.
      if (!got[0]->contains(key)) continue;
      double a = (*got[0])[key].get<double>(), b = (*got[1])[key].get<double>();
      ours[key].push_back(a);
      base[key].push_back(b);
      // Ratios are taken within each pair and then the median of the ratios is used, so the two
      // sides of a pair share the machine's state at that moment.
      ratio[key].push_back(a / b);
    }
    if (kSmallOnly) continue;
    std::vector<double> c;
    // The C loop runs three times after each pair, and the pair's figure is the median of the
    // three.
    for (int i = 0; i < 3; ++i) c.push_back(c_loop_ms(list_folder));
    double c_ms = bench::median(c);
    loop.push_back(c_ms);
    // The program's listing time over the C loop's; for example, 120 ms against 80 ms gives 1.5.
    loop_ratio.push_back((*got[0])["list"].get<double>() / c_ms);
  }
  // The temporary tree is removed before any exit, including after a failed launch.
  std::filesystem::remove_all(tmpl);
  if (status) return status;
  struct Goal {
    const char* key;
    const char* what;
    double goal;
  };
  // A figure is met when the median ratio is at or under its goal. The listing's 0.75 means
  // read_dir must take at most three quarters of the raw scheme's JSON listing.
  for (const Goal& g :
       {Goal{"write1k", "write_file 1 KiB", 1.2}, Goal{"read1k", "read_file 1 KiB", 1.2},
        Goal{"write16k", "write_file 16 KiB", 1.2}, Goal{"read16k", "read_file 16 KiB", 1.2},
        Goal{"write64k", "write_file 64 KiB", 1.2}, Goal{"read64k", "read_file 64 KiB", 1.2},
        Goal{"exists", "exists", 1.1}, Goal{"write1", "write_file 1 MiB", 1.2},
        Goal{"write16", "write_file 16 MiB", 1.2}, Goal{"write64", "write_file 64 MiB", 1.1},
        Goal{"read1", "read_file 1 MiB", 1.2}, Goal{"read16", "read_file 16 MiB", 1.2},
        Goal{"read64", "read_file 64 MiB", 1.1}, Goal{"list", "read_dir 100,000 entries vs raw JSON", 0.75}})
    if (!ours[g.key].empty())
      bench::goal_line(g.what, bench::median(ours[g.key]), bench::median(base[g.key]), "raw", "ms",
                       bench::median(ratio[g.key]), g.goal);
  // Only printed when the listing ran, since loop is empty otherwise.
  if (!kSmallOnly)
    bench::goal_line("read_dir 100,000 entries vs C loop", bench::median(ours["list"]), bench::median(loop), "C loop",
                     "ms", bench::median(loop_ratio), 1.5);
  // Missed goals are printed but do not change the exit status.
  return 0;
}
