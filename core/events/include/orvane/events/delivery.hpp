// The webhook delivery log: one `Delivery` per line of `automations/deliveries.jsonl`,
// appended after every delivery (tests included) and trimmed to its last 200 lines.
// The settings screen shows each webhook's latest line; a revision already delivered
// to a webhook is not sent to it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/data_files.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::events::automations {

// `at` is held in local time; `status` is none when the endpoint never answered.
struct Delivery {
  std::string webhook_id;
  std::string meeting_id;
  std::string revision;
  std::string meeting_title;
  base::timefmt::DateTime at;
  bool test = false;
  std::optional<std::uint16_t> status;
  bool ok = false;
  std::uint32_t attempts = 0;
  std::optional<std::string> error;

  static const json::Record<Delivery>& json_record();
  bool operator==(const Delivery&) const = default;
};

inline constexpr std::string_view deliveries_file = base::data_files::deliveries;
// How many lines the log keeps, blank and unreadable lines included.
inline constexpr std::size_t deliveries_kept = 200;

// One delivery from one line of the log.
json::Read<Delivery> read_delivery(std::string_view line);
// The compact line for the log: keys in table order, `status` null when none,
// `error` left out when none.
std::string delivery_line(const Delivery& delivery);

// Every line of `<dir>/deliveries.jsonl` that reads as a delivery, in file order. A
// missing or unreadable log gives none; a line that does not read is passed over.
std::vector<Delivery> read_deliveries(const std::filesystem::path& dir);
// The last delivery in file order to `webhook_id`, whatever the `at` values say.
std::optional<Delivery> last_delivery(const std::filesystem::path& dir, std::string_view webhook_id);
// Whether a real (not test) delivery of this meeting revision to this webhook
// succeeded before, so that it must not be sent again.
bool already_delivered(const std::vector<Delivery>& log, std::string_view webhook_id, std::string_view meeting_id,
                       std::string_view revision);

// Appends `delivery` to the log under `deliveries.jsonl.lock`, keeping the last 200
// lines as text. A log that
// exists but cannot be read is moved aside as `deliveries.jsonl.broken-<stamp>`
// first, so a new log never replaces lines it could not carry over.
std::expected<void, IoError> record_delivery(const std::filesystem::path& dir, const Delivery& delivery);

}  // namespace orvane::events::automations
