// A file system for the tests that stands for a network share whose server
// is gone: every lookup of a name waits at a gate for as long as the gate
// is shut. It starts shut. The test drives it through standard input: "1"
// opens the gate (the waiting lookups go on), "0" shuts it again, and the
// end of the input opens it for good. Once through the gate, every name is
// missing; the root folder is always there and never waits.
//
// Usage: ov_blocking_fs <mount point> [--hard]. Writes "mounted" on
// standard output once mounted, then "lookup <name>" each time a lookup
// starts waiting. A waiting lookup whose caller is killed ends with EINTR;
// with --hard it waits on for the gate, as on a hard network mount, and
// its caller stays held by the kernel until then.
#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

std::mutex gate_lock;
std::condition_variable gate_moved;
bool gate_open = false;
bool hard = false;

// A lookup that waits, and whether the kernel called it off: as on a
// network share, a lookup that waits ends when the process that made it
// is killed, so that it can end.
struct Waiting {
  bool called_off = false;
};

void call_off(fuse_req_t, void* data) {
  std::lock_guard guard(gate_lock);
  static_cast<Waiting*>(data)->called_off = true;
  gate_moved.notify_all();
}

void lookup(fuse_req_t req, fuse_ino_t, const char* name) {
  Waiting waiting;
  if (!hard) fuse_req_interrupt_func(req, call_off, &waiting);
  {
    std::unique_lock guard(gate_lock);
    if (!gate_open && !waiting.called_off) {
      std::printf("lookup %s\n", name);
      std::fflush(stdout);
      gate_moved.wait(guard, [&] { return gate_open || waiting.called_off; });
    }
  }
  if (!hard) fuse_req_interrupt_func(req, nullptr, nullptr);
  fuse_reply_err(req, waiting.called_off ? EINTR : ENOENT);
}

void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  if (ino != FUSE_ROOT_ID) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st {};
  st.st_ino = FUSE_ROOT_ID;
  st.st_mode = S_IFDIR | 0755;
  st.st_nlink = 2;
  fuse_reply_attr(req, &st, 0);
}

// Nothing can be made here.
void mkdir(fuse_req_t req, fuse_ino_t, const char*, mode_t) { fuse_reply_err(req, EROFS); }

void set_gate(bool open) {
  std::lock_guard guard(gate_lock);
  gate_open = open;
  gate_moved.notify_all();
}

void read_commands() {
  char c = 0;
  while (read(STDIN_FILENO, &c, 1) == 1) {
    if (c == '1' || c == '0') set_gate(c == '1');
  }
  set_gate(true);
}

}  // namespace

int main(int argc, char** argv) {
  hard = argc == 3 && std::string_view(argv[2]) == "--hard";
  if (argc != 2 && !hard) {
    std::fprintf(stderr, "usage: %s <mount point> [--hard]\n", argv[0]);
    return 2;
  }
  fuse_lowlevel_ops ops{};
  ops.lookup = lookup;
  ops.getattr = getattr;
  ops.mkdir = mkdir;
  char name[] = "ov_blocking_fs";
  char* args_v[] = {name, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, args_v);
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (!session) return 1;
  if (fuse_set_signal_handlers(session) != 0 || fuse_session_mount(session, argv[1]) != 0) {
    fuse_session_destroy(session);
    return 1;
  }
  std::printf("mounted\n");
  std::fflush(stdout);
  std::thread(read_commands).detach();
  fuse_loop_config config{};
  config.max_idle_threads = 16;
  int status = fuse_session_loop_mt(session, &config);
  fuse_session_unmount(session);
  fuse_remove_signal_handlers(session);
  fuse_session_destroy(session);
  // Ended without destructors: the thread that reads the commands may
  // still be using the gate.
  std::fflush(stdout);
  std::_Exit(status == 0 ? 0 : 1);
}
