/*
 * Drives the program's window on Wayland by talking to the window probe over a Unix stream socket.
 * ask() sends one command line and returns the rest of an answer line that starts with "ok". The
 * three public calls wrap it for the capture, click and key commands. A capture comes back in two
 * parts: the socket answer carries the size, and the probe writes the pixels into the scratch
 * file, which probe_picture then reads. Each call opens and closes its own connection, so calls
 * share no state.
 */
#include "wayland_window.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace orvane::e2e {
namespace {

// Sends one command line to the probe and answers its one-line answer
// without the "ok"; nullopt when the probe cannot be reached or answers
// with an error.
std::optional<std::string> ask(const std::string& socket_path, const std::string& command) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating zero, which the memcpy below copies, so a
  // path that fills the whole array is refused.
  if (socket_path.empty() || socket_path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::string answer;
  const std::string line = command + "\n";
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
    char buffer[256];
    // Reads until a newline has arrived or the peer closes or fails, joining an answer that comes
    // in several pieces.
    for (ssize_t n; answer.find('\n') == std::string::npos && (n = read(fd, buffer, sizeof(buffer))) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (!answer.starts_with("ok")) return std::nullopt;
  answer.erase(0, 2);
  if (const auto end = answer.find('\n'); end != std::string::npos) answer.erase(end);
  return answer;
}

}  // namespace

std::optional<Picture> probe_picture(const std::string& socket, const std::string& scratch) {
  auto size = ask(socket, "capture " + scratch);
  if (!size) return std::nullopt;
  Picture picture;
  // The answer after "ok" is "width height"; the extraction operator skips the space left in front
  // of the numbers.
  std::istringstream(*size) >> picture.width >> picture.height;
  const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
  picture.pixels.resize(count);
  std::ifstream in(scratch, std::ios::binary);
  // The file must hold four bytes for each of width times height pixels; a shorter file fails the
  // read and yields nullopt.
  if (!in.read(reinterpret_cast<char*>(picture.pixels.data()), static_cast<std::streamsize>(count * 4)))
    return std::nullopt;
  // Keeps only the low three bytes of each pixel, as x_window_picture does.
  for (auto& pixel : picture.pixels) pixel &= 0xffffff;
  return picture;
}

bool probe_click(const std::string& socket, int x, int y) {
  return ask(socket, "click " + std::to_string(x) + " " + std::to_string(y)).has_value();
}

bool probe_key(const std::string& socket, const std::string& key) { return ask(socket, "key " + key).has_value(); }

}  // namespace orvane::e2e
