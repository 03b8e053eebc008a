// A file system for the tests that stands for a network share whose server
// is gone: every lookup of a name waits at a gate for as long as the gate
// is shut. It starts shut. The test drives it through standard input: "1"
// opens the gate (the waiting lookups go on), "0" shuts it again, and the
// end of the input opens it for good. Once through the gate, every name is
// missing but one, "file.txt": an empty regular file that opens at once
// and whose flush, which the kernel sends on each close() and waits for,
// waits at the gate too. The root folder is always there and never waits.
//
// Usage: ov_blocking_fs <mount point> [--hard]. Writes "mounted" on
// standard output once mounted, then "lookup <name>" each time a lookup
// starts waiting and "flush file.txt" each time a flush does. A waiting
// call whose caller is killed ends with EINTR; with --hard it waits on for
// the gate, as on a hard network mount, and its caller stays held by the
// kernel until then.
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

// Waits at the gate while it is shut, writing "<what> <name>" when the
// wait begins; false when the kernel called the request off.
bool pass_gate(fuse_req_t req, const char* what, const char* name) {
  Waiting waiting;
  if (!hard) fuse_req_interrupt_func(req, call_off, &waiting);
  {
    std::unique_lock guard(gate_lock);
    if (!gate_open && !waiting.called_off) {
      std::printf("%s %s\n", what, name);
      std::fflush(stdout);
      gate_moved.wait(guard, [&] { return gate_open || waiting.called_off; });
    }
  }
  if (!hard) fuse_req_interrupt_func(req, nullptr, nullptr);
  return !waiting.called_off;
}

constexpr std::string_view kFileName = "file.txt";
constexpr fuse_ino_t kFileIno = FUSE_ROOT_ID + 1;

struct stat attributes(fuse_ino_t ino) {
  struct stat st {};
  st.st_ino = ino;
  if (ino == kFileIno) {
    st.st_mode = S_IFREG | 0666;
    st.st_nlink = 1;
  } else {
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
  }
  return st;
}

void lookup(fuse_req_t req, fuse_ino_t, const char* name) {
  if (!pass_gate(req, "lookup", name)) {
    fuse_reply_err(req, EINTR);
  } else if (name == kFileName) {
    fuse_entry_param entry{};
    entry.ino = kFileIno;
    entry.attr = attributes(kFileIno);
    fuse_reply_entry(req, &entry);
  } else {
    fuse_reply_err(req, ENOENT);
  }
}

void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  if (ino != FUSE_ROOT_ID && ino != kFileIno) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st = attributes(ino);
  fuse_reply_attr(req, &st, 0);
}

void open_file(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) { fuse_reply_open(req, fi); }

void flush_file(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  fuse_reply_err(req, pass_gate(req, "flush", kFileName.data()) ? 0 : EINTR);
}

void release_file(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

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
  ops.open = open_file;
  ops.flush = flush_file;
  ops.release = release_file;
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
