#include "orvane/speakers/speaker_confirmations.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/evidence.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/note_identity.hpp"

namespace orvane::speakers::overlays {

void apply_speaker_confirmations(std::vector<note::markdown::SpeakerAttribution>& speaker_map,
                                 std::span<const SpeakerConfirmation> confirmations) {
  for (const SpeakerConfirmation& c : confirmations) {
    const auto entry = std::ranges::find(speaker_map, c.speaker_label, &note::markdown::SpeakerAttribution::speaker_label);
    if (entry == speaker_map.end()) {
      speaker_map.push_back({c.speaker_label, c.name, note::markdown::AttributionConfidence::High, "manual"});
      continue;
    }
    entry->name = c.name;
    entry->confidence = note::markdown::AttributionConfidence::High;
    entry->source = "manual";
  }
}

std::string ConfirmationError::text() const {
  if (std::holds_alternative<StoreUnavailable>(value)) return "speaker confirmation store is not available";
  return std::get<Failed>(value).message;
}

namespace {

// The one registered reader, behind its lock; callers copy the pointer and load
// outside the lock, so a slow store never holds up another thread's registration.
struct Registry {
  std::mutex lock;
  std::shared_ptr<const ConfirmationLoader> load;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void register_confirmation_loader(ConfirmationLoader load) {
  auto held = load ? std::make_shared<const ConfirmationLoader>(std::move(load)) : nullptr;
  const std::lock_guard guard(registry().lock);
  registry().load = std::move(held);
}

std::expected<std::vector<SpeakerConfirmation>, ConfirmationError> registered_confirmations(
    const std::filesystem::path& store, const std::filesystem::path& meeting, std::string_view note_bytes) {
  std::shared_ptr<const ConfirmationLoader> load;
  {
    const std::lock_guard guard(registry().lock);
    load = registry().load;
  }
  if (!load) return std::unexpected(ConfirmationError::StoreUnavailable{});
  return (*load)(store, meeting, note_bytes);
}

std::optional<std::string> speaker_lines_digest(std::string_view note_text, std::string_view label) {
  if (label.empty()) return std::nullopt;
  const std::string opening = "[" + std::string(label) + " ";
  std::string lines;
  for (std::string_view line : base::text::split_lines(note_text))
    if (line.starts_with(opening) && line.find(']') != std::string_view::npos) lines.append(line).push_back('\n');
  if (lines.empty()) return std::nullopt;
  return note::evidence::evidence_hash(lines);
}

bool confirmation_stands(const SpeakerConfirmation& c, std::string_view note_text, std::string_view revision) {
  if (!c.source_sha256) return false;
  if (*c.source_sha256 == revision) return true;
  return c.lines_sha256 && speaker_lines_digest(note_text, c.speaker_label) == c.lines_sha256;
}

std::optional<std::string> note_identity_digest(std::string_view note_text) {
  const auto facts = note::markdown::note_identity_facts(note_text);
  if (!facts) return std::nullopt;
  return note::evidence::evidence_hash("pellum-note-identity-v2" + std::string(1, '\0') + *facts);
}

std::optional<std::string> legacy_note_identity_digest(std::string_view note_text) {
  const auto split = note::markdown::split_frontmatter(note_text);
  const auto date = note::markdown::extract_field(split.frontmatter, "date");
  if (!date || base::text::trim_white_space(*date).empty()) return std::nullopt;
  std::string fed = "pellum-note-identity-v1";
  for (std::string_view key : {"date", "captured_at", "type"}) {
    fed += '\0';
    if (const auto value = note::markdown::extract_field(split.frontmatter, key))
      fed += base::text::trim_white_space(*value);
  }
  return note::evidence::evidence_hash(fed);
}

bool confirmation_moved_here(const SpeakerConfirmation& c, std::string_view note_text, std::string_view revision) {
  if (!confirmation_stands(c, note_text, revision)) return false;
  return !c.note_identity || note_identity_digest(note_text) == c.note_identity ||
         legacy_note_identity_digest(note_text) == c.note_identity;
}

SourceConfirmations sort_on_source(std::vector<SpeakerConfirmation> all, std::string_view note_text,
                                   std::string_view revision) {
  SourceConfirmations out;
  for (SpeakerConfirmation& c : all)
    (!c.held_beside && confirmation_stands(c, note_text, revision) ? out.kept : out.set_aside).push_back(std::move(c));
  return out;
}

std::string set_aside_reason(const SpeakerConfirmation& c) {
  if (c.held_beside)
    return fmt::format("{} was confirmed as {} on {}, a note beside this one holding the same lines; that name is "
                       "set aside.",
                       c.speaker_label, c.name, *c.held_beside);
  // Without the digest of its lines (the note had none of the label, or an older
  // version made it) a confirmation stood on the note's exact bytes alone.
  return fmt::format("{} was confirmed as {} on {}; that name is set aside.", c.speaker_label, c.name,
                     c.lines_sha256 ? "lines that have changed since" : "another version of the note");
}

std::string set_aside_notice(const std::filesystem::path& meeting, const SpeakerConfirmation& c) {
  return fmt::format("{} Confirm it again with: pellum confirm --meeting {} --speaker {} --name {}", set_aside_reason(c),
                     base::text::shell_quote(meeting.native()), base::text::shell_quote(c.speaker_label),
                     base::text::shell_quote(c.name));
}

std::expected<SourceConfirmations, ConfirmationError> confirmations_on_source_at(const std::filesystem::path& store,
                                                                                 const std::filesystem::path& meeting,
                                                                                 std::string_view note_bytes,
                                                                                 const ConfirmationLoader& load) {
  auto all = load(store, meeting, note_bytes);
  if (!all) return std::unexpected(std::move(all.error()));
  if (all->empty()) return SourceConfirmations{};
  return sort_on_source(std::move(*all), note_bytes, note::evidence::evidence_hash(note_bytes));
}

std::expected<std::vector<SpeakerConfirmation>, ConfirmationError> load_speaker_confirmations_for_source_at(
    const std::filesystem::path& store, const std::filesystem::path& meeting, std::string_view note_bytes,
    const ConfirmationLoader& load) {
  auto on_source = confirmations_on_source_at(store, meeting, note_bytes, load);
  if (!on_source) return std::unexpected(std::move(on_source.error()));
  return std::move(on_source->kept);
}

}  // namespace orvane::speakers::overlays
