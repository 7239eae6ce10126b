#include "commands/extend.hpp"

#include "app/output.hpp"
#include "orvane/capture/safety_guard.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::cli_app {

CliResult<> cmd_extend() {
  if (!storage::pid::holder(storage::pid::recording_pid_path()))
    return std::unexpected(CliError::notice("No active recording to extend.\n"));
  if (auto written = capture::write_extend_sentinel(); !written) return std::unexpected(CliError::from_io(written.error()));
  err("Recording extended \u2014 auto-stop timers reset.\n");
  return {};
}

}  // namespace orvane::cli_app
