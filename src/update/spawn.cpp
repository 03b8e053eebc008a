// Each program is run to its end through base's runner, with no deadline:
// pkexec and sudo wait for the user's password as long as it takes.
#include "spawn.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include "child.hpp"
#include "start.hpp"
#include "unique_fd.hpp"

namespace orvane::update {
namespace {

using Fd = base::UniqueFd;

// Starts argv[0], looked up on PATH, with the descriptor map `fds`; its
// output streams are captured unless `capture_output` is false.
std::expected<base::Child, int> spawn(const std::vector<std::string>& argv, std::vector<int> fds, bool capture_output) {
  base::StartSpec spec;
  spec.argv = argv;
  spec.search_path = true;
  spec.fds = std::move(fds);
  base::ChildOptions options;
  options.capture_output = capture_output;
  return base::Child::start(std::move(spec), std::move(options));
}

// Waits for the child to end; `output` gets its standard output.
std::expected<ChildResult, int> finish(base::Child& child, std::string* output = nullptr) {
  auto ended = child.wait();
  if (!ended) return std::unexpected(ended.error());
  if (output) *output = std::move(ended->out);
  return ChildResult{ended->exit_code == 0, {}};
}

}  // namespace

std::expected<ChildResult, int> run_inherited(const std::vector<std::string>& argv) {
  auto child = spawn(argv, base::inherited_standard_streams(), false);
  if (!child) return std::unexpected(child.error());
  return finish(*child);
}

std::expected<ChildResult, int> run_captured(const std::vector<std::string>& argv) {
  auto null_in = base::open_null(O_RDONLY);
  if (!null_in) return std::unexpected(null_in.error());
  auto child = spawn(argv, {null_in->get()}, true);
  if (!child) return std::unexpected(child.error());
  std::string output;
  auto result = finish(*child, &output);
  if (result) result->output = std::move(output);
  return result;
}

std::expected<ChildResult, int> run_with_input(const std::vector<std::string>& argv, const std::string& input) {
  // A socket rather than a pipe for standard input, so that a child that
  // stops reading early cannot kill us with SIGPIPE (MSG_NOSIGNAL).
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return std::unexpected(errno);
  Fd in_parent(sv[0]), in_child(sv[1]);
  auto child = spawn(argv, {in_child.get()}, true);
  if (!child) return std::unexpected(child.error());
  in_child.reset();
  int write_error = 0;
  std::size_t sent = 0;
  while (sent < input.size()) {
    const ssize_t n = ::send(in_parent.get(), input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_error = errno;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  in_parent.reset();
  auto result = finish(*child);
  if (write_error != 0) return std::unexpected(write_error);
  return result;
}

}  // namespace orvane::update
