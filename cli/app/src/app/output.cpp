#include "app/output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "app/progress_line.hpp"
#include "orvane/base/text/controls.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace orvane::cli_app {

CliError usage_refusal(std::initializer_list<std::string_view> chain, const CliError& refused) {
  const cli_tree::Exit exit = cli_tree::usage_refusal(std::span(chain.begin(), chain.size()), refused.message());
  return CliError::notice(exit.text, exit.status);
}

namespace {

// Writes everything; the errno of the first failure, or 0.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

CliResult<> out(std::string_view text) {
  const int failure = write_all(STDOUT_FILENO, text);
  if (failure == 0) return {};
  if (failure == EPIPE) return std::unexpected(CliError::broken_pipe());
  return std::unexpected(CliError::from_io(IoError::from_errno(failure)).context("could not write the result"));
}

// Around a progress line being shown, so the two never share a line.
void err(std::string_view text) {
  around_progress([&] { (void)write_all(STDERR_FILENO, text); });
}

std::string shown_on_stdout(std::string_view text) {
  // The breaks and tabs of the text are its own layout.
  if (::isatty(STDOUT_FILENO) != 1) return std::string(text);
  return base::text::escape_controls_but_lines(text);
}

CliResult<> out_library_text(std::string_view text) { return out(shown_on_stdout(text)); }

bool shows_colour(int fd) {
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return ::isatty(fd) == 1 && !(no_color && *no_color) && !(term && std::string_view(term) == "dumb");
}

std::expected<std::optional<std::string>, IoError> read_stdin_answer() {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last_os_error());
    if (n == 0) return line.empty() ? std::nullopt : std::optional(std::move(line));
    if (c == '\n') return line;
    line += c;
  }
}

std::expected<std::string, IoError> read_stdin_line() {
  auto answer = read_stdin_answer();
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(*answer).value_or(std::string());
}

namespace {

template <class J>
CliResult<> write_json(const J& value, int indent) {
  std::string text;
  try {
    // Text that is not UTF-8 (a file name) shows U+FFFD, as in every record we write.
    text = value.dump(indent, ' ', false, J::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(CliError(e.what()));
  }
  return out(text + "\n");
}

}  // namespace

CliResult<> out_json(const nlohmann::ordered_json& value) { return write_json(value, 2); }
CliResult<> out_json(const nlohmann::json& value) { return write_json(value, 2); }
CliResult<> out_json_line(const nlohmann::ordered_json& value) { return write_json(value, -1); }

nlohmann::ordered_json json_envelope(std::string_view command, nlohmann::ordered_json data) {
  return json_envelope_at(command, std::move(data), base::timefmt::Clock::now());
}

nlohmann::ordered_json json_envelope_at(std::string_view command, nlohmann::ordered_json data,
                                        base::timefmt::Clock::time_point generated_at) {
  nlohmann::ordered_json meta;
  meta["schemaVersion"] = 1;
  meta["generatedAt"] = base::timefmt::rfc3339_local(generated_at);
  nlohmann::ordered_json envelope;
  envelope["ok"] = true;
  envelope["command"] = std::string(command);
  envelope["data"] = std::move(data);
  envelope["meta"] = std::move(meta);
  return envelope;
}

nlohmann::ordered_json generic_json(const nlohmann::ordered_json& value) {
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(generic_json(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<const std::string*> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
  std::ranges::sort(keys, [](const std::string* a, const std::string* b) { return *a < *b; });
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const std::string* key : keys) out[*key] = generic_json(value.at(*key));
  return out;
}

}  // namespace orvane::cli_app
