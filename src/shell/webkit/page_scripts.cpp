// The bridge's page scripts, made from the embedded script files.
#include <map>

#include "json.hpp"
#include "window_internal.hpp"

namespace orvane::shell::webkit {
namespace detail {
// The embedded scripts by name, held as views; embedded_script copies one out.
const std::map<std::string, std::string_view>& embedded_scripts();
}

namespace {

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // The search resumes past the inserted text, so a replacement that contains `from` is not
  // replaced again: "__X__" to "a__X__" is replaced once.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Quoted and escaped as JSON text, so any value can stand as a string literal in the script.
std::string js_string(std::string_view text) { return base::json_text(base::json_string(text)); }

}  // namespace

std::string embedded_script(const std::string& name) {
  const auto& scripts = detail::embedded_scripts();
  auto it = scripts.find(name);
  // An unknown name gives an empty script.
  return it == scripts.end() ? std::string() : std::string(it->second);
}

std::vector<std::string> bridge_page_scripts(const PageLoad& load, const std::vector<std::string>& origins,
                                             const std::string& window_label) {
  std::string transport = embedded_script("transport");
  // The message-processing function goes in first; the key goes in last,
  // so no text filled in earlier can be taken for a placeholder.
  std::string process = embedded_script("process_message");
  while (!process.empty() && (process.back() == '\n' || process.back() == ';')) process.pop_back();
  replace_all(transport, "__PROCESS_IPC_MESSAGE_FN__", process);
  base::json list = base::json::array();
  for (const std::string& origin : origins) list.push_back(origin);
  replace_all(transport, "__PAGE_ORIGINS__", base::json_text(list));
  replace_all(transport, "__PAGE_LOAD__", js_string(load.token));
  replace_all(transport, "__INVOKE_KEY__", js_string(load.key));

  std::string metadata = embedded_script("metadata");
  replace_all(metadata, "__WINDOW_LABEL__", js_string(window_label));
  // The web view's label is the window's own label.
  replace_all(metadata, "__WEBVIEW_LABEL__", js_string(window_label));

  return {embedded_script("window_ipc"), embedded_script("marker"), transport, metadata,
          embedded_script("bundle"),     embedded_script("path")};
}

}  // namespace orvane::shell::webkit
