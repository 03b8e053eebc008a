// Helpers shared by every area of Orvane: JSON text, UTF-8 and other text
// helpers, error texts, the main-thread hand-off and the blocking pool.
// The URL module (url.hpp) and the HTTP client (http.hpp) are included
// by the files that use them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "text.hpp"

namespace orvane::base {

using json = nlohmann::json;

// Deepest nesting of arrays and objects that parse_json accepts.
inline constexpr int kMaxJsonDepth = 128;

// Parses JSON text without throwing. White space around the value is
// allowed, trailing characters are not. Text nested deeper than
// kMaxJsonDepth counts as not JSON. nullopt when the text is not JSON.
// Every NUL byte counts as a character (never as the end of the text).
std::optional<json> parse_json(std::string_view text);

// parse_json with the reason on failure: the reader's description, then
// " at line L column C" where the fault was found (both counted from 1).
std::expected<json, std::string> read_json(std::string_view text);

// Compact JSON text; object keys in ascending byte order (nlohmann's json
// keeps them sorted); non-ASCII written as UTF-8, invalid UTF-8 replaced.
std::string json_text(const json& value);

// How a JSON reader names a value of the wrong type: "null", "boolean
// `true`", "integer `5`", "floating point `1.5`", "string \"x\"" (the
// string as JSON text), "sequence" or "map".
std::string json_value_description(const json& value);

// "invalid type: <json_value_description(value)>, expected <expected>"
std::string invalid_type_text(const json& value, std::string_view expected);

// A JSON string value holding a copy of the text.
json json_string(std::string_view text);

// Deep copy in which every floating-point number that is not finite
// becomes null.
json to_json_value(const json& value);

// A JSON array of the elements, each copied by to_json_value.
json json_list_to_value(const std::vector<json>& values);

// Bytes decoded as UTF-8, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The languages the program's own texts are written in.
enum class Language { french, italian, english, german };

// The user's language for the program's own dialogs, from LANGUAGE (its
// first entry), LC_ALL, LC_MESSAGES and LANG, the first that is set, valid
// UTF-8 and not empty; French when that names none of the four. Read on
// every call.
Language user_language();

// "<strerror text> (os error <n>)".
std::string system_error_text(int err);

// The path of the running program's file as the system tells it now
// (/proc/self/exe). Once that file was removed or renamed away, the path
// is the one it had, followed by " (deleted)". The errno of the failed
// read otherwise (ENAMETOOLONG for a path of PATH_MAX bytes or more).
std::expected<std::string, int> running_program_path();

// Runs `work` on the main thread's GLib main context (the default
// context). From the main thread itself it runs at once.
void run_on_main(std::function<void()> work);

// Runs `work` once on the shared blocking pool (at most 512 threads),
// then calls `finish` once on the same thread with nullopt, or with the
// text of what the work threw (a failed allocation as "Cannot allocate
// memory (os error 12)"). When no thread can be started for it, the work
// never runs and `finish` receives the system's text at once. What
// `finish` throws is dropped: it is never called a second time.
void run_blocking(std::function<void()> work, std::function<void(std::optional<std::string> error)> finish);

// Runs `work` (no arguments, returning a value) once on the blocking pool
// and hands its outcome to `answer` exactly once: the value, or the error
// text that run_blocking's `finish` would receive. `answer` is called
// after the work's errors have been caught, never inside that handling:
// what it throws is dropped and never brings a second call.
template <class Work, class Answer>
void answer_blocking(Work work, Answer answer) {
  using Value = std::invoke_result_t<Work&>;
  using Outcome = std::expected<Value, std::string>;
  auto value = std::make_shared<std::optional<Value>>();
  run_blocking([work = std::move(work), value]() mutable { value->emplace(work()); },
               [answer = std::move(answer), value](std::optional<std::string> error) mutable {
                 if (error)
                   answer(Outcome(std::unexpect, std::move(*error)));
                 else
                   answer(Outcome(std::move(**value)));
               });
}

}  // namespace orvane::base
