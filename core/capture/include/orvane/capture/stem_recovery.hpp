// Stem recovery: a RIFF, RF64 or BW64 stem too large for a plain WAV header, read
// without ever being changed and written losslessly as a series of canonical 44-byte
// header WAV parts in a new owner-only folder, each with the SHA-256 of its PCM bytes,
// and a completion receipt `recovery.json` written only when every part is in place
// and the stem stayed the same to the end.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/capture/stem_probe.hpp"

namespace orvane::capture::stem_probe {

inline constexpr std::uint64_t min_chunk_secs = 1;
inline constexpr std::uint64_t max_chunk_secs = 14'400;
inline constexpr std::uint64_t recovery_part_limit = 1'024;
inline constexpr std::uint64_t recovery_disk_reserve = 1'073'741'824;

struct RecoveredPart {
  std::string path;
  std::uint64_t start_frame = 0;
  std::uint64_t frames = 0;
  std::string pcm_sha256;
  static const json::Record<RecoveredPart>& json_record();
};

struct RecoveryReceipt {
  std::string source;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;
  std::vector<RecoveredPart> parts;
  static const json::Record<RecoveryReceipt>& json_record();
};

// Recovers `stem` into parts of `chunk_secs` seconds in `output_dir`, which must not
// exist yet. The error is the sentence the user sees.
std::expected<RecoveryReceipt, StemError> recover_stem(const std::filesystem::path& stem,
                                                       const std::filesystem::path& output_dir,
                                                       std::uint64_t chunk_secs);

// Bytes free to the user on the file system holding `path` (statvfs: f_bavail ×
// f_frsize), or the system's error text. Tests stand another answer in for the scope.
using FreeSpaceProbe = std::function<std::expected<std::uint64_t, StemError>(const std::filesystem::path&)>;
class ScopedFreeSpace : base::util::ScopedSwap<FreeSpaceProbe> {
 public:
  explicit ScopedFreeSpace(FreeSpaceProbe probe);
};

// Hook points (tests only): "part persisted", after each part is moved into place.
struct StemRecoverySeamTag;
using StemRecoverySeam = base::util::Seam<StemRecoverySeamTag>;

}  // namespace orvane::capture::stem_probe
