// The small rules the transcript-first note shares with the one-shot pipeline: the
// capture's metadata (plain files and private audio alike), which calendar event a
// recording belongs to, how two recording-health records combine, when a capture holds
// no speech, and where a call's transcript ends.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/note/recording_health.hpp"
#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/pipeline/services.hpp"
#include "orvane/pipeline/transcript_artifact.hpp"

namespace orvane::pipeline {

// A registered capability's length from its sealed audio (lookup errors: "private audio
// registry lock poisoned", "private audio owner retired", "private audio capability is
// stale or forged"); else the file's own metadata, links followed.
std::expected<AudioMetadata, IoError> private_audio_metadata(const std::filesystem::path& audio);

// The number of title words two titles share: words split at anything that is not a
// letter or a digit, lower-cased, without short words and the usual meeting filler.
std::size_t title_overlap(std::string_view a, std::string_view b);

// The event of a recording that started at `reference`, out of the lookup's events
// (those under way then and those about to begin). With a title, the nearest by start
// (the earlier one on a tie) of those sharing a title word with it. Without one, or
// when none shares a word: the event under way that started last, unless it ends
// within `calendar::recording_lead`; then the first about to begin; then the one
// ending. So a recording started at 09:58 is the 10:00 meeting, not the one ending.
std::optional<calendar::CalendarEvent> select_calendar_event(std::span<const calendar::CalendarEvent> events,
                                                             const std::optional<std::string>& title,
                                                             const base::timefmt::DateTime& reference);

// The primary's values where set, else the secondary's; warnings: the secondary's first.
std::optional<note::markdown::RecordingHealth> merge_recording_health(const std::optional<note::markdown::RecordingHealth>& primary,
                                                                const std::optional<note::markdown::RecordingHealth>& secondary);

// All noise on sparse stems, or fewer words than `min_words`.
bool is_no_speech(std::string_view transcript, const std::optional<note::markdown::RecordingHealth>& health,
                  std::uint64_t min_words);

struct CallEndCut {
  std::string transcript;
  std::optional<std::uint64_t> cut_secs;  // set when the call's end was known
  std::size_t dropped_lines = 0;
};

// The lines after the call ended dropped, with a "call_end_cut" step line; unchanged and
// silent when the end is unknown or before the start.
CallEndCut cut_at_call_end(std::string transcript, const std::optional<base::timefmt::DateTime>& start,
                           const std::optional<base::timefmt::DateTime>& call_end, const std::string& label);

// A plain capture path admitted under `allowed_audio_dirs` of the security section: with
// a non-empty list, the canonical path (no links left in it), which every later read
// uses; else the path as given. A capability path is refused: it needs its handle.
std::expected<std::filesystem::path, OrvaneError> admit_plain_audio_path(const std::filesystem::path& audio,
                                                                        const config::Config& config);

// The user's vocabulary's hint phrases as decode-hint candidates; none without a vocabulary.
std::optional<std::vector<transcribe::DecodeHintCandidate>> vocabulary_hint_candidates();

}  // namespace orvane::pipeline
