// The files of the folder watcher: which dropped files are finished audio of an
// accepted type, what kind of note each becomes, and how a file (with its sidecar) moves
// into the `processed` or `failed` folder without ever replacing anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/sidecar.hpp"
#include "orvane/note/note_kinds.hpp"

namespace orvane::jobs::watch {

struct WatchItem {
  std::filesystem::path path;
  std::optional<watcher::SidecarMetadata> sidecar;
  note::markdown::ContentType content_type = note::markdown::ContentType::Memo;
};

// The extension rule: the text after the last dot when that dot is not the first
// character; none otherwise or when it is not UTF-8.
std::optional<std::string> extension_of(const std::filesystem::path& path);
bool is_wav_extension(const std::filesystem::path& path);
bool has_valid_extension(const std::filesystem::path& path, const config::Config& config);
// A UTF-8 extension that is not WAV.
bool compressed_audio_requires_ffmpeg(const std::filesystem::path& path);

// Whether both paths name one regular file (device and inode), opened without
// following links; InvalidInput for anything but two regular files.
std::expected<bool, IoError> same_regular_file_identity(const std::filesystem::path& a,
                                                        const std::filesystem::path& b);

// Seconds of audio by the RIFF header alone; none for anything that is not a sound WAV.
std::optional<double> wav_duration_secs(const std::filesystem::path& path);

// Seconds of audio, at most `threshold_secs`: a WAV by its header; a compressed file
// by decoding it with `ffmpeg` (fed on stdin, so ffmpeg opens no path of its own) under
// a 60 s budget, only up to 14,400 s thresholds; none when it cannot tell.
std::optional<double> probe_duration(const std::filesystem::path& path, std::uint64_t threshold_secs,
                                     const std::optional<std::filesystem::path>& ffmpeg);

// What admission asks of the transcription subsystem, which sits above this library.
struct AdmissionProbes {
  // A launchable ffmpeg (transcribe::ffmpeg::resolve_launchable_ffmpeg), or none.
  std::function<std::optional<std::filesystem::path>()> ffmpeg;
  // Without ffmpeg's answer: the decode worker's duration of a compressed file within
  // `threshold_secs` (when the compressed-decode fall-back is on), or none.
  std::function<std::optional<double>(const std::filesystem::path&, std::uint64_t threshold_secs)> compressed_duration;
};

// Meeting or memo: by duration against `dictation_threshold_secs`, else the configured type.
note::markdown::ContentType content_type_for_file(const std::filesystem::path& path, const config::Config& config,
                                            const AdmissionProbes& probes);

// The candidate as a finished, regular audio file of an accepted type, or none. Sleeps
// one or two settle delays per candidate to see that the file stopped growing.
std::optional<WatchItem> admit_candidate(const std::filesystem::path& candidate, const config::Config& config,
                                         const AdmissionProbes& probes);

// --- Moves -------------------------------------------------------------------------------

// One rename that fails when the target exists; never a plain rename instead.
std::expected<void, IoError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// The name, or its `json` sibling, is taken (or cannot be examined).
bool destination_occupied(const std::filesystem::path& path);
// "<stem>-<stamp>[-n][.ext]" beside `destination`, when free.
std::optional<std::filesystem::path> stamped_destination(const std::filesystem::path& destination,
                                                         std::int64_t stamp_micros, std::uint32_t counter);
// Moves the audio and its sidecar into `sub` ("processed" or "failed") of its folder.
std::expected<std::filesystem::path, WatchError> move_to_subdir(const std::filesystem::path& audio,
                                                                std::string_view sub);

}  // namespace orvane::jobs::watch
