#include "commands/redo_speaker_mapping.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/meeting_rules.hpp"
#include "app/output.hpp"
#include "app/policy.hpp"
#include "commands/query_text.hpp"
#include "commands/speaker_words.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/frontmatter_json.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/speaker_rewrite.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/summarize/speaker_mapping.hpp"
#include "orvane/cli_tree/reprocess.hpp"

namespace orvane::cli_app {

namespace {

using note::markdown::AttributionConfidence;
using note::markdown::ContentType;
using note::markdown::SpeakerAttribution;
using note::markdown::SpeakerMappingHealth;


// High ranks above Medium above Low.
int rank(AttributionConfidence c) {
  switch (c) {
    case AttributionConfidence::High: return 3;
    case AttributionConfidence::Medium: return 2;
    case AttributionConfidence::Low: return 1;
  }
  return 0;
}

std::string_view type_word(ContentType type) {
  switch (type) {
    case ContentType::Meeting: return "Meeting";
    case ContentType::Memo: return "Memo";
    case ContentType::Dictation: return "Dictation";
    case ContentType::Note: return "Note";
  }
  return "Note";
}

struct Transcript {
  bool present = false;
  std::string text;
};

Transcript first_transcript(std::string_view body) {
  const auto sections = note::markdown::find_sections(body, "Transcript");
  if (sections.empty()) return {};
  return {true, note::markdown::section_text(body, sections.front())};
}

std::optional<std::string> skip_reason(const Transcript& transcript, std::size_t labels, std::size_t attendees) {
  if (!transcript.present) return "no ## Transcript section in this meeting";
  if (labels == 0) return "no anonymous SPEAKER_n labels remain to remap";
  if (attendees == 0) return "no attendees recorded to map against; add attendees: to the frontmatter and retry";
  return std::nullopt;
}

CliResult<> written_failure(const MarkdownError& error) { return std::unexpected(CliError(error.text())); }

// The map and the block as the note's own front matter writes them.
nlohmann::json speaker_json(const std::vector<SpeakerAttribution>& map, const SpeakerMappingHealth& health,
                            nlohmann::json& health_out) {
  note::markdown::Frontmatter fm;
  fm.speaker_map = map;
  fm.speaker_mapping = health;
  nlohmann::json view = note::markdown::frontmatter_json(fm);
  health_out = view.value("speaker_mapping", nlohmann::json::object());
  return view.value("speaker_map", nlohmann::json::array());
}

}  // namespace

std::vector<SpeakerAttribution> merge_speaker_maps(const std::vector<SpeakerAttribution>& existing,
                                                   const std::vector<SpeakerAttribution>& mapped) {
  std::map<std::string, SpeakerAttribution> merged;
  for (const SpeakerAttribution& a : existing) {
    auto [at, inserted] = merged.try_emplace(a.speaker_label, a);
    if (!inserted && rank(a.confidence) > rank(at->second.confidence)) at->second = a;
  }
  for (const SpeakerAttribution& a : mapped) {
    auto at = merged.find(a.speaker_label);
    if (at == merged.end()) {
      merged.emplace(a.speaker_label, a);
    } else if (at->second.confidence != AttributionConfidence::High) {
      at->second = a;
    }
  }
  std::vector<SpeakerAttribution> out;
  out.reserve(merged.size());
  for (auto& [label, a] : merged) out.push_back(std::move(a));
  return out;
}

CliResult<> finish_speaker_remap(const std::filesystem::path& path, bool apply, bool json,
                                 const std::vector<SpeakerAttribution>& old_map,
                                 const std::vector<SpeakerAttribution>& new_map, const SpeakerMappingHealth& health) {
  const bool changed = old_map != new_map;
  bool written = false;
  if (apply) {
    auto r = changed ? note::markdown::rewrite_frontmatter_speaker_map(path, new_map, health)
                     : note::markdown::rewrite_frontmatter_speaker_health(path, health);
    if (!r) return written_failure(r.error());
    written = true;
  }
  const std::string shown_path = base::text::to_valid_utf8(path.native());
  if (json) {
    nlohmann::json health_json;
    nlohmann::json data = nlohmann::json::object();
    data["speaker_map"] = speaker_json(new_map, health, health_json);
    data["health"] = std::move(health_json);
    data["map_changed"] = changed;
    data["path"] = shown_path;
    data["written"] = written;
    return out_json(json_envelope("redo-speaker-mapping", generic_json(data)));
  }
  std::string text = shown(fmt::format("Meeting: {}", shown_path)) + "\n";
  text += fmt::format("  status: {} ({} of {} labels named, {} attendees)\n", shown(health.status),
                      health.mapped_speakers, health.diarized_speakers, health.attendees);
  if (health.reason) text += fmt::format("  reason: {}\n", shown(*health.reason));
  for (const SpeakerAttribution& a : new_map)
    text += shown(fmt::format("  map: {} -> {} [{}, {}]", a.speaker_label, a.name, confidence_word(a.confidence),
                              source_word(a.source))) +
            "\n";
  if (new_map.empty()) text += "  map: (none)\n";
  if (!apply) {
    text += "  (dry run: re-run with --apply to write)\n";
  } else if (changed) {
    text += "  written: speaker_map + speaker_mapping health updated\n";
  } else {
    text += "  written: speaker_mapping health updated (map unchanged)\n";
  }
  return out(text);
}

CliResult<> cmd_redo_speaker_mapping(const cli_tree::RedoSpeakerMapping& command, const config::Config& config) {
  if (command.apply && !restricted_policy_allows())
    return std::unexpected(CliError("speaker-map mutation is unavailable under the active assistant policy"));
  auto path = resolve_meeting_arg(command.meeting, config, "meeting");
  if (!path) return std::unexpected(std::move(path.error()));
  const bool allowed = restricted_policy_allows();
  auto snapshot = search::read_authorized_meeting(*path, config, allowed);
  if (!snapshot) return std::unexpected(CliError(snapshot.error().text()));
  const note::markdown::Frontmatter fm = snapshot->frontmatter;
  const std::string shown_path = base::text::to_valid_utf8(snapshot->path.native());
  // A restricted meeting's transcript is never handed to a model, whatever the policy.
  if (fm.sensitivity == note::markdown::Sensitivity::Restricted)
    return std::unexpected(CliError(fmt::format(
        "{} is a restricted meeting; its transcript is never sent to a model", shown_path)));
  if (fm.type != ContentType::Meeting)
    return std::unexpected(
        CliError(fmt::format("{} is type {}, not a meeting; redo-speaker-mapping only operates on meetings",
                             shown_path, type_word(fm.type))));

  const Transcript transcript = first_transcript(note::markdown::split_frontmatter(snapshot->content).body);
  const std::vector<std::string> labels =
      transcript.present ? summarize::extract_speaker_labels(transcript.text) : std::vector<std::string>{};
  const std::vector<std::string> attendees = fm.normalized_attendees();
  config::Config copy = config;
  if (command.engine) copy.summarization.engine = *command.engine;

  SpeakerMappingHealth health;
  health.diarized_speakers = labels.size();
  health.attendees = attendees.size();
  health.last_run = base::timefmt::rfc3339_now();
  health.model = summarize::speaker_mapping_model_hint(copy);
  const auto recheck = [&]() -> CliResult<> {
    if (snapshot->reauthorize_exact(config, allowed)) return {};
    return std::unexpected(meeting_changed_error());
  };

  if (auto reason = skip_reason(transcript, labels.size(), attendees.size())) {
    health.status = "skipped";
    health.reason = *reason;
    if (auto r = recheck(); !r) return r;
    return finish_speaker_remap(snapshot->path, command.apply, command.json, fm.speaker_map, fm.speaker_map, health);
  }

  const auto started = std::chrono::steady_clock::now();
  auto mapped = summarize::map_speakers_with_pre_egress(
      transcript.text, attendees, copy, shown_path,
      [&]() -> std::expected<void, summarize::SummaryError> {
        if (recheck()) return {};
        return std::unexpected(summarize::PlainError{meeting_changed_error().message()});
      });
  if (!mapped) return std::unexpected(CliError(mapped.error().display()));
  health.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  const std::vector<SpeakerAttribution> merged = merge_speaker_maps(fm.speaker_map, *mapped);
  health.mapped_speakers = mapped->size();
  if (mapped->empty()) {
    health.status = "empty";
    health.reason = "mapper ran but produced no confident matches";
  } else {
    health.status = "ok";
  }
  if (auto r = recheck(); !r) return r;
  return finish_speaker_remap(snapshot->path, command.apply, command.json, fm.speaker_map, merged, health);
}

}  // namespace orvane::cli_app
