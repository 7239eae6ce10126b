// The meeting view's speaker confirmation over the correction store, and the vocabulary
// person it may remember, over the vocabulary file and its lock.
#include "orvane/desktop_library/speaker_confirmation.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <optional>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_state/library_paths.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/transcribe/vocabulary.hpp"

namespace orvane::desktop_library::commands {

namespace fs = std::filesystem;
namespace md = note::markdown;
namespace voc = transcribe::vocabulary;

namespace {

constexpr std::string_view confirmation_source = "desktop confirm";

std::expected<md::Frontmatter, SpeakerError> note_frontmatter(const fs::path& note) {
  auto text = base::util::read_file(note);
  if (!text) return std::unexpected(SpeakerError(std::move(text.error())));
  if (!base::text::valid_utf8(*text)) return std::unexpected(SpeakerError::NotUtf8{note});
  const md::SplitNote split = md::split_frontmatter(*text);
  if (split.frontmatter.empty()) return std::unexpected(SpeakerError::NoFrontmatter{});
  auto parsed = md::read_frontmatter(split.frontmatter);
  if (!parsed) return std::unexpected(SpeakerError::Frontmatter{std::move(parsed.error())});
  return std::move(*parsed);
}

// Speaker placeholders and "unknown" name nobody: "speaker 2", "Speaker_10", "SPEAKER-1".
bool placeholder_name(std::string_view key) {
  if (key.empty() || key == "unknown" || key == "unknown speaker") return true;
  return key.size() >= 8 && (key.starts_with("speaker ") || key.starts_with("speaker_") || key.starts_with("speaker-"));
}

// The first person entry, in the store's order, with a written form of this name key.
const voc::VocabularyEntry* known_person(const voc::VocabularyStore& store, std::string_view key) {
  for (const voc::VocabularyEntry& entry : store.entries) {
    if (entry.kind != voc::VocabularyKind::Person) continue;
    for (const std::string& form : entry.surface_forms())
      if (voc::match_key(form) == key) return &entry;
  }
  return nullptr;
}

voc::VocabularyEntry person_entry(std::string canonical) {
  voc::VocabularyEntry entry;
  entry.kind = voc::VocabularyKind::Person;
  entry.canonical = std::move(canonical);
  entry.priority = voc::VocabularyPriority::High;
  entry.scope = voc::VocabularyScope::Global;
  entry.source = voc::VocabularySource::SpeakerConfirmation;
  return entry;
}

VocabularyPersonResult known_result(const voc::VocabularyEntry& entry) {
  return {entry.id, entry.canonical, true,
          fmt::format("{} is already in vocabulary. Future transcripts, search, and live graph answers can use it; "
                      "existing raw transcripts stay unchanged.",
                      entry.canonical)};
}

VocabularyPersonResult saved_result(const voc::VocabularyEntry& entry) {
  return {entry.id, entry.canonical, false,
          fmt::format("Saved {} to vocabulary. Future transcripts, search, and live graph answers can use it; "
                      "existing raw transcripts stay unchanged.",
                      entry.canonical)};
}

}  // namespace

std::expected<std::string, SpeakerError> confirm_speaker(const desktop_state::Settings& settings, std::string_view meeting_path,
                                                         std::string_view speaker_label, std::string_view name) {
  struct stat st {};
  if (meeting_path.find('\0') != std::string_view::npos || ::stat(std::string(meeting_path).c_str(), &st) != 0)
    return std::unexpected(SpeakerError::MeetingNotFound{std::string(meeting_path)});
  // Only a note of the library is confirmed, and under the path the meeting view reads.
  const config::Config config = settings.load();
  auto note = desktop_state::commands::resolve_meeting_note(meeting_path, config.output_dir);
  if (!note) return std::unexpected(SpeakerError::NoteNotResolved{note.error().text()});
  auto fm = note_frontmatter(*note);
  if (!fm) return std::unexpected(std::move(fm.error()));
  const auto entry = std::ranges::find(fm->speaker_map, speaker_label, &md::SpeakerAttribution::speaker_label);
  if (entry == fm->speaker_map.end())
    return std::unexpected(SpeakerError::SpeakerNotFound{std::string(speaker_label)});
  auto written = graph::overlays::write_speaker_confirmation(*note, speaker_label, name, entry->name,
                                                             std::string(confirmation_source));
  if (!written) return std::unexpected(SpeakerError::OverlayNotWritten{std::move(written.error())});
  return fmt::format("Confirmed: {} = {}", speaker_label, name);
}

json::Json to_json(const VocabularyPersonResult& result) {
  json::Json out = json::Json::object();
  out["entryId"] = result.entry_id;
  out["canonical"] = result.canonical;
  out["alreadyExists"] = result.already_exists;
  out["note"] = result.note;
  return out;
}

std::expected<VocabularyPersonResult, SpeakerError> remember_vocabulary_person(const fs::path& vocabulary,
                                                                               std::string_view name) {
  const std::string trimmed = base::text::trimmed_valid_utf8(name);
  const std::string key = voc::match_key(trimmed);
  if (placeholder_name(key)) return std::unexpected(SpeakerError::PlaceholderName{});
  std::optional<VocabularyPersonResult> answer;
  auto edited = voc::edit_at(vocabulary, [&](voc::VocabularyStore& store) -> voc::Result<bool> {
    if (const voc::VocabularyEntry* known = known_person(store, key)) {
      answer = known_result(*known);
      return false;
    }
    store.entries.push_back(person_entry(trimmed));
    auto normal = voc::normalized(std::move(store));
    if (!normal) return std::unexpected(normal.error());
    const auto saved = std::ranges::find_if(normal->entries, [&](const voc::VocabularyEntry& entry) {
      return entry.kind == voc::VocabularyKind::Person && voc::match_key(entry.canonical) == key;
    });
    if (saved == normal->entries.end())
      return std::unexpected(
          voc::VocabularyError::Message{"Saved vocabulary entry could not be found after normalization."});
    answer = saved_result(*saved);
    store = std::move(*normal);
    return true;
  });
  if (!edited) return std::unexpected(SpeakerError::Vocabulary{std::move(edited.error())});
  return std::move(*answer);
}

}  // namespace orvane::desktop_library::commands
