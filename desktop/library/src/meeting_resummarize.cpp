// The library's re-summarize command: its checks in the order the page's errors depend
// on, the regeneration on the blocking pool under the change slot, and what a run that
// went through updates (the retry queue, the latest-output notice).
#include "orvane/desktop_library/meeting_resummarize.hpp"

#include <fmt/format.h>

#include <array>

#include "orvane/base/languages.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_library/summary_errors.hpp"
#include "orvane/desktop_state/library_paths.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/saved_output.hpp"
#include "orvane/pipeline/summary_retry.hpp"
#include "pool_work.hpp"

namespace orvane::desktop_library::commands {

using desktop_state::LatestOutput;

namespace fs = std::filesystem;
namespace dd = desktop_dispatch;
using jobs::resummarize::MergeNote;
using jobs::resummarize::MergeOutcome;

namespace {

constexpr std::array<std::string_view, 4> offered_templates = {"meeting", "1-on-1", "customer-call", "interview"};
constexpr std::array<std::string_view, 5> generated_sections = {"Summary", "Decisions", "Action Items",
                                                                "Open Questions", "Commitments"};
constexpr std::string_view incomplete_sentence =
    "Your transcript and any written notes were saved. The summary is incomplete. Open the meeting to review or retry.";

json::Json merge_note_json(const MergeNote& note) {
  struct Disposition {
    std::string_view operator()(const MergeOutcome::Carried&) const { return "carried"; }
    std::string_view operator()(const MergeOutcome::CarriedWithConflict&) const { return "carried-with-conflict"; }
    std::string_view operator()(const MergeOutcome::Kept&) const { return "kept-unmatched"; }
    std::string_view operator()(const MergeOutcome::Dropped&) const { return "dropped"; }
    std::string_view operator()(const MergeOutcome::Ambiguous&) const { return "ambiguous"; }
  };
  const auto* conflict = std::get_if<MergeOutcome::CarriedWithConflict>(&note.outcome.value);
  json::Json view = json::Json::object();
  view["kind"] = note.kind;
  view["previous"] = note.subject;
  view["disposition"] = std::visit(Disposition{}, note.outcome.value);
  view["detail"] = conflict != nullptr ? json::Json(conflict->conflicts) : json::Json(nullptr);
  return view;
}

// The generated headings the regenerated text holds; one it holds twice counts too.
std::vector<std::string> sections_written(std::string_view body) {
  while (body.ends_with('\n')) body.remove_suffix(1);
  const std::string text = fmt::format("## Summary\n\n{}\n", body);
  std::vector<std::string> written;
  for (std::string_view heading : generated_sections) {
    auto found = note::markdown::find_unique_section(text, heading);
    if (!found || *found) written.emplace_back(heading);
  }
  return written;
}

bool same_note(const std::string& recorded, const fs::path& note) {
  return recorded == note.native() || fs::path(recorded) == note;
}

// A refusal before the regeneration ran, as the page reads it.
UserError message_error(const std::string& message) {
  UserError error = message.find("already in progress") != std::string::npos
                        ? UserError::make("summary.busy", std::nullopt, "another regeneration is running")
                        : UserError::make("app.unknown", std::nullopt, message);
  error.log("regenerate");
  return error;
}

Regeneration regenerate(const ResummarizeMeetingServices& services, const fs::path& note, const config::Config& config,
                        const ResummarizeOptions& options) {
  if (services.regenerate) return services.regenerate(note, config, options);
  return jobs_worker::resummarize::resummarize_meeting(note, config, options,
                                                       jobs_worker::resummarize::wired_services());
}

}  // namespace

std::expected<std::optional<std::string>, LibraryError> resummarize_template_choice(
    const std::optional<std::string>& choice) {
  if (!choice) return std::nullopt;
  if (std::ranges::find(offered_templates, *choice) != offered_templates.end()) return *choice;
  return std::unexpected(LibraryError::UnknownTemplateChoice{});
}

json::Json resummarize_response(const ResummarizeOutcome& outcome) {
  json::Json notes = json::Json::array();
  for (const MergeNote& note : outcome.merge_notes) notes.push_back(merge_note_json(note));
  json::Json out = json::Json::object();
  out["path"] = base::text::to_valid_utf8(outcome.path.native());
  out["applied"] = outcome.written;
  out["backup"] =
      outcome.backup_path ? json::Json(base::text::to_valid_utf8(outcome.backup_path->native())) : json::Json(nullptr);
  out["engine"] = outcome.engine;
  // The core names how it ran by the model it reached.
  out["mode"] = outcome.model;
  out["template"] = json::text_or_null(outcome.template_slug);
  out["sectionsReplaced"] = outcome.sections_replaced;
  out["sectionsWritten"] = sections_written(outcome.new_ai_body);
  out["durationMs"] = outcome.duration_ms;
  out["mergeNotes"] = std::move(notes);
  out["keptEdited"] = outcome.sections_kept;
  out["refreshWarnings"] = outcome.derived_views ? outcome.derived_views->warnings : std::vector<std::string>{};
  return out;
}

void incomplete_summary_notice(desktop_state::Guarded<std::optional<LatestOutput>>& slot,
                               const fs::path& note) {
  const std::optional<LatestOutput> seen = slot.get();
  if (!seen || seen->kind != "warning" || !same_note(seen->path, note) ||
      !seen->detail.starts_with(incomplete_sentence))
    return;
  const std::string rest(
      base::text::trim_white_space(std::string_view(seen->detail).substr(incomplete_sentence.size())));
  std::optional<std::string> message;
  switch (note::saved_output::read(note)) {
    case note::saved_output::SavedOutputState::NeedsReview:
      message = base::text::trimmed_valid_utf8(fmt::format(
          "Your notes and transcript were saved. Some processing needs review. Open the meeting to check. {}", rest));
      break;
    case note::saved_output::SavedOutputState::Saved:
      if (!rest.empty()) message = rest;
      break;
    default:
      return;
  }
  // Only the record looked at is changed: one that replaced it meanwhile is newer news.
  slot.with([&](std::optional<LatestOutput>& current) {
    if (current != seen) return;
    if (message)
      current->detail = *message;
    else
      current.reset();
  });
}

dd::Answer resummarize_meeting(desktop_state::AppState& state, const ResummarizeMeetingServices& services,
                               const std::string& path, const std::optional<std::string>& language,
                               const std::optional<std::string>& template_choice) {
  auto loaded = summary_errors::config_unreadable(*services.settings);
  if (!loaded) return dd::answer_error(loaded.error());
  config::Config config = std::move(*loaded);
  if (language) {
    auto chosen = base::languages::validate_notes_language(*language);
    if (!chosen) return dd::answer_error(message_error(chosen.error().text()));
    config.summarization.language = *chosen;
  }
  auto slug = resummarize_template_choice(template_choice);
  if (!slug) return dd::answer_error(message_error(slug.error().text()));
  auto note = desktop_state::commands::resolve_meeting_note(path, config.output_dir);
  if (!note) return dd::answer_error(message_error(note.error().text()));
  auto claim = desktop_state::commands::claim_resummarize_slot(state.resummarize_slot, *note);
  if (!claim) return dd::answer_error(message_error(claim.error().text()));
  // Held until this command returns, and by the regeneration until it has ended.
  const SharedClaim held = std::make_shared<desktop_state::commands::ResummarizeGuard>(std::move(*claim));

  const ResummarizeOptions options{*slug, true, false};
  dd::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
  auto ran = await_claimed_work(
      pool, held, [services, note = *note, config, options] { return regenerate(services, note, config, options); });
  if (!ran) return dd::answer_error(message_error(fmt::format("resummarize task failed: {}", ran.error())));
  if (!*ran) {
    UserError error = services.summary_error_code
                          ? services.summary_error_code(ran->error(), config)
                          : UserError::make("summary.failed", std::nullopt, ran->error().text());
    error.log("regenerate");
    return dd::answer_error(error);
  }
  const ResummarizeOutcome& outcome = **ran;
  if (services.clear_summary_retry)
    services.clear_summary_retry(*note);
  else
    pipeline::summary_retry::clear(*note);
  if (outcome.written) incomplete_summary_notice(*state.latest_output, *note);
  return dd::answer_record(resummarize_response(outcome));
}

}  // namespace orvane::desktop_library::commands
