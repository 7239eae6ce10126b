// A source a recording lost while it records on, and the microphone it opens again.
// Every road that records a microphone holds the same rule: when the microphone goes,
// the server's default input falls to an output's monitor, which must never be taken
// in its place; the microphone is named as missing ("recording-sources.json", which
// `pellum status` shows) and looked for every 2 seconds until it is back, and its part
// of the recording is silence meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace orvane::capture {

// The microphone to open again after `had` failed or the default input moved: the one
// the setting names, while it is there; else the default input while it is a
// microphone, else `had` while it is still there. Nothing when none is.
std::optional<std::string> microphone_to_reopen(const std::optional<std::string>& setting, const std::string& had);

class MissingSource {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds retry{2};
  static constexpr std::size_t samples_per_second = 16'000;

  // `source` is "voice" or "system": named as missing from now on.
  MissingSource(std::string source, std::string device);
  // No longer missing: the record is cleared.
  ~MissingSource();
  MissingSource(const MissingSource&) = delete;
  MissingSource& operator=(const MissingSource&) = delete;

  const std::string& source() const { return source_; }
  const std::string& device() const { return device_; }
  // When it went, as RFC 3339 text (the record's and the message's).
  const std::string& since() const { return since_text_; }
  double seconds_missing() const;

  // Whether it is time to look for it again; the next look is then 2 s away.
  bool look_again();
  // The samples of silence owed since the last call, at 16 kHz, in whole blocks of
  // `block` (the rest is owed with the next): what stands in for the source from the
  // moment it went, however late the caller asks.
  std::size_t silence_due(std::size_t block = 1);

 private:
  std::string source_;
  std::string device_;
  std::string since_text_;
  Clock::time_point since_;
  Clock::time_point next_try_;
  std::size_t silence_given_ = 0;
};

// What a recording of the microphone alone says when it goes and when it is back.
// `follows_default`: an unnamed microphone, so a new default microphone is taken too.
std::string microphone_gone_text(const MissingSource& missing, bool follows_default);
std::string microphone_back_text(const MissingSource& missing, const std::string& device);

}  // namespace orvane::capture
