// Child programs of an installation, found on PATH, waited for by pid.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace orvane::update {

struct ChildResult {
  bool success = false;  // exited with status 0
  std::string output;    // captured standard output, when asked for
};

// Runs the program with the three standard streams inherited. The error
// is the errno of a failed start or wait.
std::expected<ChildResult, int> run_inherited(const std::vector<std::string>& argv);

// Runs the program with standard input on the null device and both
// output streams captured; returns the standard output.
std::expected<ChildResult, int> run_captured(const std::vector<std::string>& argv);

// Runs the program, writes `input` to its standard input, closes it and
// drains its output streams until it ends.
std::expected<ChildResult, int> run_with_input(const std::vector<std::string>& argv, const std::string& input);

}  // namespace orvane::update
