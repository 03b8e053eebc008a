// Takes every descriptor the process may still open, to play through a
// program that has none left.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace ov_test {

// Under a soft limit lowered near the descriptors in use, takes every
// descriptor left but `left` of them; gives them back at the end.
class Starved {
 public:
  explicit Starved(int left = 0) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(e.path().filename().string()));
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest) + 16 + static_cast<rlim_t>(left);
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0 || errno == EINTR;)
      if (fd >= 0) taken_.push_back(fd);
    for (; left > 0 && !taken_.empty(); --left) {
      close(taken_.back());
      taken_.pop_back();
    }
  }
  ~Starved() {
    for (int fd : taken_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  Starved(const Starved&) = delete;
  Starved& operator=(const Starved&) = delete;
  // True when no descriptor is left.
  bool starved() const { return fcntl(0, F_DUPFD_CLOEXEC, 0) < 0 && errno == EMFILE; }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

}  // namespace ov_test
