// The audio-only QuickTime movie of one capture segment (track 1 system audio, track 2
// microphone, 16-bit PCM) through libavformat, and the join of several segment movies
// into one: a remux without decoding, each part's i-th track laid into the i-th output
// track at the part's offset (or right after what is laid so far), gaps filled with
// zero samples. Files are created exclusively, 0600, and synced before they count.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "errors.hpp"
#include "lifecycle.hpp"

namespace orvane::sysrec {

class MovieWriter {
 public:
  // Creates the file; the file-exists error when something is there already.
  static std::expected<std::unique_ptr<MovieWriter>, RecorderError> create(const std::filesystem::path& path);
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // Writes the header with one mono track per rate.
  std::expected<void, RecorderError> start(const std::vector<int>& track_rates);
  bool started() const { return started_; }
  int track_rate(int track) const;
  // The frames the track holds so far, written or waiting for their packet.
  std::int64_t frames(int track) const;
  std::expected<void, RecorderError> write(int track, std::span<const float> samples);
  // Writes the trailer and syncs the file.
  std::expected<void, RecorderError> finish();
  // Removes a movie that never started (it holds no header).
  void discard();

 private:
  MovieWriter() = default;
  std::expected<void, RecorderError> flush(int track);
  struct Output;
  std::filesystem::path path_;
  std::unique_ptr<Output> out_;
  std::vector<std::int64_t> positions_;
  std::vector<int> rates_;
  std::vector<std::vector<float>> pending_;
  bool started_ = false;
  bool finished_ = false;
};

std::expected<void, RecorderError> joinMediaParts(const std::vector<CaptureMediaPart>& parts,
                                                  const std::filesystem::path& destination);

// Copies a WAV file's samples unchanged into a new movie (the self-tests' export).
std::expected<void, RecorderError> exportToMovie(const std::filesystem::path& input, const std::filesystem::path& movie);

// The length in seconds of a movie's longest audio track.
std::expected<double, RecorderError> movieDuration(const std::filesystem::path& movie);

// A fresh UUID in its 36-character upper-case form.
std::string fresh_uuid();

}  // namespace orvane::sysrec
