// The missing-source record and the choice of the microphone a recording opens again.
#include "orvane/capture/missing_source.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::capture {

std::optional<std::string> microphone_to_reopen(const std::optional<std::string>& setting, const std::string& had) {
  // A named one that is not there is not asked for by name: each look would log it.
  if (setting) return check_input_device_availability(*setting) == InputDeviceAvailability::Missing ? std::nullopt : setting;
  const auto microphones = list_microphone_sources();
  const auto present = [&](const std::string& name) {
    return std::ranges::any_of(microphones, [&](const auto& m) { return m.name == name; });
  };
  if (auto chosen = get_macos_default_input_name(); chosen && present(*chosen)) return chosen;
  if (!had.empty() && present(had)) return had;
  return std::nullopt;
}

MissingSource::MissingSource(std::string source, std::string device)
    : source_(std::move(source)),
      device_(std::move(device)),
      since_text_(base::timefmt::rfc3339_now()),
      since_(Clock::now()),
      next_try_(since_ + retry) {
  spdlog::warn("a capture source is missing source={} device={}", source_, device_);
  if (auto written = storage::pid::write_missing_source({source_, device_, since_text_}); !written)
    spdlog::warn("the missing source could not be recorded for status error={}", written.error().text());
}

MissingSource::~MissingSource() {
  spdlog::info("a missing capture source is back or its recording ended source={} seconds={:.0f}", source_,
               seconds_missing());
  (void)storage::pid::clear_missing_source();
}

double MissingSource::seconds_missing() const { return std::chrono::duration<double>(Clock::now() - since_).count(); }

bool MissingSource::look_again() {
  const auto now = Clock::now();
  if (now < next_try_) return false;
  next_try_ = now + retry;
  return true;
}

std::string microphone_gone_text(const MissingSource& missing, bool follows_default) {
  return fmt::format("The microphone ({}) is gone since {}: the recording goes on, and it is silence until the "
                     "microphone is back. Pellum looks for it every 2 seconds{}.",
                     missing.device(), missing.since(), follows_default ? ", and for a new default microphone" : "");
}

std::string microphone_back_text(const MissingSource& missing, const std::string& device) {
  if (missing.missing_from_the_start())
    return fmt::format("A microphone is there after {:.0f}s: recording {}.", missing.seconds_missing(), device);
  // Another microphone taken in the gone one's place is said as that, never as its return.
  if (device != missing.device())
    return fmt::format("The microphone ({}) is still gone after {:.0f}s: recording {} in its place.", missing.device(),
                       missing.seconds_missing(), device);
  return fmt::format("The microphone is back after {:.0f}s: recording {}.", missing.seconds_missing(), device);
}

std::string microphone_none_text(const MissingSource& missing, const std::string& default_input,
                               std::string_view goes_on) {
  const std::string input = default_input.empty()
                                ? std::string("the sound server has no input")
                                : fmt::format("the default input, {}, is an output's monitor", default_input);
  return fmt::format("No microphone is there since {}: {}, never recorded in its place. {} until a microphone is "
                     "plugged in; Pellum looks for one every 2 seconds.",
                     missing.since(), input, goes_on);
}

}  // namespace orvane::capture
