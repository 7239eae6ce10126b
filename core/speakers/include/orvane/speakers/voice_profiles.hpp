// The command line's own operations on `voices.db`: the one-row-per-person profile that
// `enroll` keeps (each new sample blended into it), the loading of those profiles for
// diagnosis, one manual sample, revoking one person's voice, and the two listings of
// the active profiles that the voice commands print.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/speakers/voice_store.hpp"

namespace orvane::speakers::voice {

// A row of the one-row-per-person table with its embedding.
struct StoredVoiceProfile {
  std::string person_slug;
  std::string name;
  std::vector<float> embedding;
  std::uint32_t sample_count = 0;
  bool operator==(const StoredVoiceProfile&) const = default;
};

// The display record is the one `list_profiles` returns.
using VoiceProfile = VoiceProfileSummary;
// {person_slug, name, enrolled_at, updated_at, sample_count, source, model_version}: the
// one form the command line and the desktop give a profile.
nlohmann::ordered_json profile_json(const VoiceProfile& profile);

struct VoiceEnrollment {
  std::string person_slug;
  std::string name;
  std::string model_id;
  std::uint32_t sample_count = 0;
  std::string updated_at;
  std::optional<float> similarity;
  std::optional<float> top2_margin;
  bool operator==(const VoiceEnrollment&) const = default;
};

// Inserts the person's row, or replaces its name, embedding, update time, source and
// model and counts one more sample; the enrolment time stays the first one.
VoiceResult<void> save_profile(storage::sqlite::Connection& db, std::string_view slug, std::string_view name,
                               const std::vector<float>& embedding, std::string_view source,
                               std::string_view model_version);
// The same, with the new embedding averaged into the stored one by the stored count
// (over the shorter of the two lengths, not re-normalised).
VoiceResult<void> save_profile_blended(storage::sqlite::Connection& db, std::string_view slug, std::string_view name,
                                       const std::vector<float>& embedding, std::string_view source,
                                       std::string_view model_version);
VoiceResult<std::optional<StoredVoiceProfile>> load_profile(storage::sqlite::Connection& db, std::string_view slug);
VoiceResult<std::vector<StoredVoiceProfile>> load_all_with_embeddings(storage::sqlite::Connection& db);

// A manual sample that is not the user's own voice; returns its row id.
VoiceResult<std::int64_t> insert_voice_sample(storage::sqlite::Connection& db, const NewVoiceSample& sample);

// Revokes the person's live samples (earlier revocations keep their time) and deletes
// the person's active and legacy profiles, all in one immediate transaction. Returns
// the samples revoked plus the legacy rows deleted; 0 for an unknown slug.
VoiceResult<std::uint64_t> revoke_voice_person(storage::sqlite::Connection& db, std::string_view slug);

// One per active profile, by lower-cased name, then model.
VoiceResult<std::vector<VoiceEnrollment>> list_voice_enrollments(storage::sqlite::Connection& db);
// One per active profile, newest update first, then by lower-cased name, then model.
VoiceResult<std::vector<VoiceProfile>> list_profiles_for_display(storage::sqlite::Connection& db);

}  // namespace orvane::speakers::voice
