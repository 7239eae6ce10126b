// The Readiness Center's inventory: eight rows saying whether each part of Pellum can
// work on this machine right now (speech engines, compressed imports, the microphone,
// call capture, the calendar, watch folders, the meetings folder, the vault), each built
// from probes that never fail the inventory: a probe's failure is its row's state. And
// the answer to the page's request to warm the Parakeet engine, which this build lacks.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/config/live_backend.hpp"
#include "orvane/desktop_settings/readiness_error.hpp"
#include "orvane/desktop_state/response_records.hpp"

namespace orvane::config {
struct Config;
struct CalendarConfig;
}  // namespace orvane::config

namespace orvane::desktop_settings::commands {

// One row: {label, state ("ready", "attention" or "unsupported"), detail, optional}.
using ReadinessRow = desktop_state::commands::HealthItem;

// Whether both sides of a call can be recorded here: the back-end that records them,
// or why not.
using CallCaptureAvailability = std::expected<std::string, ReadinessError>;

// What the rows ask of the machine beyond the folders the settings name. An unset probe
// is a service this build lacks; its row says so.
struct ReadinessProbes {
  std::function<config::BackendReadiness(const config::Config&)> batch_backend;
  std::function<config::BackendReadiness(const config::Config&)> live_backend;
  // The whole "Compressed audio imports" row.
  std::function<ReadinessRow(const config::Config&)> compressed_audio;
  std::function<std::size_t()> input_device_count;
  std::function<CallCaptureAvailability()> call_capture;
  std::function<calendar::CalendarAccess()> platform_calendar_access;
  // Why Google Calendar cannot be read, or none.
  std::function<std::optional<std::string>(const config::CalendarConfig&)> google_problem;
};

// The probes over this machine; call capture and Google Calendar are the program's.
ReadinessProbes system_readiness_probes();

// The eight rows, always in the same order.
std::vector<ReadinessRow> readiness_rows(const config::Config& config, const ReadinessProbes& probes);

// The rows as the page's JSON array text, or why they could not be encoded.
std::expected<std::string, ReadinessError> readiness_inventory(const config::Config& config,
                                                               const ReadinessProbes& probes);

// {status: "skipped", reason}: Parakeet is selected for batch or standalone live
// transcription, but this build carries no Parakeet engine; or it is not selected.
nlohmann::ordered_json warm_parakeet(const config::Config& config);

}  // namespace orvane::desktop_settings::commands
