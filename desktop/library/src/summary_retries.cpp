// The summary retry pass and the pending-meetings list. Keys reach the summarizer
// through the provider key store, which keeps them in this process's memory: a retry
// puts nothing into the environment, so no child started meanwhile inherits a key.
#include "orvane/desktop_library/summary_retries.hpp"

#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/summary_providers.hpp"
#include "orvane/desktop_main/summary_providers_rows.hpp"
#include "orvane/jobs/new_note.hpp"
#include "orvane/jobs_worker/resummarize.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/pipeline/extraction.hpp"
#include "orvane/pipeline/summary_retry.hpp"
#include "orvane/search/modes.hpp"

namespace orvane::desktop_library::summary_retries {

namespace fs = std::filesystem;
namespace md = note::markdown;
namespace sr = pipeline::summary_retry;

namespace {

// Notes are small; a file past this is not a meeting note this list can judge.
constexpr std::uintmax_t note_read_limit = 16u << 20;

config::Config lenient_config(const SummaryRetryServices& services) {
  return services.settings ? services.settings->load() : desktop_state::Settings::program()->load();
}

// Resolving puts a stored key in memory, where `summarize::read_key` finds it.
void load_keys_in_use(const config::Config& config) {
  for (const std::string& provider : desktop_main::summary_providers::cloud_key_providers_in_use(config))
    (void)desktop_main::summary_providers::resolve_provider_key(provider);
}

// The failure code the queue keeps for a failed regeneration.
std::string attempt_code(const ResummarizeError& error) {
  if (std::holds_alternative<ResummarizeError::ProviderFailed>(error.value))
    return summary_errors::regeneration_code(error);
  return "summary.failed";
}

void tell_pages(const SummaryRetryServices& services, const fs::path& note, const std::optional<sr::RetryEntry>& entry) {
  if (!entry || !services.emit) return;
  json::Json payload = json::Json::object();
  payload["path"] = desktop_state::commands::path_text(note);
  payload["retry"] = summary_errors::retry_json(*entry);
  services.emit("summary-retry", json::dump(payload));
}

bool pending_warning(const md::ProcessingWarning& w) {
  return w.step == "summarize" && (w.reason.starts_with("summary.not_configured") || w.reason == "disabled");
}

// The note's front matter when it is a meeting note that was kept without notes.
bool pending_note(const fs::path& path, std::int64_t cutoff) {
  auto text = base::util::read_file(path, note_read_limit);
  if (!text) return false;
  const md::SplitNote split = md::split_frontmatter(*text);
  auto fm = md::read_frontmatter(split.frontmatter);
  if (!fm || fm->imported_at || fm->source) return false;
  const bool pending = std::ranges::any_of(fm->processing_warnings, pending_warning) ||
                       fm->status == note::markdown::OutputStatus::TranscriptOnly;
  return pending && base::timefmt::unix_seconds(fm->date) >= cutoff;
}

}  // namespace

Regeneration program_regeneration(const fs::path& note, const config::Config& config) {
  jobs_worker::resummarize::ResummarizeServices services;
  services.extract_action_items = pipeline::extract_action_items;
  services.extract_decisions = pipeline::extract_decisions;
  services.extract_intents = pipeline::extract_intents;
  auto outcome = jobs_worker::resummarize::resummarize_meeting(note, config, {std::nullopt, true, false}, services);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return outcome->written;
}

void retry_summary(const SummaryRetryServices& services, const fs::path& note) {
  const config::Config config = lenient_config(services);
  load_keys_in_use(config);
  if (!jobs::new_note::validate_meeting_path(note, config.output_dir)) {
    (void)sr::record_attempt(note, "summary.failed");
    return;
  }
  // A busy slot means another change of a note runs: the record stays due for a later pass.
  auto claim = desktop_state::commands::claim_resummarize_slot(services.slot, note);
  if (!claim) return;

  const Regeneration outcome =
      services.regenerate ? services.regenerate(note, config) : program_regeneration(note, config);
  std::optional<sr::RetryEntry> entry;
  if (outcome) {
    if (*outcome && services.refresh_latest_notice) services.refresh_latest_notice(note);
    entry = sr::record_attempt(note, std::nullopt);
  } else {
    entry = sr::record_attempt(note, attempt_code(outcome.error()));
    summary_errors::summary_error_code(outcome.error(), config, services.errors).log("summary_retry");
  }
  claim->release();
  tell_pages(services, note, entry);
}

void summary_retry_pass(const SummaryRetryServices& services) {
  for (const sr::RetryEntry& entry : sr::due()) retry_summary(services, entry.path);
}

void summary_retry_loop(const SummaryRetryServices& services, const std::function<bool(std::chrono::seconds)>& wait) {
  while (wait(retry_interval)) summary_retry_pass(services);
}

std::vector<std::string> pending_meetings(const config::Config& config, std::chrono::system_clock::time_point now) {
  std::vector<std::string> kept;
  auto hits = search::search_with_mode("", config, search::SearchFilters{}, search::SearchMode::Auto, nullptr,
                                       pending_search_limit);
  if (!hits) return kept;
  const std::int64_t cutoff =
      std::chrono::duration_cast<std::chrono::seconds>((now - pending_window).time_since_epoch()).count();
  for (const search::SearchHit& hit : *hits) {
    if (kept.size() == pending_kept) break;
    if (hit.content_type != "meeting") continue;
    if (pending_note(hit.path, cutoff)) kept.push_back(desktop_state::commands::path_text(hit.path));
  }
  return kept;
}

void bind_summary_retry_rows(desktop_dispatch::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings) {
  rows.bind("cmd_summary_pending_meetings", desktop_dispatch::command([settings = std::move(settings)] {
              return pending_meetings(settings->load());
            }));
}

}  // namespace orvane::desktop_library::summary_retries
