// The atelier's six bridge commands, whose jobs run on the blocking pool.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "atelier.hpp"
#include "shell.hpp"

namespace orvane {

// Receives a command's reply text (compact JSON); called once, on the
// thread that finished the job.
using JobDone = std::function<void(std::string reply_text)>;

// The one handler of application commands. On one of the six names (byte
// for byte) it reads the `request` text argument, starts the command and
// answers true at once; the reply text reaches call.reply as a JSON string.
// Any other name: false, nothing started.
bool atelier_handler(const shell::ShellHandle& handle, shell::Invocation& call);

// Starts the command (one of the six names, byte for byte) with its
// request text and returns true at once; `done` receives the reply text.
// "atelier_<kind>" runs that job directly (dispatch_job, not relayed, with
// the shell's file-system scope, the one the file commands use) on the
// blocking pool; "atelier_relay" runs relay_job there. A job that ends
// abnormally answers {"error":"job failed","ok":false} (dispatch_job's
// own answer), and so does every job of a shell without a scope; when no thread can be started for it, the system's
// text comes as that error. Any other name: false, nothing started.
bool start_atelier_command(const shell::ShellHandle& handle, std::string_view command, std::string request,
                           JobDone done);

// The six names: "atelier_<kind>" for each of the atelier's job kinds, in
// their order, then "atelier_relay". The permission manifest and the site's
// grant are made from this list.
std::vector<std::string> atelier_commands();

// The body of the relay command; blocking.
std::string relay_job(std::string_view request, const shell::ShellHandle& handle);

}  // namespace orvane
