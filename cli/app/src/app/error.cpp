#include "app/error.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

namespace orvane::cli_app {

namespace {

// The cause's text with its later lines continued under its first line.
std::string indented(std::string_view text, std::string_view lead, std::string_view continuation) {
  std::string out(lead);
  for (char c : text) {
    out += c;
    if (c == '\n') out += continuation;
  }
  return out;
}

}  // namespace

CliError CliError::context(std::string message) && {
  CliError out(std::move(message));
  out.causes_.push_back(std::move(message_));
  for (auto& cause : causes_) out.causes_.push_back(std::move(cause));
  return out;
}

CliError CliError::broken_pipe() {
  CliError out("standard output was closed");
  out.broken_pipe_ = true;
  return out;
}

CliError CliError::notice(std::string text, int status) {
  CliError out(std::move(text));
  out.notice_ = true;
  out.exit_status_ = status;
  return out;
}

std::string CliError::report() const {
  std::string out = message_;
  if (causes_.empty()) return out;
  out += "\n\nCaused by:";
  if (causes_.size() == 1) return out + "\n" + indented(causes_.front(), "    ", "    ");
  for (std::size_t i = 0; i < causes_.size(); ++i)
    out += "\n" + indented(causes_[i], fmt::format("{:>5}: ", i), "       ");
  return out;
}

}  // namespace orvane::cli_app
