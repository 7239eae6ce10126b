// The summaries that failed and come back: the background pass that retries the due
// records of the summary retry queue one at a time, telling the pages after each
// attempt, and the list of recent meetings whose notes were never written.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_library/summary_errors.hpp"
#include "orvane/desktop_state/library_paths.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_library::summary_retries {

// Whether new notes were applied, or why the regeneration failed.
using Regeneration = std::expected<bool, ResummarizeError>;

struct SummaryRetryServices {
  std::shared_ptr<const desktop_state::Settings> settings;  // unset: the settings file
  // The one meeting change that may run; shared with the re-summarize command.
  std::shared_ptr<desktop_state::commands::ResummarizeSlot> slot;
  // Writes the note's notes again; unset: `program_regeneration`.
  std::function<Regeneration(const std::filesystem::path& note, const config::Config& config)> regenerate;
  // After notes were applied: the latest-output notice about this note is brought up to
  // date; skipped while unset.
  std::function<void(const std::filesystem::path& note)> refresh_latest_notice;
  // To every window; skipped while unset.
  std::function<void(std::string_view event, const std::string& payload)> emit;
  summary_errors::SummaryErrorServices errors;
};

// The desktop's regeneration of a saved note: applied, the note's own template, no
// language override, the pipeline's extractors.
Regeneration program_regeneration(const std::filesystem::path& note, const config::Config& config);

// One retry of one meeting; reports through the queue, the log and `summary-retry`.
void retry_summary(const SummaryRetryServices& services, const std::filesystem::path& note);

// The due records, each retried in the queue's order.
void summary_retry_pass(const SummaryRetryServices& services);

inline constexpr std::chrono::seconds retry_interval{30};

// Waits `retry_interval` (the first pass too) through `wait`, then a pass, for as long as
// `wait` answers true.
void summary_retry_loop(const SummaryRetryServices& services, const std::function<bool(std::chrono::seconds)>& wait);

inline constexpr std::size_t pending_search_limit = 1024;
inline constexpr std::size_t pending_kept = 25;
inline constexpr std::chrono::hours pending_window{24 * 14};

// The meetings of the last 14 days (at most 25, in the search's order) that were kept
// without notes: no provider chosen, summaries off, or saved transcript-only. Imported
// meetings, memos and dictations are left out; nothing here fails.
std::vector<std::string> pending_meetings(const config::Config& config,
                                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// cmd_summary_pending_meetings.
void bind_summary_retry_rows(desktop_dispatch::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings);

}  // namespace orvane::desktop_library::summary_retries
