// Helpers for the plugin tests: a temporary folder, files and links in it,
// and a synchronous call of a plugin handler.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell.hpp"
#include "temp_dir.hpp"
#include "text.hpp"
#include "unique_fd.hpp"

namespace orvane::shell::testing {

using ov_test::TempDir;

inline void write_text(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct Outcome {
  bool handled = false;
  BridgeReply reply;
  bool ok() const { return reply.kind != BridgeReply::Kind::failure; }
  // The failure text, or the JSON text of a success.
  std::string text() const {
    if (reply.kind == BridgeReply::Kind::failure)
      return reply.error.is_string() ? reply.error.get<std::string>() : reply.error.dump();
    if (reply.kind == BridgeReply::Kind::raw) return std::string(reply.raw.begin(), reply.raw.end());
    return reply.text;
  }
  json value() const { return json::parse(reply.text); }
};

// Calls the handler as the router does and waits for its one reply.
inline Outcome call(const PluginHandler& handler, const std::string& command, BridgeBody body,
                    std::map<std::string, std::string> headers = {}, ShellHandle handle = {}) {
  auto promise = std::make_shared<std::promise<BridgeReply>>();
  auto replies = std::make_shared<std::atomic<int>>(0);
  Invocation inv;
  inv.command = command;
  inv.body = std::move(body);
  inv.headers = std::move(headers);
  inv.handle = handle;
  inv.reply = [promise, replies](BridgeReply r) {
    if (replies->fetch_add(1) == 0)
      promise->set_value(std::move(r));
    else
      ADD_FAILURE() << "a second reply";
  };
  Outcome out;
  out.handled = handler(inv);
  if (!out.handled) return out;
  auto future = promise->get_future();
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "no reply to " << command;
    out.reply = BridgeReply::fail_text("<no reply>");
    return out;
  }
  out.reply = future.get();
  return out;
}

// Waits up to `limit` for a call that must not wait on the FIFO at `fifo`;
// true when it ended in time. Otherwise the call is let go and has ended
// on return: both ends of the FIFO are opened without waiting, the write
// end closed at once (a reader sees the end), the read end kept until the
// call has ended (a writer is not cut off).
template <class T>
bool ended_without_stalling(std::future<T>& call, const std::string& fifo, std::chrono::seconds limit) {
  if (call.wait_for(limit) == std::future_status::ready) return true;
  base::UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0) close(writer);
  call.wait();
  return false;
}

// The system's text for an error number, as the file commands report it.
inline std::string os_error(int err) { return base::system_error_text(err); }

// A test with the "fs" plugin over a fresh file scope and a temporary folder.
class FsPluginTest : public ::testing::Test {
 protected:
  FsPluginTest() {
    handle.services = std::make_shared<ShellServices>();
    handle.services->scope = create_file_scope(false);
    plugin = make_fs_plugin(handle);
  }

  // Calls `command` with the "path" argument and, when not null, "options".
  Outcome run(const std::string& command, const std::string& path, json options = nullptr) {
    json args{{"path", path}};
    if (!options.is_null()) args["options"] = options;
    return call(plugin, command, args);
  }

  // "write_file" (or `command`) of `body` to `path`, with the "options"
  // header when given.
  Outcome write(const std::string& path, BridgeBody body, std::optional<std::string> options = std::nullopt,
                const std::string& command = "write_file") {
    std::map<std::string, std::string> headers{{"path", path}};
    if (options) headers["options"] = *options;
    return call(plugin, command, std::move(body), headers);
  }

  TempDir tmp;
  ShellHandle handle;
  PluginHandler plugin;
};

// The same with the folder the user opens ("open") and one beside it that
// stays outside ("outside"), both made; nothing is opened yet.
class FsTwoFoldersTest : public FsPluginTest {
 protected:
  FsTwoFoldersTest() {
    std::filesystem::create_directories(open_dir);
    std::filesystem::create_directories(outside);
  }

  void open_folder(const std::string& folder, bool recursive) {
    ASSERT_TRUE(handle.scope()->scope_add_folder(folder, recursive));
  }

  std::string open_dir = tmp / "open";
  std::string outside = tmp / "outside";
};

// The same with one folder ("open") opened, not recursively.
class FsOpenFolderTest : public FsPluginTest {
 protected:
  FsOpenFolderTest() {
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(handle.scope()->scope_add_folder(dir, false));
  }

  Outcome open(const std::string& path, json options = nullptr) { return run("open", path, options); }
  Outcome write_handle(json rid, json data) { return call(plugin, "write", json{{"rid", rid}, {"data", data}}); }

  std::string dir = tmp / "open";
};

}  // namespace orvane::shell::testing
