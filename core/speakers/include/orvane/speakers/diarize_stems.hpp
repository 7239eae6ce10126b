// A call recorded as two stems beside the recording, "<base>.voice.wav" (the user's
// microphone) and "<base>.system.wav" (the call): which of them exist, can be read and
// carry audible signal, under the diarization deadline so a damaged or enormous stem
// cannot stall processing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvane/speakers/diarize_deadline.hpp"
#include "orvane/speakers/diarize_error.hpp"
#include "orvane/speakers/diarize_records.hpp"

namespace orvane::speakers::diarize {

// Whether one stem can take part in diarization; capture's StemProbe is the fuller
// check before processing.
struct StemUsability {
  struct Usable {};
  struct MissingOrEmpty {};
  struct Invalid { DiarizeError error; };
  std::variant<Usable, MissingOrEmpty, Invalid> value;
};

struct InvalidStem {
  CaptureSource stem = CaptureSource::Voice;
  std::string reason;
  bool operator==(const InvalidStem&) const = default;
};

struct StemDiscovery {
  struct Both { std::filesystem::path voice, system; };
  struct SystemOnly { std::filesystem::path system; std::optional<InvalidStem> invalid_partner; };
  struct VoiceOnly { std::filesystem::path voice, system; std::optional<InvalidStem> invalid_partner; };
  struct NotApplicable {};
  struct Failed { DiarizeError error; };
  std::variant<Both, SystemOnly, VoiceOnly, NotApplicable, Failed> value;
};

struct StemSignal {
  struct Active {};
  struct Silent {};
  struct Invalid { DiarizeError error; };
  std::variant<Active, Silent, Invalid> value;
};

// "<base>.voice.wav" and "<base>.system.wav" beside the recording; none without a
// file name, a parent or a UTF-8 base.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> stem_paths(const std::filesystem::path& recording);

DiarizeResult<bool> stem_has_detected_audio(const std::filesystem::path& stem, const DiarizationDeadline& deadline);
StemUsability probe_stem(const std::filesystem::path& stem, const DiarizationDeadline& deadline);
StemDiscovery discover_usable_stems(const std::filesystem::path& recording, const DiarizationDeadline& deadline);
StemDiscovery discover_stems_failed_closed(const std::filesystem::path& recording, const DiarizationDeadline& deadline);
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> discover_stems(const std::filesystem::path& recording);
StemSignal classify_stem_signal(const std::filesystem::path& stem);
// The first five seconds; all zero on any failure.
ObservedSignal observe_stem_signal(const std::filesystem::path& stem, const DiarizationDeadline& deadline);

}  // namespace orvane::speakers::diarize
