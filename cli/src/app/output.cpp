#include "app/output.hpp"

#include <unistd.h>

#include <cerrno>

#include "orvane/base/timefmt.hpp"

namespace orvane::cli {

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

void err(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

namespace {

template <class J>
CliResult<> write_json(const J& value, int indent) {
  std::string text;
  try {
    text = value.dump(indent);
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
  nlohmann::ordered_json meta;
  meta["schemaVersion"] = 1;
  meta["generatedAt"] = timefmt::rfc3339_now();
  nlohmann::ordered_json envelope;
  envelope["ok"] = true;
  envelope["command"] = std::string(command);
  envelope["data"] = std::move(data);
  envelope["meta"] = std::move(meta);
  return envelope;
}

}  // namespace orvane::cli
