#include "commands/confirm.hpp"

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/meeting_rules.hpp"
#include "app/output.hpp"
#include "app/policy.hpp"
#include "commands/query_text.hpp"
#include "commands/speaker_words.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/graph/overlay_set.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/speaker_label.hpp"
#include "orvane/pipeline/speaker_attribution.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/cli_tree/voice.hpp"

namespace orvane::cli_app {

namespace {

using note::markdown::AttributionConfidence;
using note::markdown::SpeakerAttribution;

constexpr std::string_view confirm_note = "pellum confirm";

struct Confirmation {
  std::string label;
  std::string name;
  std::string previous;
};

void say(std::string_view line) { err(std::string(line) + "\n"); }

CliResult<> store_confirmations(const std::filesystem::path& meeting, const std::vector<Confirmation>& confirmations) {
  for (const Confirmation& c : confirmations) {
    auto written =
        graph::overlays::write_speaker_confirmation(meeting, c.label, c.name, c.previous, std::string(confirm_note));
    if (written) continue;
    // The store's own refusals (a label or name it will not keep) read as they are.
    if (const auto* io = std::get_if<graph::overlays::OverlayError::Io>(&written.error().value))
      return std::unexpected(CliError(io->error.text()));
    return std::unexpected(CliError(written.error().text()));
  }
  return {};
}

// A two-source recording labels its sides SPEAKER_0 and SPEAKER_1 in the transcript and
// names nobody, so its speaker map is empty: each label written exactly so that the map
// lacks is added, unnamed, after the map's own entries, and can be named like them.
std::vector<SpeakerAttribution> speakers_of(const search::AuthorizedMeetingSnapshot& snapshot) {
  std::vector<SpeakerAttribution> map = snapshot.frontmatter.speaker_map;
  const std::string_view body = note::markdown::split_frontmatter(snapshot.content).body;
  for (std::string& label : pipeline::rendered_speaker_labels(body)) {
    const auto parsed = note::parse_speaker_label(label);
    if (!parsed || parsed->name || parsed->label != label) continue;
    if (std::ranges::find(map, label, &SpeakerAttribution::speaker_label) != map.end()) continue;
    map.push_back({std::move(label), "", AttributionConfidence::Low, "transcript"});
  }
  return map;
}

bool unnamed(const SpeakerAttribution& a) { return a.name.empty(); }

// The names the user confirmed that still stand on this note are laid over its map, as
// every other reader lays them, so they are not asked again; one an edit of its
// speaker's lines set aside is named with why, and asked again.
void lay_confirmations(const search::AuthorizedMeetingSnapshot& snapshot, std::vector<SpeakerAttribution>& map) {
  const std::filesystem::path store = graph::overlays::default_store_path();
  auto stored = speakers::overlays::confirmations_on_source_at(store, snapshot.path, snapshot.content,
                                                               graph::overlays::stored_confirmations);
  if (!stored) {
    spdlog::warn("speaker confirmations were left out of the questions store={} note={} error={}", store.string(),
                 snapshot.path.string(), stored.error().text());
    return;
  }
  speakers::overlays::apply_speaker_confirmations(map, stored->kept);
  for (const speakers::overlays::SpeakerConfirmation& c : stored->set_aside)
    say(shown("Note: " + speakers::overlays::set_aside_reason(c)));
}

struct Session {
  const search::AuthorizedMeetingSnapshot& snapshot;
  const config::Config& config;
  std::vector<SpeakerAttribution> map;
  std::vector<Confirmation> confirmations;
  // Said once the confirmations are stored: nothing is confirmed before its write is.
  std::vector<std::string> stored_lines;

  CliResult<> recheck() const { return reauthorize_meeting_snapshot(snapshot, config); }
};

CliResult<> confirm_one(Session& s, std::string_view label, std::string_view name) {
  auto found = std::ranges::find_if(s.map, [&](const SpeakerAttribution& a) { return a.speaker_label == label; });
  if (found == s.map.end()) {
    std::vector<std::string> labels;
    for (const auto& a : s.map) labels.push_back(a.speaker_label);
    return std::unexpected(
        CliError(shown(fmt::format("Speaker '{}' not found in speaker_map. Available: {}", label, fmt::join(labels, ", ")))));
  }
  // Refused before anything says it is confirmed, as the store would refuse it.
  if (auto refused = graph::overlays::confirmation_refused(label, name)) return std::unexpected(CliError(std::string(*refused)));
  // The store keeps what a name replaced; an unnamed label replaced the label itself.
  const std::string previous = unnamed(*found) ? found->speaker_label : found->name;
  const AttributionConfidence was = found->confidence;
  found->name = std::string(name);
  found->confidence = AttributionConfidence::High;
  found->source = "manual";
  s.confirmations.push_back({found->speaker_label, found->name, previous});
  if (auto r = s.recheck(); !r) return r;
  s.stored_lines.push_back(shown(fmt::format("Confirmed: {} = {} (was {} → High)", label, name, confidence_word(was))));
  return {};
}

// Every speaker not yet of high confidence, one question each, each answer said as what
// will be stored once every speaker is answered. The end of input is no answer: the run
// ends and nothing is stored, so a closed standard input can never confirm a whole
// meeting by itself.
CliResult<> confirm_each(Session& s) {
  if (auto r = s.recheck(); !r) return r;
  say(shown(fmt::format("Speaker attributions for: {}", s.snapshot.frontmatter.title)));
  say("");
  for (SpeakerAttribution& a : s.map) {
    if (auto r = s.recheck(); !r) return r;
    if (a.confidence == AttributionConfidence::High) {
      say(shown(fmt::format("  {} = {} (high, {}) ✓", a.speaker_label, a.name, source_word(a.source))));
      continue;
    }
    if (unnamed(a))
      err(shown(fmt::format("  {} (no name yet) — name? [name/Enter skips]: ", a.speaker_label)));
    else
      err(shown(fmt::format("  {} = {} ({}, {}) — confirm? [Y/n/name]: ", a.speaker_label, a.name,
                            confidence_word(a.confidence), source_word(a.source))));
    auto line = read_stdin_answer();
    if (!line) return std::unexpected(CliError::from_io(line.error()));
    if (!*line) {
      say("");
      return std::unexpected(CliError("input ended before every speaker was answered; nothing was stored"));
    }
    const std::string answer(base::text::trim(base::text::to_valid_utf8(**line)));
    if (auto r = s.recheck(); !r) return r;
    const std::string folded = base::text::ascii_lower(answer);
    const bool no_name = answer.empty() || folded == "y" || folded == "yes" || folded == "n" || folded == "no";
    if (unnamed(a) && no_name) {
      // Confirming a label as itself would make "SPEAKER_1" somebody.
      say("    → Skipped");
    } else if (answer.empty() || folded == "y" || folded == "yes") {
      a.confidence = AttributionConfidence::High;
      a.source = "manual";
      s.confirmations.push_back({a.speaker_label, a.name, a.name});
      say(shown(fmt::format("    → Will confirm: {} = {}", a.speaker_label, a.name)));
    } else if (folded == "n" || folded == "no") {
      say("    → Skipped");
    } else if (auto refused = graph::overlays::confirmation_refused(a.speaker_label, answer)) {
      say(std::string("    → Skipped: ") + std::string(*refused));
    } else {
      s.confirmations.push_back({a.speaker_label, answer, unnamed(a) ? a.speaker_label : a.name});
      a.name = answer;
      a.confidence = AttributionConfidence::High;
      a.source = "manual";
      say(shown(fmt::format("    → Will update: {} = {}", a.speaker_label, a.name)));
    }
  }
  return {};
}

}  // namespace

CliResult<> cmd_confirm(const cli_tree::Confirm& command, const config::Config& config) {
  const bool allowed = restricted_policy_allows();
  if (!allowed) return std::unexpected(CliError("speaker confirmation is unavailable under the active assistant policy"));
  if (command.save_voice)
    return std::unexpected(CliError(
        "--save-voice cannot trust legacy meeting embedding sidecars; omit it and use provenance-bound voice "
        "enrollment"));
  // Named as `get` names a note; the policy allows the read here, so a refusal says its own cause.
  auto path = resolve_meeting_arg(command.meeting.native(), config, "meeting");
  if (!path) return std::unexpected(std::move(path.error()));
  auto snapshot = search::read_authorized_meeting(*path, config, allowed);
  if (!snapshot) return std::unexpected(CliError(snapshot.error().text()));
  Session s{*snapshot, config, speakers_of(*snapshot), {}};
  lay_confirmations(*snapshot, s.map);
  if (s.map.empty()) {
    say("No speaker attributions found in this meeting.");
    say("Process the meeting with diarization enabled first.");
    // Asked to name one label, the command did not: that is a refusal.
    if (command.speaker && command.name)
      return std::unexpected(
          CliError(shown(fmt::format("Speaker '{}' not found in speaker_map. Available: none", *command.speaker))));
    return {};
  }

  auto asked = command.speaker && command.name ? confirm_one(s, *command.speaker, *command.name) : confirm_each(s);
  if (!asked) return asked;

  if (!s.confirmations.empty()) {
    if (auto r = s.recheck(); !r) return r;
    if (auto r = store_confirmations(snapshot->path, s.confirmations); !r) return r;
  }
  for (const std::string& line : s.stored_lines) say(line);
  const auto high = std::ranges::count_if(
      s.map, [](const SpeakerAttribution& a) { return a.confidence == AttributionConfidence::High; });
  if (auto r = s.recheck(); !r) return r;
  say("");
  say(fmt::format("Speaker overlay updated: {}/{} speakers confirmed. Meeting markdown was not rewritten.", high,
                  s.map.size()));
  return {};
}

}  // namespace orvane::cli_app
