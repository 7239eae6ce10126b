// Your own voice and the voices of confirmed meeting speakers in voices.db. Writes that
// must not be seen half done share one immediate transaction: replacing your sample
// (purge, insert, new profile), and remembering a speaker (look, then insert).
#include "orvane/speakers/voice_identity.hpp"

#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/voice_sidecar.hpp"

#include "voice_identity_seam.hpp"
#include "voice_store_steps.hpp"

namespace orvane::speakers::voice_identity {
namespace {

using voice::VoiceResult;

std::string path_text(const std::filesystem::path& p) { return base::text::to_valid_utf8(p.string()); }

std::string configured_model(const config::Config& config) {
  return std::string(diarize::embedding_model_for_config(config.diarization).model_id);
}

template <class T>
VoiceResult<void> bind_all(std::initializer_list<storage::sqlite::Result<T>> binds) {
  for (const auto& b : binds) {
    if (!b) return std::unexpected(b.error());
  }
  return {};
}

VoiceResult<bool> has_speaker_sample(storage::sqlite::Connection& db, const std::string& note, std::string_view label,
                                     const std::string& slug) {
  auto q = db.prepare(
      "SELECT 1 FROM voice_samples WHERE meeting_path = ?1 AND sidecar_speaker = ?2 AND person_slug = ?3 "
      "AND revoked_at IS NULL LIMIT 1");
  if (!q) return std::unexpected(q.error());
  if (auto b = bind_all({q->bind(1, std::string_view(note)), q->bind(2, label), q->bind(3, std::string_view(slug))});
      !b) {
    return std::unexpected(b.error());
  }
  auto row = q->step();
  if (!row) return std::unexpected(row.error());
  return *row;
}

const note::markdown::SpeakerAttribution* confirmed_entry(std::span<const note::markdown::SpeakerAttribution> map,
                                                    std::string_view label) {
  for (const auto& entry : map) {
    if (entry.speaker_label == label && entry.source == "manual" && !base::text::trimmed_valid_utf8(entry.name).empty())
      return &entry;
  }
  return nullptr;
}

// The speaker's embedding from the note's sidecar, or why there is none to remember.
std::variant<voice::MeetingSpeakerEmbedding, RememberSkip> speaker_embedding(const config::Config& config,
                                                                            const std::filesystem::path& note,
                                                                            std::string_view label,
                                                                            std::string& model_id) {
  const auto envelope = voice::load_meeting_embeddings_for_note(note);
  if (!envelope || envelope->embedding_model_id == "unknown") return RememberSkip::NoVoiceData;
  if (envelope->embedding_model_id != configured_model(config)) return RememberSkip::DifferentModel;
  const auto entry = envelope->speakers.find(std::string(label));
  if (entry == envelope->speakers.end() || entry->second.embedding.empty() ||
      !std::ranges::all_of(entry->second.embedding, [](float v) { return std::isfinite(v); })) {
    return RememberSkip::NoVoiceData;
  }
  if (!(entry->second.speech_seconds >= min_remember_speech_secs)) return RememberSkip::TooLittleSpeech;
  model_id = envelope->embedding_model_id;
  return entry->second;
}

}  // namespace

SelfIdentity self_identity(const config::Config& config) {
  std::string name = base::text::trimmed_valid_utf8(config.identity.name.value_or(""));
  if (name.empty()) name = "You";
  std::string slug = voice::person_slug(name);
  return {std::move(name), std::move(slug)};
}

VoiceResult<std::uint64_t> forget_self_voice(storage::sqlite::Connection& db, const config::Config& config) {
  std::vector<std::string> slugs;
  auto q = db.prepare("SELECT DISTINCT person_slug FROM voice_samples WHERE is_self = 1");
  if (!q) return std::unexpected(q.error());
  for (;;) {
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    slugs.push_back(q->column_text(0));
  }
  slugs.push_back(self_identity(config).slug);
  std::ranges::sort(slugs);
  slugs.erase(std::unique(slugs.begin(), slugs.end()), slugs.end());
  std::uint64_t removed = 0;
  for (const std::string& slug : slugs) {
    auto purged = voice::purge_voice_person(db, slug);
    if (!purged) return purged;
    removed += *purged;
  }
  return removed;
}

VoiceResult<SelfVoiceStatus> self_voice_status(storage::sqlite::Connection& db, const config::Config& config) {
  SelfVoiceStatus status;
  status.model_id = configured_model(config);
  auto q = db.prepare(
      "SELECT created_at, speech_seconds FROM voice_samples WHERE model_id = ?1 AND revoked_at IS NULL "
      "AND (is_self = 1 OR person_slug = ?2) ORDER BY created_at DESC, id DESC LIMIT 1");
  if (!q) return std::unexpected(q.error());
  const std::string slug = self_identity(config).slug;
  if (auto b = bind_all({q->bind(1, std::string_view(status.model_id)), q->bind(2, std::string_view(slug))}); !b) {
    return std::unexpected(b.error());
  }
  auto row = q->step();
  if (!row) return std::unexpected(row.error());
  if (*row) {
    status.enrolled = true;
    status.enrolled_at = q->column_text(0);
    status.speech_seconds = q->column_double(1);
  }
  return status;
}

VoiceResult<std::int64_t> store_self_sample(storage::sqlite::Connection& db, const config::Config& config, const SelfSample& sample) {
  const SelfIdentity self = self_identity(config);
  voice::NewVoiceSample row;
  row.person_slug = self.slug;
  row.name = self.name;
  row.embedding = sample.embedding;
  row.model_id = sample.model_id;
  row.trust_class = voice::TrustClass::Manual;
  row.capture_source = "desktop-self-enrollment";
  row.speech_seconds = sample.speech_seconds;
  row.segment_count = sample.segment_count;
  row.quality_json = sample.quality_json;

  if (auto e = voice::overwrite_deleted_rows(db); !e) return std::unexpected(e.error());
  auto tx = storage::sqlite::ImmediateTransaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto purged = voice::purge_voice_person_within(db, self.slug); !purged) return std::unexpected(purged.error());
  voice::VoiceSampleIdentity identity;
  identity.is_self = true;
  auto id = voice::insert_voice_sample_within(db, row, identity);
  if (!id) return id;
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  if (auto e = voice::checkpoint(db); !e) return std::unexpected(e.error());
  return id;
}

std::vector<note::markdown::SpeakerAttribution> effective_speaker_map(const std::filesystem::path& note,
                                                                const ConfirmationLoader& load) {
  const auto text = base::util::read_file(note);
  if (!text) return {};
  const note::markdown::SplitNote split = note::markdown::split_frontmatter(*text);
  if (split.frontmatter.empty()) return {};
  const auto fm = note::markdown::read_frontmatter(split.frontmatter);
  if (!fm) return {};
  std::vector<note::markdown::SpeakerAttribution> map = fm->speaker_map;
  const auto store = base::overlays::orvane_home_dir() / "overlays.db";
  // The names that stand on these bytes, by the rule every reader follows.
  const auto confirmations = overlays::load_speaker_confirmations_for_source_at(store, note, *text, load);
  if (!confirmations && !std::holds_alternative<overlays::ConfirmationError::StoreUnavailable>(confirmations.error().value))
    spdlog::warn("speaker confirmations were left out of the speaker map store={} note={} error={}", store.string(),
                 note.string(), confirmations.error().text());
  if (confirmations && !confirmations->empty()) speakers::overlays::apply_speaker_confirmations(map, *confirmations);
  return map;
}

VoiceResult<std::vector<RememberedVoice>> list_remembered_voices(storage::sqlite::Connection& db, const config::Config& config) {
  auto q = db.prepare(
      "SELECT s.person_slug, s.name, s.origin_app, s.meeting_title, s.created_at, "
      "(SELECT COUNT(*) FROM voice_samples c WHERE c.person_slug = s.person_slug AND c.revoked_at IS NULL "
      "AND c.trust_class != 'call_ui_learned') "
      "FROM voice_samples s WHERE s.person_slug != ?1 AND s.id = (SELECT t.id FROM voice_samples t "
      "WHERE t.person_slug = s.person_slug AND t.revoked_at IS NULL AND t.is_self = 0 "
      "ORDER BY t.created_at DESC, t.id DESC LIMIT 1) "
      "ORDER BY s.created_at DESC, s.id DESC");
  if (!q) return std::unexpected(q.error());
  const std::string slug = self_identity(config).slug;
  if (auto b = q->bind(1, std::string_view(slug)); !b) return std::unexpected(b.error());
  const auto optional_text = [&](int column) {
    return q->is_null(column) ? std::nullopt : std::optional(q->column_text(column));
  };
  std::vector<RememberedVoice> out;
  for (;;) {
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.push_back({q->column_text(0), q->column_text(1), optional_text(2), optional_text(3), q->column_text(4),
                   q->column_int64(5)});
  }
}

VoiceResult<std::vector<MeetingSpeakerVoice>> meeting_speaker_voices(storage::sqlite::Connection& db,
                                                                     const std::filesystem::path& note) {
  auto q = db.prepare(
      "SELECT sidecar_speaker, person_slug, trust_class FROM voice_samples WHERE meeting_path = ?1 "
      "AND sidecar_speaker IS NOT NULL AND revoked_at IS NULL ORDER BY id ASC");
  if (!q) return std::unexpected(q.error());
  const std::string path = path_text(note);
  if (auto b = q->bind(1, std::string_view(path)); !b) return std::unexpected(b.error());
  std::vector<MeetingSpeakerVoice> out;
  for (;;) {
    auto row = q->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.push_back({q->column_text(0), q->column_text(1), q->column_text(2)});
  }
}

VoiceResult<RememberOutcome> remember_meeting_speaker(storage::sqlite::Connection& db, const config::Config& config,
                                                      const std::filesystem::path& note, std::string_view label,
                                                      const ConfirmationLoader& load) {
  return remember_meeting_speaker_with(db, config, note, label, effective_speaker_map(note, load));
}

VoiceResult<RememberOutcome> remember_meeting_speaker_with(storage::sqlite::Connection& db, const config::Config& config,
                                                           const std::filesystem::path& note, std::string_view label,
                                                           std::span<const note::markdown::SpeakerAttribution> speaker_map) {
  const auto fm = read_frontmatter(note);
  if (!fm) return RememberSkip::Restricted;
  if (fm->sensitivity == note::markdown::Sensitivity::Restricted && !config.voice.restricted_meetings_eligible) {
    return RememberSkip::Restricted;
  }
  const note::markdown::SpeakerAttribution* entry = confirmed_entry(speaker_map, label);
  if (entry == nullptr) return RememberSkip::NotConfirmed;
  const std::string name = base::text::trimmed_valid_utf8(entry->name);
  const std::string slug = voice::person_slug(name);
  const std::string path = path_text(note);

  auto tx = storage::sqlite::ImmediateTransaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  auto exists = has_speaker_sample(db, path, label, slug);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return Remembered{name, slug, true};
  VoiceIdentitySeam::reach("speaker sample checked");

  std::string model_id;
  auto embedding = speaker_embedding(config, note, label, model_id);
  if (const auto* skip = std::get_if<RememberSkip>(&embedding)) return *skip;
  auto& speaker = std::get<voice::MeetingSpeakerEmbedding>(embedding);
  voice::NewVoiceSample row;
  row.person_slug = slug;
  row.name = name;
  row.embedding = std::move(speaker.embedding);
  row.model_id = model_id;
  row.trust_class = voice::TrustClass::ManuallyConfirmed;
  row.meeting_path = path;
  row.sidecar_speaker = std::string(label);
  row.capture_source = "transcript-remember";
  row.speech_seconds = speaker.speech_seconds;
  row.segment_count = speaker.segment_count;
  voice::VoiceSampleIdentity identity;
  if (!fm->title.empty()) identity.meeting_title = fm->title;
  if (auto id = voice::insert_voice_sample_within(db, row, identity); !id) return std::unexpected(id.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return Remembered{name, slug, false};
}

}  // namespace orvane::speakers::voice_identity
