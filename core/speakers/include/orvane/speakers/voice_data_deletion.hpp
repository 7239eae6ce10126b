// Removing every local voiceprint at once: all rows of the voice store and every
// meeting-embedding sidecar under the meetings folder. The sidecars are first moved to
// staging names (which still end in ".embeddings", so a run cut short is finished by
// the next one); the store is emptied only under exclusive access, with freed pages
// overwritten and the write-ahead log folded back and emptied, so neither another
// process's connection nor the file's free space keeps a deleted voiceprint.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/base/util/seam.hpp"
#include "orvane/speakers/voice_store.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::speakers::voice {

struct VoiceDataDeletionReport {
  std::uint64_t profile_rows = 0;
  std::uint64_t sample_rows = 0;
  std::uint64_t active_profile_rows = 0;
  std::uint64_t sidecar_files = 0;
  std::uint64_t wal_files = 0;  // "-wal" and "-shm" files gone after the wipe: 0 to 2
  bool operator==(const VoiceDataDeletionReport&) const = default;
};

// ".{name}.orvane-delete-{suffix}-{index}.embeddings"; a name that is not UTF-8 is
// "voice-sidecar".
std::string sidecar_staging_name(std::string_view file_name, std::string_view suffix, std::size_t index);

// A store another connection holds (the desktop) is refused as busy before anything
// changes; any failure before the commit moves the sidecars back.
VoiceResult<VoiceDataDeletionReport> delete_all_voice_data(const config::Config& config);
VoiceResult<VoiceDataDeletionReport> delete_all_voice_data_at(const std::filesystem::path& meetings,
                                                              const std::filesystem::path& database);

// Test seam: "stage {index}" just before each sidecar is moved to its staging name.
struct VoiceDeletionSeamTag;
using voice_deletion_seam = base::util::Seam<VoiceDeletionSeamTag>;

}  // namespace orvane::speakers::voice
