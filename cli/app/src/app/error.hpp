// The one error value of the program's handlers: a message and the chain of causes
// beneath it, and the report `main` prints before it ends with status 1.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/io_error.hpp"

namespace orvane::cli_app {

class CliError {
 public:
  // A fixed or formatted message, no cause.
  explicit CliError(std::string message) : message_(std::move(message)) {}
  // An operating-system error: its own text.
  static CliError from_io(const IoError& error) { return CliError(error.text()); }
  // A core error: its text, then the I/O failure behind it when it names one.
  template <class E>
  static CliError from_core(const E& error) {
    CliError out(error.text());
    if (const IoError* cause = error.cause()) out.causes_.push_back(cause->text());
    return out;
  }
  // A new message over this error, which becomes the first cause.
  CliError context(std::string message) &&;

  // The standard output went away (a reader closed the pipe): the command ends without
  // a report, as if it had finished.
  static CliError broken_pipe();
  bool is_broken_pipe() const { return broken_pipe_; }
  // A command that ends with `status` (1 unless a command's callers expect another)
  // after its own notice, printed as it is, without the "Error: " report.
  static CliError notice(std::string text, int status = 1);
  bool is_notice() const { return notice_; }
  int exit_status() const { return exit_status_; }

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // The message, then "Caused by:" and the causes: one indented by four spaces, more
  // numbered from 0 in five columns.
  std::string report() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
  bool broken_pipe_ = false;
  bool notice_ = false;
  int exit_status_ = 1;
};

template <class T = void>
using CliResult = std::expected<T, CliError>;

}  // namespace orvane::cli_app
