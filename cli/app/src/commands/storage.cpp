#include "commands/storage.hpp"

#include <array>
#include <charconv>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "app/policy.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/note/command_records.hpp"
#include "orvane/note/retention.hpp"

namespace orvane::cli_app {

namespace {

std::string policy_line(const config::RetentionConfig& r) {
  return fmt::format("successful audio {}d, failed/needs-review audio {}d, restricted audio {}d",
                     r.successful_audio_days, r.failed_audio_days, r.restricted_audio_days);
}

bool strip_suffix(std::string& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.resize(text.size() - suffix.size());
  return true;
}

}  // namespace

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<std::string_view, 4> units = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < units.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, units[unit]);
}

CliResult<std::uint32_t> parse_older_than(std::string_view text) {
  std::string lowered = base::text::ascii_lower(text);
  if (!strip_suffix(lowered, "days") && !strip_suffix(lowered, "day")) strip_suffix(lowered, "d");
  std::string_view number = base::text::trim(lowered);
  if (number.starts_with('+')) number.remove_prefix(1);
  std::uint32_t days = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), days);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size())
    return std::unexpected(CliError(fmt::format("invalid duration '{}'; use values like 14d or 30d", text)));
  return days;
}

CliResult<> cmd_storage(bool json, const config::Config& config) {
  if (!restricted_policy_allows())
    return std::unexpected(CliError("storage inventory is unavailable under the active assistant policy"));
  const auto preview = note::retention::preview_audio_retention(config, base::timefmt::to_local(base::timefmt::Clock::now()));
  if (json) {
    auto data = note::retention::checked_json(preview);
    if (!data) return std::unexpected(CliError(data.error().text()));
    return out_json(json_envelope("pellum storage", std::move(*data)));
  }
  const auto& totals = preview.totals;
  return out(fmt::format(
      "Pellum storage\n  output_dir: {}\n  raw audio: {} across {} file(s)\n  cleanup candidates: {} across {} "
      "file(s)\n  policy: {}, pinned audio kept\n",
      preview.output_dir.string(), human_size(totals.raw_audio_bytes), totals.raw_audio_files,
      human_size(totals.delete_candidate_bytes), totals.delete_candidate_files, policy_line(config.retention)));
}

CliResult<> cmd_cleanup(bool apply, const std::optional<std::string>& older_than, bool json, const config::Config& config) {
  if (!restricted_policy_allows())
    return std::unexpected(CliError("storage cleanup is unavailable under the active assistant policy"));
  config::Config effective = config;
  if (older_than) {
    auto days = parse_older_than(*older_than);
    if (!days) return std::unexpected(usage_refusal({"cleanup"}, days.error()));
    effective.retention.successful_audio_days = *days;
  }
  const auto now = base::timefmt::to_local(base::timefmt::Clock::now());
  note::markdown::CleanupReport report{note::retention::preview_audio_retention(effective, now), apply, {}, {}};
  // The plan names every path the document can hold; one that cannot be written fails
  // the command before anything is removed.
  if (json && !note::retention::paths_are_utf8(report.plan))
    return std::unexpected(CliError(std::string(note::retention::invalid_utf8_path_error)));
  if (apply) {
    auto applied = note::retention::apply_audio_retention(report.plan, effective, now);
    report.removed = std::move(applied.deleted);
    report.errors = std::move(applied.errors);
  }
  if (json) return out_json(json_envelope("pellum cleanup", note::markdown::to_json(report)));
  std::string text;
  if (apply) {
    text = fmt::format("Pellum cleanup applied\n  removed: {} file(s)\n", report.removed.size());
    if (!report.errors.empty()) text += fmt::format("  errors: {} file(s)\n", report.errors.size());
  } else {
    text = "Pellum cleanup preview\n  no files deleted; pass --apply to remove candidates\n";
  }
  const auto& totals = report.plan.totals;
  text += fmt::format("  candidates: {} across {} file(s)\n  policy: {}\n", human_size(totals.delete_candidate_bytes),
                      totals.delete_candidate_files, policy_line(effective.retention));
  return out(text);
}

}  // namespace orvane::cli_app
