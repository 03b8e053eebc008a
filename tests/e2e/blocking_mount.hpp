// The test file system of fuse/blocking_fs.cpp mounted on a folder of the
// test's own: lookups there, and the close of its one file "file.txt",
// wait at a gate the test opens, as on a network share whose server is
// gone. The mount goes with the object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace orvane::e2e {

class BlockingMount {
 public:
  // `hard`: a waiting lookup whose caller is killed waits on, and holds its
  // caller in the kernel, until the gate opens.
  explicit BlockingMount(std::string at, bool hard = false);
  ~BlockingMount();
  BlockingMount(const BlockingMount&) = delete;
  BlockingMount& operator=(const BlockingMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return at_; }

  // The next line the file system writes ("lookup <name>" when a lookup
  // starts waiting, "flush file.txt" when the close of its one file
  // does); empty when none comes within `limit`.
  std::string next_event(std::chrono::milliseconds limit);

  // Lets the waiting lookups and flushes go on, and every later one
  // (true), or makes them wait again (false).
  void gate(bool open);

 private:
  std::string at_;
  pid_t pid_ = -1;
  int gate_ = -1;
  int events_ = -1;
  std::string buffer_;
  bool mounted_ = false;
};

}  // namespace orvane::e2e
