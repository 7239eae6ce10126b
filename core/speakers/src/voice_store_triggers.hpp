// The voice store's guards: samples are never deleted or rewritten, and a revocation is
// final. The store sets them up; the wipe of all voice data lifts and restores them.
#pragma once

#include <string_view>

namespace orvane::speakers::voice {

inline constexpr std::string_view voice_sample_triggers = R"sql(
CREATE TRIGGER IF NOT EXISTS voice_samples_prevent_delete BEFORE DELETE ON voice_samples
BEGIN SELECT RAISE(ABORT, 'voice samples are immutable'); END;
CREATE TRIGGER IF NOT EXISTS voice_samples_prevent_content_update BEFORE UPDATE OF
  person_slug, name, embedding, embedding_dim, model_id, normalization, trust_class, meeting_path,
  sidecar_speaker, capture_source, speech_seconds, segment_count, quality_json, similarity, top2_margin,
  threshold_version, sensitivity, created_at, is_self, origin_app, meeting_title ON voice_samples
BEGIN SELECT RAISE(ABORT, 'voice samples are immutable'); END;
CREATE TRIGGER IF NOT EXISTS voice_samples_prevent_rerevoke BEFORE UPDATE OF revoked_at ON voice_samples
WHEN NEW.revoked_at IS NULL OR OLD.revoked_at IS NOT NULL
BEGIN SELECT RAISE(ABORT, 'voice sample revocation is immutable'); END;
)sql";

}  // namespace orvane::speakers::voice
