// Dictation recovery audio: while a dictation records, its microphone audio also goes
// to a private 16 kHz mono WAV in the data directory's "dictation-recovery" folder, so a
// dictation whose transcription or delivery fails is not lost. The folder is 0700 and
// each file 0600 from the moment it exists; every later read or removal resolves the
// file inside the folder without following links and checks its identity first.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::dictation {

// A streaming WAV writer whose file on disk is a valid WAV of everything appended so
// far at all times: the header is brought up to date after every append. Used by one
// thread. Dropping an unfinished capture updates the header and syncs the file; the
// file stays for the orphan scan.
class DictationRecoveryCapture {
 public:
  // A new "dictation-XXXXXX.wav" in the recovery folder, its header written.
  static std::expected<DictationRecoveryCapture, IoError> create();
  // The same in `folder`, made owner-private like the recovery folder.
  static std::expected<DictationRecoveryCapture, IoError> create_in(const std::filesystem::path& folder);

  DictationRecoveryCapture(DictationRecoveryCapture&& other) noexcept;
  DictationRecoveryCapture& operator=(DictationRecoveryCapture&& other) noexcept;
  DictationRecoveryCapture(const DictationRecoveryCapture&) = delete;
  DictationRecoveryCapture& operator=(const DictationRecoveryCapture&) = delete;
  ~DictationRecoveryCapture();

  // 16 kHz mono float samples, stored as 16-bit PCM. Past the RIFF limit nothing is
  // written and the error is "dictation recovery WAV exceeds RIFF limits".
  std::expected<void, IoError> append_samples(std::span<const float> samples);
  // Brings the header up to date, syncs the file to the device and gives its path.
  std::expected<std::filesystem::path, IoError> finish() &&;
  // Closes and removes the file (after checking it is still the one created).
  std::expected<void, IoError> discard() &&;

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t data_bytes() const { return data_bytes_; }

  // The file's header after `data_bytes` were written (data bytes 0: a fresh file).
  std::expected<void, IoError> write_header();

 private:
  DictationRecoveryCapture(storage::policy_fs::BoundRecoveryDirectory folder, std::string name,
                           storage::policy_fs::Handle file);
  void drop() noexcept;

  std::filesystem::path path_;
  std::uint64_t data_bytes_ = 0;
  storage::policy_fs::Handle file_;
  bool finished_ = true;
  // Held so discard removes by name beneath this very folder.
  std::optional<storage::policy_fs::BoundRecoveryDirectory> folder_;
  std::string name_;
};

namespace dictation_memory {

// The largest sample byte count the RIFF size field can carry (2^32 - 1 - 36).
inline constexpr std::uint64_t recovery_wav_max_data_bytes = 4'294'967'259ull;
// A recording is played inline only up to this size.
inline constexpr std::uint64_t recovery_preview_limit = 16u << 20;

// "dictation-recovery" in the data directory.
std::filesystem::path recovery_folder();

// The folder made owner-private (created with its parents, or narrowed to 0700) and
// bound; a link or a non-directory is "correction store parent is not a private directory".
std::expected<storage::policy_fs::BoundRecoveryDirectory, IoError> ensure_private_recovery_folder(
    const std::filesystem::path& folder);

// The canonical path of a regular file inside `folder`, made 0600 through its open
// handle; a link is "dictation recovery audio is not a regular file" and a file
// elsewhere "dictation recovery audio is outside the private recovery folder".
std::expected<std::filesystem::path, IoError> validate_recovery_audio_in(const std::filesystem::path& path,
                                                                         const std::filesystem::path& folder);
std::expected<std::filesystem::path, IoError> validate_recovery_audio_path(const std::filesystem::path& path);

// The sample frames the header declares over 16,000; anything but 16 kHz mono is
// "dictation recovery audio is not 16 kHz mono WAV".
std::expected<double, IoError> recovery_audio_duration_secs(const std::filesystem::path& path);
std::expected<double, IoError> recovery_audio_duration_secs_in(const std::filesystem::path& path,
                                                               const std::filesystem::path& folder);

// The whole file for playback, at most 16 MiB, read through the folder's handle.
std::expected<std::string, IoError> read_recovery_audio_preview(const std::filesystem::path& path);
std::expected<std::string, IoError> read_recovery_audio_preview_in(const std::filesystem::path& path,
                                                                   const std::filesystem::path& folder);

// Removes the recording; a path that does not exist is success.
std::expected<void, IoError> retire_recovery_audio(const std::filesystem::path& path);
std::expected<void, IoError> retire_recovery_audio_in(const std::filesystem::path& path,
                                                      const std::filesystem::path& folder);

// The sorted canonical paths of the folder's "*.wav" files that no record of the
// history references (an unreadable history counts as empty).
std::expected<std::vector<std::filesystem::path>, IoError> orphaned_recovery_audio();
std::expected<std::vector<std::filesystem::path>, IoError> orphaned_recovery_audio_in(
    const std::filesystem::path& folder, const std::filesystem::path& history);

}  // namespace dictation_memory
}  // namespace orvane::dictation
