#include "commands/sensitive.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/status.hpp"
#include "orvane/note/sensitive/session.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;
namespace core_sensitive = ::orvane::note::sensitive;

namespace {

CliResult<> start_meeting(const std::optional<std::string>& title, const config::Config& config) {
  // The command ends as soon as the session is written: the session must outlive it.
  auto started = core_sensitive::start(title ? std::optional<std::string_view>(*title) : std::nullopt, config,
                                       core_sensitive::SessionOwner::None);
  if (!started) return std::unexpected(CliError(started.error().text()));
  for (const auto& earlier : started->recovered)
    err(fmt::format("[pellum] An earlier sensitive meeting ended without being stopped; it is saved: {}\n",
                    earlier.path.string()));
  err(fmt::format("Sensitive meeting started: {}. Add markers with `pellum note \"...\"`.\n", started->session.title));
  return {};
}

CliResult<core_sensitive::SensitiveDebrief> ask_debrief(const LineReader& read_line) {
  err("Sensitive meeting debrief. Leave a prompt blank to skip it.\nSummary: ");
  std::fflush(stdout);
  core_sensitive::SensitiveDebrief debrief;
  auto summary = read_line();
  if (!summary) return std::unexpected(CliError::from_io(summary.error()));
  const std::string_view line = *summary;
  std::string kept(base::text::trim_raw(line));
  if (!kept.empty()) debrief.summary = std::move(kept);
  debrief.decisions = prompt_list("Decision", read_line);
  debrief.action_items = prompt_list("Action item", read_line);
  return debrief;
}

CliResult<> stop_meeting(const config::Config& config, bool terminal, const LineReader& read_line) {
  std::optional<core_sensitive::SensitiveDebrief> debrief;
  if (terminal) {
    auto asked = ask_debrief(read_line);
    if (!asked) return std::unexpected(std::move(asked.error()));
    debrief = std::move(*asked);
  }
  auto written = core_sensitive::stop(debrief, config);
  if (!written) return std::unexpected(CliError(written.error().text()));
  err(fmt::format("Sensitive meeting saved: {}\n", written->path.string()));
  std::error_code ec;
  if (!terminal && fs::exists(written->path, ec))
    err("[pellum] Debrief pending: the note is marked `debrief: pending`; add its summary, decisions and action "
        "items to it when ready.\n");
  return {};
}

}  // namespace

CliResult<> cmd_sensitive(const cli_tree::Sensitive& options, const config::Config& config, bool terminal,
                          const LineReader& read_line) {
  if (const auto* start = std::get_if<cli_tree::sensitive::Start>(&options.command)) return start_meeting(start->title, config);
  return stop_meeting(config, terminal, read_line);
}

CliResult<> cmd_mic_toggle(const std::optional<std::string>& state) {
  // The parser has taken "on" and "off" in any case as these words. Said once the
  // sentinel that every recording reads says it.
  const auto set = state == "on"    ? capture::streaming::set_mic_muted_with_sentinel(true)
                   : state == "off" ? capture::streaming::set_mic_muted_with_sentinel(false)
                                    : capture::streaming::toggle_mic_mute_with_sentinel();
  if (!set)
    return std::unexpected(CliError::from_io(set.error()).context("the microphone's mute could not be changed"));
  const bool muted = *set;
  auto printed = out(muted ? "mic muted — system audio still capturing\n" : "mic unmuted\n");
  if (!printed) return printed;
  if (muted && !jobs::pid::recording_status().recording)
    err("[pellum] No active recording — the sentinel is set and the next recording starts with the microphone muted.\n");
  return {};
}

}  // namespace orvane::cli_app
