#include "commands/policy_audit.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "orvane/storage/policy_fs/audit.hpp"

namespace orvane::cli_app {

namespace {

// One byte past the record limit, so an over-long record is seen without reading on.
constexpr std::size_t input_limit = storage::policy_fs::restricted_override_record_limit + 1;

std::expected<std::string, IoError> read_bounded_stdin() {
  std::string bytes(input_limit, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(STDIN_FILENO, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last_os_error());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

CliResult<> cmd_policy_audit() {
  auto record = read_bounded_stdin();
  if (!record) return std::unexpected(CliError::from_io(record.error()));
  if (record->size() >= input_limit)
    return std::unexpected(CliError("restricted override audit record exceeded its bounded size"));
  // The writer's own reason stays out of the message: the caller learns only that it failed.
  if (!storage::policy_fs::append_restricted_override_audit(*record))
    return std::unexpected(CliError("restricted override audit append failed"));
  return {};
}

}  // namespace orvane::cli_app
