// The handle to the running shell: what it offers to commands and jobs.
// Apart from bridge.hpp so that a part that needs only the handle
// includes nothing else of the shell.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::confine {
class FileScope;
}  // namespace orvane::confine

namespace orvane::shell {

using confine::FileScope;

// Tells the plugins that the window's page was replaced (a navigation or
// a reload committed a new document) or that the window went; what a page
// held in the shell ends with it.
class PageEvents {
 public:
  // `listener` runs on the main thread for every replacement.
  void listen(std::function<void()> listener);
  void page_replaced() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::function<void()>> listeners_;
};

// What the running shell offers to commands and jobs. Members are filled
// in while the shell is built; copies share the same state.
struct ShellServices {
  std::shared_ptr<PageEvents> pages = std::make_shared<PageEvents>();
  std::shared_ptr<FileScope> scope;  // made at start-up, before the plugins
};

struct ShellHandle {
  std::shared_ptr<ShellServices> services;
  FileScope* scope() const { return services ? services->scope.get() : nullptr; }
};

}  // namespace orvane::shell
