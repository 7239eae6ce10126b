// Voiceprints of known people in `voices.db`: append-only samples (never edited,
// only revoked; a person is purged as a whole), one active profile per person and
// embedding model (a centroid of the live samples), and the older one-row-per-person
// table that is synchronised into the samples.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/storage/sqlite.hpp"

namespace orvane::speakers::voice {

// What a user can fix by recording again: too quiet, too noisy, or unusable.
enum class ClipRejectionKind : std::uint8_t { TooQuiet, TooNoisy, Invalid };

struct VoiceError {
  struct Sqlite { storage::sqlite::Error error; };
  struct Io { IoError error; };
  struct ClipRejected { std::string message; ClipRejectionKind kind = ClipRejectionKind::Invalid; };
  struct Other { std::string message; };
  std::variant<Sqlite, Io, ClipRejected, Other> value;

  VoiceError(storage::sqlite::Error e) : value(Sqlite{std::move(e)}) {}
  VoiceError(IoError e) : value(Io{std::move(e)}) {}
  VoiceError(ClipRejected c) : value(std::move(c)) {}
  VoiceError(Other o) : value(std::move(o)) {}
  std::string text() const;
};

template <class T>
using VoiceResult = std::expected<T, VoiceError>;

enum class TrustClass : std::uint8_t { Manual, ManuallyConfirmed, SourceCandidate, VoicematchCandidate, CallUiLearned };
std::string_view trust_class_text(TrustClass t);

struct VoiceProfileSummary {
  std::string person_slug;
  std::string name;
  std::string enrolled_at;
  std::string updated_at;
  std::uint32_t sample_count = 0;
  std::string source;
  std::string model_version;
};

struct ActiveVoiceProfile {
  std::string person_slug;
  std::string model_id;
  std::string name;
  std::vector<float> embedding;
  std::size_t embedding_dim = 0;
  std::uint32_t sample_count = 0;
  bool operator==(const ActiveVoiceProfile&) const = default;
};

struct NewVoiceSample {
  std::string person_slug;
  std::string name;
  std::vector<float> embedding;
  std::string model_id;
  TrustClass trust_class = TrustClass::Manual;
  std::optional<std::string> meeting_path;
  std::optional<std::string> sidecar_speaker;
  std::optional<std::string> capture_source;
  double speech_seconds = 0.0;
  std::int64_t segment_count = 0;
  std::optional<std::string> quality_json;
  std::optional<double> similarity;
  std::optional<double> top2_margin;
  std::optional<std::string> threshold_version;
  std::string sensitivity = "normal";
  std::optional<std::string> created_at;
};

struct VoiceSampleIdentity {
  bool is_self = false;
  std::optional<std::string> origin_app;
  std::optional<std::string> meeting_title;
};

std::filesystem::path db_path();
VoiceResult<storage::sqlite::Connection> open_db();
// The file is created owner-only before SQLite sees it, so the database and the
// -wal and -shm files SQLite derives from it are never readable by others.
VoiceResult<storage::sqlite::Connection> open_db_at(const std::filesystem::path& path);

std::string person_slug(std::string_view name);

// Floats as little-endian bytes; trailing bytes that do not make a float are ignored.
std::vector<std::byte> embedding_blob(const std::vector<float>& embedding);
std::vector<float> embedding_from_blob(std::span<const std::byte> blob);

VoiceResult<std::vector<VoiceProfileSummary>> list_profiles(storage::sqlite::Connection& db);
VoiceResult<std::vector<ActiveVoiceProfile>> list_active_profiles(storage::sqlite::Connection& db, std::string_view model_id);
VoiceResult<std::int64_t> insert_voice_sample_with_identity(storage::sqlite::Connection& db, const NewVoiceSample& sample,
                                                            const VoiceSampleIdentity& identity);
VoiceResult<std::optional<ActiveVoiceProfile>> recompute_active_profile(storage::sqlite::Connection& db, std::string_view slug,
                                                                        std::string_view model_id);
// Deleted samples plus deleted legacy profiles. Freed pages are overwritten, so the
// voiceprints do not linger in the file.
VoiceResult<std::uint64_t> purge_voice_person(storage::sqlite::Connection& db, std::string_view slug);
VoiceResult<std::uint64_t> migrate_legacy_profiles(storage::sqlite::Connection& db);

}  // namespace orvane::speakers::voice
