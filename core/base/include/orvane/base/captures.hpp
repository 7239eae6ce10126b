// The capturing activities and which of them may run beside which: one table that every
// start asks (through `storage::captures::running_beside`), so the rule holds whichever
// of two activities started first. Each activity holds its pid file of `data_files` for
// as long as it runs; a sensitive meeting captures nothing, and is in the table because
// nothing may capture beside it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "orvane/base/data_files.hpp"

namespace orvane::base::captures {

enum class Capture : std::uint8_t {
  Recording,         // `pellum record`, the desktop's Record
  Call,              // a recording of a call: the microphone and the system's audio
  Sysrec,            // a call the desktop records through `sysrec`, its native recorder
  QuickThought,      // a short recording from the key, the tray or `record --mode quick-thought`
  Desktop,           // a recording the desktop starts by itself (a detected call, a reminder)
  LiveTranscript,    // `pellum live`, the desktop's live transcript
  Coach,             // the coach's own live capture, when nothing else captures
  Dictation,         // `pellum dictate`, the dictation key
  VoiceSample,       // a voice sample recorded for `voice enroll` or the desktop's Voices
  SensitiveMeeting,  // `pellum sensitive start`, the desktop's Sensitive Meeting
};

struct Activity {
  Capture capture;
  // What a refusal calls it: "{name} in progress".
  std::string_view name;
  // The pid file its owner holds while it runs. Activities of one file exclude each
  // other by its claim.
  std::string_view pid_file;
};

// In the order a refusal looks: the first activity of a held file names it.
inline constexpr std::array<Activity, 10> activities = {{
    {Capture::Recording, "recording", data_files::recording_pid},
    {Capture::Call, "call recording", data_files::recording_pid},
    {Capture::Sysrec, "call recording", data_files::recording_pid},
    {Capture::QuickThought, "quick thought", data_files::recording_pid},
    {Capture::Desktop, "recording", data_files::recording_pid},
    {Capture::LiveTranscript, "live transcript", data_files::live_transcript_pid},
    {Capture::Coach, "live transcript", data_files::live_transcript_pid},
    {Capture::Dictation, "dictation", data_files::dictation_pid},
    {Capture::VoiceSample, "voice sample", data_files::voice_pid},
    {Capture::SensitiveMeeting, "sensitive meeting", data_files::sensitive_session_pid},
}};

// The pairs that may run beside each other, either way round. None may: each capture
// takes the microphone for itself, and a sensitive meeting promises that nothing does.
// (Coach listening to a running recording is no capture of its own.)
inline constexpr std::array<std::pair<Capture, Capture>, 0> allowed_beside = {};

constexpr const Activity& activity(Capture capture) {
  return *std::ranges::find(activities, capture, &Activity::capture);
}

constexpr bool may_run_beside(Capture a, Capture b) {
  return std::ranges::any_of(allowed_beside, [&](const auto& pair) {
    return (pair.first == a && pair.second == b) || (pair.first == b && pair.second == a);
  });
}

}  // namespace orvane::base::captures
