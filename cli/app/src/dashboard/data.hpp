// What the dashboard's page shows: every listed note of the meetings folder with its
// decisions and action items, totals and tag counts, computed afresh on each request.
// Notes are read leniently (what does not read is left out or counted), never fail the
// request, and restricted notes and inactive folders (archive, failed, dot-names...)
// never appear. The walk spends one corpus budget; a walk the budget cut says so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/corpus.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_app::dashboard {

struct DashboardMeeting {
  std::string title;
  std::string date;
  std::string duration;
  std::string content_type = "meeting";
  std::string path;
  std::string snippet;
  std::uint64_t speaker_count = 0;
  std::vector<nlohmann::json> decisions;
  std::vector<nlohmann::json> action_items;
  std::string source;
};

struct DashboardStats {
  std::uint64_t total_meetings = 0;
  std::string hours_captured = "0";
  std::uint64_t people_count = 0;
  std::uint64_t duration_skipped = 0;
};

struct DashboardTopic {
  std::string tag;
  std::uint64_t count = 0;
};

struct DashboardData {
  std::vector<DashboardMeeting> meetings;
  DashboardStats stats;
  std::vector<DashboardTopic> topics;
  std::vector<std::string> warnings;
};

// The data of the configured meetings folder under the standard corpus budget.
DashboardData collect_data(const config::Config& config);
// The same for `meetings` under `budget` (a test's small ceilings).
DashboardData collect_data(const std::filesystem::path& meetings, const note::markdown::ActiveCorpusBudget& budget);

// The compact JSON document, members in declaration order.
std::string data_json(const DashboardData& data);

// Whole seconds of a duration as people write them ("45:30", "1:02:03", "1h 30m",
// "42 min", "90s"); 0 when nothing is understood.
std::uint64_t parse_duration_secs(std::string_view text);

// The first 200 characters of the body once control characters (line breaks too) are
// dropped, trimmed.
std::string body_snippet(std::string_view body);

// Total seconds as the sidebar shows them: hours with one decimal from one hour on,
// else whole minutes and "m"; halves round to even.
std::string hours_captured(std::uint64_t total_seconds);

}  // namespace orvane::cli_app::dashboard
