#include "spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "start.hpp"
#include "unique_fd.hpp"

namespace orvane::update {
namespace {

using Fd = base::UniqueFd;

// Starts argv[0], looked up on PATH, with the descriptor map `fds`.
std::expected<pid_t, int> spawn(const std::vector<std::string>& argv, std::vector<int> fds) {
  base::StartSpec spec;
  spec.argv = argv;
  spec.search_path = true;
  spec.fds = std::move(fds);
  return base::start_program(spec);
}

std::expected<bool, int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads both descriptors until they are closed; keeps what the first sent.
void drain(int keep_fd, int other_fd, std::string* kept) {
  pollfd fds[2] = {{keep_fd, POLLIN, 0}, {other_fd, POLLIN, 0}};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (i == 0 && kept != nullptr) kept->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

std::expected<ChildResult, int> run_inherited(const std::vector<std::string>& argv) {
  auto pid = spawn(argv, base::inherited_standard_streams());
  if (!pid) return std::unexpected(pid.error());
  auto ok = wait_for(*pid);
  if (!ok) return std::unexpected(ok.error());
  return ChildResult{*ok, {}};
}

std::expected<ChildResult, int> run_captured(const std::vector<std::string>& argv) {
  auto out = base::open_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = base::open_pipe();
  if (!err) return std::unexpected(err.error());
  auto null_in = base::open_null(O_RDONLY);
  if (!null_in) return std::unexpected(null_in.error());
  auto pid = spawn(argv, {null_in->get(), out->write.get(), err->write.get()});
  if (!pid) return std::unexpected(pid.error());
  out->write.reset();
  err->write.reset();
  ChildResult result;
  drain(out->read.get(), err->read.get(), &result.output);
  auto ok = wait_for(*pid);
  if (!ok) return std::unexpected(ok.error());
  result.success = *ok;
  return result;
}

std::expected<ChildResult, int> run_with_input(const std::vector<std::string>& argv, const std::string& input) {
  // A socket rather than a pipe for standard input, so that a child that
  // stops reading early cannot kill us with SIGPIPE (MSG_NOSIGNAL).
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return std::unexpected(errno);
  Fd in_parent(sv[0]), in_child(sv[1]);
  auto out = base::open_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = base::open_pipe();
  if (!err) return std::unexpected(err.error());
  auto pid = spawn(argv, {in_child.get(), out->write.get(), err->write.get()});
  if (!pid) return std::unexpected(pid.error());
  in_child.reset();
  out->write.reset();
  err->write.reset();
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
  drain(out->read.get(), err->read.get(), nullptr);
  auto ok = wait_for(*pid);
  if (write_error != 0) return std::unexpected(write_error);
  if (!ok) return std::unexpected(ok.error());
  return ChildResult{*ok, {}};
}

}  // namespace orvane::update
