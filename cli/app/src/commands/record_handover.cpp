#include "commands/record_handover.hpp"

#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "app/output.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::cli_app {

namespace control = dictation::desktop_control;
using Clock = std::chrono::steady_clock;

namespace {

std::string request_id() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return fmt::format("cli-{}-{}", ::getpid(), ms);
}

}  // namespace

std::optional<std::uint32_t> running_desktop_app() {
  const auto status = control::read_desktop_app_status();
  if (!status || !control::desktop_app_owns_pid(status->pid)) return std::nullopt;
  return status->pid;
}

std::vector<std::string_view> options_kept_here(const cli_tree::Record& options) {
  std::vector<std::string_view> kept;
  if (options.context) kept.push_back("--context");
  if (options.skip_audio_probe) kept.push_back("--skip-audio-probe");
  if (options.consent) kept.push_back("--consent");
  if (options.consent_notice) kept.push_back("--consent-notice");
  if (options.device) kept.push_back("--device");
  if (!options.source.empty()) kept.push_back("--source");
  if (options.diagnose) kept.push_back("--diagnose");
  if (options.mute_mic) kept.push_back("--mute-mic");
  if (options.template_) kept.push_back("--template");
  return kept;
}

CliResult<> hand_over_recording(std::uint32_t desktop_pid, const control::StartRecordingRequest& action,
                                HandOverLimits limits) {
  const control::DesktopControlRequest request{request_id(), base::timefmt::to_local(base::timefmt::Clock::now()),
                                               action};
  if (auto submitted = control::submit_request(request); !submitted)
    return std::unexpected(CliError(
        fmt::format("Could not hand the recording to the running Pellum program: {}", submitted.error().text())));
  err(fmt::format("[pellum] Pellum is running (PID {}): handing the recording to it.\n", desktop_pid));
  const auto deadline = Clock::now() + limits.answer_within;
  for (;;) {
    auto answer = control::take_response(request.id);
    if (!answer)
      return std::unexpected(
          CliError(fmt::format("The running Pellum program's answer could not be read: {}", answer.error().text())));
    if (*answer) {
      if (!(*answer)->accepted) return std::unexpected(CliError((*answer)->detail));
      err(fmt::format("[pellum] {}\n[pellum] Stop it with `pellum stop`, from the tray or in the program's window; "
                      "its note appears in the program's Library.\n",
                      (*answer)->detail));
      return {};
    }
    const bool gone = !control::desktop_app_owns_pid(desktop_pid);
    if (gone || Clock::now() >= deadline) {
      const std::string why = gone ? "the running Pellum program quit before it answered"
                                   : fmt::format("the running Pellum program did not answer within {} s",
                                                 limits.answer_within.count() / 1000);
      if (control::withdraw_request(request.id))
        return std::unexpected(CliError(fmt::format("Nothing was recorded: {}. Run `pellum record` again.", why)));
      return std::unexpected(CliError(fmt::format(
          "The recording request was taken but {}: see the program's window, or `pellum status`.", why)));
    }
    std::this_thread::sleep_for(limits.poll);
  }
}

}  // namespace orvane::cli_app
