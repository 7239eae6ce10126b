// A source a recording lost while it records on, and the microphone it opens again.
// Every road that records a microphone holds the same rule: when the microphone goes,
// the server's default input falls to an output's monitor, which must never be taken
// in its place; the microphone is named as missing ("recording-sources.json", which
// `pellum status` shows) and looked for every 2 seconds until it is back, and its part
// of the recording is silence meanwhile. A recording that starts while there is no
// microphone holds it too: it starts with the microphone missing, never on the monitor.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::capture {

// The microphone to open again after `had` failed or the default input moved: the one
// the setting names, while it is there; else the default input while it is a
// microphone, else `had` while it is still there. Nothing when none is.
std::optional<std::string> microphone_to_reopen(const std::optional<std::string>& setting, const std::string& had);

class MissingSource {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds retry{2};

  // The device of a microphone there was none of when its recording started: the
  // recording asks for the default one (no setting names a device "default").
  static constexpr std::string_view from_the_start = "default";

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
  bool missing_from_the_start() const { return device_ == from_the_start; }
  double seconds_missing() const;

  // Whether it is time to look for it again; the next look is then 2 s away. Its
  // seconds are silence on its recording's time line (TimeLine), up to where the audio
  // of the one found again lies.
  bool look_again();

 private:
  std::string source_;
  std::string device_;
  std::string since_text_;
  Clock::time_point since_;
  Clock::time_point next_try_;
};

// What a recording of the microphone alone says when it goes and when it is back.
// `follows_default`: an unnamed microphone, so a new default microphone is taken too.
std::string microphone_gone_text(const MissingSource& missing, bool follows_default);
// What is said as `device` records again in place of the missing one: the one that went,
// back, or another taken in its place.
std::string microphone_back_text(const MissingSource& missing, const std::string& device);
// What a recording says when it starts with no microphone there: `default_input` is the
// server's (an output's monitor, or none), `goes_on` how the recording goes on without.
std::string microphone_none_text(const MissingSource& missing, const std::string& default_input,
                               std::string_view goes_on = "The recording goes on, and it is silence");

}  // namespace orvane::capture
